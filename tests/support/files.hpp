// Whole files as text, for laying out what a test needs and reading back what the code wrote.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tembrix::testing {

// The file's bytes as they are; empty when it cannot be read, and what was read before an error
// (a /proc file of a process that ended meanwhile).
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

// Creates or replaces the file with exactly `text`.
void write_text(const std::filesystem::path& path, std::string_view text);

// An executable shell script `dir/name` running `body`; returns its path.
std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, std::string_view body);

}  // namespace tembrix::testing
