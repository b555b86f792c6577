/*
 * Builds the full detail of one group from its context, the monitor state and an optional relief
 * plan. It first settles whether the group is shown in relief context and whether it has a swarm
 * of processes, since the metrics, facts and verdict depend on those answers. Relief then replaces
 * the verdict, confidence, score and reasons together; otherwise they come from the group's own
 * score. The panel is assembled afresh on each call.
 */
#include "ui/view_model/detail_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "process_meta/process_role.hpp"
#include "scoring/scoring.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/relief_plan.hpp"

namespace tembrix::ui {

namespace {

// Stands in for both baseline figures when there is no usable hit, so the two rows are present in
// each panel.
constexpr std::string_view kNoBaseline = "no baseline yet";
constexpr std::string_view kIgnoredLabel = "Ignored";
constexpr std::string_view kNoReasons = "No concise reasons recorded yet.";
constexpr std::string_view kPressureContextLabel = "System pressure context";
constexpr std::string_view kReliefNotProof =
    "This is pressure relief context, not leak proof; inspect first, then choose the explicit recovery action if "
    "it matches what you are seeing.";
// Relief display levels lift the shown score to at least these, so a relief row never reads
// as healthier than the pressure it answers.
constexpr std::uint32_t kReliefWatchScoreFloor = 35;
// Applies at display level 2, the watch floor at level 1.
constexpr std::uint32_t kReliefCandidateScoreFloor = 55;

// The group as a relief candidate: only a Normal or Watch group that the plan recommends is
// shown in relief context; a real finding keeps its own verdict.
struct ReliefContext {
    // Held by value, so the context does not depend on the plan after it is made.
    ReliefCandidate candidate;
    // 1 is shown as "Relief watch" and 2 as "Relief candidate".
    std::uint8_t display_level = 1;
};

// Returns nothing when the verdict is stronger than Watch or the plan does not recommend this
// group's key; the caller then shows the ordinary verdict.
std::optional<ReliefContext> relief_context_for(const AppGroup& group, const app::MonitorState& state,
                                                const std::optional<ReliefPlan>& plan) {
    if (group.score.verdict != Verdict::Normal && group.score.verdict != Verdict::Watch) return std::nullopt;
    const auto match = recommended_candidate_for(plan, group.key);
    if (!match) return std::nullopt;
    std::uint8_t level = 1;
    // Level 2 needs both a Normal verdict and pressure of at least High. A Watch group stays at
    // level 1 whatever the pressure.
    if (group.score.verdict == Verdict::Normal && state.pressure.level >= PressureLevel::High) level = 2;
    return ReliefContext{*match->candidate, level};
}

// The first match wins, from the most direct evidence to the least: a captured artifact, a wrapped
// session, a baseline anomaly, then the score alone. A group with both an artifact and a running
// session therefore reads as having the artifact.
std::uint8_t group_evidence_state(const GroupContext& context) {
    const AppGroup& group = *context.group;
    if (context.artifact) return context.artifact->truncated ? kEvidenceArtifactTruncated : kEvidenceArtifactCaptured;
    if (context.session) return kEvidenceWrappedSession;
    // A ratio of exactly 1.0 is not an anomaly, and no ratio counts until the baseline has enough
    // history.
    if (group.baseline_hit && group.baseline_hit->enough_history && group.baseline_hit->anomaly_ratio > 1.0) {
        return kEvidenceBaselineAnomaly;
    }
    // A score of 29 ends here; 30 falls through to passive evidence.
    if (group.score.score <= 29) return kEvidenceNoneDeeper;
    return kEvidencePassiveOnly;
}

// The order of the pushes is the order of the rows. Rows that would add nothing are left out,
// while the baseline rows are kept and say in words why a figure is lacking.
std::vector<MetricRow> group_metrics(const AppGroup& group, const app::MonitorState& state,
                                     const std::optional<scoring::SwarmInfo>& swarm, bool relief) {
    const ScoreFeatures& f = group.score.features;
    std::vector<MetricRow> rows;
    rows.push_back({"Footprint", format_bytes(group.footprint_bytes)});
    // A peak equal to the current footprint would only repeat the row above.
    if (group.peak_footprint_bytes > group.footprint_bytes) {
        rows.push_back({"Peak footprint", format_bytes(group.peak_footprint_bytes)});
    }
    if (group.cpu_percent > 0.05) rows.push_back({"CPU now", fmt::format("{:.0f}%", group.cpu_percent)});

    const auto& hit = group.baseline_hit;
    // Three cases are told apart: no hit or both figures zero means no baseline; enough history
    // with both figures above zero shows them; anything between, such as a median without a p90,
    // is still warming up.
    if (!hit || (hit->median_footprint_bytes == 0 && hit->p90_footprint_bytes == 0)) {
        rows.push_back({"Baseline median", std::string(kNoBaseline)});
        rows.push_back({"Baseline p90", std::string(kNoBaseline)});
    } else if (hit->enough_history && hit->median_footprint_bytes > 0 && hit->p90_footprint_bytes > 0) {
        rows.push_back({"Baseline median", format_bytes(hit->median_footprint_bytes)});
        rows.push_back({"Baseline p90", format_bytes(hit->p90_footprint_bytes)});
    } else {
        rows.push_back({"Baseline median", "warming up"});
        rows.push_back({"Baseline p90", "first bucket"});
    }
    rows.push_back({"Baseline current", format_bytes(group.footprint_bytes)});
    // The slope is labelled with the time the history really covers, so a young group does not
    // claim the full window.
    const std::string span = scoring::trend_span_short(group.trend_span_ms);
    rows.push_back({"Slope over window", format_signed_tenths(group.slope_15m) + " MB/min over " + span});
    // The 5-minute slope rests on at most five minutes of the same history. While the family's
    // history is shorter both windows hold the same readings: one row says so, named by the time
    // it covers, rather than a "Growth (5m)" beside two minutes of uptime.
    const std::int64_t five_minute_span = std::min(group.trend_span_ms, scoring::kWindow5mMs);
    // With ten minutes of history the shorter span is five, and both growth rows appear. With two
    // minutes min returns two, the spans are equal, and only the row after this block is added.
    if (five_minute_span < group.trend_span_ms) {
        rows.push_back({"Growth (" + scoring::trend_span_short(five_minute_span) + ")",
                        format_signed_tenths(group.slope_5m) + " MB/min"});
    }
    rows.push_back({"Growth (" + span + ")", format_signed_tenths(group.slope_15m) + " MB/min"});
    rows.push_back({"Monotonicity", format_fraction_percent(f.monotonicity_15m)});
    rows.push_back({"Idle growth share", format_fraction_percent(f.idle_growth_fraction)});
    rows.push_back({"Release ratio", format_fraction_percent(f.release_ratio)});
    // 0.005 is half of a hundredth, so a curvature too small to show in hundredths gets no row.
    if (std::abs(f.curvature_15m) > 0.005) {
        rows.push_back({"Growth curvature", format_signed_hundredths(f.curvature_15m) + " MB/min\u00b2"});
    }
    if (swarm) rows.push_back({"Duplicate launch", duplicate_swarm_text(*swarm)});
    // The system-wide figures explain a relief row, whose cause lies in the machine's memory
    // rather than in the group. used_fraction runs as a share of one: 0.87 is shown as 87%.
    if (relief) {
        rows.push_back({"System available", format_bytes(state.pressure.available_bytes)});
        rows.push_back({"System used", fmt::format("{} ({:.0f}%)", format_bytes(state.pressure.used_bytes),
                                                   state.pressure.used_fraction * 100.0)});
    }
    return rows;
}

// Lines that start with a fixed prefix can be picked out again by that prefix, as
// build_artifact_preview does, so the wording of a prefix is more than display text.
std::vector<std::string> group_facts_lines(const GroupContext& context, const std::optional<scoring::SwarmInfo>& swarm) {
    const AppGroup& group = *context.group;
    std::vector<std::string> facts;
    facts.emplace_back(group_kind_label(group));
    facts.push_back(process_count_text(group.pids.size()));
    facts.push_back("process tree: " + text::escape_for_display(process_tree_label(group)));

    const auto& root = workspace_root(group);
    const auto& label = workspace_label(group);
    // The root is preferred, then the label, then the word "unknown". The view borrows from
    // whichever was chosen, so root and label must stay alive until the line is made.
    const std::string_view workspace = root ? std::string_view(*root) : label ? std::string_view(*label) : "unknown";
    facts.push_back("workspace: " + text::escape_for_display(path_display_name(workspace)));
    facts.push_back("uptime: " + format_uptime(group.age_secs));
    facts.push_back(context.session ? "probe session: " + session_short_id(*context.session)
                                    : std::string("probe session: none"));
    if (swarm) {
        std::string line = "duplicate launch pattern: " + duplicate_swarm_text(*swarm);
        // The hint is optional and is appended to the same line, keeping the pattern and its
        // explanation together.
        if (swarm->hint) line += fmt::format("; {}", *swarm->hint);
        facts.push_back(std::move(line));
    }
    // Without a word for the identity strength there is no identity line at all, rather than one
    // with a gap.
    if (const auto strength = strength_word(identity_strength(group))) {
        // The role text is kept in a named string because role is only a view and is read again
        // when the line is formatted. An empty role drops its part and the separator after it.
        const std::string role_text = text::escape_for_display(process_meta::process_role_label(group.role, ""));
        const std::string_view role = text::trim_unicode(role_text);
        const std::string_view source = identity_source_label(identity_source(group));
        facts.push_back(role.empty() ? fmt::format("identity: {} \u00b7 {}", *strength, source)
                                     : fmt::format("identity: {} \u00b7 {} \u00b7 {}", role, *strength, source));
    }
    artifact_fact_lines(facts, context.artifact);
    return facts;
}

// The order matters to build_detail_cards, which takes the first reason as headline and the first
// three as top reasons. Without leak-shaped growth there are exactly three, so the closing note is
// among them; with it there are four, and the note is carried in the full list only.
std::vector<std::string> relief_reasons(const AppGroup& group, const ReliefContext& relief,
                                        const app::MonitorState& state) {
    std::vector<std::string> reasons;
    reasons.push_back(fmt::format("System memory pressure is high: {} available while {} is committed system-wide",
                                  format_bytes(state.pressure.available_bytes), format_bytes(state.pressure.used_bytes)));
    reasons.push_back(fmt::format("{} is a ranked relief candidate at {} and is {}", text::escape_for_display(group.display_name),
                                  format_bytes(group.footprint_bytes), relief_activity_text(relief.candidate)));
    if (relief.candidate.leak_shaped) {
        reasons.push_back(fmt::format("It also has leak-shaped growth at {} MB/min over {}",
                                      format_signed_tenths(group.slope_15m),
                                      scoring::trend_span_long(group.trend_span_ms)));
    }
    reasons.emplace_back(kReliefNotProof);
    return reasons;
}

}  // namespace

// Force terminate gets a section of its own, the only one whose last field is true, so it is never
// mixed with the ordinary choices. take_action is received by value and moved into the first
// section.
std::vector<DetailActionSection> detail_action_sections(std::vector<ActionChoice> take_action) {
    return {
        DetailActionSection{"Take action", std::move(take_action), false},
        DetailActionSection{"Destructive", {ActionChoice{"force", "Force terminate"}}, true},
    };
}

// For callers without a relief plan: it computes one over all groups and passes it on. When
// several panels are made from one state, the other overload can reuse a single plan.
DetailPanel build_detail_panel(const GroupContext& context, const app::MonitorState& state,
                               const app::UiSessionState& ui_state, const TembrixConfig& config) {
    return build_detail_panel(context, state, ui_state,
                              build_relief_plan(state.groups, state.pressure.available_bytes, state.pressure.level,
                                                state.total_ram_bytes, config));
}

// The context's group must not be null; it is dereferenced at once. The plan may be empty, and
// then no group is shown in relief context.
DetailPanel build_detail_panel(const GroupContext& context, const app::MonitorState& state,
                               const app::UiSessionState& ui_state, const std::optional<ReliefPlan>& plan) {
    const AppGroup& group = *context.group;
    const auto relief = relief_context_for(group, state, plan);
    // Detected once and handed to both the metrics and the facts, so the two describe the same
    // pattern.
    const auto swarm = scoring::detect_process_swarm(group);

    DetailPanel panel;
    panel.key = group.key;
    panel.title = text::escape_for_display(group.display_name);
    panel.evidence_state = group_evidence_state(context);
    panel.evidence_labels = evidence_state_labels(panel.evidence_state, context.artifact, workspace_strength(group));
    panel.metrics = group_metrics(group, state, swarm, relief.has_value());
    panel.action_sections = detail_action_sections(action_label_and_hint(group));
    panel.facts = group_facts_lines(context, swarm);

    if (relief) {
        const bool candidate_level = relief->display_level >= 2;
        panel.verdict_label = candidate_level ? "Relief candidate" : "Relief watch";
        // The floor only raises: at level 2 a score of 20 is shown as 55 and a score of 60 stays
        // 60; at level 1 that 20 becomes 35. The group's own score is not changed.
        panel.score = std::max(group.score.score, candidate_level ? kReliefCandidateScoreFloor : kReliefWatchScoreFloor);
        panel.confidence_label = kPressureContextLabel;
        panel.reasons = relief_reasons(group, *relief, state);
    } else {
        // An ignored group reads as the list reads it, whatever its verdict, for as long as the rule holds.
        panel.verdict_label = context.ignored ? std::string(kIgnoredLabel) : title_case(verdict_word(group.score.verdict));
        panel.confidence_label = confidence_label(group.score.confidence);
        panel.score = group.score.score;
        // The placeholder keeps the list from being empty, so a headline taken from its first
        // entry always has text.
        panel.reasons = group.score.reasons.empty() ? std::vector<std::string>{std::string(kNoReasons)}
                                                    : group.score.reasons;
    }
    // The age is that of the monitor state as a whole, not of this group's last change.
    panel.updated_text = format_relative_age(state.updated_at_ms);
    panel.next_commands = actions::next_diagnostic_commands(group);
    // True only for the group whose key is pending, so a question about another group leaves this
    // panel unmarked.
    panel.force_quit_pending = ui_state.pending_force_quit_key == group.key;
    return panel;
}

}  // namespace tembrix::ui
