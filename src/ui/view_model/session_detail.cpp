// The detail of a wrapped probe session: the session's own facts, and the group that holds its
// root process (when there is one) for the verdict, metrics and reasons.
#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "scoring/scoring.hpp"
#include "ui/view_model/detail_panel.hpp"
#include "ui/view_model/group_facts.hpp"

namespace tembrix::ui {

namespace {

// Shown when there is no group, or when the group's score carries no reasons of its own, so the
// panel's reasons are never empty.
constexpr std::string_view kWrappedSessionReason =
    "Wrapped session is active. Evidence will strengthen if growth persists or artifacts are captured.";

// Captured leaves the switch for the final return, so a value outside the enumerators also reads
// "captured".
std::string_view session_status_word(SessionStatus status) {
    switch (status) {
        case SessionStatus::Running: return "running";
        case SessionStatus::Completed: return "completed";
        case SessionStatus::Failed: return "failed";
        case SessionStatus::Captured: break;
    }
    return "captured";
}

}  // namespace

// Needs a non-null context.session, while context.group and context.artifact may each be null.
// Each field taken from the group has its own fallback, so a session whose root process belongs to
// no group still gets a full panel.
DetailPanel build_probe_session_detail(const SessionContext& context, const app::MonitorState& state,
                                       const app::UiSessionState& ui_state, const TembrixConfig& config) {
    const SessionRecord& session = *context.session;
    const AppGroup* group = context.group;

    DetailPanel panel;
    panel.key = session_item_key(session);
    panel.title = "Probe " + session_short_id(session);

    // Escaping comes first because it can lengthen the text; the byte limit then applies to what
    // is actually displayed.
    panel.facts.push_back(truncate_label(text::escape_for_display(session.command_line)));
    panel.facts.push_back(fmt::format("status: {}", session_status_word(session.status)));
    if (session.status == SessionStatus::Failed && session.failure_reason) {
        panel.facts.push_back("reason: " + text::escape_for_display(*session.failure_reason));
    }
    // Two levels can be missing here: the pointer is null without a group, and the optional is
    // empty for a group without a workspace root. Both read "unknown".
    const std::optional<std::string>* root = group ? &workspace_root(*group) : nullptr;
    panel.facts.push_back("workspace: " +
                          (root && *root ? text::escape_for_display(path_display_name(**root)) : std::string("unknown")));
    // Measured up to the monitor's last update, not the wall clock. A gap of 5,430,000 ms becomes
    // 5430 s and reads "1h 30m"; a launch time after the update goes negative and reads "just
    // started".
    const std::int64_t running_ms = saturating_sub(state.updated_at_ms, session.launch_time_ms);
    panel.facts.push_back("uptime: " + format_uptime(static_cast<double>(running_ms) / 1000.0));
    artifact_fact_lines(panel.facts, context.artifact);

    panel.verdict_label = group ? title_case(verdict_word(group->score.verdict)) : std::string("Monitoring");
    panel.confidence_label = group ? std::string(confidence_label(group->score.confidence))
                                   : std::string("Probe evidence pending");
    panel.updated_text = format_relative_age(state.updated_at_ms);

    // The artifact alone decides the state, with or without a group.
    if (context.artifact) {
        panel.evidence_state = context.artifact->truncated ? kEvidenceArtifactTruncated : kEvidenceArtifactCaptured;
    } else {
        panel.evidence_state = kEvidenceWrappedSession;
    }
    // Without a group the strength is kAttributionNone, which has no label, so no attribution chip
    // appears.
    panel.evidence_labels = evidence_state_labels(panel.evidence_state, context.artifact,
                                                  group ? workspace_strength(*group) : kAttributionNone);

    if (group) {
        panel.metrics = {
            {"Footprint", format_bytes(group->footprint_bytes)},
            {"Growth (" + scoring::trend_span_short(group->trend_span_ms) + ")",
             format_signed_tenths(group->slope_15m) + " MB/min"},
            {"Monotonicity", format_fraction_percent(group->score.features.monotonicity_15m)},
            {"Idle growth share", format_fraction_percent(group->score.features.idle_growth_fraction)},
        };
    } else {
        panel.metrics = {{"Probe mode", std::string(storage_mode_words(config.storage_mode))}};
    }

    if (group && !group->score.reasons.empty()) {
        panel.reasons = group->score.reasons;
    } else {
        panel.reasons = {std::string(kWrappedSessionReason)};
    }
    if (group) panel.next_commands = actions::next_diagnostic_commands(*group);

    // Without a group there is no bundle to look at, so restart is not offered.
    panel.action_sections =
        detail_action_sections(group ? action_label_and_hint(*group) : action_choices_without_group());
    panel.score = group ? group->score.score : 0;
    // Compares with the key set at the top of this function, so the key must be filled in before
    // this point.
    panel.force_quit_pending = ui_state.pending_force_quit_key == panel.key;
    return panel;
}

}  // namespace tembrix::ui
