// A fresh temporary directory as HOME for one test, so that the data directory under it is the
// test's own; the previous HOME (or its absence) comes back afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tembrix::testing {

class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace tembrix::testing
