// Parsing the start-up options from arguments and environment, the engine's extra environment,
// and the choice of engine client.
#include <QtTest/QTest>

#include <map>
#include <sstream>

#include "shell/backend_choice.hpp"
#include "shell/runtime_options.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

// Feeds argument lists and variables to the start-up parser, then checks what is derived from
// parsed options: the engine's extra environment and the kind of client. A table row holds
// arguments, variables and a complete expected value, built from the defaults with only the named
// fields changed, so a field set by mistake fails the row too. Variables come from a map behind a
// lookup function, so the rows do not touch the environment of the test process. The options are a
// table column and therefore registered as a metatype.
Q_DECLARE_METATYPE(tembrix::app_ui::RuntimeOptions)

namespace {

RuntimeOptions parse(const QStringList& arguments, const QStringList& environment) {
    // The first element is the program's path, as in argv, so the arguments under test start at
    // index 1.
    std::vector<std::string> args{"/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"};
    for (const auto& argument : arguments) args.push_back(argument.toStdString());
    std::map<std::string, std::string> variables;
    for (const auto& entry : environment) {
        // Splits at the first equals sign, so a value may contain more of them. An entry that ends
        // in the sign gives an empty value, which is not the same as an unset variable. Each entry
        // must contain the sign.
        const auto at = entry.indexOf('=');
        variables[entry.left(at).toStdString()] = entry.mid(at + 1).toStdString();
    }
    // An unset variable is reported as no value and an empty one as an empty string, a difference
    // the parser has to respect. The function refers to the local map, so it may be used only
    // while the parser runs.
    return parse_runtime_options(args, [&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }, "/work/dir");
}

// Turns options into one line of text, so that a failed row shows got and want beneath each other.
std::string describe(const RuntimeOptions& o) {
    std::ostringstream text;
    // Quotes set an empty string apart from a missing value, which prints as none.
    const auto opt = [](const auto& value) {
        std::ostringstream s;
        if (value) s << '"' << *value << '"'; else s << "none";
        return s.str();
    };
    text << "smoke=" << o.is_smoke_test << " home=" << opt(o.smoke_home) << " log=" << opt(o.smoke_log_path)
         << " demoA=" << o.demo_artifact_boundary << " demoD=" << o.demo_detail_routing << " interactive=" << o.interactive_menu_smoke
         << " history=" << o.advanced_history_smoke << " export=" << o.export_feedback_smoke << " recovery=" << o.recovery_feedback_smoke
         << " restart=" << o.restart_feedback_smoke << " key=" << opt(o.restart_feedback_target_key) << " pid=" << opt(o.recovery_smoke_pid);
    return text.str();
}

// Starts from default options and lets the callable change them. The callable has to take its
// parameter by reference; otherwise it would change a copy and the defaults would come back.
RuntimeOptions with(auto change) {
    RuntimeOptions options;
    change(options);
    return options;
}

}  // namespace

class RuntimeOptionsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows settle three things: which spellings switch something on, whether flag or variable
    // wins, and what happens to values that cannot be used.
    void parses_arguments_and_environment_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<RuntimeOptions>("expected");
        QTest::newRow("nothing") << QStringList{} << QStringList{} << RuntimeOptions{};
        QTest::newRow("switch variable 1") << QStringList{} << QStringList{"TEMBRIX_UI_SMOKE_TEST=1"}
                                           << with([](auto& o) { o.is_smoke_test = true; });
        // Only the exact text 1 switches on; "true" here and a 1 with a blank before it in the
        // next row leave the switch off.
        QTest::newRow("switch variable true is off") << QStringList{} << QStringList{"TEMBRIX_UI_SMOKE_TEST=true"} << RuntimeOptions{};
        QTest::newRow("switch variable blank 1 is off") << QStringList{} << QStringList{"TEMBRIX_UI_SMOKE_TEST= 1"} << RuntimeOptions{};
        // A flag must match the whole argument, so a value joined with an equals sign makes it an
        // unknown argument, which is ignored.
        QTest::newRow("flag with joined value is not the flag") << QStringList{"--smoke-test=1"} << QStringList{} << RuntimeOptions{};
        QTest::newRow("every switch by flag") << QStringList{"--demo-artifact-boundary", "--demo-detail-routing", "--interactive-menu-smoke",
                                                             "--advanced-history-smoke", "--export-feedback-smoke",
                                                             "--recovery-feedback-smoke", "--restart-feedback-smoke", "--smoke-test"}
                                              << QStringList{}
                                              << with([](auto& o) {
                                                     o.demo_artifact_boundary = o.demo_detail_routing = o.interactive_menu_smoke = true;
                                                     o.advanced_history_smoke = o.export_feedback_smoke = true;
                                                     o.recovery_feedback_smoke = o.restart_feedback_smoke = o.is_smoke_test = true;
                                                 });
        // Seven variables are set here; the eighth switch, the smoke test itself, has its variable
        // checked in a row of its own above.
        QTest::newRow("every switch by variable")
            << QStringList{}
            << QStringList{"TEMBRIX_UI_DEMO_ARTIFACT_BOUNDARY=1", "TEMBRIX_UI_DEMO_DETAIL_ROUTING=1", "TEMBRIX_UI_INTERACTIVE_MENU_SMOKE=1",
                           "TEMBRIX_UI_ADVANCED_HISTORY_SMOKE=1", "TEMBRIX_UI_EXPORT_FEEDBACK_SMOKE=1",
                           "TEMBRIX_UI_RECOVERY_FEEDBACK_SMOKE=1", "TEMBRIX_UI_RESTART_FEEDBACK_SMOKE=1"}
            << with([](auto& o) {
                   o.demo_artifact_boundary = o.demo_detail_routing = o.interactive_menu_smoke = true;
                   o.advanced_history_smoke = o.export_feedback_smoke = true;
                   o.recovery_feedback_smoke = o.restart_feedback_smoke = true;
               });
        // A flag whose value cannot be read does not block the variable: "abc" is dropped and 123
        // is used.
        QTest::newRow("pid flag not a number falls back to variable")
            << QStringList{"--recovery-smoke-pid", "abc"} << QStringList{"TEMBRIX_UI_RECOVERY_SMOKE_PID=123"}
            << with([](auto& o) { o.recovery_smoke_pid = 123; });
        // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, so it has to
        // be refused and the variable's 77 taken.
        QTest::newRow("pid beyond 32 bits falls back")
            << QStringList{"--recovery-smoke-pid", "4294967296"} << QStringList{"TEMBRIX_UI_RECOVERY_SMOKE_PID=77"}
            << with([](auto& o) { o.recovery_smoke_pid = 77; });
        QTest::newRow("pid with plus") << QStringList{"--recovery-smoke-pid", "+42"} << QStringList{}
                                       << with([](auto& o) { o.recovery_smoke_pid = 42; });
        // The parser accepts one leading sign of either kind and does not limit the number to
        // positive values.
        QTest::newRow("negative pid") << QStringList{"--recovery-smoke-pid", "-7"} << QStringList{}
                                      << with([](auto& o) { o.recovery_smoke_pid = -7; });
        // Flag and variable are both unreadable here, so the field stays unset; a blank is not
        // trimmed away.
        QTest::newRow("pid with blank or two signs is none")
            << QStringList{"--recovery-smoke-pid", " 5"} << QStringList{"TEMBRIX_UI_RECOVERY_SMOKE_PID=+-5"} << RuntimeOptions{};
        // As the last argument the flag has no value after it and counts as not given, so the
        // variable is used.
        QTest::newRow("smoke home last falls back to variable")
            << QStringList{"--smoke-home"} << QStringList{"TEMBRIX_UI_SMOKE_HOME=/h"} << with([](auto& o) { o.smoke_home = "/h"; });
        // An empty argument is still a value. It wins over the variable, unlike the missing one in
        // the row above.
        QTest::newRow("empty smoke home") << QStringList{"--smoke-home", ""} << QStringList{"TEMBRIX_UI_SMOKE_HOME=/h"}
                                          << with([](auto& o) { o.smoke_home = ""; });
        QTest::newRow("empty variable counts") << QStringList{} << QStringList{"TEMBRIX_UI_RESTART_FEEDBACK_TARGET_KEY="}
                                               << with([](auto& o) { o.restart_feedback_target_key = ""; });
        // The argument after a value flag is taken as it stands, even if it looks like a flag, and
        // it still works as a flag too: --smoke-test sets both fields.
        QTest::newRow("flag value that is a flag") << QStringList{"--smoke-home", "--smoke-test"} << QStringList{}
                                                   << with([](auto& o) {
                                                          o.smoke_home = "--smoke-test";
                                                          o.is_smoke_test = true;
                                                      });
        QTest::newRow("first occurrence wins") << QStringList{"--restart-feedback-target-key", "a", "--restart-feedback-target-key", "b"}
                                               << QStringList{} << with([](auto& o) { o.restart_feedback_target_key = "a"; });
        // The helper passes /work/dir as the working directory, so out/smoke.log becomes
        // /work/dir/out/smoke.log. The absolute path in the next row is left alone.
        QTest::newRow("relative log resolves against working dir")
            << QStringList{"--smoke-log", "out/smoke.log"} << QStringList{}
            << with([](auto& o) { o.smoke_log_path = std::filesystem::path("/work/dir/out/smoke.log"); });
        QTest::newRow("absolute log from variable") << QStringList{} << QStringList{"TEMBRIX_UI_SMOKE_LOG=/var/log/s.log"}
                                                    << with([](auto& o) { o.smoke_log_path = std::filesystem::path("/var/log/s.log"); });
    }
    void parses_arguments_and_environment() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(RuntimeOptions, expected);
        const auto actual = parse(arguments, environment);
        // The comparison covers the options as a whole; the text is there only to show which field
        // differs.
        QVERIFY2(actual == expected, ("got " + describe(actual) + "\nwant " + describe(expected)).c_str());
    }

    void the_engine_gets_home_and_the_recovery_target() {
        using Env = std::map<std::string, std::string>;
        // Default options add nothing, so the engine's environment is left without overrides.
        QCOMPARE(backend_environment(RuntimeOptions{}), Env{});
        // An empty home leaves the XDG places empty too, which the engine ignores.
        QCOMPARE(backend_environment(with([](auto& o) { o.smoke_home = ""; })),
                 (Env{{"HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}}));
        // The two XDG places are derived from the home: /s gives /s/.config and /s/.local/share.
        // The number is passed on as decimal text. Whole maps are compared, so an additional
        // variable would fail as well.
        QCOMPARE(backend_environment(with([](auto& o) {
                     o.smoke_home = "/s";
                     o.recovery_smoke_pid = 99;
                 })),
                 (Env{{"HOME", "/s"},
                      {"TEMBRIX_UI_RECOVERY_SMOKE_PID", "99"},
                      {"XDG_CONFIG_HOME", "/s/.config"},
                      {"XDG_DATA_HOME", "/s/.local/share"}}));
    }

    void the_demo_flags_choose_the_client() {
        QCOMPARE(backend_kind(RuntimeOptions{}), BackendKind::Stdio);
        QCOMPARE(backend_kind(with([](auto& o) { o.demo_detail_routing = true; })), BackendKind::MockDetailRouting);
        // With both demo flags set the artifact boundary wins over detail routing, so the order in
        // which they are tested matters.
        QCOMPARE(backend_kind(with([](auto& o) { o.demo_detail_routing = o.demo_artifact_boundary = true; })),
                 BackendKind::MockArtifactBoundary);
    }
};

// The test class is declared in a source file, so the moc output has to be included after it, or
// the code behind Q_OBJECT would be missing at link time.
TEMBRIX_QTEST_MAIN(RuntimeOptionsTest)
#include "runtime_options_test.moc"
