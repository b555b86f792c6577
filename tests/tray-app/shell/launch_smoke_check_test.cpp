// The launch check against a fake engine for every way an exchange can fail, and the packaged
// app against the real engine for the success line.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sstream>

#include "backend/scenario_library.hpp"
#include "shell/launch_smoke_check.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using namespace std::chrono_literals;

namespace {

// Runs the launch check in-process against a fake engine whose behaviour is picked by an
// environment variable, then starts the real app as a child process in the last two tests. The
// in-process tests pair start-up options with an exchange, pass both through one helper that
// captures the two output streams, and look at status and text. A failed exchange must give status
// 1 and a prefixed line on the error stream; a passed one gives status 0 and the encoded summary
// on the output stream. A run the check does not handle gives no status at all.
SmokeExchange fake_exchange(const QString& mode) {
    SmokeExchange exchange;
    exchange.executable = std::filesystem::path(TEMBRIX_SHELL_FAKE_ENGINE);
    exchange.environment_overrides["TEMBRIX_FAKE_MODE"] = mode.toStdString();
    exchange.time_limit = 60s;
    return exchange;
}

RuntimeOptions smoke_options() {
    RuntimeOptions options;
    options.is_smoke_test = true;
    return options;
}

// An empty status means the check declined the run, which is different from status 0, a passed
// check.
struct Run {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// The two streams are kept apart so that a test can show a failure left nothing on the output
// stream. The strings are read only after the check has returned, when everything it reported
// synchronously is in them.
Run run_check(const RuntimeOptions& options, const SmokeExchange& exchange) {
    std::ostringstream out;
    std::ostringstream err;
    SmokeReporter reporter(out, err);
    const auto status = synchronous_launch_smoke_probe::run_if_handled(options, reporter, exchange);
    return {status, out.str(), err.str()};
}

// Builds the expected text with the same encoder the check is tested against, so a match shows
// which snapshot was reported, not that the encoding itself is right. The encoder must give a
// value for the fixture, since its result is dereferenced directly.
std::string success_line(const PopoverSnapshot& snapshot) {
    return std::string(smoke_success_marker) + " " + *encode_smoke_summary(SmokeSummary::from_snapshot(snapshot, false, false)) + "\n";
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name without that ending, which then runs once for each row.
class LaunchSmokeCheckTest : public QObject {
    Q_OBJECT

private slots:
    void failures_name_their_cause_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("line");
        // The length is passed along with the pointer, so the conversion does not depend on a
        // terminating zero.
        const QString prefix = QString::fromUtf8(smoke_failure_prefix.data(), smoke_failure_prefix.size());
        // The exit status outranks the reply: a valid line followed by status 3 is still a
        // failure.
        QTest::newRow("valid line then status 3") << "exit3" << prefix + "bundled backend exited with status 3";
        QTest::newRow("no output") << "empty" << prefix + "bundled backend returned no response";
        // Line feeds alone hold no reply, so this row must end in the same message as no output at
        // all.
        QTest::newRow("only line feeds") << "blank" << prefix + "bundled backend returned no response";
        QTest::newRow("error envelope") << "error" << prefix + "bundled backend response did not include a snapshot";
        QTest::newRow("ack without snapshot") << "plain" << prefix + "bundled backend response did not include a snapshot";
        QTest::newRow("crash is no success") << "crash" << prefix + "bundled backend exited with status 6";
    }
    void failures_name_their_cause() {
        QFETCH(QString, mode);
        QFETCH(QString, line);
        const Run run = run_check(smoke_options(), fake_exchange(mode));
        QCOMPARE(run.status, std::optional<int>(1));
        // The whole error text is compared, so a second line or a missing line feed fails too.
        QCOMPARE(QString::fromStdString(run.err), line + "\n");
        QVERIFY(run.out.empty());
    }

    void an_undecodable_reply_gives_the_decoder_error() {
        const Run run = run_check(smoke_options(), fake_exchange("invalid"));
        QCOMPARE(run.status, std::optional<int>(1));
        // The decoder's wording is left open. The extra 1 stands for the closing line feed, so at
        // least one character of explanation must follow the prefix.
        QVERIFY2(run.err.starts_with(smoke_failure_prefix) && run.err.size() > smoke_failure_prefix.size() + 1, run.err.c_str());
    }

    void no_engine_and_an_unstartable_engine_fail() {
        // A default exchange has no executable at all. That case has its own message, unlike the
        // path below, which is set but cannot be started.
        SmokeExchange none;
        Run run = run_check(smoke_options(), none);
        QCOMPARE(run.err, std::string(smoke_failure_prefix) + "bundled backend executable was not found\n");
        SmokeExchange missing;
        missing.executable = "/nonexistent/tembrix";
        run = run_check(smoke_options(), missing);
        QCOMPARE(run.status, std::optional<int>(1));
        // The system's own reason for the failed start must come through in the message.
        QVERIFY2(run.err.find("No such file or directory") != std::string::npos, run.err.c_str());
    }

    void a_silent_engine_is_given_up_on() {
        auto exchange = fake_exchange("hang");
        // Replaces the 60 s limit of the helper so that waiting for a silent engine costs a
        // fraction of a second.
        exchange.time_limit = 300ms;
        const Run run = run_check(smoke_options(), exchange);
        QCOMPARE(run.status, std::optional<int>(1));
        QCOMPARE(run.err, std::string(smoke_failure_prefix) + "bundled backend did not answer within 300 ms\n");
        // The error is built by hand to check the wording for whole seconds without waiting a
        // minute: 60s reads as "60 seconds", while 300ms above stays in milliseconds.
        QCOMPARE(SmokeProbeError{SmokeProbeError::BackendTimedOut{60s}}.description(),
                 std::string("bundled backend did not answer within 60 seconds"));
    }

    void the_first_non_empty_line_is_the_reply() {
        for (const char* mode : {"snapshot", "leading"}) {
            const Run run = run_check(smoke_options(), fake_exchange(QString::fromLatin1(mode)));
            QCOMPARE(run.status, std::optional<int>(0));
            QCOMPARE(run.out, success_line(ScenarioLibrary::suspect()));
            QVERIFY(run.err.empty());
        }
    }

    void the_engine_sees_the_smoke_home_and_the_recovery_target() {
        auto options = smoke_options();
        options.smoke_home = "/tmp/smoke-home";
        options.recovery_smoke_pid = 4242;
        auto exchange = fake_exchange("env");
        // The fetch below takes only the exchange, so the options reach the engine solely through
        // this copy. The fake mode set earlier stays, as its name is not among those added.
        for (const auto& [name, value] : backend_environment(options)) exchange.environment_overrides[name] = value;
        const auto snapshot = fetch_backend_snapshot(exchange);
        QVERIFY(snapshot.has_value());
        // The fake engine answers with both values joined by a bar, so one comparison shows that
        // both arrived in its environment.
        QCOMPARE(snapshot->incident.headline, std::string("/tmp/smoke-home|4242"));
    }

    void runs_it_does_not_handle_continue_start_up() {
        RuntimeOptions normal;
        // Had the engine been run, this mode would have produced status 1; no status shows that
        // the check stepped aside.
        QCOMPARE(run_check(normal, fake_exchange("crash")).status, std::nullopt);
        auto interactive = smoke_options();
        // The smoke test switch is still on here, so the interactive switch has to win over it.
        interactive.interactive_menu_smoke = true;
        QCOMPARE(run_check(interactive, fake_exchange("crash")).status, std::nullopt);
    }

    void demo_modes_report_the_fixture_without_an_engine() {
        // The first pass sets only the artifact flag, the second only the detail flag; both must
        // report the same fixture.
        for (const bool artifact : {true, false}) {
            auto options = smoke_options();
            options.demo_artifact_boundary = artifact;
            options.demo_detail_routing = !artifact;
            // An engine that would fail proves it is never started.
            const Run run = run_check(options, fake_exchange("crash"));
            QCOMPARE(run.status, std::optional<int>(0));
            QCOMPARE(run.out, success_line(ScenarioLibrary::detail_opened()));
            // Pins this field as literal text, because the expected line above comes from the same
            // encoder and would change along with it.
            QVERIFY(run.out.find("\"hasSelectedDetail\":true") != std::string::npos);
        }
    }

    void the_app_passes_against_the_real_engine() {
        QTemporaryDir home;
        QProcess app;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        // The app's own XDG places point elsewhere: the smoke home must win over them.
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("TEMBRIX_UI_SMOKE_TEST", "1");
        // An override inherited from the surrounding shell would otherwise replace the bundled
        // engine this test is about.
        environment.remove("TEMBRIX_BACKEND_BIN");
        app.setProcessEnvironment(environment);
        QTemporaryDir smoke_home;
        // The smoke home is a different directory from HOME, so the files left behind show which
        // of the two was used.
        app.start(TEMBRIX_UI_APP, {"--smoke-home", smoke_home.path()});
        QVERIFY(app.waitForFinished(120000));
        const QByteArray out = app.readAllStandardOutput();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, app.readAllStandardError().constData());
        // Start, end and a single line feed together mean exactly one line: anything printed
        // before or after the summary fails.
        QVERIFY2(out.startsWith("TEMBRIX_UI_SMOKE_OK {\"globalTone\":") && out.endsWith("}\n") && out.count('\n') == 1,
                 out.constData());
        // The engine used the smoke home for its data, and nothing of the app's own places.
        QVERIFY(QFileInfo::exists(smoke_home.path() + "/.local/share/tembrix"));
        QVERIFY(!QFileInfo::exists(home.filePath("data")));
        QVERIFY(!QFileInfo::exists(home.filePath("config")));
    }

    void the_app_reports_a_failing_engine_on_stderr() {
        QTemporaryDir home;
        QProcess app;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        // Swaps the fake engine in for the bundled one; this time the check is switched on by the
        // flag and not by the variable.
        environment.insert("TEMBRIX_BACKEND_BIN", TEMBRIX_SHELL_FAKE_ENGINE);
        environment.insert("TEMBRIX_FAKE_MODE", "exit3");
        app.setProcessEnvironment(environment);
        app.start(TEMBRIX_UI_APP, {"--smoke-test"});
        QVERIFY(app.waitForFinished(120000));
        QCOMPARE(app.exitCode(), 1);
        QCOMPARE(app.readAllStandardOutput(), QByteArray());
        // The comparison is exact, so a stray warning from any library on this stream also fails
        // the test.
        QCOMPARE(app.readAllStandardError(), QByteArray("TembrixUIApp smoke check failed: bundled backend exited with status 3\n"));
    }
};

TEMBRIX_QTEST_MAIN(LaunchSmokeCheckTest)
#include "launch_smoke_check_test.moc"
