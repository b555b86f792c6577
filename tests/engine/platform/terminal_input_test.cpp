// How the /proc backend reads the terminal on a process's standard input: lines in canonical mode,
// keys out of it, none where that input is no terminal; and reading it never makes the terminal
// the reader's own, even for a session leader without one (the engine run as a service), whose
// terminal's closing would end it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_platform.hpp"

namespace tembrix::platform {
namespace {

// The terminal a process has for its own (the seventh field of its stat line), 0 for none.
long controlling_terminal_of_self() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 5 && rest >> field; ++i) {
    }
    return std::stol(field);
}

// What a child reports of one reading, through its exit code.
enum Report : int { kReadLines = 10, kReadKeys = 11, kReadNone = 12, kTookTerminal = 20, kSetupFailed = 30 };

// In a child that leads a session of its own without a terminal: standard input from `input`
// ("pty-lines", "pty-keys" or "null"), the reading of its own standard input, and whether it
// then has a terminal of its own.
int read_in_fresh_session(const std::string& input) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setsid() < 0) ::_exit(kSetupFailed);
        int fd = -1;
        if (input == "null") {
            fd = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        } else {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(kSetupFailed);
            const char* name = ::ptsname(master);
            if (name == nullptr) ::_exit(kSetupFailed);
            fd = ::open(name, O_RDWR | O_NOCTTY);
            termios mode{};
            if (fd < 0 || ::tcgetattr(fd, &mode) != 0) ::_exit(kSetupFailed);
            if (input == "pty-keys") ::cfmakeraw(&mode);
            if (input == "pty-lines") mode.c_lflag |= ICANON;
            if (::tcsetattr(fd, TCSANOW, &mode) != 0) ::_exit(kSetupFailed);
        }
        if (fd < 0 || ::dup2(fd, 0) < 0) ::_exit(kSetupFailed);
        const auto read = make_linux_platform()->terminal_input(::getpid());
        if (controlling_terminal_of_self() != 0) ::_exit(kTookTerminal);
        if (!read) ::_exit(kReadNone);
        ::_exit(*read == TerminalInput::Lines ? kReadLines : kReadKeys);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(TerminalInput, ReadsTheModeOfTheTerminalOnStandardInputWithoutTakingIt) {
    struct Case {
        std::string input;
        int report;
    };
    const std::vector<Case> cases{
        {"pty-lines", kReadLines},
        {"pty-keys", kReadKeys},
        {"null", kReadNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_in_fresh_session(c.input), c.report);
    }
}

TEST(TerminalInput, NoneForAProcessThatIsGone) {
    EXPECT_FALSE(make_linux_platform()->terminal_input(0));
    EXPECT_FALSE(make_linux_platform()->terminal_input(-1));
}

}  // namespace
}  // namespace tembrix::platform
