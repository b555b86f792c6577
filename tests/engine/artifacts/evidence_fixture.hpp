// Fixtures of the evidence tests: a fresh HOME per test, scripted evidence tools, and the
// helper program as a real child process.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "artifacts/group_snapshot.hpp"
#include "config/data_dir.hpp"
#include "platform/spawn.hpp"

namespace tembrix::artifacts::testing {

namespace fs = std::filesystem;

class TempHome {
public:
    TempHome() {
        std::string pattern = (fs::temp_directory_path() / "tembrix-evidence-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::optional<std::string> old_home_;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// An executable shell script in `dir`.
inline fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    write_text(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
}

// Tools that stand in for the real pair: "vmmap" and "leaks" run the given scripts with the pid
// as their argument.
inline SnapshotTools scripted_tools(const fs::path& vmmap, const fs::path& leaks,
                                    std::chrono::milliseconds time_limit = std::chrono::seconds(30)) {
    SnapshotTools tools;
    tools.specs = [vmmap, leaks](platform::Pid pid) {
        return std::vector<platform::CaptureToolSpec>{
            {"vmmap", vmmap.string(), {std::to_string(pid)}},
            {"leaks", leaks.string(), {std::to_string(pid)}},
        };
    };
    tools.time_limit = time_limit;
    return tools;
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::string helper_path(const std::string& name) { return std::string(TEMBRIX_TEST_HELPER_DIR) + "/" + name; }

// The grower helper holding a few MiB, killed and reaped when the test ends unless the test
// reaped it first.
class GrowChild {
public:
    explicit GrowChild(const std::vector<std::string>& extra_args = {}) {
        platform::SpawnOptions options;
        options.program = helper_path("tembrix_test_grow");
        options.args = {"--cap", "8"};
        options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
        options.error.mode = platform::OutputMode::Inherit;
        auto started = platform::spawn(options);
        if (!started) throw std::runtime_error(started.error().to_string());
        child_.emplace(std::move(*started));
        // Ready once it reports holding its memory.
        const bool ready = wait_until([&] {
            (void)child_->pump(std::chrono::milliseconds(50));
            return child_->stdout_data().find("holding") != std::string::npos;
        });
        if (!ready) throw std::runtime_error("grower did not start");
    }
    ~GrowChild() {
        (void)child_->kill(SIGKILL);
        (void)child_->wait();
    }
    GrowChild(const GrowChild&) = delete;
    GrowChild& operator=(const GrowChild&) = delete;
    [[nodiscard]] platform::Pid pid() const { return child_->pid(); }

    // The signal that ended the child, once it has ended; waits with a generous bound.
    [[nodiscard]] std::optional<int> ending_signal() {
        std::optional<platform::ExitStatus> status;
        wait_until([&] {
            auto exited = child_->try_wait();
            if (exited && *exited) status = **exited;
            return status.has_value();
        });
        return status ? status->signal : std::nullopt;
    }

private:
    std::optional<platform::Child> child_;
};

// The pid of a helper that has exited and been reaped: no process answers to it any more.
inline platform::Pid reaped_pid() {
    platform::SpawnOptions options;
    options.program = helper_path("tembrix_test_exit");
    auto started = platform::spawn(options);
    if (!started) throw std::runtime_error(started.error().to_string());
    (void)started->drain();
    (void)started->wait();
    return started->pid();
}

}  // namespace tembrix::artifacts::testing
