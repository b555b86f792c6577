// Whether anyone still writes to a file that others would otherwise remove or read as finished
// (a relaunched program's log). Its writers hold it: every open file description they write
// through, or keep open beside it, carries a shared lock over the whole file. The lock belongs to
// the description, not to a process, so each copy of the descriptor (inherited by a child,
// duplicated) holds it, and it goes only when the last copy is closed, by whoever closes it last.
// Several writers hold it at once; a look never takes it.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/unique_fd.hpp"

namespace tembrix::platform {

// Takes the writers' hold through `fd`, which must be open for reading; false when it cannot.
bool hold_for_writers(int fd);

// A writer whose own descriptor is write-only holds the file through a second, read-only
// description of it, kept open for as long as it writes. Invalid when `fd` is not a regular file
// (a pipe, a terminal: nothing to keep in place) or the hold cannot be taken.
[[nodiscard]] UniqueFd hold_beside(int fd);

// Whether a writer holds the file at `path` (links followed); none when that cannot be told
// because the file cannot be opened.
[[nodiscard]] std::optional<bool> writers_hold(const std::filesystem::path& path);
// The same for the file open as `fd` (any mode); a hold taken through `fd` itself is not seen.
[[nodiscard]] std::optional<bool> writers_hold(int fd);

}  // namespace tembrix::platform
