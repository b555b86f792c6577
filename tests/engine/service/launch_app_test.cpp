// `tembrix` without a command: the engine finds the tray app, runs it in the foreground and
// reports how it ended. The engine runs as a real child, with small scripts as the app.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using app::testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

// Runs a copy of the engine as a child with no arguments and checks its exit code and both output
// streams against what the started app did. A helper sets the environment, waits for the child and
// returns what it printed; tests that need another working directory, a terminal or their own
// NO_COLOR build the spawn options themselves. The engine copy sits in a bundle layout shared by
// the whole suite, while scripts go to a folder made anew for each test. An app placed in the
// shared bundle must therefore be removed before the next test runs.
constexpr std::string_view kNotFound =
    "Error: failed to locate the tray app; set TEMBRIX_UI_APP_BIN or launch from the packaged bundle layout\n";

struct Launch {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Runs `engine` without arguments. TEMBRIX_UI_APP_BIN is set to `app_bin`, or removed.
Launch launch(const fs::path& engine, const std::optional<std::string>& app_bin,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    // Set in the test's own process and inherited by the engine, because the cases need the
    // variable absent as well as set, and extra_env only adds entries.
    const ScopedEnv app_variable("TEMBRIX_UI_APP_BIN", app_bin);
    // Removed so that a filter in the caller's environment cannot hide the launch line the tests
    // look for. A test that wants a filter passes it through `env`.
    const ScopedEnv log_filter("TEMBRIX_LOG", std::nullopt);
    platform::SpawnOptions options;
    options.program = engine.string();
    options.extra_env = std::move(env);
    options.extra_env.emplace_back("NO_COLOR", "1");
    // The limit turns a hung engine into a failure. The checks below are EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    const auto result = platform::run(options, std::chrono::minutes(2));
    EXPECT_FALSE(result.start_error);
    EXPECT_FALSE(result.timed_out);
    return Launch{result.status.code, result.stdout_data, result.stderr_data};
}

// A copy of the engine placed as Tembrix.app/Contents/Resources/Backend/tembrix, so that the
// bundle path beside it is the test's own (the build's bundle may hold a real app).
class BundleLayout {
public:
    // The folders must exist before the copy, as copy_file creates none. MacOS starts out empty,
    // so no bundled app is found until a test writes one.
    BundleLayout() {
        const fs::path backend = dir_.path() / "Tembrix.app/Contents/Resources/Backend";
        fs::create_directories(backend);
        fs::create_directories(dir_.path() / "Tembrix.app/Contents/MacOS");
        engine_ = backend / "tembrix";
        fs::copy_file(TEMBRIX_ENGINE_BIN, engine_);
    }
    [[nodiscard]] const fs::path& engine() const { return engine_; }
    [[nodiscard]] fs::path macos() const { return dir_.path() / "Tembrix.app/Contents/MacOS"; }
    [[nodiscard]] fs::path root() const { return dir_.path(); }

private:
    TempDir dir_;
    fs::path engine_;
};

class LaunchApp : public ::testing::Test {
protected:
    // One copy of the engine for the whole suite: it is large under the sanitizers.
    static void SetUpTestSuite() { bundle_ = std::make_unique<BundleLayout>(); }
    static void TearDownTestSuite() { bundle_.reset(); }
    // The bundle outlives each test, so an app left in it would be found by the test that expects
    // none anywhere. Most tests write none, and removing a missing file is no error; the error
    // code keeps other failures from throwing.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(bundled_app(), ignored);
    }

    static const fs::path& engine() { return bundle_->engine(); }
    static fs::path bundled_app() { return bundle_->macos() / "TembrixUIApp"; }

    TempDir scripts_;

private:
    static std::unique_ptr<BundleLayout> bundle_;
};

// Empty until SetUpTestSuite has run, so engine() and bundled_app() may be used only from then
// until the suite is torn down.
std::unique_ptr<BundleLayout> LaunchApp::bundle_;

TEST_F(LaunchApp, TheAppsWaitStatusBecomesTheResult) {
    struct Case {
        const char* label;
        // A leading slash marks a program to run as it is; anything else becomes the body of a
        // script.
        std::string app;  // a program, or the body of a script
        std::optional<int> exit_code;
        // Compared with the end of standard error only, because the launch line comes first.
        std::string err;
    };
    // Status 0 gives 0 and every other ending here gives 1, with the real cause in the message:
    // "exit 3" makes the engine exit with 1 and report status 3. In the signal cases $$ is the
    // script's own shell, which kills itself.
    const Case cases[] = {
        {"app ends well", "/bin/true", 0, ""},
        {"app fails", "/bin/false", 1, "Error: the tray app exited with status 1\n"},
        {"app exits with 3", "exit 3", 1, "Error: the tray app exited with status 3\n"},
        {"app killed", "kill -KILL $$", 1, "Error: the tray app was ended by signal: 9 (SIGKILL)\n"},
        {"app terminated", "kill -TERM $$", 1, "Error: the tray app was ended by signal: 15 (SIGTERM)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string app =
            c.app.starts_with("/") ? c.app : write_script(scripts_.path(), "app", c.app).string();
        const Launch run = launch(engine(), app);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // The launch is logged on standard error, before the outcome.
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
        EXPECT_NE(run.err.find("launching the tray app at " + app), std::string::npos) << run.err;
    }
}

TEST_F(LaunchApp, AppGetsNoArgumentsTheEnvironmentAndTheEnginesStreams) {
    // $$ is the pid of the script's shell, so the link read is the app's own standard input, not
    // something readlink was given.
    const fs::path app = write_script(scripts_.path(), "app",
                                      "echo \"args=$# mark=$TEMBRIX_TEST_MARK\"\n"
                                      "echo to-stderr >&2\n"
                                      "/bin/readlink /proc/$$/fd/0");
    const Launch run = launch(engine(), app.string(), {{"TEMBRIX_TEST_MARK", "42"}});
    EXPECT_EQ(run.exit_code, 0);
    // One match over both lines: no arguments, the added variable passed on, and standard input at
    // /dev/null.
    EXPECT_NE(run.out.find("args=0 mark=42\n/dev/null\n"), std::string::npos) << run.out;
    // The engine's own log lines share standard error with the app's.
    EXPECT_NE(run.err.find("to-stderr\n"), std::string::npos) << run.err;
}

TEST_F(LaunchApp, LogsTheLaunchOnStandardErrorUnderTheEnvironmentsFilter) {
    const Launch info = launch(engine(), "/bin/true");
    // /bin/true prints nothing, so any text here would be the engine's log on the wrong stream.
    EXPECT_EQ(info.out, "");
    EXPECT_NE(info.err.find("INFO"), std::string::npos) << info.err;
    EXPECT_NE(info.err.find("tembrix::app"), std::string::npos) << info.err;
    EXPECT_EQ(info.err.find("\x1b["), std::string::npos) << "NO_COLOR turns colours off";
    // The launch line is logged at INFO, so a filter of warn drops it and standard error must be
    // empty.
    const Launch quiet = launch(engine(), "/bin/true", {{"TEMBRIX_LOG", "warn"}});
    EXPECT_EQ(quiet.err, "");
}

TEST_F(LaunchApp, LogLinesAreColouredOnlyOnATerminal) {
    // Standard error is a pipe here: plain text, with or without NO_COLOR.
    for (const char* no_color : {"", "1"}) {
        SCOPED_TRACE(no_color);
        // Built by hand because launch() always adds NO_COLOR=1, and here its value is what
        // varies.
        platform::SpawnOptions options;
        options.program = engine().string();
        options.extra_env = {{"TEMBRIX_UI_APP_BIN", "/bin/true"}, {"NO_COLOR", no_color}, {"TEMBRIX_LOG", "info"}};
        const auto piped = platform::run(options, std::chrono::minutes(2));
        EXPECT_EQ(piped.status.code, 0) << piped.stderr_data;
        EXPECT_NE(piped.stderr_data.find("INFO"), std::string::npos) << piped.stderr_data;
        EXPECT_EQ(piped.stderr_data.find("\x1b["), std::string::npos) << piped.stderr_data;
    }
    // On a terminal (script(1) gives the engine one) the level is coloured unless NO_COLOR is set.
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed (bsdutils)";
    // An empty NO_COLOR counts as unset, so "" expects colour and "1" expects plain text.
    for (const auto& [no_color, coloured] : {std::pair{"", true}, std::pair{"1", false}}) {
        SCOPED_TRACE(no_color);
        platform::SpawnOptions options;
        options.program = "/usr/bin/script";
        // -q leaves out script's own messages, -e passes on the engine's exit status, and
        // /dev/null takes the typescript.
        options.args = {"-q", "-e", "-c", engine().string(), "/dev/null"};
        options.extra_env = {{"TEMBRIX_UI_APP_BIN", "/bin/true"}, {"NO_COLOR", no_color}, {"TEMBRIX_LOG", "info"}};
        const auto on_terminal = platform::run(options, std::chrono::minutes(2));
        EXPECT_EQ(on_terminal.status.code, 0) << on_terminal.stdout_data;
        // The terminal carries both of the engine's streams and script copies it to its standard
        // output, so the log line is looked for there.
        EXPECT_NE(on_terminal.stdout_data.find("INFO"), std::string::npos) << on_terminal.stdout_data;
        EXPECT_EQ(on_terminal.stdout_data.find("\x1b[") != std::string::npos, coloured) << on_terminal.stdout_data;
    }
}

TEST_F(LaunchApp, FallsBackToTheBundledAppBesideTheEngine) {
    write_script(bundled_app().parent_path(), "TembrixUIApp", "echo bundled-app");
    const fs::path link = scripts_.path() / "link-to-app";
    const fs::path elsewhere = write_script(scripts_.path(), "elsewhere", "echo chosen-by-variable");
    fs::create_symlink(elsewhere, link);
    struct Case {
        const char* label;
        std::optional<std::string> app_bin;
        std::string says;
    };
    // The variable wins only when it leads to an existing file, links followed; unset, empty, a
    // folder or a missing path each fall back to the bundle.
    const Case cases[] = {
        {"variable unset", std::nullopt, "bundled-app"},
        {"variable empty", "", "bundled-app"},
        {"variable names a folder", scripts_.path().string(), "bundled-app"},
        {"variable names a missing file", (scripts_.path() / "missing").string(), "bundled-app"},
        {"variable names a link to a script", link.string(), "chosen-by-variable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Launch run = launch(engine(), c.app_bin);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find(c.says + "\n"), std::string::npos) << run.out;
    }
}

TEST_F(LaunchApp, NoAppAnywhereIsTheLocateError) {
    for (const std::optional<std::string>& app_bin : {std::optional<std::string>{}, std::optional<std::string>{"/nonexistent/app"}}) {
        const Launch run = launch(engine(), app_bin);
        EXPECT_EQ(run.exit_code, 1);
        // Equality, not ends_with: with no app found, no launch line precedes the error.
        EXPECT_EQ(run.err, kNotFound);
    }
}

TEST_F(LaunchApp, AnAppThatCannotStartIsTheSystemsError) {
    // The file exists, so it is chosen although it cannot be executed; the failure to start it is
    // reported, not the locate error.
    const fs::path plain = scripts_.path() / "not-executable";
    testing::write_text(plain, "data");
    const Launch run = launch(engine(), plain.string());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.ends_with("Error: " + os_error_text(EACCES) + "\n")) << run.err;
}

TEST_F(LaunchApp, ABareNameStartsTheFileInTheWorkingDirectory) {
    // Found relative to the working directory, the same file must be the one started, not a
    // program of that name on PATH.
    write_script(scripts_.path(), "true", "echo the-local-one");
    platform::SpawnOptions options;
    options.program = engine().string();
    options.working_dir = scripts_.path();
    options.extra_env = {{"TEMBRIX_UI_APP_BIN", "true"}, {"NO_COLOR", "1"}};
    const auto result = platform::run(options, std::chrono::minutes(2));
    EXPECT_EQ(result.status.code, 0) << result.stderr_data;
    // Only the output tells the two apart: the system's `true` would also exit with 0, but
    // silently.
    EXPECT_NE(result.stdout_data.find("the-local-one\n"), std::string::npos) << result.stdout_data;
}

}  // namespace
}  // namespace tembrix::service
