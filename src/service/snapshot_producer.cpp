#include "service/snapshot_producer.hpp"

#include <algorithm>
#include <vector>

#include "app/rescan.hpp"
#include "service/service_actions.hpp"
#include "common/clock.hpp"
#include "config/config.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "store/sessions.hpp"
#include "store/stored_forms.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/popover_snapshot.hpp"
#include "ui/snapshot/settings_trust_texts.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::service {

namespace {

std::int64_t wall_now_ms() { return std::max<std::int64_t>(clock::now_ms(), 0); }

// How long a restarted program's detail waits for the new process to join a group.
constexpr std::int64_t kRestartedDetailWaitMs = 60000;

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
        auto guard = context.store.lock();
        findings = finding_events_for_key_since(*guard, key, cutoff);
        compact = compact_history_for_key_since(*guard, key, cutoff);
        baselines = load_baselines_for_key(*guard, key);
        actions = action_records_for_key_since(*guard, key, cutoff);
        failed = load_sessions(*guard, enum_to_json(SessionStatus::Failed));
    }
    return ui::build_advanced_history(now, live, findings, compact, baselines, key_artifacts, actions, key, {},
                                      failed);
}

ui::PopoverSnapshot snapshot_of(const app::BackendContext& context, const TembrixConfig& config,
                                const app::MonitorState& monitor) {
    const std::vector<ArtifactMetadata> artifacts = copy_under(context.artifacts->mutex, context.artifacts->artifacts);
    const app::UiSessionState ui_state = copy_under(context.ui_state->mutex, context.ui_state->state);
    const std::vector<RecentFinding> recent = recent_findings(*context.store.lock());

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
    {
        const std::lock_guard lock(context.ui_state->mutex);
        auto& shared = context.ui_state->state;
        shared.card_lead = std::move(card_lead);
        const auto& question = snapshot.destructive_confirmation;
        app::drop_unshown_questions(shared, ui_state, question && question->confirm_action.id == "confirm_force_quit",
                                    question && question->confirm_action.id == ui::kConfirmWrapCaptureAction);
        // A detail whose program is gone has closed: it must not open again by itself when a
        // program of the same key comes back (a restarted one), only at a person's click. A
        // selection made since this snapshot was begun is left alone, and so is the detail of a
        // program the person restarted, which waits a while for the new process.
        const bool waits = shared.restarted_detail_key && shared.restarted_detail_key == shared.selected_detail_key &&
                           !snapshot.selected_detail &&
                           wall_now_ms() - shared.restarted_at_ms <= kRestartedDetailWaitMs;
        if (!waits) shared.restarted_detail_key.reset();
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
        auto guard = context.store.lock();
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
