// Reads of outside files that stop at what the bundle keeps: a file of any size costs the
// bundle no more memory than its limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tembrix::support_bundle {

// The most of a log's end that is read for its last lines.
inline constexpr std::size_t kLogTailBytes = 1 << 20;

struct FileTail {
    std::string bytes;
    // Whether the file went on before `bytes`: they start after the first line feed of the part
    // read, so no line is cut.
    bool cut = false;
};

// The last `max_bytes` of a regular file, opened without following a link (open_regular_file):
// none when nothing has that name; an error saying why for a link, a directory, a pipe or a file
// that cannot be read.
[[nodiscard]] Result<std::optional<FileTail>> read_file_tail(const std::filesystem::path& path,
                                                             std::size_t max_bytes);

// The whole of a regular file (a link to one is followed) of at most `max_bytes`; nothing for a
// larger file, one that is not regular, or one that cannot be read.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tembrix::support_bundle
