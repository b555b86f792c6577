/*
 * Builds the records behind the popover's list: one path for app groups, one for wrapped probe
 * sessions, both ending in the same item type. An app group goes straight through row_subtitle,
 * which words its condition and place. Sessions are pulled one at a time through a cursor: each
 * step tests entries against the filter tab and turns the first that passes into an item. The tab
 * and grouping mode arrive as raw numbers in the session state and are range-checked before they
 * become enums.
 */
#include "ui/view_model/list_items.hpp"

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "scoring/scoring.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kSeparator = " \u2022 ";

// The separator depends on the text so far, not on the position, so an empty first part leaves no
// leading separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Collects the phrases in a fixed order: swarm, growth, monotonic, idle, baseline. The thresholds
// are strict, so a slope of exactly 0.2 MB/min adds nothing while 0.3 does, and a NaN reading
// fails its comparison and adds nothing either. The result may be empty; row_subtitle then picks
// another lead.
std::vector<std::string> condition_phrases(const AppGroup& group) {
    std::vector<std::string> phrases;
    if (const auto swarm = scoring::detect_process_swarm(group)) {
        phrases.push_back(duplicate_swarm_text(*swarm));
    }
    if (group.slope_15m > 0.2) {
        phrases.push_back(fmt::format("{} growth {} MB/min", scoring::trend_span_short(group.trend_span_ms),
                                      format_signed_tenths(group.slope_15m)));
    }
    if (group.score.features.monotonicity_15m > 0.55) phrases.emplace_back("strongly monotonic");
    if (group.score.features.idle_growth_fraction > 0.5) phrases.emplace_back("mostly idle");
    // The ratio counts only once the baseline has enough history, and the presence test must come
    // first because the hit may be absent.
    if (group.baseline_hit && group.baseline_hit->enough_history && group.baseline_hit->anomaly_ratio > 1.2) {
        phrases.emplace_back("baseline elevated");
    }
    return phrases;
}

// A session without a group has no verdict, so the Critical, Suspects and Watch tabs drop it.
// Suspects covers both leak verdicts, and Ignored lets no session through.
bool passes_filter(const SessionContext& entry, FilterTab filter) {
    const Verdict* verdict = entry.group ? &entry.group->score.verdict : nullptr;
    switch (filter) {
        case FilterTab::All:
        case FilterTab::LiveCaptures: return entry.session->status == SessionStatus::Running;
        case FilterTab::Critical: return verdict && *verdict == Verdict::CriticalRunaway;
        case FilterTab::Suspects:
            return verdict && (*verdict == Verdict::LeakSuspect || *verdict == Verdict::ProbableLeak);
        case FilterTab::Watch: return verdict && *verdict == Verdict::Watch;
        case FilterTab::Ignored: break;
    }
    return false;
}

// The group is optional: without one the item falls back to "monitoring", the "Probe" badge, the
// slate tone and an unknown workspace. The session itself must be present, as it is read
// unconditionally.
ProbeSessionItem session_item(const SessionContext& entry, const std::optional<std::string>& selected_row_key) {
    const AppGroup* group = entry.group;
    ProbeSessionItem item;
    item.key = session_item_key(*entry.session);
    item.title = "Probe " + session_short_id(*entry.session);
    item.status = group ? format_bytes(group->footprint_bytes) : std::string("monitoring");
    item.badge = group ? title_case(verdict_word(group->score.verdict)) : std::string("Probe");
    const auto* root = group ? &workspace_root(*group) : nullptr;
    const std::string workspace = root && *root ? text::escape_for_display(path_display_name(**root)) : "workspace unknown";
    item.subtitle = fmt::format("{}{}{}", truncate_label(text::escape_for_display(entry.session->command_line)),
                                kSeparator, workspace);
    item.tone = group ? std::string(verdict_tone(group->score.verdict)) : std::string("slate");
    item.live = true;
    // An empty selection compares unequal to every key, so nothing is marked selected.
    item.selected = selected_row_key == item.key;
    return item;
}

}  // namespace

// The bound is the last enumerator, so a tab added after Ignored must replace it here or it would
// read as All. With six tabs, 5 is Ignored and 6 gives All.
FilterTab filter_tab_of(const app::UiSessionState& ui_state) {
    return ui_state.filter_tab <= static_cast<std::uint8_t>(FilterTab::Ignored) ? static_cast<FilterTab>(ui_state.filter_tab)
                                                                                : FilterTab::All;
}

// ByLiveCapture serves as the upper bound in the same way and has to stay the last mode, or this
// test must change with it.
GroupingMode grouping_mode_of(const app::UiSessionState& ui_state) {
    return ui_state.grouping_mode <= static_cast<std::uint8_t>(GroupingMode::ByLiveCapture)
               ? static_cast<GroupingMode>(ui_state.grouping_mode)
               : GroupingMode::ByApp;
}

// Ignoring a group changes only its badge; the tone still follows the verdict, so an ignored
// critical group stays red.
ProbeSessionItem row_subtitle(const AppGroup& group, bool ignored, const std::optional<std::string>& selected_row_key) {
    ProbeSessionItem item;
    item.key = group.key;
    item.title = text::escape_for_display(group.display_name);
    item.status = format_bytes(group.footprint_bytes);
    item.badge = ignored ? std::string("Ignored") : title_case(verdict_word(group.score.verdict));
    item.tone = verdict_tone(group.score.verdict);

    const std::string count_text = process_count_text(group.pids.size());
    // The project root is preferred over the configured root, since it names the narrower place.
    const auto& root = workspace_root(group);
    const auto& label = workspace_label(group);
    const std::string place = root    ? text::escape_for_display(path_display_name(*root))
                              : label ? text::escape_for_display(path_display_name(*label))
                                      : count_text;

    const auto phrases = condition_phrases(group);
    std::string lead;
    // The lead is the joined phrases, else the first reason scoring gave, else "monitoring". With
    // one phrase, a root shown as "tools" and three processes, the subtitle reads "strongly
    // monotonic • tools • 3 processes".
    if (!phrases.empty()) {
        lead = join(phrases, kSeparator);
    } else {
        lead = group.score.reasons.empty() ? std::string("monitoring") : group.score.reasons.front();
    }
    item.subtitle = fmt::format("{}{}{}{}{}", lead, kSeparator, place, kSeparator, count_text);
    item.live = false;
    item.selected = selected_row_key == group.key;
    return item;
}

// Returns nothing once the entries run out, and keeps doing so until the cursor is reset. The
// cursor only views the entries, so they must outlive the walk.
std::optional<ProbeSessionItem> next_probe_session_item(ProbeSessionCursor& cursor) {
    while (cursor.next < cursor.entries.size()) {
        // The position moves on before the test, so a rejected entry is not looked at twice and
        // the next call resumes after the one returned.
        const SessionContext& entry = cursor.entries[cursor.next++];
        if (passes_filter(entry, cursor.filter)) return session_item(entry, cursor.selected_row_key);
    }
    return std::nullopt;
}

}  // namespace tembrix::ui
