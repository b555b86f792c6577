#include "ui/snapshot/action_instances.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ui/contract/action_descriptor.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::ui {

namespace {

constexpr std::array<std::string_view, 7> kEndingActions{
    "recover", "restart", "request_force_quit", kConfirmForceQuitAction, kRequestWrapCaptureAction,
    kConfirmWrapCaptureAction, "capture_stronger_evidence"};

// The groups by key, the first of each key as find_lead_group finds it, looked up once for all the
// buttons of a snapshot: every row's buttons ask for their group, and a scan of the groups for each
// button grows with the square of the rows.
class LeadGroups {
public:
    explicit LeadGroups(const app::MonitorState& state) {
        by_key_.reserve(state.groups.size());
        for (const AppGroup& group : state.groups) by_key_.try_emplace(group.key, &group);
    }
    [[nodiscard]] const AppGroup* find(std::string_view key) const {
        const auto found = by_key_.find(key);
        return found == by_key_.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<std::string_view, const AppGroup*> by_key_;
};

std::optional<contract::ActionInstance> lead_instance(const AppGroup* group) {
    if (group == nullptr || !group->lead_pid) return std::nullopt;
    const auto lead = sampled_identity(*group, *group->lead_pid);
    if (!lead || lead->pid <= 0) return std::nullopt;
    return contract::ActionInstance{.pid = lead->pid, .start_time_us = static_cast<std::int64_t>(lead->start_time_us)};
}

void stamp(ActionDescriptor& action, const LeadGroups& leads) {
    if (!ends_program(action.id)) {
        action.instance.reset();
        return;
    }
    if (!action.instance) action.instance = lead_instance(leads.find(action.target_key));
}

// Whether `process` is the very process `instance` names: pid and start time alike. A start time
// of 0 is a process of which only the pid is known, and a pid alone may name another process
// since, so it matches nothing.
bool same_process(const platform::ProcessIdentity& process, const contract::ActionInstance& instance) {
    return process.pid > 0 && process.pid == instance.pid && process.start_time_us != 0 &&
           static_cast<std::int64_t>(process.start_time_us) == instance.start_time_us;
}

// A process started in place of another, both known by pid and start time.
struct Replacement {
    contract::ActionInstance started;
    contract::ActionInstance replaced;
};

// The process the newest record of the key (a Restart's, a Wrap & capture's) started in place of
// another where that is `lead`, with the process it replaced; none where no record started it, or
// where the one that did knows of no process it replaced. A record's processes acted on cannot
// tell which one a started process replaced, so only its replaced processes are read.
std::optional<Replacement> replacement_of(const app::MonitorState& state, std::string_view key,
                                          const contract::ActionInstance& lead) {
    for (const ActionRecord& action : state.latest_actions) {
        if (action.app_group_key != key) continue;
        const std::size_t known = std::min(action.started.size(), action.replaced.size());
        for (std::size_t i = 0; i < known; ++i) {
            if (!same_process(action.started[i], lead)) continue;
            const platform::ProcessIdentity& replaced = action.replaced[i];
            if (replaced.pid <= 0 || replaced.start_time_us == 0) return std::nullopt;
            return Replacement{.started = lead,
                               .replaced = {.pid = replaced.pid,
                                            .start_time_us = static_cast<std::int64_t>(replaced.start_time_us)}};
        }
    }
    return std::nullopt;
}

}  // namespace

bool ends_program(std::string_view action_id) {
    return std::ranges::find(kEndingActions, action_id) != kEndingActions.end();
}

std::optional<contract::ActionInstance> shown_instance(const app::MonitorState& state, std::string_view key) {
    return lead_instance(find_lead_group(state, key));
}

namespace {

void stamp_detail(contract::DetailSnapshot& detail, const app::MonitorState& state, const LeadGroups& leads) {
    detail.started_instance.reset();
    detail.replaced_instance.reset();
    if (const auto shown = lead_instance(leads.find(detail.key))) {
        if (const auto replacement = replacement_of(state, detail.key, *shown)) {
            detail.started_instance = replacement->started;
            detail.replaced_instance = replacement->replaced;
        }
    }
    for (auto& action : detail.act_block.actions) stamp(action, leads);
    // A suggested command names the detail's process: its Copy is for that process, and copies
    // its command or nothing.
    for (auto& entry : detail.act_block.next_commands) {
        entry.action.instance = lead_instance(leads.find(entry.action.target_key));
    }
    if (detail.artifact_boundary) {
        for (auto& action : detail.artifact_boundary->actions) stamp(action, leads);
    }
}

}  // namespace

void stamp_detail_instances(contract::DetailSnapshot& detail, const app::MonitorState& state) {
    stamp_detail(detail, state, LeadGroups(state));
}

void stamp_action_instances(contract::PopoverSnapshot& snapshot, const app::MonitorState& state) {
    const LeadGroups leads(state);
    if (snapshot.relief) {
        for (auto& candidate : snapshot.relief->candidates) stamp(candidate.action, leads);
    }
    if (snapshot.incident.next_action) stamp(*snapshot.incident.next_action, leads);
    for (auto& row : snapshot.rows) {
        for (auto& action : row.ordered_actions) stamp(action, leads);
    }
    if (snapshot.selected_detail) stamp_detail(*snapshot.selected_detail, state, leads);
    if (auto& question = snapshot.destructive_confirmation) {
        stamp(question->confirm_action, leads);
        stamp(question->cancel_action, leads);
    }
}

}  // namespace tembrix::ui
