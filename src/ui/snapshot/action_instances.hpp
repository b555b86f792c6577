// The instance each button that ends or starts a program again is for: the process the person
// sees for its group, the monitor state's lead, by pid and start time. The engine acts on that
// program or on nothing: a button held on screen after its program ended never reaches another
// process that took the lead, or the pid, meanwhile.
#pragma once

#include <optional>
#include <string_view>

#include "app/monitor_state.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

// Whether a button's action ends or relaunches its program, or asks a question before doing so
// (Recover, Restart, Force Quit and its confirmation, Wrap & capture and its confirmation, the
// stronger-evidence step that may be one).
[[nodiscard]] bool ends_program(std::string_view action_id);

// The process the person sees for the group with the key: its lead's sampled identity; none
// where no group has the key or its lead has no sampled identity.
[[nodiscard]] std::optional<contract::ActionInstance> shown_instance(const app::MonitorState& state,
                                                                     std::string_view key);

// Gives every button of the snapshot whose action ends its program (see above) the instance of
// its group, where one is known, and leaves every other button without one. A question's
// confirmation already carrying one keeps it: it is for the instance the question was asked about.
// The open detail's buttons are stamped as stamp_detail_instances says.
void stamp_action_instances(contract::PopoverSnapshot& snapshot, const app::MonitorState& state);

// The same for the buttons of the open detail alone, whose process is the lead of its group in
// `state` (the service hands in a state in which the process the detail follows leads its group);
// the Copy of each suggested command is for that process too.
// The detail names the process its buttons are for as `started_instance` when an action of
// Tembrix on its key (a Restart, a Wrap & capture) started that very process in place of another,
// and that other as `replaced_instance`: the popover then lets a button of a detail held under the
// pointer for the replaced process follow the started one, as the detail's commands do. Both are
// none otherwise: no such record, or one that knows only a pid (a start time of 0) on either side.
void stamp_detail_instances(contract::DetailSnapshot& detail, const app::MonitorState& state);

}  // namespace tembrix::ui
