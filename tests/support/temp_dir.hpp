// A fresh temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>

namespace tembrix::testing {

class TempDir {
public:
    // Throws when no directory can be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tembrix::testing
