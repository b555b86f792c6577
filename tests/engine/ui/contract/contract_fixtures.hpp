// The snapshots and the advanced history behind the golden files in tests/golden/, and the way
// tests read those files.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui::fixtures {

// All clear: every optional member absent, every list empty.
[[nodiscard]] PopoverSnapshot minimal_snapshot();
// Every optional member present and every list filled, with texts that need escaping.
[[nodiscard]] PopoverSnapshot full_snapshot();
// Two offenders, one of them selected, so every member of every record is filled.
[[nodiscard]] AdvancedHistorySnapshot advanced_history();

// Whether `actual` equals the bytes of tests/golden/<name>; on a difference the message names the
// first differing byte and its surroundings. With TEMBRIX_UPDATE_GOLDEN=1 in the environment,
// `actual` is written to the file first, which is how the files are regenerated after a
// deliberate change of the contract.
[[nodiscard]] ::testing::AssertionResult matches_golden(std::string_view name, std::string_view actual);

}  // namespace tembrix::ui::fixtures
