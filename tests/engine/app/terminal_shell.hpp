// A shell at a terminal for the cases that act on what was typed at its prompt: `script` gives
// it a pty, as a terminal emulator would.
#pragma once

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "script_case_fixture.hpp"

namespace tembrix::app::testing {

// The environment variable that carries one shell's own mark, beside the case's.
inline const std::string kShellMarkName = "TEMBRIX_TEST_SHELL";

// A shell at a terminal in `dir`, carrying the case's mark and one of its own (and so does all it
// starts, Tembrix's copies included), its lines typed on its input. The shell goes with all it
// started: a loop that outlived the hangup of its terminal would start its program again in the
// next case of a table.
class TerminalShell {
public:
    TerminalShell(const std::filesystem::path& dir, const std::string& mark, const std::string& shell = "bash --norc -i")
        : own_mark_(fmt::format("{}-{}", mark, next_shell_++)) {
        platform::SpawnOptions options{.program = "script", .args = {"-qfec", shell, "/dev/null"}};
        options.working_dir = dir;
        options.input = platform::InputMode::Pipe;
        options.output = {.mode = platform::OutputMode::Null, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.extra_env = {{kMarkName, mark}, {kShellMarkName, own_mark_}};
        auto child = platform::spawn(options);
        if (child) child_ = std::make_unique<platform::Child>(std::move(*child));
    }
    ~TerminalShell() {
        if (!child_) return;
        (void)child_->kill(SIGKILL);
        (void)child_->wait();
        const bool gone = wait_until([&] {
            const auto left = pids_with_env(kShellMarkName + "=" + own_mark_);
            for (const platform::Pid pid : left) ::kill(pid, SIGKILL);
            return left.empty();
        });
        if (!gone) ADD_FAILURE() << "what the shell started outlived it";
    }
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    [[nodiscard]] bool started() const { return child_ != nullptr; }
    void type(const std::string& line) { (void)child_->write_input(line + "\n"); }

private:
    static inline std::atomic<int> next_shell_ = 0;
    std::string own_mark_;
    std::unique_ptr<platform::Child> child_;
};

}  // namespace tembrix::app::testing
