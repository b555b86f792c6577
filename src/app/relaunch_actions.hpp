// The two actions that end a program and start it again, Restart and Wrap & capture (see
// app/group_actions for what each promises): every instance prepared and checked before anything
// is signalled, then ended, then, after the watch for a copy that what started it started again
// by itself (app/relaunch_watch), started through the one path of every relaunch
// (app/restart_start). Not part of the module's interface for other modules: the group actions'
// own pieces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/group_actions.hpp"
#include "platform/process_identity.hpp"

namespace tembrix::app::relaunch_detail {

// What a restart or a wrapped relaunch did: whether it started the program again, the reason its
// record carries (the fixed one, why it was refused before anything was touched, how the
// relaunch failed after the program was ended, or who started the program again) and the
// processes it started, where it knows them, with the top each was started in place of at the
// same place (see ActionRecord::replaced). `acted_on`: the processes of the instances it set out
// to end, none where it was refused before anything was signalled.
struct RestartDone {
    bool ok = false;
    std::string reason;
    std::vector<platform::ProcessIdentity> acted_on = {};
    std::vector<platform::ProcessIdentity> started = {};
    std::vector<platform::ProcessIdentity> replaced = {};
};

// Ends and starts again every instance of the program shown, each from its own facts.
[[nodiscard]] RestartDone restart(const GroupActionSystem& system, const AppGroup& group, const ConfigHandle& config,
                                  const ActionAim& aim);

// Ends the aimed instance alone and starts it again under the tracer.
[[nodiscard]] RestartDone wrap(const GroupActionSystem& system, const AppGroup& group, const ConfigHandle& config,
                               const SharedStore& store, const ActionAim& aim);

// Why a wrapped relaunch would not go ahead, read now (nothing is written or signalled): the
// reason its record carries, and whether that is only that the aimed process has ended (or is
// not of the program). None where it would go ahead.
struct WrapRefused {
    std::string reason;
    bool aimed_gone = false;
};
[[nodiscard]] std::optional<WrapRefused> wrap_refusal(const GroupActionSystem& system, const AppGroup& group,
                                                      const ActionAim& aim);

}  // namespace tembrix::app::relaunch_detail
