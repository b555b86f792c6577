/*
 * Picks from the stored findings the few that still deserve an entry, and words them for display.
 * The caller keeps a cursor and calls next_recent_finding_row until it returns nothing; position
 * and yielded keys live in the cursor, so each call goes on where the last one stopped. A row's
 * verdict becomes a level, which selects its status word, peak phrase and severity.
 */
#include "ui/snapshot/recent_finding_rows.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/own_processes.hpp"
#include "common/text.hpp"
#include "store/stored_forms.hpp"
#include "ui/snapshot/incident_steps.hpp"
#include "ui/view_model/group_facts.hpp"

namespace tembrix::ui {
namespace {

// Both tables are indexed by verdict_index, so their entries must keep its order and cover each
// level it returns.
constexpr std::array<std::string_view, 5> kStatusWords{"NORMAL", "WATCH", "LEAK SUSPECT", "PROBABLE LEAK",
                                                       "CRITICAL RUNAWAY"};
constexpr std::array<std::string_view, 5> kPeakPhrases{"a normal finding", "a watch item", "a leak suspect",
                                                       "a probable leak", "a critical runaway"};

bool contains_key(std::span<const std::string> keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::string recent_finding_title(std::string_view key) {
    const auto slash = key.rfind('/');
    // A key that ends in "/" has no name after it and falls through to the dot rule.
    // "/opt/tools/editor" gives "editor", "org.tools.Editor" gives "Editor", and a slashless key
    // ending in a dot is shown whole.
    if (slash != std::string_view::npos && slash + 1 < key.size()) return text::escape_for_display(key.substr(slash + 1));
    const auto dot = key.rfind('.');
    const std::string_view after_dot = dot == std::string_view::npos ? key : key.substr(dot + 1);
    return text::escape_for_display(after_dot.empty() ? key : after_dot);
}

Verdict recent_finding_verdict(const RecentFinding& row) {
    if (const auto parsed = parse_verdict_json(row.verdict)) return *parsed;
    // Each bound belongs to the band above it: a score of 49 is Watch, 50 is a leak suspect.
    if (row.score < 30) return Verdict::Normal;
    if (row.score < 50) return Verdict::Watch;
    if (row.score < 70) return Verdict::LeakSuspect;
    if (row.score < 85) return Verdict::ProbableLeak;
    return Verdict::CriticalRunaway;
}

std::optional<RecentFindingSnapshot> next_recent_finding_row(RecentFindingCursor& cursor) {
    while (cursor.yielded.size() < kRecentFindingEntries && cursor.next < cursor.rows.size()) {
        // Advancing before the checks keeps a skipped row from being read again and the loop from
        // standing still. Skipped rows do not count towards the limit.
        const RecentFinding& row = cursor.rows[cursor.next++];
        if (contains_key(cursor.live_keys, row.app_group_key)) continue;
        if (contains_key(cursor.hidden_keys, row.app_group_key) || app::is_own_group_key(row.app_group_key)) continue;
        // As rows come newest first, the one kept for a key is its latest finding, and older ones
        // are dropped here.
        if (contains_key(cursor.yielded, row.app_group_key)) continue;
        cursor.yielded.push_back(row.app_group_key);

        const std::uint8_t level = verdict_index(recent_finding_verdict(row));
        return RecentFindingSnapshot{
            row.app_group_key,
            recent_finding_title(row.app_group_key),
            fmt::format("{} · SCORE {}", kStatusWords[level], row.score),
            fmt::format("Keep an eye on this. It recently peaked as {} before dropping out of the live suspect list.",
                        kPeakPhrases[level]),
            "Last seen " + format_age_ago(row.timestamp_ms),
            finding_severity_for_level(level),
        };
    }
    return std::nullopt;
}

}  // namespace tembrix::ui
