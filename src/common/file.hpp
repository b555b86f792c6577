// Reading a whole file as text.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace tembrix {

// The file's bytes; an OS error ("... (os error N)") when it cannot be opened or read (a
// directory included), or "stream did not contain valid UTF-8" when they are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tembrix
