// Small fixtures for the platform tests: temporary directories, condition waits and the
// helper programs.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"

namespace tembrix::platform::testing {

// Only joins the names; whether the program exists is not checked here.
inline std::string helper_path(const std::string& name) { return std::string(TEMBRIX_TEST_HELPER_DIR) + "/" + name; }

// Polls a condition until it holds or a generous bound runs out.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    // The steady clock keeps the bound unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The condition is tested before the deadline, so it runs at least once even with a bound
        // of zero. A slow condition can overrun the bound, since it is not interrupted.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Owns one fresh directory and removes it with all its contents. Copying is disabled because two
// owners would remove the same directory.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and afterwards holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload taking an error code does not report failures by throwing, which from a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes an executable shell script.
inline std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& body) {
    const auto path = dir / name;
    {
        // The inner scope closes the stream before the path is returned; Linux refuses to execute
        // a file that is still open for writing.
        std::ofstream out(path, std::ios::binary);
        out << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    return path;
}

// A started child that is killed and reaped when the test ends, whatever happened in between.
class ScopedChild {
public:
    explicit ScopedChild(Child child) : child_(std::move(child)) {}
    // The kill comes before the wait, which could otherwise block on a child that keeps running.
    // Both results are dropped because the child may already have ended.
    ~ScopedChild() {
        (void)child_.kill(SIGKILL);
        (void)child_.wait();
    }
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;
    Child& operator*() { return child_; }
    Child* operator->() { return &child_; }

private:
    Child child_;
};

}  // namespace tembrix::platform::testing
