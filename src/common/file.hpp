// Reading a whole file as text, and replacing one whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tembrix {

// The file's bytes; an OS error ("... (os error N)") when it cannot be opened or read (a
// directory included), or "stream did not contain valid UTF-8" when they are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes `bytes` to a fresh file beside `target` (0666 before the umask), flushes it to storage
// and renames it over `target`: readers, and anyone after a crash or a full disk, see either the
// old content or the new one in full, never a torn file under the final name.
[[nodiscard]] Status replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tembrix
