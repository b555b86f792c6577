// Real child processes for the group-action tests: a grower started from a private copy of the
// helper (so its app group is this test's alone), its fate after an action, and a look at any
// process through /proc.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"

namespace tembrix::app::testing {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::string read_text(const std::filesystem::path& path) { return tembrix::testing::read_text(path); }

// The NUL-separated words of /proc/<pid>/cmdline or /proc/<pid>/environ.
inline std::vector<std::string> proc_words(platform::Pid pid, const char* file) {
    const std::string text = read_text(std::filesystem::path("/proc") / std::to_string(pid) / file);
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        if (c == '\0') {
            out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

inline std::string fd_target(platform::Pid pid, int fd) {
    std::error_code ec;
    const auto target =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "fd" / std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

// Every process whose environment holds `entry` exactly, but the log relays a restart leaves
// beside the program it started (they carry the environment the program was started from, and
// end with it).
inline std::vector<platform::Pid> pids_with_env(const std::string& entry) {
    std::vector<platform::Pid> out;
    for (const auto& dirent : std::filesystem::directory_iterator("/proc")) {
        const std::string name = dirent.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const platform::Pid pid = std::stoi(name);
        if (read_text(dirent.path() / "comm") == "tembrix-log\n") continue;
        for (const std::string& e : proc_words(pid, "environ")) {
            if (e == entry) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

// Copies the grow helper into `dir` under `name`, readable and runnable by every user.
inline std::filesystem::path private_grower(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::filesystem::copy_file(std::string(TEMBRIX_TEST_HELPER_DIR) + "/tembrix_test_grow", path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return path;
}

// A started grower, killed and reaped when the test ends.
class TestChild {
public:
    // `prefix` runs the grower through another program (setpriv) that execs it in place.
    static TestChild start(const std::filesystem::path& program, std::vector<std::string> args,
                           std::vector<std::string> prefix = {},
                           std::vector<std::pair<std::string, std::string>> env = {}) {
        platform::SpawnOptions options;
        if (prefix.empty()) {
            options.program = program.string();
        } else {
            options.program = prefix.front();
            options.args.assign(prefix.begin() + 1, prefix.end());
            options.args.push_back(program.string());
        }
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.output = {.mode = platform::OutputMode::Pipe, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.extra_env = std::move(env);
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error(child.error().to_string());
        TestChild out(std::move(*child));
        // "holding" is printed after the signal set-up and the allocation are done.
        const bool ready = wait_until([&] {
            (void)out.child_->pump(std::chrono::milliseconds(20));
            return out.child_->stdout_data().find("holding") != std::string::npos;
        });
        if (!ready) throw std::runtime_error("grower did not get ready");
        return out;
    }

    TestChild(TestChild&&) = default;
    ~TestChild() {
        if (child_ && !status_) {
            (void)child_->kill(SIGKILL);
            (void)child_->wait();
        }
    }

    [[nodiscard]] platform::Pid pid() const { return child_->pid(); }

    // The exit status once the child has ended, waiting up to a generous bound.
    std::optional<platform::ExitStatus> wait_end() {
        if (status_) return status_;
        wait_until([&] {
            auto done = child_->try_wait();
            if (done && *done) status_ = **done;
            return status_.has_value();
        });
        return status_;
    }

    // Still running now.
    bool running() {
        if (status_) return false;
        auto done = child_->try_wait();
        if (done && *done) status_ = **done;
        return !status_;
    }

    // Ends a child that is still running with SIGKILL and returns the signal that ended it: a
    // child that a stray SIGTERM reached has already died of that instead.
    std::optional<int> kill_and_reap() {
        if (!status_) (void)child_->kill(SIGKILL);
        const auto status = wait_end();
        return status ? status->signal : std::nullopt;
    }

private:
    explicit TestChild(platform::Child child) : child_(std::make_unique<platform::Child>(std::move(child))) {}
    std::unique_ptr<platform::Child> child_;
    std::optional<platform::ExitStatus> status_;
};

// The machine's process table with a fixed RAM reading, so that the pressure before and after
// an action is known.
class FixedRamMachine final : public platform::ProcessPlatform {
public:
    FixedRamMachine() : real_(platform::make_linux_platform()) {}
    [[nodiscard]] std::vector<platform::Pid> list_pids() const override { return real_->list_pids(); }
    [[nodiscard]] std::optional<platform::BsdInfo> bsd_info(platform::Pid pid) const override { return real_->bsd_info(pid); }
    [[nodiscard]] std::optional<platform::UsageInfo> usage(platform::Pid pid) const override { return real_->usage(pid); }
    [[nodiscard]] std::optional<platform::ProcessReading> read_owned_process(platform::Pid pid,
                                                                             platform::Uid owner) const override {
        return real_->read_owned_process(pid, owner);
    }
    [[nodiscard]] std::optional<std::string> exe_path(platform::Pid pid) const override { return real_->exe_path(pid); }
    [[nodiscard]] std::optional<platform::FileIdentity> exe_identity(platform::Pid pid) const override {
        return real_->exe_identity(pid);
    }
    [[nodiscard]] std::optional<std::string> name(platform::Pid pid) const override { return real_->name(pid); }
    [[nodiscard]] std::optional<platform::ArgsEnv> args_env(platform::Pid pid) const override { return real_->args_env(pid); }
    [[nodiscard]] std::optional<std::string> cwd(platform::Pid pid) const override { return real_->cwd(pid); }
    [[nodiscard]] std::optional<platform::TerminalActivity> terminal_activity(platform::Pid pid) const override {
        return real_->terminal_activity(pid);
    }
    [[nodiscard]] std::optional<platform::RunState> run_state(const platform::ProcessIdentity& p) const override {
        return real_->run_state(p);
    }
    [[nodiscard]] std::optional<platform::TerminalInput> terminal_input(platform::Pid pid) const override {
        return real_->terminal_input(pid);
    }
    [[nodiscard]] std::uint64_t total_ram_bytes() const override { return std::uint64_t{64} << 30; }
    [[nodiscard]] std::uint64_t available_ram_bytes() const override { return std::uint64_t{48} << 30; }
    [[nodiscard]] platform::Uid own_uid() const override { return real_->own_uid(); }
    [[nodiscard]] bool owned(platform::Pid pid) const override { return real_->owned(pid); }
    [[nodiscard]] bool alive(platform::Pid pid) const override { return real_->alive(pid); }
    [[nodiscard]] bool still_running(const platform::ProcessIdentity& p) const override { return real_->still_running(p); }
    [[nodiscard]] platform::SignalResult signal_process(const platform::ProcessIdentity& p, int sig) override {
        return real_->signal_process(p, sig);
    }
    [[nodiscard]] Result<std::string> self_exe() const override { return real_->self_exe(); }

private:
    std::unique_ptr<platform::ProcessPlatform> real_;
};

// Kills every process that carries the environment entry `mark` (a relaunched copy among them)
// when it goes out of scope, whether or not the case's checks passed.
class MarkedReaper {
public:
    explicit MarkedReaper(std::string mark) : mark_(std::move(mark)) {}
    ~MarkedReaper() {
        for (const platform::Pid pid : pids_with_env(mark_)) ::kill(pid, SIGKILL);
    }
    MarkedReaper(const MarkedReaper&) = delete;
    MarkedReaper& operator=(const MarkedReaper&) = delete;

private:
    std::string mark_;
};

// Runs the test from `dir` until it goes out of scope, so that a relative name resolves there.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path previous_;
};

// The family with `key` as one sampling pass over `machine` finds it now; an empty group, and a
// failure of the test, where no family has it.
inline AppGroup sampled_family(std::shared_ptr<const platform::ProcessPlatform> machine, const std::string& key) {
    process_meta::ProcessSampler sampler =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(), std::move(machine));
    process_meta::sample_processes(sampler, 0);
    for (AppGroup& group : scoring::build_app_groups(sampler)) {
        if (group.key == key) return std::move(group);
    }
    ADD_FAILURE() << "no family " << key;
    return {};
}

}  // namespace tembrix::app::testing
