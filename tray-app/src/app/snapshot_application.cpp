/*
 * Decides how an incoming snapshot replaces the one on display: which row order to show, whether
 * to hold back a new top row, which rows turned critical and which motion goes with the change.
 * Rows are matched by key throughout, so a row keeps its identity while its contents change.
 * stabilized_display_snapshot combines the row merge with the focus test, and commit_motion
 * compares two whole snapshots. The remaining functions derive tooltips, summary text, action keys
 * and refresh intervals. Results are returned as new values and the inputs are left unchanged.
 */
#include "app/snapshot_application.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <functional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tembrix::app_ui {
namespace {

// The views point into the strings of `rows`, so the result must not outlive that vector or any
// change to it.
std::vector<std::string_view> row_keys(const std::vector<FindingSnapshot>& rows) {
    std::vector<std::string_view> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) keys.emplace_back(row.key);
    return keys;
}

// Two empty optionals count as equal and an empty one never equals a filled one; when both are
// filled, only the chosen member is compared.
template <typename T, typename Member>
bool same_presence_and(const std::optional<T>& a, const std::optional<T>& b, Member member) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || std::invoke(member, *a) == std::invoke(member, *b);
}

// Full Unicode upper-casing, independent of the user's locale ("ß" becomes "SS").
std::string upper_cased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace

std::string_view to_string(PopoverSurface surface) {
    return surface == PopoverSurface::Live ? "live" : "advanced";
}

// Keeps the displayed order but takes the contents from the incoming rows. With A, B, C on display
// and C, A, D incoming, the result is A, C, D: B is gone, and D, being new, follows the known
// rows.
std::vector<FindingSnapshot> stabilized_rows(const std::vector<FindingSnapshot>& current_rows,
                                             const std::vector<FindingSnapshot>& incoming_rows) {
    // Index of the first incoming row of each key; later duplicates are dropped.
    std::unordered_map<std::string_view, std::size_t> waiting;
    waiting.reserve(incoming_rows.size());
    for (std::size_t i = 0; i < incoming_rows.size(); ++i) waiting.try_emplace(incoming_rows[i].key, i);

    std::vector<FindingSnapshot> rows;
    rows.reserve(waiting.size());
    for (const auto& current : current_rows) {
        if (const auto found = waiting.find(current.key); found != waiting.end()) {
            rows.push_back(incoming_rows[found->second]);
            // Erasing the key marks it as placed, so neither a repeated current row nor the second
            // pass can add it again.
            waiting.erase(found);
        }
    }
    for (std::size_t i = 0; i < incoming_rows.size(); ++i) {
        if (const auto found = waiting.find(incoming_rows[i].key); found != waiting.end() && found->second == i) {
            rows.push_back(incoming_rows[i]);
            waiting.erase(found);
        }
    }
    return rows;
}

// Empty only when there are no rows; a missing lead key, or one that matches no row, falls back to
// the first row.
std::optional<std::size_t> lead_row_index(std::span<const std::string> row_keys,
                                          const std::optional<std::string>& lead_key) {
    if (row_keys.empty()) return std::nullopt;
    if (lead_key) {
        const auto found = std::ranges::find(row_keys, *lead_key);
        if (found != row_keys.end()) return static_cast<std::size_t>(found - row_keys.begin());
    }
    return 0;
}

std::vector<FindingSnapshot> supporting_rows(std::span<const FindingSnapshot> rows,
                                             const std::optional<std::string>& lead_key) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) keys.push_back(row.key);
    const auto lead = lead_row_index(keys, lead_key);
    std::vector<FindingSnapshot> rest;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Compares by index rather than key, so exactly one row is left out.
        if (i != lead) rest.push_back(rows[i]);
    }
    return rest;
}

// True only when the top row changes while the old top is still present further down. Going from
// A, B to B, A qualifies; going from A, B to B alone does not, since there is no A left to hold in
// place.
bool should_delay_focus_flip(const std::vector<FindingSnapshot>& current_rows,
                             const std::vector<FindingSnapshot>& incoming_rows) {
    if (current_rows.empty() || incoming_rows.empty()) return false;
    const auto& current_top = current_rows.front().key;
    if (current_top == incoming_rows.front().key) return false;
    return std::ranges::any_of(incoming_rows, [&](const FindingSnapshot& row) { return row.key == current_top; });
}

DisplayDecision stabilized_display_snapshot(const std::vector<FindingSnapshot>& displayed_rows,
                                            const PopoverSnapshot& incoming) {
    const auto held_order = [&] {
        auto display = incoming;
        display.rows = stabilized_rows(displayed_rows, incoming.rows);
        return display;
    };
    // Tested before the focus flip, so an incoming snapshot with an open detail keeps the row
    // order steady and never asks for a hold.
    if (incoming.selected_detail) return {held_order(), FocusFlip::Cancel};
    // Only the order is held: the rows on display already carry the incoming contents, and new
    // rows join at the end.
    if (should_delay_focus_flip(displayed_rows, incoming.rows)) return {held_order(), FocusFlip::Hold};
    return {incoming, FocusFlip::Cancel};
}

std::vector<std::string> newly_critical_keys(const PopoverSnapshot& previous, const PopoverSnapshot& incoming) {
    std::unordered_map<std::string_view, FindingSeverity> before;
    for (const auto& row : previous.rows) before.try_emplace(row.key, row.severity);
    std::vector<std::string> keys;
    for (const auto& row : incoming.rows) {
        if (row.severity != FindingSeverity::Critical) continue;
        const auto found = before.find(row.key);
        // A row counts when it was absent before or had another severity; one that stays critical
        // is not reported again.
        if (found == before.end() || found->second != FindingSeverity::Critical) keys.push_back(row.key);
    }
    return keys;
}

// The checks run by precedence: a detail change wins over a confirmation change, which wins over a
// change in the list. Empty means nothing compared here differs, even if other row fields do.
std::optional<theme::Motion> commit_motion(const PopoverSnapshot& current, const PopoverSnapshot& next) {
    using theme::Motion;
    if (!same_presence_and(current.selected_detail, next.selected_detail, &DetailSnapshot::key)) {
        // Moving from one detail straight to another also uses the opening motion; only closing to
        // no detail uses the dismissal.
        return next.selected_detail ? Motion::detail : Motion::detailDismiss;
    }
    if (!same_presence_and(current.destructive_confirmation, next.destructive_confirmation,
                           &DestructiveConfirmationSnapshot::title)) {
        return Motion::overlay;
    }
    const bool quiet = row_keys(current.rows) == row_keys(next.rows) &&
                       current.refresh_interval_ms == next.refresh_interval_ms &&
                       current.global_tone == next.global_tone && current.summary_text == next.summary_text;
    if (quiet) return std::nullopt;
    // Looking at both sides gives the emphasis to leaving the critical tone as well as to entering
    // it.
    const bool critical = current.global_tone == SnapshotTone::Critical || next.global_tone == SnapshotTone::Critical;
    return critical ? Motion::shellEmphasis : Motion::shellRefresh;
}

// Row order decides which tooltip wins. A verdict with no catalog entry or a dismissed tooltip
// does not end the search; later rows still get their turn.
std::optional<VerdictTooltip> first_undismissed_tooltip(const PopoverSnapshot& snapshot,
                                                        const VerdictTooltipCatalog& catalog,
                                                        const VerdictTooltipDismissalStore& store) {
    for (const auto& row : snapshot.rows) {
        if (row.verdict == FindingVerdict::Normal) continue;
        const auto found = catalog.tooltips.find(to_string(row.verdict));
        if (found != catalog.tooltips.end() && !store.is_dismissed(found->second.id)) return found->second;
    }
    return std::nullopt;
}

std::string active_summary_text(PopoverSurface surface, const PopoverSnapshot& snapshot,
                                const std::optional<AdvancedHistorySnapshot>& history, bool is_loading) {
    if (surface == PopoverSurface::Live) return snapshot.summary_text;
    if (history && history->selected_detail) return upper_cased(history->selected_detail->title) + " HISTORY";
    // Loading shows only while there is no history yet, so a reload keeps the existing count or
    // title in place.
    if (is_loading && !history) return "LOADING ADVANCED HISTORY";
    if (history && !history->offenders.empty()) {
        const auto count = history->offenders.size();
        return std::to_string(count) + " RECURRING ISSUE" + (count == 1 ? "" : "S");
    }
    return "ADVANCED HISTORY";
}

bool feedback_stays_until_seen(ActionFeedbackKind kind) { return kind == ActionFeedbackKind::Error; }

// Joins both parts with a two-character separator, so "stop" and "42" give "stop::42".
std::string pending_action_key(std::string_view action_id, std::string_view target_key) {
    std::string key;
    key.reserve(action_id.size() + 2 + target_key.size());
    key.append(action_id).append("::").append(target_key);
    return key;
}

std::optional<RefreshInterval> refresh_interval(double seconds) {
    // The settings control never sends a NaN; were one to arrive, it names no interval at all.
    if (std::isnan(seconds)) return std::nullopt;
    // Out-of-range values, infinities included, move to the nearest limit: 0.2 becomes 0.5 seconds
    // and 500 ms, 60 becomes 10 seconds and 10000 ms. A NaN would pass through the clamp
    // unchanged, which is why it is turned away first.
    const double clamped = std::clamp(seconds, 0.5, 10.0);
    // Within 500..10000 the rounding cannot overflow; std::round rounds halves away from zero.
    return RefreshInterval{clamped, static_cast<std::uint64_t>(std::round(clamped * 1000.0))};
}

}  // namespace tembrix::app_ui
