#include "app/service_state.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tembrix::app {

MonitorHandle make_monitor_handle(MonitorState state) {
    auto handle = std::make_shared<SharedMonitorState>();
    handle->state = std::move(state);
    return handle;
}

ArtifactListHandle make_artifact_list_handle(std::vector<ArtifactMetadata> artifacts) {
    auto handle = std::make_shared<SharedArtifactList>();
    handle->artifacts = std::move(artifacts);
    return handle;
}

UiStateHandle make_ui_state_handle() { return std::make_shared<SharedUiSessionState>(); }

std::shared_ptr<platform::ProcessPlatform> context_platform(const BackendContext& context) {
    if (context.platform) return context.platform;
    static const std::shared_ptr<platform::ProcessPlatform> machine = platform::make_linux_platform();
    return machine;
}

MonitorState copy_monitor_state(const SharedMonitorState& monitor) {
    const std::lock_guard lock(monitor.mutex);
    return monitor.state;
}

void reload_artifact_list(const SharedStore& store, SharedArtifactList& artifacts) {
    const auto guard = store.lock();
    std::vector<ArtifactMetadata> loaded = load_artifact_metadata(guard.store());
    const std::lock_guard lock(artifacts.mutex);
    artifacts.artifacts = std::move(loaded);
}

namespace {

std::int64_t newest_action_ms(const std::vector<ActionRecord>& actions) {
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const ActionRecord& action : actions) newest = std::max(newest, action.timestamp_ms);
    return newest;
}

void keep_held_ignored_keys(const MonitorState& held, MonitorState& published) {
    bool added = false;
    for (const std::string& key : held.ignored_keys) {
        if (std::ranges::find(published.ignored_keys, key) != published.ignored_keys.end()) continue;
        published.ignored_keys.push_back(key);
        added = true;
    }
    if (!added) return;
    const SuspectCounts counts = count_suspects(published.groups, published.ignored_keys, published.own_keys);
    published.suspect_count = counts.suspect;
    published.critical_count = counts.critical;
}

}  // namespace

void drain_monitor_updates(const MonitorUpdateChannel& update_rx, SharedMonitorState& monitor,
                           SharedArtifactList& artifacts, const SharedStore& store) {
    if (!update_rx) return;
    while (auto state = update_rx->try_recv()) {
        {
            const std::lock_guard lock(monitor.mutex);
            // A state whose pass began before the held one was read (a tick that was under way
            // while an action's rescan measured its result) would bring back processes the
            // action ended; the next tick reads them anew.
            if (state->sampled_at < monitor.state.sampled_at) continue;
            // A state the collector published before an action of the service carries the
            // actions read before that one was written; the held list stays until a tick has
            // read the new record, or the action would vanish (and the one before it show as
            // the last) for a tick.
            if (newest_action_ms(monitor.state.latest_actions) > newest_action_ms(state->latest_actions)) {
                state->latest_actions = std::move(monitor.state.latest_actions);
            }
            // Likewise its ignore rules may have been read before an Ignore the service has just
            // saved (a tick's time is taken before it reads them): the family just ignored
            // stays ignored rather than coming back until the next tick.
            if (state->updated_at_ms <= monitor.state.updated_at_ms) keep_held_ignored_keys(monitor.state, *state);
            monitor.state = std::move(*state);
        }
        // Made for a reply, which never waits long for a database another program holds.
        reload_artifact_list(store.brief(), artifacts);
    }
}

void drop_unshown_questions(UiSessionState& shared, const UiSessionState& built_from, bool force_quit_shown,
                            bool wrap_capture_shown) {
    const auto drop = [](std::optional<std::string>& pending, const std::optional<std::string>& asked, bool shown) {
        if (!shown && asked && pending == asked) pending.reset();
    };
    drop(shared.pending_force_quit_key, built_from.pending_force_quit_key, force_quit_shown);
    drop(shared.pending_wrap_capture_key, built_from.pending_wrap_capture_key, wrap_capture_shown);
}

void set_action_feedback(SharedUiSessionState& ui_state, actions::ActionFeedbackKind kind, std::string title,
                         std::string message, std::optional<std::string> target_key) {
    actions::ActionFeedback feedback =
        actions::make_action_feedback(kind, std::move(title), std::move(message), std::move(target_key));
    const std::lock_guard lock(ui_state.mutex);
    ui_state.state.feedback = std::move(feedback);
}

}  // namespace tembrix::app
