// The check for a desktop before Qt starts: which environments count as no session, what the one
// line says, and the built app ending plainly with that line instead of Qt's abort.
#include <QDir>
#include <QProcess>
#include <QtTest/QTest>

#include <map>

#include "shell/graphical_session.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

// One case's scripted replies, plus a log both probes append to, so a test can see which servers
// were asked, in what order and with what address.
struct Answers {
    bool x = false;
    bool wayland = false;
    std::vector<std::string> asked;
};

// Both lambdas hold a reference to the caller's Answers, so that object must outlive the returned
// probes. The two are told apart by position alone: the X probe comes first, the Wayland probe
// second.
DisplayProbes probes(Answers& answers) {
    return {[&answers](const std::string& display) {
                answers.asked.push_back("x " + display);
                return answers.x;
            },
            [&answers](const std::string& path) {
                answers.asked.push_back("wayland " + path);
                return answers.wayland;
            }};
}

// Gives the lookup its own copy of the variables, so the machine's real environment cannot change
// a result. An unset name yields nullopt while a name set to nothing yields an empty string, a
// difference the "both empty" case depends on.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map's default ordering has no lookup by string_view, hence the temporary string.
        const auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// A plain character pointer, so the table must put a std::string on the left before it can append
// this with a plus sign.
constexpr const char* engine_alone = "; the engine works without one: run `tembrix --help`";

}  // namespace

class GraphicalSessionTest : public QObject {
    Q_OBJECT

private slots:
    void decides_from_the_environment_and_the_servers_answers() {
        struct Case {
            const char* label;
            std::map<std::string, std::string> env;
            std::vector<std::string> arguments;
            bool x_accepts;
            bool wayland_accepts;
            std::optional<std::string> line;
        };
        const std::string none = "TembrixUIApp: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        // The probe replies are chosen to work against the expected result where that proves
        // something. With nothing set both servers would accept, yet the line still reports no
        // session, and with xcb requested an accepting Wayland server does not help. A nullopt
        // line means the app may start.
        const std::vector<Case> cases = {
            {"nothing set", {}, {}, true, true, none + engine_alone},
            {"both empty", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {}, true, true, none + engine_alone},
            {"X answers", {{"DISPLAY", ":3"}}, {}, true, false, std::nullopt},
            {"X refuses", {{"DISPLAY", ":3"}}, {}, false, false,
             std::string("TembrixUIApp: the X display :3 refused the connection") + engine_alone},
            {"Wayland answers", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/u"}}, {}, false, true,
             std::nullopt},
            {"Wayland refuses", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true, false,
             std::string("TembrixUIApp: the Wayland display wayland-0 refused the connection") + engine_alone},
            {"Wayland refuses, X answers", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}}, {}, true, false, std::nullopt},
            {"offscreen needs no desktop", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, false, false, std::nullopt},
            {"-platform wins over the variable", {{"QT_QPA_PLATFORM", "xcb"}}, {"-platform", "offscreen"}, false,
             false, std::nullopt},
            {"xcb asked for, only Wayland there", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, {}, true,
             true, std::string("TembrixUIApp: no graphical session (DISPLAY is not set)") + engine_alone},
            {"a list is decided by its first entry", {{"QT_QPA_PLATFORM", "offscreen;xcb"}}, {}, false, false,
             std::nullopt},
        };
        for (const auto& c : cases) {
            Answers answers{c.x_accepts, c.wayland_accepts, {}};
            // The program path takes the first place, as in argv, and the case's own arguments
            // follow it.
            std::vector<std::string> arguments{"/app/TembrixUIApp"};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const auto line = missing_graphical_session(arguments, environment(c.env), probes(answers));
            // Compares the whole optional, so an unexpected line fails a case just as a missing or
            // differently worded one does.
            QVERIFY2(line == c.line, c.label);
        }
    }

    void a_relative_wayland_name_is_under_the_runtime_directory() {
        // One Answers serves both calls, so the log gathers both paths. Its default replies are
        // refusals, and the returned lines are dropped because only the addresses asked for matter
        // here.
        Answers answers;
        const std::vector<std::string> arguments{"TembrixUIApp"};
        static_cast<void>(missing_graphical_session(
            arguments, environment({{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}),
            probes(answers)));
        static_cast<void>(missing_graphical_session(arguments, environment({{"WAYLAND_DISPLAY", "/tmp/sock"}}),
                                                    probes(answers)));
        // wayland-1 is joined to /run/user/7, while /tmp/sock is absolute and passes unchanged
        // with no runtime directory set. The exact list also shows that X is not asked when
        // DISPLAY is unset.
        QCOMPARE(answers.asked, (std::vector<std::string>{"wayland /run/user/7/wayland-1", "wayland /tmp/sock"}));
    }

    // The real app, the real X client library: no abort, one line, a plain non-zero status.
    void the_app_ends_with_one_line_and_status_1_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("says");
        QTest::newRow("no display") << QString() << "no graphical session";
        // Display 4093 on the abstract and file sockets is not served on a test machine.
        QTest::newRow("display refuses") << ":4093" << "the X display :4093 refused the connection";
    }

    void the_app_ends_with_one_line_and_status_1() {
        QFETCH(QString, display);
        QFETCH(QString, says);
        // Starts empty rather than as a copy of the test's own environment, so a DISPLAY,
        // WAYLAND_DISPLAY or QT_QPA_PLATFORM of the developer's desktop cannot leak into the app.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        // The first row's null string leaves DISPLAY unset instead of setting it to an empty
        // value.
        if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TEMBRIX_UI_APP), {});
        QVERIFY(app.waitForFinished(120'000));
        // Checked before the status because an exit code means nothing after a crash, and an abort
        // would show up here as CrashExit.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), no_graphical_session_status);
        const QString err = QString::fromUtf8(app.readAllStandardError());
        // The text after the final newline is an empty piece, which would otherwise count as a
        // second line.
        const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.front().startsWith(QStringLiteral("TembrixUIApp: ") + says), qPrintable(err));
        QVERIFY2(lines.front().contains(QStringLiteral("tembrix --help")), qPrintable(err));
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(GraphicalSessionTest)
#include "graphical_session_test.moc"
