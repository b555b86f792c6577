// Signalling a group's process on the engine's own authority: the guarded signal that reaches
// only processes of the engine's own user, and only the very process that was sampled (its pid
// and its start time), which the collector's auto-manage sends to each process of the program it
// ends, and a termination action of one process built on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"
#include "store/action_log.hpp"
#include "store/enums.hpp"

namespace tembrix::actions {

struct TerminationSignal {
    int number = 0;
    std::string_view name;
};

// SIGKILL for ForceTerminate; SIGTERM for TerminateGently and any other kind.
[[nodiscard]] TerminationSignal termination_signal_for(ActionKind kind);

// Sends the signal when a process is given, its pid is above 0, the process holding that pid
// is still the one that started at the given start time and its owner is the engine's own uid;
// a pid that a newer process holds now counts as gone. Every outcome is logged under
// "tembrix::actions". True when the signal was delivered. A process that exits between the
// check and the signal gives false.
bool send_termination_signal(platform::ProcessPlatform& platform, const std::string& group_key,
                             std::optional<platform::ProcessIdentity> process, int signal_number,
                             std::string_view signal_name);

// Signals by the kind and returns the attempt's record (no footprints, pressure levels or
// outcome yet), a copy of which is appended to `tick_actions` whether or not the signal went.
// Storing the record is the caller's business.
ActionRecord execute_termination(platform::ProcessPlatform& platform, std::vector<ActionRecord>& tick_actions,
                                 ActionKind kind, const std::string& group_key,
                                 std::optional<platform::ProcessIdentity> process, const std::string& reason);

}  // namespace tembrix::actions
