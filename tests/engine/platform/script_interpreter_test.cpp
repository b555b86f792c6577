// Which shell, if any, runs a command: the command's own file, or the interpreter its "#!" line
// leads to, through `env` and `env -S`, found on the search path the command is run with.
#include "platform/script_interpreter.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(ShellName, NamesTheShellsByTheirProgramsOnly) {
    for (const char* name : {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "tcsh", "csh", "ash", "yash", "posh",
                             "-bash", "-zsh", "/usr/bin/bash", "/bin/sh"}) {
        EXPECT_TRUE(is_shell_name(name)) << name;
    }
    for (const char* name : {"", "-", "bashful", "python3", "shell", "/usr/bin/", "/home/u/sh/app", "basH", "env"}) {
        EXPECT_FALSE(is_shell_name(name)) << name;
    }
}

TEST(InterpreterLine, SplitsAsTheKernelDoes) {
    struct Case {
        const char* line;
        InterpreterLine expected;
    };
    const Case cases[] = {
        {"/bin/sh\n", {"/bin/sh", ""}},
        {" /usr/bin/env  python3 -u \nrest", {"/usr/bin/env", "python3 -u"}},
        {"/usr/bin/env -S bash -e", {"/usr/bin/env", "-S bash -e"}},
        {"  \t\n/bin/sh", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_interpreter_line(c.line), c.expected) << c.line;
}

TEST(EnvArguments, FindTheProgramPastOptionsSettingsAndSplitStrings) {
    struct Case {
        const char* argument;  // a "#!" line's one argument
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {"python3", "python3"},
        {"python3 -u", "python3 -u"},  // without -S, env reads it as one name
        {"-S python3 -u", "python3"},
        {"-Spython3 -u", "python3"},
        {"-S -u HOME -C /tmp A=1 bash -e", "bash"},
        {"--split-string=perl -w", "perl"},
        {"-S -i", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(env_program(c.argument), c.program) << c.argument;

    const std::vector<std::string> words{"-i", "A=1", "-S", "bash -e", "script.sh", "arg"};
    EXPECT_EQ(env_command(words), (std::vector<std::string>{"bash", "-e", "script.sh", "arg"}));
    const std::vector<std::string> dashed{"-u", "X", "--", "-weird", "x"};
    EXPECT_EQ(env_command(dashed), (std::vector<std::string>{"-weird", "x"}));
    EXPECT_EQ(env_command(std::vector<std::string>{"A=1", "-i"}), std::nullopt);
}

// A directory laid out as a search path: a non-shell program under the names of interpreters,
// a shell under its own name, and scripts of every kind.
class ShellRunning : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        fs::copy_file(testing::helper_program("tembrix_test_exit"), bin_ / "python3");
        fs::create_symlink("/bin/sh", bin_ / "bash");
        fs::create_symlink("/bin/sh", bin_ / "rbash");  // a shell under another name
        script("rows.sh", "#!/bin/sh\necho x\n");
        script("bin/rows", "#!/usr/bin/env bash\necho x\n");
        script("split.sh", "#!/usr/bin/env -S bash -e\necho x\n");
        script("split-py", "#!/usr/bin/env -S -u HOME python3 -u\n");
        script("app.py", "#!/usr/bin/env python3\nprint(1)\n");
        script("direct.py", "#!" + (bin_ / "python3").string() + "\n");
        script("relative", "#!bin/rbash\n");
        script("nested", "#!" + (dir_.path() / "rows.sh").string() + "\n");
        script("gone", "#!/usr/bin/env no-such-interpreter\n");
    }

    void script(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() / name;
        write_text(path, text);
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    TempDir dir_;
    fs::path bin_;
};

TEST_F(ShellRunning, FollowsTheCommandToTheShellThatRunsIt) {
    struct Case {
        std::vector<std::string> words;
        bool shell;
    };
    const std::string helper = testing::helper_program("tembrix_test_exit").string();
    const Case cases[] = {
        {{"sh", "-c", "sleep 1; echo x"}, true},
        {{"bash", "-c", "echo x"}, true},
        {{"rbash", "rows.sh"}, true},
        {{"./rows.sh"}, true},
        {{path("rows.sh")}, true},
        {{"rows"}, true},  // found on the search path; "#!/usr/bin/env bash"
        {{"./split.sh", "a"}, true},
        {{"./nested"}, true},  // a script whose interpreter is a shell script
        {{"./relative"}, true},  // a relative interpreter, taken from where the command runs
        {{"env", "A=1", "sh", "-c", "x"}, true},
        {{"/usr/bin/env", "-S", "bash -e", "x"}, true},
        {{"python3", "app.py"}, false},
        {{"./app.py"}, false},
        {{"./direct.py"}, false},
        {{"./split-py"}, false},
        {{"./gone"}, false},
        {{helper, "0"}, false},
        {{"env", "A=1", "python3"}, false},
        {{"./no-such-file"}, false},
        {{"no-such-program"}, false},
        {{}, false},
    };
    const std::string search = bin_.string() + ":/usr/bin:/bin";
    for (const auto& c : cases) {
        const std::string shown = c.words.empty() ? "(none)" : c.words.front();
        const auto shell = shell_running(c.words, search, dir_.path().string());
        EXPECT_EQ(shell.has_value(), c.shell) << shown << " -> " << shell.value_or("none");
        if (shell) {
            EXPECT_TRUE(is_shell_name(fs::canonical(*shell).filename().string())) << *shell;
        }
    }
}

TEST_F(ShellRunning, ASearchPathWithoutTheProgramFindsNoShell) {
    // Without the layout's own bin, "rows" is not found, and so is run by nothing.
    EXPECT_EQ(shell_running(std::vector<std::string>{"rows"}, "/nonexistent", dir_.path().string()), std::nullopt);
    // The directory the command runs in places its relative paths.
    EXPECT_TRUE(shell_running(std::vector<std::string>{"./rows.sh"}, "/usr/bin", dir_.path().string()));
    EXPECT_FALSE(shell_running(std::vector<std::string>{"./rows.sh"}, "/usr/bin", "/"));
}

}  // namespace
}  // namespace tembrix::platform
