// A restarted program's log: created private in the data directory, waited on until nothing
// writes to it any more, and its last line read back safe to show.
#include "actions/relaunch_log.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::actions {
namespace {

namespace fs = std::filesystem;

TEST(RelaunchLog, TheLastLineIsTheLastWithTextEscapedAndCut) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> line;
    };
    const std::string long_line(250, 'y');
    const std::vector<Case> cases{
        {"the last of several", "starting\nDATABASE_URL is not set\n", "DATABASE_URL is not set"},
        {"blank lines and blanks around it", "config missing  \n\n \t\n", "config missing"},
        {"no line feed at the end", "first\nlast words", "last words"},
        {"controls and reordering characters escaped", "\x1b[2Jfake\rline \u202eevil\n",
         "\\x1b[2Jfake\\rline \\u{202e}evil"},
        {"at most 200 characters", long_line + "\n", std::string(199, 'y') + "\u2026"},
        {"exactly 200 characters stay whole", std::string(200, 'z'), std::string(200, 'z')},
        {"only the end of a large log is read", std::string(100 * 1024, '\n') + "end\n", "end"},
        {"a log without text", "\n \n", std::nullopt},
        {"an empty log", "", std::nullopt},
    };
    const testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path() / "restart.log";
        testing::write_text(log, c.text);
        EXPECT_EQ(last_log_line(log), c.line);
    }
    EXPECT_EQ(last_log_line(dir.path() / "missing.log"), std::nullopt);
}

TEST(RelaunchLog, TheFailureNamesStatusLastLineAndLog) {
    const fs::path log = "/home/u/.local/share/tembrix/logs/restart-1.log";
    EXPECT_EQ(relaunch_failure_text({.code = 78}, "DATABASE_URL is not set", log),
              "the relaunched program exited at once with status 78, its last line: \"DATABASE_URL is not set\" "
              "(log: /home/u/.local/share/tembrix/logs/restart-1.log)");
    EXPECT_EQ(relaunch_failure_text({.code = std::nullopt, .signal = 9}, std::nullopt, "/d/logs/restart\n2.log"),
              "the relaunched program was ended at once by signal 9 (SIGKILL) without writing a line "
              "(log: /d/logs/restart\\n2.log)");
}

// The log is the user's alone, and the wait for its last words lasts exactly as long as someone
// still writes to it: the program, and whoever it left holding its output.
TEST(RelaunchLog, WaitsUntilTheLastWriterHasClosedIt) {
    const testing::ScopedHome home;
    auto log = create_relaunch_log("restart");
    ASSERT_TRUE(log) << log.error().to_string();
    EXPECT_EQ(log->path.parent_path(), home.path() / ".local/share/tembrix/logs");
    EXPECT_TRUE(log->path.filename().string().starts_with("restart-"));
    struct stat st {};
    ASSERT_EQ(::stat(log->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    platform::SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", "echo started; read line; echo \"$line\""};
    options.input = platform::InputMode::Pipe;
    options.output = {.mode = platform::OutputMode::Descriptor, .file = {}, .descriptor = log->fd.get()};
    options.error = options.output;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().to_string();
    log->fd.reset();

    EXPECT_FALSE(wait_for_log_writers(log->path, std::chrono::milliseconds(100))) << "the child still writes";
    ASSERT_TRUE(child->write_input("goodbye\n"));
    child->close_input();
    EXPECT_TRUE(wait_for_log_writers(log->path, std::chrono::seconds(60)));
    EXPECT_EQ(last_log_line(log->path), "goodbye");
    (void)child->wait();
}

}  // namespace
}  // namespace tembrix::actions
