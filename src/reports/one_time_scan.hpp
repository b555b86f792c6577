// The monitor state of `tembrix export-report`: one sampling pass over the machine, scored the
// way the collector scores a tick, assembled into a state that nothing else holds. Unlike the
// service's rescan it writes nothing: no session is reconciled and no action outcome observed.
#pragma once

#include <memory>
#include <vector>

#include "app/monitor_state.hpp"
#include "config/config.hpp"
#include "platform/process_platform.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/store.hpp"

namespace tembrix::reports {

// Samples every process of the user once (no workspace roots, no frontmost app), builds the app
// groups and scores each against its baseline when that has enough healthy history, with the
// configured thresholds, tags and swarm finding. The state carries the active ignore rules, the
// suspect and critical counts of the groups not ignored, the momentary memory reading (not
// latched), a fresh storage measurement, no sessions, and `recent_actions` as given. Never fails:
// failing store reads give empty lists, failing memory reads 0.
[[nodiscard]] app::MonitorState one_time_monitor_state(const TembrixConfig& config, Store& store,
                                                       const BaselineMap& baselines,
                                                       std::vector<ActionRecord> recent_actions,
                                                       std::shared_ptr<const platform::ProcessPlatform> platform);

}  // namespace tembrix::reports
