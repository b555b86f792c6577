// The decisions the popover view model makes when a snapshot arrives or the user changes
// something, as pure functions over the model records: which rows to show in which order,
// whether a change of the top row is held back, which rows just became critical, which motion a
// change carries, which verdict explanation to offer and what the summary strip reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/verdict_tooltips.hpp"
#include "models/advanced_history.hpp"
#include "models/popover_snapshot.hpp"
#include "theme/motion.hpp"

namespace tembrix::app_ui {

enum class PopoverSurface { Live, Advanced };

// "live", "advanced".
[[nodiscard]] std::string_view to_string(PopoverSurface surface);

// Rows present on both sides keep the displayed order with the incoming content; rows new to the
// display follow in their incoming order; rows that are gone disappear. Of incoming rows that
// share a key only the first is kept.
[[nodiscard]] std::vector<FindingSnapshot> stabilized_rows(const std::vector<FindingSnapshot>& current_rows,
                                                           const std::vector<FindingSnapshot>& incoming_rows);

// The row the lead card stands for: the first row whose key is the card's key, else the first
// row; none without rows. While a change of the top row is held back the card already leads with
// the new top group, which the held order still shows further down; and the engine may keep the
// card on a program that is not first in its order while no other leads by a clear margin.
[[nodiscard]] std::optional<std::size_t> lead_row_index(std::span<const std::string> row_keys,
                                                        const std::optional<std::string>& lead_key);
// Every row but the lead card's, in order: a group shows once on the screen.
[[nodiscard]] std::vector<FindingSnapshot> supporting_rows(std::span<const FindingSnapshot> rows,
                                                           const std::optional<std::string>& lead_key);

// True when the incoming top row differs from the displayed one while the displayed one is still
// among the incoming rows (both sides non-empty).
[[nodiscard]] bool should_delay_focus_flip(const std::vector<FindingSnapshot>& current_rows,
                                           const std::vector<FindingSnapshot>& incoming_rows);

// What to display for an incoming snapshot, and what happens to a held-back top-row change.
enum class FocusFlip {
    Cancel,  // drop any held-back change
    Hold,    // hold this snapshot's order back
};

struct DisplayDecision {
    PopoverSnapshot display;
    FocusFlip focus_flip;
};

// Every member but the rows' order comes from the incoming snapshot. With a detail open the
// order is stabilised and nothing is held; otherwise a top-row change that should wait is held.
[[nodiscard]] DisplayDecision stabilized_display_snapshot(const std::vector<FindingSnapshot>& displayed_rows,
                                                          const PopoverSnapshot& incoming);

// Keys of incoming rows that are critical now and were not critical (or absent) before, in
// incoming order; where a key repeats, its first row counts on either side.
[[nodiscard]] std::vector<std::string> newly_critical_keys(const PopoverSnapshot& previous,
                                                           const PopoverSnapshot& incoming);

// The motion a commit of `next` over `current` carries; none for a quiet change (same row keys in
// the same order, interval, tone and summary, and no change of detail or confirmation).
[[nodiscard]] std::optional<theme::Motion> commit_motion(const PopoverSnapshot& current, const PopoverSnapshot& next);

// The explanation of the first non-normal row's verdict that the catalog has and the user has
// not dismissed.
[[nodiscard]] std::optional<VerdictTooltip> first_undismissed_tooltip(const PopoverSnapshot& snapshot,
                                                                      const VerdictTooltipCatalog& catalog,
                                                                      const VerdictTooltipDismissalStore& store);

// The summary strip: the snapshot's summary on the live surface, a text about the advanced
// history on the advanced one.
[[nodiscard]] std::string active_summary_text(PopoverSurface surface, const PopoverSnapshot& snapshot,
                                              const std::optional<AdvancedHistorySnapshot>& history,
                                              bool is_loading);

// A failure's banner stays until it has been on screen (the popover open and the banner in
// view) for its whole display time, or until the person dismisses it: a failure that went by
// unseen leaves a person believing the action worked. Other banners go after their time.
[[nodiscard]] bool feedback_stays_until_seen(ActionFeedbackKind kind);

// An action's pending mark: its id, "::" and its target key. It names no process: a mark only
// shows the buttons of that action and key as pending, never lets one act, and each click sends
// the process of the button clicked; a button for another copy under the key waits out the mark.
[[nodiscard]] std::string pending_action_key(std::string_view action_id, std::string_view target_key);

// A refresh-interval request: the seconds sent (clamped to 0.5 to 10, not rounded) and the
// milliseconds shown (rounded, halves away from zero). None for a value that is not a number.
struct RefreshInterval {
    double seconds;
    std::uint64_t milliseconds;
};
[[nodiscard]] std::optional<RefreshInterval> refresh_interval(double seconds);

}  // namespace tembrix::app_ui
