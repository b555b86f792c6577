// A shell at a terminal for the cases that act on what was typed at its prompt: `script` gives
// it a pty, as a terminal emulator would.
#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/spawn.hpp"
#include "script_case_fixture.hpp"

namespace tembrix::app::testing {

// A shell at a terminal in `dir`, carrying the mark (and so does all it starts), its lines typed
// on its input. `script` and the shell go with the case (the mark's reaper ends what they left).
class TerminalShell {
public:
    TerminalShell(const std::filesystem::path& dir, const std::string& mark, const std::string& shell = "bash --norc -i") {
        platform::SpawnOptions options{.program = "script", .args = {"-qfec", shell, "/dev/null"}};
        options.working_dir = dir;
        options.input = platform::InputMode::Pipe;
        options.output = {.mode = platform::OutputMode::Null, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.extra_env = {{kMarkName, mark}};
        auto child = platform::spawn(options);
        if (child) child_ = std::make_unique<platform::Child>(std::move(*child));
    }
    ~TerminalShell() {
        if (!child_) return;
        (void)child_->kill(SIGKILL);
        (void)child_->wait();
    }
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    [[nodiscard]] bool started() const { return child_ != nullptr; }
    void type(const std::string& line) { (void)child_->write_input(line + "\n"); }

private:
    std::unique_ptr<platform::Child> child_;
};

}  // namespace tembrix::app::testing
