// The collector's two automatic remediations, run in every tick after the groups are scored:
//
//  - pressure evidence: while memory pressure stays high or emergency, one snapshot per tick of
//    the largest eligible group, so that evidence exists before anyone force-quits it;
//  - auto-manage: when the user enabled it, a group that has stood at or above the critical
//    threshold for the hold time has its program shown ended whole, as the person's Quit and
//    Force Quit end it: SIGTERM to every process of each of its instances, and SIGKILL to those of
//    them still running once the grace has passed while the group stays critical. What a
//    launcher waits for is not taken apart: that is refused, with nothing signalled.
//
// Neither ever acts on the engine itself or on the process that started it (the tray app).
// Every automatic action is logged at WARN under "tembrix::app".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/own_processes.hpp"
#include "artifacts/group_snapshot.hpp"
#include "config/config.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "scoring/pressure.hpp"
#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/store.hpp"

namespace tembrix::app {

// A SIGTERM that auto-manage sent and whose SIGKILL waits for the grace.
struct PendingEscalation {
    std::int64_t requested_ms = 0;  // wall-clock ms of the SIGTERM
    // The processes the SIGTERM reached: the SIGKILL goes to those of them still running (the
    // same pid and start time) and to no other, whatever the group holds by then.
    std::vector<platform::ProcessIdentity> processes;
    // The pid the SIGTERM's record names (the group's lead, else its first process); the
    // SIGKILL's record names it too.
    std::optional<platform::Pid> pid;
    // How many processes the SIGTERM reached; `processes` shrinks as SIGKILLs go out.
    std::size_t asked = 0;
};

// What the collector remembers between ticks, per group key; empty when its thread starts and
// dropped with it.
struct AutomaticActionState {
    // Wall-clock ms of the group's last pressure-capture attempt, refused or failed ones included.
    std::unordered_map<std::string, std::int64_t> pressure_captures;
    // Wall-clock ms since which the group has scored at or above the critical threshold in every tick.
    std::unordered_map<std::string, std::int64_t> critical_since;
    // The group's last automatic SIGTERM that reached a process, while its grace runs.
    std::unordered_map<std::string, PendingEscalation> termination_requested;
};

// What both steps take from the tick.
struct AutomaticActionTick {
    const TembrixConfig& config;               // the tick's configuration copy
    const scoring::PressureState& pressure;    // latched this tick
    std::int64_t now_ms = 0;                   // the tick's sampling time
    std::uint64_t total_ram_bytes = 0;         // as read this tick
    const SharedStore& store;
    platform::ProcessPlatform& platform;
    OwnProcesses own = OwnProcesses::current();
    artifacts::SnapshotTools tools = {};
};

// A group this large, or holding this share of RAM, is worth evidence under pressure.
inline constexpr std::uint64_t kPressureCaptureFloorBytes = 805306368;  // 768 MiB
inline constexpr double kPressureCaptureRamShare = 0.06;
// One attempt per group key in this time.
inline constexpr std::int64_t kPressureCaptureIntervalMs = 300000;

inline constexpr std::string_view kAutoManageGentleReason = "auto-manage: critical threshold exceeded";
inline constexpr std::string_view kAutoManageForceReason = "auto-manage: termination grace elapsed";

// The index of the group a pressure capture would take this tick, if any: among the eligible
// groups the largest footprint, then the larger fifteen-minute slope (IEEE total order), then
// the larger score, then the later group in the list. The pressure gate is not checked here.
[[nodiscard]] std::optional<std::size_t> pressure_capture_candidate(const AutomaticActionTick& tick,
                                                                    std::span<const AppGroup> groups,
                                                                    const AutomaticActionState& state);

// Saves a capture's row, and once more after a short pause when the store refuses it (a write
// the collector or the service held a moment): a capture whose row is missing never shows among
// the evidence. The last try's result; the store logs each failure.
[[nodiscard]] Status save_capture_row(const SharedStore& store, const ArtifactMetadata& record);

// At most one capture per tick, gated on `auto_capture_wrapped`, a latched level of high or
// emergency held for two raw readings or more, and the automatic-capture limits. The group's
// wait starts before the limits are asked, so a refused attempt waits its five minutes too.
// A capture that succeeded is recorded in the store from its metadata.json when that reads back.
void capture_pressure_evidence(const AutomaticActionTick& tick, std::span<const AppGroup> groups,
                               AutomaticActionState& state);

// One group's turn of auto-manage (run for each group in list order). The SIGTERM goes to every
// process of each instance of the program shown (app/program_ending's scope, the one the
// person's Quit and Force Quit use: the lead's program, the top of each instance first), to the
// sampled identities alone, and a process stopped by job control is continued after its
// SIGTERM, as the person's Stop process does; the SIGKILL goes to those of them still running
// after the grace. Where that scope is refused (a launcher waits for the instances, or their
// processes have ended), or a tracer holds one of them stopped (a debugger at a breakpoint, which
// would keep the signal pending: the refusal names it), nothing is signalled, the refusal is
// recorded with why, and the group's hold starts again, so that a refusal is not repeated every
// tick. Every termination attempt, failed and
// refused ones included, is appended to `tick_actions`, written to the action log and logged.
// A pending SIGKILL is dropped once auto-manage has been turned off, the group's key matches a
// denylist pattern or the group holds the engine or its app (the user's latest choice holds),
// once every process it waits for has gone (the SIGTERM did its work: nothing is signalled or
// recorded), and once each SIGKILL was delivered or found its process gone.
void auto_manage_group(const AutomaticActionTick& tick, const AppGroup& group, AutomaticActionState& state,
                       std::vector<ActionRecord>& tick_actions);

}  // namespace tembrix::app
