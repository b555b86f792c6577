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

// Whether an action of Tembrix started the process: a Restart's or a Wrap & capture's record
// names it among the processes it started (a start time of 0 on either side matches any start).
bool started_by_an_action(const app::MonitorState& state, const contract::ActionInstance& instance) {
    return std::ranges::any_of(state.latest_actions, [&](const ActionRecord& action) {
        return std::ranges::any_of(action.started, [&](const platform::ProcessIdentity& started) {
            const auto start = static_cast<std::int64_t>(started.start_time_us);
            return started.pid == instance.pid &&
                   (start == 0 || instance.start_time_us == 0 || start == instance.start_time_us);
        });
    });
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
        detail->started_instance.reset();
        if (auto shown = shown_instance(state, detail->key); shown && started_by_an_action(state, *shown)) {
            detail->started_instance = shown;
        }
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
