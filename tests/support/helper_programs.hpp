// Test helper programs (tests/helpers) for tests that start real child processes.
#pragma once

#include <filesystem>
#include <string_view>

namespace tembrix::testing {

// The built helper program `name` (e.g. "tembrix_test_grow").
[[nodiscard]] std::filesystem::path helper_program(std::string_view name);

// A private copy of helper `name` under a fresh temporary directory, removed at process exit.
// Tests that look at a helper's app group use it: a group is keyed by the executable path, so
// helpers started by tests running in parallel would otherwise share one group.
[[nodiscard]] std::filesystem::path private_helper_copy(std::string_view name);
// The same under another file name (any bytes but "/" and NUL), for a test about how the
// program's name is shown.
[[nodiscard]] std::filesystem::path private_helper_copy(std::string_view name, std::string_view file_name);

}  // namespace tembrix::testing
