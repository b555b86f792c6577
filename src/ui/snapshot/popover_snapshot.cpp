/*
 * Turns one moment's monitor state, session and config into the PopoverSnapshot that the app
 * draws. A basis comes first: the relief plan, then the view model built with it. The blocks are
 * then filled in an order that matters: rows before the incident card, whose row may be chosen
 * among them, and the card before the confirmation, which is given the card's key. Action
 * instances are stamped last, over the filled blocks. The inputs are only read; the one argument
 * written to is card_lead, the caller's memory of which program the card stood for.
 */
#include "ui/snapshot/popover_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "ui/snapshot/action_instances.hpp"
#include "ui/snapshot/card_lead.hpp"
#include "ui/snapshot/finding_rows.hpp"
#include "ui/snapshot/incident_card.hpp"
#include "ui/snapshot/incident_terms.hpp"
#include "ui/snapshot/recent_finding_rows.hpp"
#include "ui/snapshot/relief_mode_card.hpp"
#include "ui/snapshot/selected_detail.hpp"
#include "contract/texts.hpp"
#include "ui/snapshot/settings_trust_texts.hpp"
#include "ui/view_model/relief_plan.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {
namespace {

// Groups at Watch that are neither ignored nor Tembrix's own: the watched rows of the list below
// the header.
std::uint64_t watched_count(const app::MonitorState& state) {
    // The verdict is tested first, so the two key lists are searched only for groups at Watch.
    return static_cast<std::uint64_t>(std::ranges::count_if(state.groups, [&](const AppGroup& group) {
        return group.score.verdict == Verdict::Watch &&
               std::ranges::find(state.ignored_keys, group.key) == state.ignored_keys.end() &&
               !app::is_own_key(state, group.key);
    }));
}

// Names each kind of finding it counts ("3 process families · 1 critical · 1 suspect · 1 watched"),
// so that the header agrees with the strip and the rows under it: a critical family is not also
// counted as a suspect, and watched families are not left out while their cards show.
std::string scope_label(const app::MonitorState& state) {
    const std::uint64_t families = family_count(state);
    std::string label = fmt::format("{} {}", families, families == 1 ? "process family" : "process families");
    const std::uint64_t critical = state.critical_count;
    // Critical groups are taken out of the suspects: 3 suspects of which 1 is critical read as "1
    // critical · 2 suspects". The comparison keeps the unsigned subtraction from wrapping round to
    // a huge number should critical be the larger.
    const std::uint64_t suspects = state.suspect_count > critical ? state.suspect_count - critical : 0;
    const std::uint64_t watched = watched_count(state);
    if (critical > 0) label += fmt::format(" · {} critical", critical);
    if (suspects > 0) label += fmt::format(" · {} {}", suspects, suspects == 1 ? "suspect" : "suspects");
    if (watched > 0) label += fmt::format(" · {} watched", watched);
    // Needs all three counts at zero, so a single watched family is enough to keep these words
    // away.
    if (critical == 0 && suspects == 0 && watched == 0) label += " · no suspects";
    return label;
}

ReliefPlanSnapshot relief_snapshot(const ReliefPlan& plan) {
    ReliefPlanSnapshot relief;
    relief.urgency = plan.urgency;
    relief.headline = relief_urgency_title(plan.urgency);
    relief.summary = relief_review_line(plan);
    relief.pressure_label = pressure_label(plan.pressure_level);
    relief.target_free_label = format_bytes(plan.target_free_bytes);
    relief.projected_reclaim_label = format_bytes(plan.projected_reclaim_bytes);
    relief.recommended_count = plan.recommended_count;
    relief.candidates.reserve(plan.candidates.size());
    for (const ReliefCandidate& candidate : plan.candidates) {
        // The initialiser is positional: its values must stay in the order of the candidate
        // struct's fields, or two texts could swap places without a compile error.
        relief.candidates.push_back({candidate.key, candidate.title, candidate_footprint_text(candidate),
                                     candidate.detail, candidate.recommended, relief_action_line(candidate)});
    }
    return relief;
}

std::vector<RecentFindingSnapshot> recent_finding_list(const TriageViewModel& view_model,
                                                       const app::MonitorState& state,
                                                       std::span<const RecentFinding> rows) {
    std::vector<std::string> live_keys;
    live_keys.reserve(view_model.triage.rows.size());
    for (const TriageRow& row : view_model.triage.rows) live_keys.push_back(row.key);
    std::vector<std::string> hidden_keys = state.ignored_keys;
    hidden_keys.insert(hidden_keys.end(), state.own_keys.begin(), state.own_keys.end());
    // The cursor holds spans, not copies, so both key vectors must be complete before this line
    // and outlive the loop. Growing one afterwards could move its storage and leave the span
    // dangling.
    RecentFindingCursor cursor{.rows = rows, .live_keys = live_keys, .hidden_keys = hidden_keys};
    std::vector<RecentFindingSnapshot> list;
    while (auto entry = next_recent_finding_row(cursor)) list.push_back(std::move(*entry));
    return list;
}

}  // namespace

std::uint64_t refresh_interval_ms(const TembrixConfig& config) {
    const double seconds = clamp_enumerate_interval(config.enumerate_interval_secs);
    // The clamp above keeps the product within 500 to 10000, well inside the integer's range. The
    // cast alone would truncate: 0.5625 s is 562.5 ms, which becomes 563 here and would otherwise
    // be 562.
    return static_cast<std::uint64_t>(std::round(seconds * 1000.0));
}

SystemStateSnapshot build_system_state(const app::MonitorState& state) {
    SystemStateSnapshot system;
    system.pressure_label = pressure_label(state.pressure.level);
    // Set before the early return below, so the family counts are shown even when there is no
    // memory reading.
    system.scope_label = scope_label(state);
    // A total of 0 is memory not read yet (or a reading that failed): no figures, an empty bar,
    // and no pressure named, since nothing was classified.
    if (state.total_ram_bytes == 0) {
        system.pressure_label = std::string(contract::kMemoryStateUnavailable);
        system.headroom_label = std::string(contract::kMetricsUnavailableLine);
        system.used_memory_fraction = 0.0;
        return system;
    }
    const std::uint64_t total = state.total_ram_bytes;
    // Capping at the total keeps total - available from wrapping: with 16 GiB in all and 20 GiB
    // reported available, the used share comes out as 0.
    const std::uint64_t available = std::min(state.available_ram_bytes, total);
    system.headroom_label = fmt::format("{} available of {}", format_bytes(available), format_bytes(total));
    // Both operands become doubles before the division, since integers would give 0 for anything
    // short of full use. With 16 GiB in all and 4 GiB available, 12 / 16 gives 0.75.
    system.used_memory_fraction =
        std::min(static_cast<double>(total - available) / static_cast<double>(total), 1.0);
    return system;
}

SnapshotBasis build_snapshot_basis(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                   const TembrixConfig& config, std::span<const ArtifactMetadata> artifacts) {
    SnapshotBasis basis;
    // The plan has to exist before the view model, which takes it as an argument. It is built on
    // the pressure reading's available bytes, while the header's memory line uses
    // available_ram_bytes.
    basis.plan = build_relief_plan(state.groups, state.pressure.available_bytes, state.pressure.level,
                                   state.total_ram_bytes, config);
    basis.view_model = build_snapshot_view_model(state, ui_state, config, artifacts, basis.plan);
    return basis;
}

PopoverSnapshot build_popover_snapshot(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                       const TembrixConfig& config, std::span<const ArtifactMetadata> artifacts,
                                       std::span<const RecentFinding> recent_findings,
                                       const std::optional<AdvancedHistorySnapshot>& selected_history) {
    // The temporary basis lives until the inner call has returned. No card_lead is passed, so an
    // ordinary card stands for row 0 and nothing is remembered for the next snapshot.
    return build_popover_snapshot(build_snapshot_basis(state, ui_state, config, artifacts), state, ui_state, config,
                                  artifacts, recent_findings, selected_history);
}

PopoverSnapshot build_popover_snapshot(const SnapshotBasis& basis, const app::MonitorState& state,
                                       const app::UiSessionState& ui_state, const TembrixConfig& config,
                                       std::span<const ArtifactMetadata> artifacts,
                                       std::span<const RecentFinding> recent_findings,
                                       const std::optional<AdvancedHistorySnapshot>& selected_history,
                                       app::CardLead* card_lead) {
    const TriageViewModel& view_model = basis.view_model;
    const std::optional<ReliefPlan>& plan = basis.plan;
    // Freshness is judged once, so the banner, the card and the choice of the card's row agree on
    // whether the last action still counts. Judged in each place, it could expire in between.
    const std::optional<actions::ActionFeedback> feedback = fresh_feedback(ui_state.feedback, clock::now_ms());

    PopoverSnapshot snapshot;
    snapshot.global_tone = snapshot_tone_for_level(view_model.triage.tone_level);
    snapshot.summary_text = view_model.triage.title;
    snapshot.refresh_interval_ms = refresh_interval_ms(config);
    snapshot.system_state = build_system_state(state);
    if (plan) snapshot.relief = relief_snapshot(*plan);
    snapshot.footer_telemetry = {view_model.storage_line, view_model.prune_line};
    if (feedback) snapshot.action_feedback = ActionFeedbackSnapshot{feedback->id, feedback->kind, feedback->title,
                                                                    feedback->message};
    snapshot.bootstrap_scan = {state.bootstrap_scan, state.history_refining, watched_process_count(state)};
    snapshot.settings = build_settings_snapshot(config);
    snapshot.rows.reserve(view_model.triage.rows.size());
    // Rows are added one for one in the view model's order, so a row number chosen among
    // snapshot.rows further down also fits view_model.triage.rows.
    for (const TriageRow& row : view_model.triage.rows) {
        snapshot.rows.push_back(build_finding_row(row, state.available_ram_bytes));
    }
    // True only when plan holds a value with at least one candidate, which both the dereference
    // and the relief card rely on.
    if (relief_mode_applies(plan, state)) {
        snapshot.incident = build_relief_mode_incident(*plan, state, feedback);
        // The relief card speaks for a plan, not for one of the rows, so the remembered program is
        // cleared. The next ordinary card is then chosen with no earlier lead to hold on to.
        if (card_lead) *card_lead = {};
    } else {
        std::size_t card_row = 0;
        if (card_lead) {
            const std::optional<std::string> acted_on = feedback ? feedback->target_key : std::nullopt;
            // The previous lead goes in and its successor comes back in choice.next. It has to be
            // stored for the next snapshot, or the card could not stay on one program from one
            // refresh to the next.
            auto choice = choose_card_row(*card_lead, snapshot.rows, acted_on, clock::now_ms());
            card_row = choice.row;
            *card_lead = std::move(choice.next);
        }
        snapshot.incident = build_incident_snapshot(view_model, state, artifacts, feedback, selected_history, card_row);
    }
    snapshot.recent_findings = recent_finding_list(view_model, state, recent_findings);
    snapshot.trust_access = build_trust_access_snapshot(data_dir(), config_path(), state.groups);
    snapshot.selected_detail = build_selected_detail(view_model.detail_cards, state, artifacts);
    // Needs the finished incident card: its key tells whether a pending wrap question belongs to
    // the program on the card, which can ask without an open detail.
    snapshot.destructive_confirmation = build_destructive_confirmation(view_model.detail_cards, ui_state.pending_wrap_capture_key,
                                                                     &state, snapshot.incident.key);
    snapshot.ended_program_keys = state.ended_keys;
    // A question's confirmation is for the process it was asked about, whichever leads now.
    if (auto& question = snapshot.destructive_confirmation; question && ui_state.pending_instance) {
        const platform::ProcessIdentity& asked = *ui_state.pending_instance;
        // The system may reuse a pid once its process has ended, so the start time goes along to
        // tell the two processes apart.
        question->confirm_action.instance =
            contract::ActionInstance{.pid = asked.pid, .start_time_us = static_cast<std::int64_t>(asked.start_time_us)};
    }
    // Works on the assembled snapshot, so a block filled after this call would not be seen by it.
    stamp_action_instances(snapshot, state);
    return snapshot;
}

}  // namespace tembrix::ui
