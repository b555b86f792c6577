// A shell script is never traced, and the reason tells the person what to wrap instead.
#include "session/traced_program.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::session {
namespace {

namespace fs = std::filesystem;

TEST(UntracedShellReason, NamesTheScriptAndWhatToWrapInstead) {
    const testing::TempDir dir;
    const fs::path script = testing::write_script(dir.path(), "rows.sh", "echo x");
    // Each expected reason is compared whole, so any change to this wording must be made here as
    // well.
    const std::string tail =
        ", so it runs untraced: a trace would cover the shell alone; wrapping the program the script starts traces it";

    // The relative name is given together with the script's directory as the third argument, yet
    // the reason repeats the word as typed, "./rows.sh", and not the full path.
    EXPECT_EQ(untraced_shell_reason(std::vector<std::string>{"./rows.sh"}, "/usr/bin:/bin", dir.path().string()),
              "./rows.sh is a shell script run by /bin/sh" + tail);
    // With `-c` there is no script file to name, so the reason starts from the shell's own word,
    // "sh".
    EXPECT_EQ(untraced_shell_reason(std::vector<std::string>{"sh", "-c", "echo x"}, "/usr/bin:/bin", std::nullopt),
              "sh runs a shell script" + tail);
    // An absolute path needs no directory, hence nullopt here.
    EXPECT_EQ(untraced_shell_reason(std::vector<std::string>{script.string()}, "/usr/bin:/bin", std::nullopt),
              script.string() + " is a shell script run by /bin/sh" + tail);

    // No reason comes back for a program that is not a shell script.
    const std::string helper = testing::helper_program("tembrix_test_exit").string();
    EXPECT_EQ(untraced_shell_reason(std::vector<std::string>{helper, "0"}, "/usr/bin:/bin", std::nullopt),
              std::nullopt);
    // An empty command also yields nullopt, not a reason with a blank name.
    EXPECT_EQ(untraced_shell_reason(std::vector<std::string>{}, "/usr/bin:/bin", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tembrix::session
