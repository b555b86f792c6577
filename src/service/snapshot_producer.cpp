#include "service/snapshot_producer.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/rescan.hpp"
#include "service/detail_process.hpp"
#include "service/service_actions.hpp"
#include "common/clock.hpp"
#include "config/config.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "store/sessions.hpp"
#include "store/stored_forms.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "ui/snapshot/action_instances.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/popover_snapshot.hpp"
#include "ui/snapshot/selected_detail.hpp"
#include "ui/snapshot/settings_trust_texts.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::service {

namespace {

std::int64_t wall_now_ms() { return std::max<std::int64_t>(clock::now_ms(), 0); }

// How long after a Restart or a wrapped relaunch the open detail of the program waits for the
// process it started to show.
constexpr std::int64_t kRelaunchFollowMs = 60000;

template <typename T>
T copy_under(std::mutex& mutex, const T& value) {
    const std::lock_guard lock(mutex);
    return value;
}

// The open detail's history: only that group's rows of the last 30 days (baselines of any
// age), read under one hold of the store's outer lock so the collector cannot write between them.
ui::AdvancedHistorySnapshot selected_history(const app::BackendContext& context, const app::MonitorState& monitor,
                                             const std::vector<ArtifactMetadata>& artifacts, const std::string& key) {
    const std::int64_t now = wall_now_ms();
    const std::int64_t cutoff = now - kHistoryWindowMs;
    std::vector<AppGroup> live;
    std::ranges::copy_if(monitor.groups, std::back_inserter(live), [&](const AppGroup& g) { return g.key == key; });
    std::vector<ArtifactMetadata> key_artifacts;
    std::ranges::copy_if(artifacts, std::back_inserter(key_artifacts),
                         [&](const ArtifactMetadata& a) { return a.app_group_key == key; });
    std::vector<FindingRecord> findings;
    std::vector<CompactHistoryRecord> compact;
    std::vector<BaselineRecord> baselines;
    std::vector<ActionRecord> actions;
    std::vector<SessionRecord> failed;
    {
        auto guard = context.store.brief().lock();
        findings = finding_events_for_key_since(*guard, key, cutoff);
        compact = compact_history_for_key_since(*guard, key, cutoff);
        baselines = load_baselines_for_key(*guard, key);
        actions = action_records_for_key_since(*guard, key, cutoff);
        failed = load_sessions(*guard, enum_to_json(SessionStatus::Failed));
    }
    return ui::build_advanced_history(now, live, findings, compact, baselines, key_artifacts, actions, key, {},
                                      failed);
}

// The newest action on `key` when it started the program again (a Restart, a wrapped relaunch)
// in the last minute; a copied command did nothing to the program and is passed over.
const ActionRecord* relaunch_of(const app::MonitorState& monitor, const std::string& key) {
    const auto newest = std::ranges::find_if(monitor.latest_actions, [&](const ActionRecord& action) {
        return action.app_group_key == key && action.action != ActionKind::CopyNextCommand;
    });
    if (newest == monitor.latest_actions.end() || !newest->success || newest->started.empty()) return nullptr;
    return wall_now_ms() - newest->timestamp_ms <= kRelaunchFollowMs ? &*newest : nullptr;
}

// The group that holds a process the relaunch started (a start time of 0 matches any start).
const AppGroup* started_group(const app::MonitorState& monitor, const ActionRecord& relaunch) {
    const auto started = [&](const platform::ProcessIdentity& process) {
        return std::ranges::any_of(relaunch.started, [&](const platform::ProcessIdentity& wanted) {
            return wanted.pid == process.pid &&
                   (wanted.start_time_us == 0 || process.start_time_us == 0 || wanted.start_time_us == process.start_time_us);
        });
    };
    const auto found = std::ranges::find_if(monitor.groups, [&](const AppGroup& group) {
        return std::ranges::any_of(group_processes(group), started);
    });
    return found == monitor.groups.end() ? nullptr : &*found;
}

bool holds_group(const app::MonitorState& monitor, const std::string& key) {
    return std::ranges::any_of(monitor.groups, [&](const AppGroup& group) { return group.key == key; });
}

ui::PopoverSnapshot snapshot_of(const app::BackendContext& context, const TembrixConfig& config,
                                const app::MonitorState& monitor) {
    const std::vector<ArtifactMetadata> artifacts = copy_under(context.artifacts->mutex, context.artifacts->artifacts);
    app::UiSessionState ui_state = copy_under(context.ui_state->mutex, context.ui_state->state);
    // The open detail of a program the person started again follows the process started, under
    // whatever key it is grouped (a wrapped program may group apart from its earlier run), from
    // the pass that first sees it: it needs no finding, and no row, to be shown.
    const ActionRecord* relaunch =
        ui_state.selected_detail_key ? relaunch_of(monitor, *ui_state.selected_detail_key) : nullptr;
    const auto processes = app::context_platform(context);
    // After an action from the detail, the detail stands for the process it started (see
    // detail_process.hpp), from the pass that first lists it, under whatever key.
    const DetailFocus focus = detail_focus(*processes, monitor, ui_state);
    std::optional<std::string> followed_from;
    if (focus.key && focus.key != ui_state.selected_detail_key) {
        followed_from = std::exchange(ui_state.selected_detail_key, *focus.key);
    } else if (relaunch && !holds_group(monitor, *ui_state.selected_detail_key)) {
        if (const AppGroup* group = started_group(monitor, *relaunch)) {
            followed_from = std::exchange(ui_state.selected_detail_key, group->key);
        }
    }
    // A reply never waits long for a database another program holds (store.hpp).
    const std::vector<RecentFinding> recent = recent_findings(*context.store.brief().lock());

    // The open detail's key as the popover shows it: a selection the view model builds no
    // detail for loads no history. The view model and the relief plan are made once and serve
    // both the key and the snapshot.
    const ui::SnapshotBasis basis = ui::build_snapshot_basis(monitor, ui_state, config, artifacts);
    std::optional<ui::AdvancedHistorySnapshot> history;
    if (const auto& detail = basis.view_model.detail) {
        history = selected_history(context, monitor, artifacts, detail->key);
    }
    // The card's program is remembered between the snapshots made for the app.
    app::CardLead card_lead = ui_state.card_lead;
    ui::PopoverSnapshot snapshot =
        ui::build_popover_snapshot(basis, monitor, ui_state, config, artifacts, recent, history, &card_lead);
    const bool focus_unlisted = focus.followed && !focus.key;
    if (focus_unlisted) {
        // Another instance leads the key meanwhile: the detail waits for the process it stands for.
        snapshot.selected_detail.reset();
    } else if (focus.state && snapshot.selected_detail) {
        // Its cards, commands and buttons are the followed process's, though another instance leads.
        const ui::SnapshotBasis followed = ui::build_snapshot_basis(*focus.state, ui_state, config, artifacts);
        snapshot.selected_detail = ui::build_selected_detail(followed.view_model.detail_cards, *focus.state, artifacts);
        if (snapshot.selected_detail) ui::stamp_detail_instances(*snapshot.selected_detail, *focus.state);
    }
    if (auto& detail = snapshot.selected_detail) {
        const app::MonitorState& detail_state = focus.state ? *focus.state : monitor;
        const auto group = std::ranges::find(detail_state.groups, detail->key, &AppGroup::key);
        if (group != detail_state.groups.end() && group->lead_pid) {
            if (const auto process = sampled_identity(*group, *group->lead_pid)) {
                // A detail that follows its process acts on it alone.
                detail->acts_on_line = acts_on_line(*processes, *group, *process, focus.followed == process);
            }
        }
    }
    bool started_runs = focus_unlisted;
    if (relaunch) {
        started_runs = started_runs || std::ranges::any_of(relaunch->started, [&](const platform::ProcessIdentity& process) {
            return processes->still_running(process);
        });
    }
    {
        const std::lock_guard lock(context.ui_state->mutex);
        auto& shared = context.ui_state->state;
        shared.card_lead = std::move(card_lead);
        if (followed_from && shared.selected_detail_key == followed_from) {
            shared.selected_detail_key = ui_state.selected_detail_key;
        }
        const auto& question = snapshot.destructive_confirmation;
        app::drop_unshown_questions(shared, ui_state, question && question->confirm_action.id == ui::kConfirmForceQuitAction,
                                    question && question->confirm_action.id == ui::kConfirmWrapCaptureAction);
        // A detail whose program is gone has closed: it must not open again by itself when a
        // program of the same key comes back (a restarted one), only at a person's click. A
        // selection made since this snapshot was begun is left alone, and so is the detail of a
        // program the person started again while a process it started runs and is not seen yet.
        const bool waits = started_runs && !snapshot.selected_detail;
        if (!waits && !snapshot.selected_detail && ui_state.selected_detail_key &&
            shared.selected_detail_key == ui_state.selected_detail_key) {
            shared.selected_detail_key.reset();
        }
    }
    // Secrets in a suggested command are not shown; the copy is made from the state, unmasked.
    if (snapshot.selected_detail) {
        for (auto& entry : snapshot.selected_detail->act_block.next_commands) {
            entry.command = shown_command_line(entry.command);
        }
    }
    return snapshot;
}

}  // namespace

ui::PopoverSnapshot build_backend_snapshot(const app::BackendContext& context) {
    TembrixConfig config;
    std::optional<Error> unreadable_file;
    {
        const std::lock_guard lock(context.config->mutex);
        config = context.config->config;
        unreadable_file = context.config->unreadable_file;
    }
    ui::PopoverSnapshot snapshot;
    if (app::smoke_targets_named()) {
        snapshot = snapshot_of(context, config, app::inject_smoke_targets(context));
    } else {
        // The held state is replaced only on this thread (the service's request thread), so it is
        // read in place rather than copied group by group for every reply; the lock, taken before
        // the others and uncontended, keeps it so while the snapshot is made from it.
        const std::lock_guard lock(context.monitor->mutex);
        snapshot = snapshot_of(context, config, context.monitor->state);
    }
    if (unreadable_file) {
        snapshot.trust_access.config_unreadable_line = ui::config_unreadable_line(config_path(), *unreadable_file);
    }
    return snapshot;
}

ui::AdvancedHistorySnapshot build_backend_advanced_history(const app::BackendContext& context,
                                                           const std::optional<std::string>& selected_key) {
    const std::int64_t now = wall_now_ms();
    const std::int64_t cutoff = now - kHistoryWindowMs;
    const app::MonitorState monitor = copy_under(context.monitor->mutex, context.monitor->state);
    const std::vector<ArtifactMetadata> artifacts = copy_under(context.artifacts->mutex, context.artifacts->artifacts);
    std::vector<FindingRecord> findings;
    std::vector<CompactHistoryRecord> compact;
    std::vector<BaselineRecord> baselines;
    std::vector<ActionRecord> actions;
    std::vector<SessionRecord> failed;
    {
        auto guard = context.store.brief().lock();
        findings = finding_events_since(*guard, cutoff);
        compact = compact_history_since(*guard, cutoff);
        baselines = load_baselines(*guard);
        actions = action_records_since(*guard, cutoff);
        failed = load_sessions(*guard, enum_to_json(SessionStatus::Failed));
    }
    return ui::build_advanced_history(now, monitor.groups, findings, compact, baselines, artifacts, actions, selected_key,
                                      monitor.own_keys, failed);
}

}  // namespace tembrix::service
