#include "ui/snapshot/action_instances.hpp"

#include <algorithm>
#include <array>

#include "ui/contract/action_descriptor.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::ui {

namespace {

constexpr std::array<std::string_view, 7> kEndingActions{
    "recover", "restart", "request_force_quit", kConfirmForceQuitAction, kRequestWrapCaptureAction,
    kConfirmWrapCaptureAction, "capture_stronger_evidence"};

void stamp(ActionDescriptor& action, const app::MonitorState& state) {
    if (!ends_program(action.id)) {
        action.instance.reset();
        return;
    }
    if (!action.instance) action.instance = shown_instance(state, action.target_key);
}

}  // namespace

bool ends_program(std::string_view action_id) {
    return std::ranges::find(kEndingActions, action_id) != kEndingActions.end();
}

std::optional<contract::ActionInstance> shown_instance(const app::MonitorState& state, std::string_view key) {
    const AppGroup* group = find_lead_group(state, key);
    if (group == nullptr || !group->lead_pid) return std::nullopt;
    const auto lead = sampled_identity(*group, *group->lead_pid);
    if (!lead || lead->pid <= 0) return std::nullopt;
    return contract::ActionInstance{.pid = lead->pid, .start_time_us = static_cast<std::int64_t>(lead->start_time_us)};
}

void stamp_action_instances(contract::PopoverSnapshot& snapshot, const app::MonitorState& state) {
    if (snapshot.relief) {
        for (auto& candidate : snapshot.relief->candidates) stamp(candidate.action, state);
    }
    if (snapshot.incident.next_action) stamp(*snapshot.incident.next_action, state);
    for (auto& row : snapshot.rows) {
        for (auto& action : row.ordered_actions) stamp(action, state);
    }
    if (auto& detail = snapshot.selected_detail) {
        for (auto& action : detail->act_block.actions) stamp(action, state);
        for (auto& entry : detail->act_block.next_commands) stamp(entry.action, state);
        if (detail->artifact_boundary) {
            for (auto& action : detail->artifact_boundary->actions) stamp(action, state);
        }
    }
    if (auto& question = snapshot.destructive_confirmation) {
        stamp(question->confirm_action, state);
        stamp(question->cancel_action, state);
    }
}

}  // namespace tembrix::ui
