// Copying a data directory's tree whole, and telling whether a tree is such a copy of another:
// what the one-time move of an earlier build's directory needs. Not part of the module's
// interface for other modules.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace tembrix::config_detail {

// "<what> <path>: <OS error>", the path as displayed text.
[[nodiscard]] Error path_error(std::string_view what, const std::filesystem::path& path, int err);

// Copies the regular file `from` (whose lstat is `st`) to the new file `to`, keeping its
// permission bits and times, and flushes it.
[[nodiscard]] Status copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const struct stat& st);

// Copies the directory `from` to `to`, which must not exist yet, and flushes it. Directories are
// made private; files keep their permission bits and times; symbolic links are copied as links.
// Any other kind of entry (a FIFO, a socket, a device) fails the copy, naming it.
[[nodiscard]] Status copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether two regular files hold the same bytes. Links are not followed and nothing else is
// opened in a way that could block; a file that cannot be read holds nothing alike.
[[nodiscard]] bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the directory `copy` holds exactly what copy_tree made of `original`: the same names
// with the same kinds, files with the same bytes, links with the same targets. The top-level
// entry `left_out` of `original` (empty: none) is not looked for in `copy`.
[[nodiscard]] bool same_tree(const std::filesystem::path& original, const std::filesystem::path& copy,
                             std::string_view left_out = {});

// Flushes the directory's entries to storage; a failure is not reported.
void sync_dir(const std::filesystem::path& dir);

}  // namespace tembrix::config_detail
