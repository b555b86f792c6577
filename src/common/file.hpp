// Reading a whole file as text, and replacing one whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tembrix {

// The file's bytes; an OS error ("... (os error N)") when it cannot be opened or read (a
// directory included), or "stream did not contain valid UTF-8" when they are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes `bytes` to a fresh file beside `target` (0600: what the engine writes is the user's
// alone), flushes it to storage and renames it over `target`: readers, and anyone after a crash
// or a full disk, see either the old content or the new one in full, never a torn file under the
// final name. An error names the target.
[[nodiscard]] Status replace_file(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files of `replace_file` in `dir` (".<name>.tmp-<pid>-<n>") that a
// process killed in mid-write left behind: those whose writer is no longer running, at once, and
// any older than `min_age` (its pid may since have gone to another process); a younger one of a
// running writer may belong to a write in progress. Only regular files are removed; a missing
// folder is fine.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace tembrix
