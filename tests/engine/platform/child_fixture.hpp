// Real child processes for the tests: any started child killed and reaped when the test ends,
// the grower helper (tests/helpers/tembrix_test_grow), and a pid that no process answers to.
// Header-only: every test binary from the platform module up uses it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "support/helper_programs.hpp"
#include "support/wait.hpp"

namespace tembrix::testing {

// A started child that is killed and reaped when the test ends, whatever happened in between.
class ScopedChild {
public:
    explicit ScopedChild(platform::Child child) : child_(std::move(child)) {}
    ~ScopedChild() {
        (void)child_.kill(SIGKILL);
        (void)child_.wait();
    }
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;

    platform::Child& operator*() { return child_; }
    platform::Child* operator->() { return &child_; }
    const platform::Child* operator->() const { return &child_; }

private:
    platform::Child child_;
};

// The grower started with `args`, from `program`: the helper itself, or a private copy for a test
// that needs an app group of its own. Its reports are read from its standard output; its standard
// error is the test's own; `env` is added to its environment. Killed and reaped when the test ends
// unless the test reaped it first.
class GrowingChild {
public:
    explicit GrowingChild(std::vector<std::string> args,
                          const std::filesystem::path& program = helper_program("tembrix_test_grow"),
                          std::vector<std::pair<std::string, std::string>> env = {}) {
        platform::SpawnOptions options;
        options.program = program.string();
        options.extra_env = std::move(env);
        // A gated grower waits on its input for `open_gate`.
        if (std::find(args.begin(), args.end(), "--gate") != args.end()) options.input = platform::InputMode::Pipe;
        options.args = std::move(args);
        options.error.mode = platform::OutputMode::Inherit;
        auto started = platform::spawn(options);
        if (started) {
            child_.emplace(std::move(*started));
        } else {
            start_error_ = started.error().to_string();
        }
    }
    GrowingChild(const GrowingChild&) = delete;
    GrowingChild& operator=(const GrowingChild&) = delete;

    [[nodiscard]] bool started() const { return child_.has_value(); }
    [[nodiscard]] const std::string& start_error() const { return start_error_; }
    [[nodiscard]] platform::Pid pid() const { return (*child_)->pid(); }

    // Lets a grower started with "--gate" begin to allocate.
    [[nodiscard]] bool open_gate() { return child_ && (**child_).write_input("go\n").has_value(); }

    // Waits, within a generous bound, until the grower reports holding all its memory; false at
    // once when its output ends without that report.
    [[nodiscard]] bool wait_holding() {
        if (!child_) return false;
        platform::Child& child = **child_;
        bool holding = false;
        (void)wait_until([&] {
            (void)child.pump(std::chrono::milliseconds(50));
            holding = child.stdout_data().find("holding") != std::string::npos;
            return holding || !child.output_open();
        });
        return holding;
    }

    // The signal that ended the child, once it has ended; waits with a generous bound.
    [[nodiscard]] std::optional<int> ending_signal() {
        if (!child_) return std::nullopt;
        std::optional<platform::ExitStatus> status;
        (void)wait_until([&] {
            auto exited = (*child_)->try_wait();
            if (exited && *exited) status = **exited;
            return status.has_value();
        });
        return status ? status->signal : std::nullopt;
    }

private:
    std::optional<ScopedChild> child_;
    std::string start_error_;
};

// A grower holding 8 MiB, or what `extra_args` make of it, and ready before the test goes on.
// Throws when it cannot start or never gets there, so it can stand as a member or a constant.
class HoldingChild : public GrowingChild {
public:
    explicit HoldingChild(const std::vector<std::string>& extra_args = {}) : GrowingChild(with_cap(extra_args)) {
        if (!started()) throw std::runtime_error(start_error());
        if (!wait_holding()) throw std::runtime_error("grower did not start");
    }

private:
    static std::vector<std::string> with_cap(const std::vector<std::string>& extra_args) {
        std::vector<std::string> args{"--cap", "8"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return args;
    }
};

// The pid of a helper that has exited and been reaped: no process answers to it any more.
inline platform::Pid reaped_pid() {
    platform::SpawnOptions options;
    options.program = helper_program("tembrix_test_exit").string();
    auto started = platform::spawn(options);
    if (!started) throw std::runtime_error(started.error().to_string());
    (void)started->drain();
    (void)started->wait();
    return started->pid();
}

// `sleep 60` running as uid 65534 (nobody), for tests that the engine never acts on another
// user's process. Only root can start one: otherwise, or when setpriv is missing or the switch
// of users never shows, `skip_reason()` says why and the test skips with it.
class OtherUserProcess {
public:
    explicit OtherUserProcess(const platform::ProcessPlatform& platform) {
        if (::geteuid() != 0) {
            skip_reason_ = "starting a process of another user needs root";
            return;
        }
        platform::SpawnOptions options;
        options.program = "setpriv";
        options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "60"};
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        if (!started) {
            skip_reason_ = "setpriv cannot start: " + started.error().to_string();
            return;
        }
        child_.emplace(std::move(*started));
        // Until setpriv has switched users the process is still root's own.
        const bool switched = wait_until([&] {
            const auto info = platform.bsd_info(child_->pid());
            return info && info->uid == 65534;
        });
        if (!switched) skip_reason_ = "setpriv never switched to uid 65534";
    }
    ~OtherUserProcess() {
        if (child_) {
            (void)child_->kill(SIGKILL);
            (void)child_->wait();
        }
    }
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // Empty once the process runs as the other user.
    [[nodiscard]] const std::string& skip_reason() const { return skip_reason_; }
    [[nodiscard]] platform::Pid pid() const { return child_->pid(); }
    [[nodiscard]] platform::Child& child() { return *child_; }

private:
    std::optional<platform::Child> child_;
    std::string skip_reason_;
};

}  // namespace tembrix::testing
