// The ui-backend service's shared state: the handles its request handlers and snapshot producer
// share (`BackendContext`), the popover's interaction state (`UiSessionState`), and the one way
// the collector's monitor states reach the service (`drain_monitor_updates`).
//
// Every handle is reference-counted and holds one plain mutex around its value. Locks are held
// for one copy, one replacement or one store operation; the only nesting is the store's outer
// lock around the artifact-list lock, never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/collector.hpp"
#include "app/control_channels.hpp"
#include "app/monitor_state.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/sampler.hpp"
#include "store/artifact_metadata.hpp"
#include "store/store.hpp"

namespace tembrix::app {

// The program the popover's incident card stood for in the last snapshot made for the app, and
// since when another program has led the order while the card stayed on it.
struct CardLead {
    std::optional<std::string> key;
    std::optional<std::int64_t> kept_since_ms;

    bool operator==(const CardLead&) const = default;
};

// What the request handlers change and the snapshot producer reads. Starts empty.
struct UiSessionState {
    // Grouping modes: 0 By App, 1 By Workspace, 2 By Live Capture.
    // Filter tabs: 0 All, 1 Critical, 2 Suspects, 3 Watch, 4 Live captures, 5 Ignored.
    std::vector<std::string> row_order;
    std::optional<std::string> selected_detail_key;
    std::optional<std::string> selected_row_key;
    std::optional<std::string> pending_force_quit_key;
    // The group whose wrap & capture (which ends the program and starts it again under the
    // tracer) waits for the person's confirmation.
    std::optional<std::string> pending_wrap_capture_key;
    // The process the pending question is about (the one the person saw when they asked) and the
    // tops of the instances the question listed: its confirmation ends only those of them still
    // running, and the question is withdrawn once that process has ended. Read only with the
    // pending key they were stored with.
    std::optional<platform::ProcessIdentity> pending_instance;
    std::optional<std::vector<platform::ProcessIdentity>> pending_listed;
    // The process an action taken from the open detail ended and started again (a Restart, a
    // Wrap & capture): while a process started in its place runs, the detail stands for that
    // process, not for whichever instance leads its key. Read only while that detail is open;
    // opening or closing a detail forgets it.
    std::optional<platform::ProcessIdentity> detail_acted_on;
    std::optional<actions::ActionFeedback> feedback;
    bool paused = false;
    bool update_queued = false;
    std::uint8_t grouping_mode = 0;
    std::uint8_t filter_tab = 0;
    // Written by the snapshot producer only.
    CardLead card_lead;

    bool operator==(const UiSessionState&) const = default;
};

struct SharedMonitorState {
    mutable std::mutex mutex;
    MonitorState state;
};
using MonitorHandle = std::shared_ptr<SharedMonitorState>;

struct SharedArtifactList {
    mutable std::mutex mutex;
    std::vector<ArtifactMetadata> artifacts;
};
using ArtifactListHandle = std::shared_ptr<SharedArtifactList>;

struct SharedUiSessionState {
    mutable std::mutex mutex;
    UiSessionState state;
};
using UiStateHandle = std::shared_ptr<SharedUiSessionState>;

// The handles the request loop creates at start and passes to every handler.
struct BackendContext {
    ConfigHandle config;        // shared with the collector
    SharedStore store;          // shared with the collector
    MonitorHandle monitor;
    ArtifactListHandle artifacts;
    UiStateHandle ui_state;
    ControlSender shutdown_tx;  // the collector receives
    ControlSender wake_tx;      // the collector receives
    MonitorUpdateChannel update_rx;  // the collector sends
    process_meta::FrontmostPidCell frontmost_pid;  // 0 for none; the service never stores into it
    // The machine's process table when empty; tests hand in a scripted one.
    std::shared_ptr<platform::ProcessPlatform> platform;
    StartedByActionHandle started_by_action = std::make_shared<StartedByAction>();  // the collector reads
};

[[nodiscard]] MonitorHandle make_monitor_handle(MonitorState state = {});
[[nodiscard]] ArtifactListHandle make_artifact_list_handle(std::vector<ArtifactMetadata> artifacts = {});
[[nodiscard]] UiStateHandle make_ui_state_handle();

// The context's platform, or the machine's when none was handed in (made once per process).
[[nodiscard]] std::shared_ptr<platform::ProcessPlatform> context_platform(const BackendContext& context);

// A copy of the held monitor state, taken under its lock.
[[nodiscard]] MonitorState copy_monitor_state(const SharedMonitorState& monitor);

// Replaces the artifact list with the store's, taking the artifact-list lock while the store's
// outer lock is held.
void reload_artifact_list(const SharedStore& store, SharedArtifactList& artifacts);

// Takes every state waiting on the update channel, oldest first, without waiting: each replaces
// the held state and reloads the artifact list, except a state whose processes were read before
// the held state's, which is dropped. An empty or closed channel changes nothing.
void drain_monitor_updates(const MonitorUpdateChannel& update_rx, SharedMonitorState& monitor,
                           SharedArtifactList& artifacts, const SharedStore& store);

// After a snapshot made from `built_from`: a pending question (force quit, wrap & capture) that
// the snapshot did not show is dropped. Its program is neither the card's nor the open detail's
// any more, or has ended; kept, it would come back later over whatever program is shown then. A
// question asked since the snapshot was begun is left alone.
void drop_unshown_questions(UiSessionState& shared, const UiSessionState& built_from, bool force_quit_shown,
                            bool wrap_capture_shown);

// Stamps a new banner with the current time and puts it in place of the previous one;
// `target_key` names the group acted on, none when the banner concerns no group.
void set_action_feedback(SharedUiSessionState& ui_state, actions::ActionFeedbackKind kind, std::string title,
                         std::string message, std::optional<std::string> target_key = std::nullopt);

}  // namespace tembrix::app
