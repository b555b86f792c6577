// The collector thread: while the ui-backend service runs, it does all of the engine's monitoring
// in ticks. Each tick samples the user's processes, builds and scores the app groups, latches
// memory pressure, records findings, takes automatic evidence and auto-manage terminations,
// gathers compact history, publishes one `MonitorState` to the service, saves the baselines that
// changed and keeps the logs and the history store within their limits. Then it waits the
// configured interval, counted from the end of the tick's work, or less when woken.
//
// The service hands over everything the thread uses in `CollectorInputs` and never waits for
// the thread: it stops it with a shutdown message, or by closing the shutdown channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "app/control_channels.hpp"
#include "app/monitor_state.hpp"
#include "artifacts/group_snapshot.hpp"
#include "common/channel.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/bookkeeping.hpp"
#include "store/store.hpp"

namespace tembrix::app {

inline constexpr std::string_view kCollectorThreadName = "tembrix-collector";

// The update channel holds this many states; the collector never waits, and a full channel
// drops its oldest state so that the newest always reaches the service.
inline constexpr std::size_t kUpdateChannelSlots = 2;

using MonitorUpdateChannel = SharedChannel<MonitorState>;
[[nodiscard]] MonitorUpdateChannel make_update_channel();

// The service's configuration behind its lock. Held only to copy or to rewrite it.
struct SharedConfig {
    std::mutex mutex;
    TembrixConfig config;
    // Set while `config` is the defaults because config.json was there but could not be read.
    std::optional<Error> unreadable_file;
};
using ConfigHandle = std::shared_ptr<SharedConfig>;

using BaselineIndexHandle = std::shared_ptr<scoring::SharedBaselineIndex>;

// The processes the service's newest action started (a restarted or relaunched program), told
// to the collector before the action's rescan. The action's record, which the collector also
// reads them from, is written only after that rescan: a pass that began in between would not read
// a new process that holds little, and its state, newer than the rescan's, would show the program
// ended while it runs.
struct StartedByAction {
    std::mutex mutex;
    std::vector<platform::ProcessIdentity> processes;
};
using StartedByActionHandle = std::shared_ptr<StartedByAction>;

// Tells the collector of `processes` (none changes nothing: the record of the action before is
// written by then).
void note_started_by_action(StartedByAction& cell, std::span<const platform::ProcessIdentity> processes);

struct CollectorInputs {
    MonitorUpdateChannel updates;  // the collector only sends
    ControlReceiver shutdown;
    ControlReceiver wake;
    ConfigHandle config;
    process_meta::FrontmostPidCell frontmost_pid;  // read by the sampler, never written
    SharedStore store;
    BaselineIndexHandle baselines;
    // The machine's process table when empty; tests hand in a scripted one.
    std::shared_ptr<platform::ProcessPlatform> platform;
    // The evidence tools of automatic captures; tests hand in scripted ones.
    artifacts::SnapshotTools capture_tools = {};
    // Written by the service; none in tests that run no actions.
    StartedByActionHandle started_by_action = nullptr;
};

// The pause between ticks for a configuration: 1 second when `enumerate_interval_secs` is not
// finite, else the value clamped to 0.5..10 seconds, to the nanosecond.
[[nodiscard]] std::chrono::nanoseconds collector_tick_interval(const TembrixConfig& config);

// The body of the collector thread: runs the first tick at once and ticks until a shutdown
// message is taken or the shutdown channel closes, then releases its inputs. Store failures,
// a full update channel and failed captures cost at most that tick's part of the work; an
// exception of any type, in the collector's set-up or in a tick, is logged and costs that tick
// (a set-up that failed is tried again a second later). Per-key state of groups unseen for an
// hour is forgotten, so a long-running collector does not gather it for ever.
void run_collector(CollectorInputs inputs);

// Starts `run_collector` on a thread named "tembrix-collector" and lets it run on its own.
[[nodiscard]] Status start_collector_thread(CollectorInputs inputs);

}  // namespace tembrix::app
