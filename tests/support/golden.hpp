// Comparing what a writer produced with a golden file under tests/golden/.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

namespace tembrix::testing {

// Whether `actual` equals the bytes of tests/golden/<name>; on a difference the message names the
// first differing byte and its surroundings. With TEMBRIX_UPDATE_GOLDEN=1 in the environment,
// `actual` is written to the file first, which is how the files are regenerated after a
// deliberate change.
[[nodiscard]] ::testing::AssertionResult matches_golden(std::string_view name, std::string_view actual);

}  // namespace tembrix::testing
