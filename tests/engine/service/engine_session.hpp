// The engine's `ui-backend` as a real child on pipes: a test writes request lines and reads the
// reply lines back, waiting on the child's output rather than on the clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::service::testing {

class EngineSession {
public:
    // Starts `tembrix ui-backend` with HOME at `home` and the extra variables, through `prefix`
    // (a program that execs the engine in place, such as prlimit) when one is given.
    explicit EngineSession(const std::filesystem::path& home,
                           std::vector<std::pair<std::string, std::string>> env = {},
                           std::vector<std::string> prefix = {}) {
        platform::SpawnOptions options;
        if (prefix.empty()) {
            options.program = TEMBRIX_ENGINE_BIN;
        } else {
            options.program = prefix.front();
            options.args.assign(prefix.begin() + 1, prefix.end());
            options.args.emplace_back(TEMBRIX_ENGINE_BIN);
        }
        options.args.emplace_back("ui-backend");
        options.input = platform::InputMode::Pipe;
        // HOME and its XDG places first, so the test's own variables can still move them.
        options.extra_env = ::tembrix::testing::home_environment(home);
        options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
        options.extra_env.emplace_back("NO_COLOR", "1");
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error(child.error().to_string());
        child_.emplace(std::move(*child));
    }
    ~EngineSession() {
        if (child_ && !exited_) {
            (void)child_->kill(SIGKILL);
            (void)child_->drain();
            (void)child_->wait();
        }
    }
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    void send(std::string_view bytes) { ASSERT_TRUE(child_->write_input(bytes).has_value()); }
    void close_input() { child_->close_input(); }

    // The next reply line without its line feed; none when the output ended first or the bound
    // passed. `meanwhile` runs between reads (a test reaps its own children there).
    std::optional<std::string> read_line(const std::function<void()>& meanwhile = {},
                                         std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const std::string& out = child_->stdout_data();
            if (const auto newline = out.find('\n', consumed_); newline != std::string::npos) {
                std::string line = out.substr(consumed_, newline - consumed_);
                consumed_ = newline + 1;
                return line;
            }
            if (!child_->output_open() || std::chrono::steady_clock::now() >= end) return std::nullopt;
            (void)child_->pump(std::chrono::milliseconds(50));
            if (meanwhile) meanwhile();
        }
    }

    std::optional<std::string> request(std::string_view line, const std::function<void()>& meanwhile = {}) {
        send(std::string(line) + "\n");
        return read_line(meanwhile);
    }

    // Closes input, reads everything that is left and waits: the exit code (none for a signal).
    std::optional<int> finish() {
        child_->close_input();
        (void)child_->drain(clock::Deadline(std::chrono::seconds(120)));
        auto status = child_->wait();
        exited_ = true;
        return status ? status->code : std::nullopt;
    }

    // Waits for the child to end on its own (input left open), reading what it writes: the exit
    // code, none for a signal (then `signal` is set).
    std::optional<int> wait_for_exit(int* signal = nullptr) {
        (void)child_->drain(clock::Deadline(std::chrono::seconds(120)));
        auto status = child_->wait();
        exited_ = true;
        if (signal != nullptr) *signal = status ? status->signal.value_or(0) : 0;
        return status ? status->code : std::nullopt;
    }
    // Lets the child's output in without waiting, so that its pipes never fill while a test
    // writes a long input.
    void pump_output() { (void)child_->pump(std::chrono::milliseconds(0)); }

    // Output lines not yet read by read_line (after finish()).
    [[nodiscard]] std::string rest() const { return child_->stdout_data().substr(consumed_); }
    [[nodiscard]] const std::string& err() const { return child_->stderr_data(); }
    [[nodiscard]] platform::Pid pid() const { return child_->pid(); }

private:
    std::optional<platform::Child> child_;
    std::size_t consumed_ = 0;
    bool exited_ = false;
};

}  // namespace tembrix::service::testing
