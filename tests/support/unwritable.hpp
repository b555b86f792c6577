// A file or directory that nobody may write, the superuser included: the immutable attribute
// where the test runs as root and the file system has it, else the write permission taken away.
// The test's own cleanup works again once the object is gone.
#pragma once

#include <filesystem>

namespace tembrix::testing {

class Unwritable {
public:
    explicit Unwritable(std::filesystem::path path);
    ~Unwritable();
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    // Whether writes are really refused here; a case that cannot stage the fault says so.
    [[nodiscard]] bool held() const { return held_; }

private:
    std::filesystem::path path_;
    bool immutable_ = false;
    bool held_ = false;
};

}  // namespace tembrix::testing
