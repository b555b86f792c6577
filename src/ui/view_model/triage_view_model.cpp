/*
 * Assembles the popover's model from the monitor state, the UI session state and the
 * configuration. Both public builders go through build_view_model, which first makes the group and
 * session contexts and the finding counts, then fills the triage block, storage lines and open
 * detail, and for the full model goes on to the header, tabs, sections and footer. The headline
 * and tone are worked out once and shared by the triage block and the header, so the two cannot
 * disagree. The contexts are locals that the helpers point into, so no pointer to them may end up
 * in the model.
 */
#include "ui/view_model/triage_view_model.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "contract/texts.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/relief_plan.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kSeparator = " \u2022 ";
constexpr std::uint64_t kBytesPerMb = 1'048'576;
// 80 % of a budget in MB is MB × 8,388,608 / 10 bytes.
constexpr std::uint64_t kEightTenthsMbNumerator = 8'388'608;

struct Counts {
    std::uint64_t critical = 0;
    std::uint64_t suspects = 0;
    std::uint64_t watch = 0;  // over every group but Tembrix's own, ignored ones included

    // Decides in header_subtitle whether an initial scan reads as all clear or as a note behind
    // the figures.
    [[nodiscard]] bool flagged() const { return critical != 0 || suspects != 0 || watch != 0; }
};

// The critical and suspect totals are taken over from the state as they are; only watch is counted
// here. The title and the subtitle then work from the same numbers.
Counts count_findings(const app::MonitorState& state) {
    Counts counts{.critical = state.critical_count, .suspects = state.suspect_count};
    counts.watch = static_cast<std::uint64_t>(std::count_if(state.groups.begin(), state.groups.end(), [&](const AppGroup& g) {
        return g.score.verdict == Verdict::Watch && !app::is_own_key(state, g.key);
    }));
    return counts;
}

std::string bootstrap_all_clear(std::uint64_t watched) {
    return fmt::format("All clear: {} watched, baseline collection in progress", process_count_text(watched));
}

// Picks one headline by precedence: critical runaways, then memory pressure, then suspects, then
// watch items, then all clear. Three suspects under Elevated pressure thus read "Memory pressure
// rising", while a single critical group outranks even Emergency. The second value is the tone
// level: 4 for critical groups and High or Emergency pressure, 2 for Elevated pressure or
// suspects, 1 for watch items, 0 for all clear.
std::pair<std::string, std::uint8_t> title_and_tone(const app::MonitorState& state, const Counts& counts) {
    if (counts.critical > 0) {
        return {fmt::format("{} critical runaway{}", counts.critical, plural_s(counts.critical)), 4};
    }
    switch (state.pressure.level) {
        case PressureLevel::High: return {"Memory pressure near Force Quit", 4};
        case PressureLevel::Emergency: return {"Force Quit risk rising", 4};
        case PressureLevel::Elevated: return {"Memory pressure rising", 2};
        case PressureLevel::Normal: break;
    }
    if (counts.suspects > 0) return {fmt::format("{} suspect{} detected", counts.suspects, plural_s(counts.suspects)), 2};
    if (counts.watch > 0) return {fmt::format("{} watch item{}", counts.watch, plural_s(counts.watch)), 1};
    if (state.bootstrap_scan) return {bootstrap_all_clear(watched_process_count(state)), 0};
    return {"All clear", 0};
}

// Chooses one main text, then appends the optional notes on the scan and on probe sessions.
// Pressure is tested first, so its used and available figures replace the app count and the
// all-clear text whenever the level is not Normal.
std::string header_subtitle(const app::MonitorState& state, const Counts& counts) {
    std::string subtitle;
    if (state.pressure.level != PressureLevel::Normal) {
        subtitle = fmt::format("{} / {} used{}{} available", format_bytes(state.pressure.used_bytes),
                               format_bytes(state.total_ram_bytes), kSeparator,
                               format_bytes(state.pressure.available_bytes));
    } else if (!counts.flagged() && state.bootstrap_scan) {
        subtitle = bootstrap_all_clear(family_count(state));
    } else if (state.total_ram_bytes == 0) {
        // Memory not read yet: no figures rather than "0 B / 0 B used".
        subtitle = fmt::format("{} apps monitored", family_count(state));
    } else {
        // Used memory is derived from the total here: 16 GB in total with 6 GB available gives 10
        // GB. If more is reported available than exists, the result is 0, where plain unsigned
        // subtraction would wrap to a huge number.
        const std::uint64_t used =
            state.total_ram_bytes > state.available_ram_bytes ? state.total_ram_bytes - state.available_ram_bytes : 0;
        subtitle = fmt::format("{} apps monitored{}{} / {} used", family_count(state), kSeparator, format_bytes(used),
                               format_bytes(state.total_ram_bytes));
    }
    // Without findings and at Normal pressure the all-clear text above already speaks of the scan,
    // so the note is added only beside findings.
    if (counts.flagged() && state.bootstrap_scan) subtitle += fmt::format("{}initial scan, refining with history", kSeparator);
    // A session can be in the active list with another status; only those still running are
    // counted, and none running adds nothing.
    const auto running = static_cast<std::uint64_t>(
        std::count_if(state.active_sessions.begin(), state.active_sessions.end(),
                      [](const session::ActiveSession& s) { return s.session.status == SessionStatus::Running; }));
    if (running > 0) subtitle += fmt::format("{}{} probe session{}", kSeparator, running, plural_s(running));
    return subtitle;
}

// 80 % of the storage budget in bytes; a budget too large to express in bytes never fills.
std::uint64_t storage_pressure_threshold(std::uint64_t budget_mb) {
    // Multiplying before dividing keeps the result exact to the byte: 500 MB gives 4,194,304,000 /
    // 10 = 419,430,400 bytes, which is 400 MB. The product no longer fits in 64 bits from a budget
    // of 2^41 MB upwards, which the check below catches.
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(budget_mb, kEightTenthsMbNumerator, &product)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return product / 10;
}

// Gives four chips in a fixed order (manual actions, paused or live, storage mode, storage state),
// followed by up to two more for an initial scan and for memory pressure.
std::vector<std::string> header_chips(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                      const TembrixConfig& config) {
    std::vector<std::string> chips;
    chips.emplace_back("Manual actions");
    chips.emplace_back(ui_state.paused ? "Paused" : "Live");
    chips.push_back(fmt::format("{} mode", storage_mode_words(config.storage_mode)));
    // No usage figure means that the size is not known yet, which is kept apart from a healthy
    // store. Usage exactly at the threshold already counts as pressure.
    if (!state.storage_usage) {
        chips.emplace_back("storage pending");
    } else if (state.storage_usage->total_bytes < storage_pressure_threshold(config.storage.total_storage_budget_mb)) {
        chips.emplace_back("storage healthy");
    } else {
        chips.emplace_back("storage pressure");
    }
    if (state.bootstrap_scan) chips.emplace_back("Initial scan");
    switch (state.pressure.level) {
        case PressureLevel::High:
        case PressureLevel::Emergency: chips.emplace_back("Pre-Force-Quit"); break;
        case PressureLevel::Elevated: chips.emplace_back("Memory pressure"); break;
        case PressureLevel::Normal: break;
    }
    return chips;
}

// Ignored groups are left out of the All tab only. The verdict tabs do not look at the flag, so an
// ignored critical group appears under both Critical and Ignored.
bool selected_by_filter(const GroupContext& context, FilterTab filter) {
    const Verdict verdict = context.group->score.verdict;
    switch (filter) {
        case FilterTab::All: return !context.ignored;
        case FilterTab::Critical: return verdict == Verdict::CriticalRunaway;
        case FilterTab::Suspects: return verdict == Verdict::LeakSuspect || verdict == Verdict::ProbableLeak;
        case FilterTab::Watch: return verdict == Verdict::Watch;
        case FilterTab::Ignored: return context.ignored;
        // Selects no group: this tab lists probe sessions, which build_sections handles before it
        // asks for groups.
        case FilterTab::LiveCaptures: break;
    }
    return false;
}

// The filter's groups, worst first, then in the order the user last saw them.
std::vector<const GroupContext*> ordered_selection(std::span<const GroupContext> contexts,
                                                   const app::UiSessionState& ui_state, FilterTab filter) {
    std::vector<const GroupContext*> selection;
    for (const auto& context : contexts) {
        if (selected_by_filter(context, filter)) selection.push_back(&context);
    }
    // Relies on Verdict rising in value with severity. Within a verdict the higher score comes
    // first, then the larger footprint.
    std::stable_sort(selection.begin(), selection.end(), [](const GroupContext* a, const GroupContext* b) {
        const AppGroup& ga = *a->group;
        const AppGroup& gb = *b->group;
        if (ga.score.verdict != gb.score.verdict) return ga.score.verdict > gb.score.verdict;
        if (ga.score.score != gb.score.score) return ga.score.score > gb.score.score;
        return ga.footprint_bytes > gb.footprint_bytes;
    });
    // This second sort takes precedence over the first. Being stable, it leaves groups of equal
    // rank as they were, so keys missing from row_order stay worst first at the end. With the
    // selection c, a, b and a row_order of b, a, the ranks are none, 1 and 0, and the result is b,
    // a, c.
    if (selection.size() >= 2 && !ui_state.row_order.empty()) {
        // A key listed twice keeps its last position; unknown keys go after all known ones.
        std::unordered_map<std::string_view, std::size_t> position;
        // The map's string views point into ui_state.row_order, which must not change while the
        // map is in use.
        for (std::size_t i = 0; i < ui_state.row_order.size(); ++i) position[ui_state.row_order[i]] = i;
        const auto rank = [&](const GroupContext* context) {
            const auto it = position.find(context->group->key);
            return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
        };
        std::stable_sort(selection.begin(), selection.end(),
                         [&](const GroupContext* a, const GroupContext* b) { return rank(a) < rank(b); });
    }
    return selection;
}

// Returns either one section of live captures, one per workspace, or a single ranked list. A
// section without items is never added, so an empty result means that there is nothing to list.
std::vector<TriageSection> build_sections(std::span<const GroupContext> groups, std::span<const SessionContext> sessions,
                                          const app::UiSessionState& ui_state) {
    const FilterTab filter = filter_tab_of(ui_state);
    const GroupingMode grouping = grouping_mode_of(ui_state);
    std::vector<TriageSection> sections;
    // Handled before the check for empty groups, because probe sessions can be listed when there
    // are no groups at all. Either the tab or the grouping mode is enough to get here, and the
    // filter is handed on to the cursor.
    if (filter == FilterTab::LiveCaptures || grouping == GroupingMode::ByLiveCapture) {
        ProbeSessionCursor cursor{sessions, filter, ui_state.selected_row_key};
        TriageSection live{"Live Captures", {}};
        while (auto item = next_probe_session_item(cursor)) live.items.push_back(std::move(*item));
        if (!live.items.empty()) sections.push_back(std::move(live));
        return sections;
    }
    if (groups.empty()) return sections;

    const auto selection = ordered_selection(groups, ui_state, filter);
    if (grouping == GroupingMode::ByWorkspace) {
        // std::map orders names byte by byte, upper case before lower case.
        std::map<std::string, std::vector<ProbeSessionItem>> by_workspace;
        for (const GroupContext* context : selection) {
            const AppGroup& group = *context->group;
            const auto& root = workspace_root(group);
            const auto& label = workspace_label(group);
            // The workspace root wins over the label, and groups with neither share one section.
            const std::string name = root ? *root : label ? *label : std::string("Unattributed");
            // Groups are added in the order of the selection, so each workspace keeps that ranking
            // inside its section.
            by_workspace[name].push_back(row_subtitle(group, context->ignored, ui_state.selected_row_key));
        }
        // Names are escaped only here, for the title. The map is keyed by the raw names, so two
        // workspaces whose names look alike once escaped still get separate sections.
        for (auto& [name, items] : by_workspace) sections.push_back({text::escape_for_display(name), std::move(items)});
        return sections;
    }
    TriageSection ranked{"Ranked Triage", {}};
    for (const GroupContext* context : selection) {
        ranked.items.push_back(row_subtitle(*context->group, context->ignored, ui_state.selected_row_key));
    }
    if (!ranked.items.empty()) sections.push_back(std::move(ranked));
    return sections;
}

// The two lines are independent: a write failure replaces the storage line, but the prune line
// still reports the last known prune.
void fill_storage_lines(TriageViewModel& model, const app::MonitorState& state, const TembrixConfig& config) {
    const std::optional<StorageUsage>& usage = state.storage_usage;
    if (state.store_write_failure) {
        // A size beside a database that refuses writes would read as all being well.
        model.storage_line = fmt::format("History is not being saved: {}", describe(*state.store_write_failure));
    } else if (usage) {
        model.storage_line =
            fmt::format("Storage: {} used of {} budget", format_bytes(usage->total_bytes),
                        format_bytes(saturating_mul(config.storage.total_storage_budget_mb, kBytesPerMb)));
    } else {
        model.storage_line = std::string(contract::kStoragePendingLine);
    }
    // Covers both a missing usage figure and a store with no prune recorded, so the time below can
    // be dereferenced.
    if (!usage || !usage->last_prune_at_ms) {
        model.prune_line = "Prune pending";
        return;
    }
    const std::string age = format_relative_age(*usage->last_prune_at_ms);
    // An unknown amount is treated like zero, and the line then gives only the age of the prune.
    const std::uint64_t freed = usage->last_prune_freed_bytes.value_or(0);
    model.prune_line = freed > 0 ? fmt::format("Last prune freed {} {}", format_bytes(freed), age)
                                 : fmt::format("Last prune {}", age);
}

// A tab's id is its place in the list, so "All" is 0 and "Ignored" is 5. The ids are compared with
// the number kept in ui_state, so reordering the labels or inserting one changes which tab that
// number selects. A number past the end selects none.
std::vector<TabItem> tabs(std::initializer_list<std::string_view> labels, std::uint8_t selected) {
    std::vector<TabItem> items;
    std::uint8_t id = 0;
    for (const auto label : labels) {
        items.push_back(TabItem{std::string(label), id, id == selected});
        ++id;
    }
    return items;
}

// Looks for the open key among the groups first and then among the sessions, so a group wins if
// both carry the key. When nothing is open, or the key matches neither any more, both detail and
// detail_cards stay empty.
void fill_detail(TriageViewModel& model, std::span<const GroupContext> groups, std::span<const SessionContext> sessions,
                 const app::MonitorState& state, const app::UiSessionState& ui_state, const TembrixConfig& config,
                 const std::optional<ReliefPlan>& plan) {
    if (!ui_state.selected_detail_key) return;
    const std::string& key = *ui_state.selected_detail_key;
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const GroupContext& context) { return context.group->key == key; });
    if (group != groups.end()) {
        model.detail = build_detail_panel(*group, state, ui_state, plan);
    } else {
        const auto session = std::find_if(sessions.begin(), sessions.end(), [&](const SessionContext& context) {
            return session_item_key(*context.session) == key;
        });
        if (session == sessions.end()) return;
        model.detail = build_probe_session_detail(*session, state, ui_state, config);
    }
    // Reached only after one of the branches has assigned the detail; the cards are derived from
    // that same panel, which keeps the two in step.
    model.detail_cards = build_detail_cards(*model.detail);
}

// The whole model, or with `everything` false only what a snapshot carries; `plan` is the relief
// plan of the same moment.
TriageViewModel build_view_model(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                 const TembrixConfig& config, std::span<const ArtifactMetadata> artifacts,
                                 const std::optional<ReliefPlan>& plan, bool everything) {
    // Both context lists have to outlive the calls below: the ranking and the sections hold
    // pointers to their elements while they work.
    const auto group_contexts = build_group_contexts(state, artifacts);
    const auto session_contexts = build_session_contexts(state, artifacts);
    const Counts counts = count_findings(state);

    TriageViewModel model;
    const auto [title, tone] = title_and_tone(state, counts);
    // Must run before the block is put together, since the rows are moved out of `ranked` there
    // while the counts are read from it.
    auto ranked = build_triage_rows(group_contexts, state, plan);
    model.triage = TriageBlock{title, std::move(ranked.rows), ranked.hidden_count, ranked.has_more, tone};
    fill_storage_lines(model, state, config);
    fill_detail(model, group_contexts, session_contexts, state, ui_state, config, plan);
    // The cut between the two models. Anything a snapshot needs must be filled in above this line;
    // what follows is left at its defaults for a snapshot.
    if (!everything) return model;

    model.header = HeaderBlock{title, header_subtitle(state, counts), header_chips(state, ui_state, config), tone};
    model.filter_tabs = tabs({"All", "Critical", "Suspects", "Watch", "Live captures", "Ignored"}, ui_state.filter_tab);
    model.grouping_modes = tabs({"By App", "By Workspace", "By Live Capture"}, ui_state.grouping_mode);
    model.sections = build_sections(group_contexts, session_contexts, ui_state);
    model.footer_actions = {
        {"export_report", "Export report"},
        {"open_data", "Open data folder"},
        {"settings", "Settings"},
        {"quit", "Quit"},
    };
    // The empty texts are set even when the sections have items. "All clear" is kept for having
    // neither app families nor probe sessions; otherwise the text says that only the current view
    // is empty.
    if (family_count(state) == 0 && state.active_sessions.empty()) {
        model.empty_title = "All clear";
        model.empty_body = "Watching for sustained memory growth. No processes above threshold yet.";
    } else {
        model.empty_title =
            filter_tab_of(ui_state) == FilterTab::LiveCaptures ? "No active probe sessions" : "No items in this view";
        model.empty_body = "Try another filter or grouping. Live data will continue updating quietly.";
    }
    if (ui_state.update_queued) model.update_notice = "Update queued";
    return model;
}

}  // namespace

// Builds the relief plan from the same state that the model is made from, so the plan's keys and
// the ranked groups describe one moment.
TriageViewModel build_triage_view_model(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                        const TembrixConfig& config, std::span<const ArtifactMetadata> artifacts) {
    // The plan serves only the ranking and the detail; the model does not keep it.
    const auto plan = build_relief_plan(state.groups, state.pressure.available_bytes, state.pressure.level,
                                        state.total_ram_bytes, config);
    return build_view_model(state, ui_state, config, artifacts, plan, true);
}

// Takes the caller's plan instead of building one. That plan has to come from this same state,
// because the ranking matches candidates to groups by key and words relief rows with the pressure
// found in `state`.
TriageViewModel build_snapshot_view_model(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                          const TembrixConfig& config, std::span<const ArtifactMetadata> artifacts,
                                          const std::optional<ReliefPlan>& plan) {
    return build_view_model(state, ui_state, config, artifacts, plan, false);
}

}  // namespace tembrix::ui
