// Reading a whole file as text, reading one that may be planted by someone else within bounds,
// and replacing one whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tembrix {

// The file's bytes; an OS error ("... (os error N)") when it cannot be opened or read (a
// directory included), or "stream did not contain valid UTF-8" when they are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// The whole of a regular file of at most `max_bytes` (a link to one is followed). It is opened
// without blocking and never read past its bound, so a FIFO, a device or a huge file under the
// name costs the caller neither a hang nor its memory. Errors: the OS error of opening or reading
// ("Is a directory (os error 21)" for a directory), "it is a FIFO, not a regular file" and the
// like, or "it is larger than M bytes".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// The same as text, with read_text_file's error when the bytes are not UTF-8.
[[nodiscard]] Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Up to `count` bytes of `fd` from `offset`, fewer where the file ends first.
[[nodiscard]] Result<std::string> read_at(int fd, off_t offset, std::size_t count);

// "a FIFO", "a socket", "a character device", "a block device", "a directory", "a symbolic link",
// "a regular file" for the type bits of `mode`.
[[nodiscard]] std::string_view file_kind(mode_t mode);

// What the engine writes is the user's alone.
inline constexpr mode_t kPrivateFileMode = 0600;

// Writes `bytes` to a fresh file beside `target`, flushes it to storage and renames it over
// `target`: readers, and anyone after a crash or a full disk, see either the old content or the
// new one in full, never a torn file under the final name. The file has exactly `mode`, whatever
// the umask; it is 0600 until written, so no one reads the new content before it has its mode.
// An error names the target.
[[nodiscard]] Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                                  mode_t mode = kPrivateFileMode);

// Removes the temporary files of `replace_file` in `dir` (".<name>.tmp-<pid>-<n>") that a
// process killed in mid-write left behind: those not written for `min_age` whose writer's pid
// does not run here. A pid that runs no process here proves nothing on its own: the writer may
// live in another PID namespace (a Flatpak sandbox, a container) or on another host sharing the
// home, so a younger file is always kept. A file of this process's own pid is judged by its age
// alone: this process leaves no write standing still for that long, and a sandbox that hands
// every start the same pid would otherwise keep it for good. Only regular files are removed; a
// missing folder is fine.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace tembrix
