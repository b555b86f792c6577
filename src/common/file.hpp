// Reading a file that may have been put there by someone else, within bounds and without
// blocking, and replacing one whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tembrix {

// Whether a symbolic link standing in place of the file itself is followed. Links in the
// folders above it are followed either way.
enum class LastLink { Refused, Followed };

// A regular file open for reading, closed when it goes; made only by open_regular_file.
class RegularFile {
public:
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    [[nodiscard]] int fd() const { return fd_; }
    // Its status as seen on the open file.
    [[nodiscard]] const struct stat& status() const { return status_; }
    [[nodiscard]] std::uintmax_t size() const { return static_cast<std::uintmax_t>(status_.st_size); }

    // All of it when it holds at most `max_bytes`, else "it is larger than M bytes". Never more
    // than one byte past the bound is read, whatever its size says, so a file that grew since it
    // was opened is told too.
    [[nodiscard]] Result<std::string> read_whole(std::size_t max_bytes) const;
    // Its last `max_bytes` (all of it when it is smaller), taken at the size it had when opened.
    [[nodiscard]] Result<std::string> read_tail(std::size_t max_bytes) const;

private:
    friend Result<std::optional<RegularFile>> open_regular_file(const std::filesystem::path& path,
                                                                LastLink last_link);
    RegularFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}

    int fd_ = -1;
    struct stat status_ {};
};

// Opens `path` for reading when it is a regular file, so that what someone else may have put
// under the name (a FIFO, a device, a link to one) neither holds the caller up nor does anything
// on being opened: it is looked at before it is opened, opened without blocking and looked at
// again on the open file. None when nothing has that name. Errors: "it is a FIFO, not a regular
// file" and the like ("it is a symbolic link, not a regular file" when the last link is
// refused), "Is a directory (os error 21)" for a directory, or the OS error of looking or opening
// (a dangling link followed: "No such file or directory (os error 2)").
[[nodiscard]] Result<std::optional<RegularFile>> open_regular_file(const std::filesystem::path& path,
                                                                   LastLink last_link);

// How a whole file is read by read_regular_file.
struct RegularRead {
    std::size_t max_bytes = 0;
    LastLink last_link = LastLink::Refused;
    bool utf8 = false;  // the bytes must be UTF-8 text, else "stream did not contain valid UTF-8"
};

// The whole of the regular file at `path`, opened by open_regular_file and read within
// `how.max_bytes`: the one way the engine reads a file that is not its own to trust. None when
// nothing has that name; open_regular_file's errors, "it is larger than M bytes", or the OS error
// of reading.
[[nodiscard]] Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                                   const RegularRead& how);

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
