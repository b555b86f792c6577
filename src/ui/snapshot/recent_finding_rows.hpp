// The popover's "recently" list: groups that were flagged a short while ago and have since
// dropped out of the live rows, so a leak that went quiet is not forgotten at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/findings.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

// At most this many entries.
inline constexpr std::size_t kRecentFindingEntries = 4;

// Walks the stored findings (newest first) and yields one entry per key that is neither on
// screen, nor hidden, nor the path of one of Tembrix's executables.
struct RecentFindingCursor {
    std::span<const RecentFinding> rows;
    std::span<const std::string> live_keys;  // keys of the view model's triage rows
    // Keys never listed: groups the user ignores and Tembrix's own, which left the rows because
    // nobody is to keep an eye on them, not because they went quiet.
    std::span<const std::string> hidden_keys = {};
    std::size_t next = 0;
    std::vector<std::string> yielded;
};

// The next entry of the list, or nothing once the rows or the entry limit are used up.
[[nodiscard]] std::optional<RecentFindingSnapshot> next_recent_finding_row(RecentFindingCursor& cursor);

// The short name of a group key, as it may be drawn (text::escape_for_display): what follows its
// last "/", else its last ".", else the key.
[[nodiscard]] std::string recent_finding_title(std::string_view key);

// The verdict a stored finding stands for: its stored verdict text, or its score's band when
// the text does not parse.
[[nodiscard]] Verdict recent_finding_verdict(const RecentFinding& row);

}  // namespace tembrix::ui
