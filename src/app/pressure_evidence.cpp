#include "app/pressure_evidence.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <compare>

#include <fmt/format.h>

#include "actions/outcome.hpp"
#include "actions/program_top.hpp"
#include "actions/termination.hpp"
#include "app/program_ending.hpp"
#include "artifacts/capture_limits.hpp"
#include "artifacts/metadata_json.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "prune/prune_files.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::app {

namespace {

constexpr std::string_view kEngineKey = "tembrix";

auto app_log() { return log::logger("tembrix::app"); }

// Text fields are quoted: group keys and paths come from process names and could otherwise
// forge a log line.
std::string quote_field(std::string_view value) { return json::quote(value); }

bool denylisted(const TembrixConfig& config, const std::string& key) {
    // An empty pattern occurs in every key, and so holds every group back.
    return std::ranges::any_of(config.denylist_patterns,
                               [&](const std::string& pattern) { return text::contains(key, pattern); });
}

// (now - since) in seconds as a float: no integer overflow whatever the stored times are.
double seconds_since(std::int64_t since_ms, std::int64_t now_ms) {
    return (static_cast<double>(now_ms) - static_cast<double>(since_ms)) / 1000.0;
}

// Larger wins; a full tie goes to the later group, which is the one being compared.
bool ranks_at_least(const AppGroup& challenger, const AppGroup& best) {
    if (challenger.footprint_bytes != best.footprint_bytes) return challenger.footprint_bytes > best.footprint_bytes;
    const auto slope = std::strong_order(challenger.slope_15m, best.slope_15m);
    if (slope != 0) return slope > 0;
    return challenger.score.score >= best.score.score;
}

void keep_record(const AutomaticActionTick& tick, const ActionRecord& record, std::vector<ActionRecord>& tick_actions) {
    tick_actions.push_back(record);
    const auto guard = tick.store.lock();
    log_action(guard.store(), record);
}

// Whether any of the processes is the engine: the walk up to an instance's top can pass
// processes that the group does not list.
bool reaches_engine(const AutomaticActionTick& tick, std::span<const actions::ProgramProcesses> instances) {
    return std::ranges::any_of(instances, [&](const actions::ProgramProcesses& instance) {
        return std::ranges::any_of(instance.processes, [&](const platform::ProcessIdentity& p) {
            return tick.own.engine_pid > 0 && p.pid == tick.own.engine_pid;
        });
    });
}

// SIGTERM to every process of each instance of the program shown, the top first so that it can
// end its workers itself, each continued after it where job control holds it stopped (it acts on
// the SIGTERM only once it runs); or a refusal, with nothing signalled, also where a tracer holds
// one of them stopped (it would keep the signal pending). The SIGTERM's record; `reached` gets
// the processes it was delivered to. None, and nothing signalled, where the program reaches the
// engine itself.
std::optional<ActionRecord> request_termination(const AutomaticActionTick& tick, const AppGroup& group,
                                                std::vector<platform::ProcessIdentity>& reached) {
    ActionRecord record =
        actions::new_action_record(group, ActionKind::TerminateGently, std::string(kAutoManageGentleReason), false);
    auto scope = ending_detail::ending_scope(tick.platform, group, actions::Ending::Shown);
    if (!scope) {
        record.reason = scope.error() == actions::kProcessesEnded
                            ? fmt::format("{}: {}", kAutoManageGentleReason, scope.error())
                            : ending_detail::refused_reason(kAutoManageGentleReason, scope.error());
        return record;
    }
    if (reaches_engine(tick, scope->ending)) return std::nullopt;
    if (auto held = ending_detail::tracer_hold(tick.platform, scope->ending)) {
        record.reason = ending_detail::held_reason(kAutoManageGentleReason, *held);
        return record;
    }
    std::size_t tops = 0;
    std::vector<platform::ProcessIdentity> continued;
    for (const actions::ProgramProcesses& instance : scope->ending) {
        for (const platform::ProcessIdentity& process : instance.processes) {
            const auto signal = actions::termination_signal_for(ActionKind::TerminateGently);
            if (!actions::send_termination_signal(tick.platform, group.key, process, signal.number, signal.name)) {
                continue;
            }
            reached.push_back(process);
            ending_detail::continue_if_stopped(tick.platform, process, continued);
            if (process == instance.top) ++tops;
        }
    }
    record.success = !scope->ending.empty() && tops == scope->ending.size();
    record.reason += ending_detail::scope_note(*scope, tops, "asked to end", group);
    // Its outcome is measured on what it signalled, never on a later program under the key.
    record.acted_on = reached;
    return record;
}

// SIGKILL to those of the pending processes still running; none left: nothing to record.
std::optional<ActionRecord> escalate(const AutomaticActionTick& tick, const AppGroup& group,
                                     PendingEscalation& pending) {
    std::vector<platform::ProcessIdentity> running;
    for (const platform::ProcessIdentity& process : pending.processes) {
        if (tick.platform.still_running(process)) running.push_back(process);
    }
    if (running.empty()) {
        pending.processes.clear();
        return std::nullopt;
    }
    ActionRecord record =
        actions::new_action_record(group, ActionKind::ForceTerminate, std::string(kAutoManageForceReason), false);
    record.pid = pending.pid;
    const auto signal = actions::termination_signal_for(ActionKind::ForceTerminate);
    std::vector<platform::ProcessIdentity> missed;
    for (const platform::ProcessIdentity& process : running) {
        if (actions::send_termination_signal(tick.platform, group.key, process, signal.number, signal.name)) continue;
        // One that exited in between needs no SIGKILL any more.
        if (tick.platform.still_running(process)) missed.push_back(process);
    }
    record.success = missed.empty();
    if (pending.asked > 1) {
        record.reason += fmt::format("{}{} of the {} processes asked to end were still running and sent SIGKILL",
                                     actions::kScopeMarker, running.size() - missed.size(), pending.asked);
    }
    record.acted_on = std::move(running);
    pending.processes = std::move(missed);
    return record;
}

}  // namespace

std::optional<std::size_t> pressure_capture_candidate(const AutomaticActionTick& tick, std::span<const AppGroup> groups,
                                                      const AutomaticActionState& state) {
    const double ram = static_cast<double>(std::max<std::uint64_t>(tick.total_ram_bytes, 1));
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const AppGroup& group = groups[i];
        if (group.pids.empty()) continue;
        if (text::to_lower_ascii(group.key) == kEngineKey || tick.own.held_by(group)) continue;
        const bool large = group.footprint_bytes >= kPressureCaptureFloorBytes ||
                           static_cast<double>(group.footprint_bytes) / ram >= kPressureCaptureRamShare;
        if (!large) continue;
        if (const auto last = state.pressure_captures.find(group.key); last != state.pressure_captures.end()) {
            if (static_cast<double>(tick.now_ms) - static_cast<double>(last->second) <
                static_cast<double>(kPressureCaptureIntervalMs)) {
                continue;
            }
        }
        if (!best || ranks_at_least(group, groups[*best])) best = i;
    }
    return best;
}

Status save_capture_row(const SharedStore& store, const ArtifactMetadata& record) {
    constexpr auto kPause = std::chrono::milliseconds(200);
    {
        const auto guard = store.lock();
        if (save_artifact_metadata(guard.store(), record)) return {};
    }
    std::this_thread::sleep_for(kPause);  // without the lock: whoever holds the database finishes
    const auto guard = store.lock();
    // Kept for a busy database is saved as far as this capture goes: its row is written later.
    return accepted(save_artifact_metadata(guard.store(), record));
}

void capture_pressure_evidence(const AutomaticActionTick& tick, std::span<const AppGroup> groups,
                               AutomaticActionState& state) {
    const PressureLevel level = tick.pressure.level;
    if (!tick.config.auto_capture_wrapped) return;
    if (level != PressureLevel::High && level != PressureLevel::Emergency) return;
    // One reading is not yet a trend: wait for the second at the same level.
    if (tick.pressure.raw_streak < 2 || groups.empty()) return;

    const auto chosen = pressure_capture_candidate(tick, groups, state);
    if (!chosen) return;
    const AppGroup& group = groups[*chosen];
    const std::string_view level_word = level == PressureLevel::Emergency ? "emergency" : "high";

    // Set before the limits are asked: a refused or failed attempt also waits its five minutes.
    state.pressure_captures[group.key] = tick.now_ms;
    {
        const auto guard = tick.store.lock();
        if (!artifacts::auto_capture_allowed(guard.store(), std::nullopt, group.key, tick.config.storage)) return;
    }

    // No lock while the tools run: they may take minutes.
    const auto captured = artifacts::capture_group_snapshot(
        tick.platform, group.key, group.pids, group.score, ArtifactOrigin::Automatic,
        tick.config.storage.truncate_large_artifacts, mib_to_bytes(tick.config.storage.artifact_soft_cap_mb),
        tick.tools);
    if (!captured) {
        app_log()->warn("failed to auto-capture pre-Force-Quit pressure evidence group={} pressure_level={} error={}",
                        quote_field(group.key), level_word, quote_field(captured.error().to_string()));
        return;
    }
    // A metadata.json that does not read back is not recorded; the files stay for pruning.
    std::string unsaved;
    if (const auto record = read_artifact_metadata(*captured)) {
        if (const Status saved = save_capture_row(tick.store, *record); !saved) {
            unsaved = fmt::format(" unsaved_row={}", quote_field("not saved after a second try: " + saved.error().to_string()));
        }
    }
    app_log()->warn(
        "auto-captured pre-Force-Quit pressure evidence group={} pressure_level={} available_bytes={} "
        "footprint_bytes={} path={}{}",
        quote_field(group.key), level_word, tick.pressure.available_bytes, group.footprint_bytes,
        quote_field(captured->string()), unsaved);
}

void auto_manage_group(const AutomaticActionTick& tick, const AppGroup& group, AutomaticActionState& state,
                       std::vector<ActionRecord>& tick_actions) {
    const TembrixConfig& config = tick.config;
    const std::string& key = group.key;
    const std::uint32_t score = group.score.score;

    if (score < config.critical_threshold) {
        state.critical_since.erase(key);
        state.termination_requested.erase(key);
    } else {
        state.critical_since.try_emplace(key, tick.now_ms);
    }

    const bool withheld = !config.auto_manage_enabled || denylisted(config, key) || tick.own.held_by(group);

    if (const auto pending = state.termination_requested.find(key); pending != state.termination_requested.end()) {
        // The user's latest choice holds: turning auto-manage off or denylisting the group
        // cancels a SIGKILL that an earlier SIGTERM had scheduled.
        if (withheld) {
            state.termination_requested.erase(pending);
            return;
        }
        if (seconds_since(pending->second.requested_ms, tick.now_ms) >=
            static_cast<double>(config.termination_grace_secs)) {
            const auto record = escalate(tick, group, pending->second);
            // A SIGKILL the kernel refused stays pending and is tried again next tick while the
            // group is critical, for the processes that still run.
            if (pending->second.processes.empty()) state.termination_requested.erase(pending);
            if (!record) {
                app_log()->warn("auto-manage found the program ended after SIGTERM group={} score={}",
                                quote_field(key), score);
                return;
            }
            keep_record(tick, *record, tick_actions);
            app_log()->warn("auto-manage force terminated process group={} score={} processes={}",
                            quote_field(key), score, record->acted_on.size());
            return;
        }
    }

    if (withheld) return;
    if (key == kEngineKey) return;
    if (group.archetype == Archetype::Database || group.archetype == Archetype::VM ||
        group.archetype == Archetype::ContainerRuntime) {
        return;
    }
    if (score < config.critical_threshold) return;
    if (group.footprint_bytes < mib_to_bytes(config.footprint_floor_mb)) return;
    const auto since = state.critical_since.find(key);
    if (since == state.critical_since.end() ||
        seconds_since(since->second, tick.now_ms) < static_cast<double>(config.critical_hold_secs)) {
        return;
    }
    // SIGTERM went out already; the grace decides when SIGKILL follows.
    if (state.termination_requested.contains(key)) return;

    std::vector<platform::ProcessIdentity> reached;
    const auto requested = request_termination(tick, group, reached);
    if (!requested) return;
    const ActionRecord& record = *requested;
    keep_record(tick, record, tick_actions);
    if (!reached.empty()) {
        const std::size_t asked = reached.size();
        state.termination_requested[key] = PendingEscalation{tick.now_ms, std::move(reached), record.pid, asked};
        app_log()->warn("auto-manage terminated process group={} score={} processes={}", quote_field(key), score,
                        record.acted_on.size());
        return;
    }
    // A refused attempt waits for another hold before it is tried, and recorded, again.
    state.critical_since[key] = tick.now_ms;
    app_log()->warn("auto-manage did not terminate group={} score={} reason={}", quote_field(key), score,
                    quote_field(record.reason));
}

}  // namespace tembrix::app
