// Where the engine keeps its files: <home>/Library/Application Support/Tembrix.
#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace tembrix {

// The data directory; never fails and creates nothing.
[[nodiscard]] std::filesystem::path data_dir();
// Creates the data directory and its "logs", "artifacts" and "reports" subdirectories.
[[nodiscard]] Status ensure_data_dirs();
// Creates `path` with its missing parents, each private to the user (0700); existing
// directories are fine.
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& path);

}  // namespace tembrix
