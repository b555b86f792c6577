// The detail panel of the selected row: what the popover says about one app group (or one
// wrapped probe session) in depth — metrics, identity facts, verdict and confidence, evidence
// chips, reasons, remediation choices and suggested diagnostic commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/next_commands.hpp"
#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "config/config.hpp"
#include "ui/view_model/contexts.hpp"
#include "ui/view_model/relief_plan.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

struct MetricRow {
    std::string label;
    std::string value;

    bool operator==(const MetricRow&) const = default;
};

struct DetailActionSection {
    std::string title;
    std::vector<ActionChoice> actions;
    bool destructive = false;

    bool operator==(const DetailActionSection&) const = default;
};

struct DetailPanel {
    std::string key;
    std::string title;
    std::vector<std::string> facts;
    std::string verdict_label;
    std::string confidence_label;
    std::string updated_text;
    std::vector<std::string> evidence_labels;
    std::vector<MetricRow> metrics;
    std::vector<std::string> reasons;
    std::vector<actions::NextCommand> next_commands;
    std::vector<DetailActionSection> action_sections;
    std::uint32_t score = 0;
    bool force_quit_pending = false;
    std::uint8_t evidence_state = kEvidencePassiveOnly;

    bool operator==(const DetailPanel&) const = default;
};

// The detail of one app group. A Normal or Watch group that the relief plan recommends under
// pressure is shown in its relief context instead of its own verdict.
[[nodiscard]] DetailPanel build_detail_panel(const GroupContext& context, const app::MonitorState& state,
                                             const app::UiSessionState& ui_state, const TembrixConfig& config);
// The same with the relief plan of the moment (the configuration's only part in the detail),
// when the caller has already built it.
[[nodiscard]] DetailPanel build_detail_panel(const GroupContext& context, const app::MonitorState& state,
                                             const app::UiSessionState& ui_state,
                                             const std::optional<ReliefPlan>& plan);

// The two remediation sections of every detail: the given choices, then the one destructive
// choice, force terminate.
[[nodiscard]] std::vector<DetailActionSection> detail_action_sections(std::vector<ActionChoice> take_action);

// The detail of one wrapped probe session, shaped like a group's.
[[nodiscard]] DetailPanel build_probe_session_detail(const SessionContext& context, const app::MonitorState& state,
                                                     const app::UiSessionState& ui_state, const TembrixConfig& config);

}  // namespace tembrix::ui
