// Monitor states the service builds outside the collector's rhythm:
//
//  - the rescan: one complete, immediate sampling pass from a new sampler, scored the way a
//    collector tick scores, so that the reply to an action already shows the processes as they
//    are after it;
//  - the smoke targets: up to two synthetic groups, named by the environment, that the app's
//    installed recovery and restart checks act on. They appear only in copies handed to the
//    snapshot producer and the action path, never in the held state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/collector.hpp"
#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/sampler.hpp"
#include "store/store.hpp"

namespace tembrix::app {

inline constexpr std::string_view kRecoverySmokeKey = "tembrix.recovery.smoke.target";
inline constexpr std::string_view kRestartSmokeKey = "tembrix.restart.smoke.target";

// A fresh state from one pass over the user's processes: every process with exactly one reading,
// each group scored against its baseline with the configured thresholds, tags and swarm finding,
// every suspect hold starting now, sessions reconciled, ignore rules applied, storage measured
// anew, the momentary pressure reading (not latched), pending action outcomes observed and the
// newest actions attached. Never fails: failing store reads give empty lists, and a memory
// reading that fails leaves the totals at 0 and the pressure as it is before any reading (the
// context's form keeps the held state's pressure and totals instead: a failed reading is no
// measurement). Writes nothing but the store's session and outcome updates. As in a collector
// tick, the processes the newest actions started are read whatever they hold, and so are those in
// `started` (an action's own, before it is recorded): a program just started again is seen at
// once, and its group is not taken for one that ended.
[[nodiscard]] MonitorState rescan_monitor_state(const ConfigHandle& config, const SharedStore& store,
                                                const process_meta::FrontmostPidCell& frontmost_pid,
                                                std::shared_ptr<platform::ProcessPlatform> platform = nullptr,
                                                std::span<const platform::ProcessIdentity> started = {});

// The same with the context's handles, measured against what the service holds (the collector's
// states still waiting are taken first): a family that still runs one of the processes of the
// held state keeps the held score, verdict, trends and baseline, with the rescan's members,
// footprint and counts; a family that is gone is left out, and one whose processes are all new
// is scored from its one reading. A key the held state knew is listed as ended only once no
// process of it runs: one that left the rescan's groups while a process of it runs on is not.
[[nodiscard]] MonitorState rescan_monitor_state(const BackendContext& context,
                                                std::span<const platform::ProcessIdentity> started = {});

// A copy of the held state with the smoke groups whose variables name a live process of the
// user, restart target first, both ahead of the real groups; each adds one to the suspect count.
// A group already present under the same key is not added twice.
[[nodiscard]] MonitorState inject_smoke_targets(const SharedMonitorState& monitor,
                                                const platform::ProcessPlatform& platform);
[[nodiscard]] MonitorState inject_smoke_targets(const BackendContext& context);

// Whether the environment names a smoke target that `inject_smoke_targets` could add; without
// one, a caller can read the held state itself rather than a copy.
[[nodiscard]] bool smoke_targets_named();

}  // namespace tembrix::app
