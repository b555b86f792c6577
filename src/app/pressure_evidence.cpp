#include "app/pressure_evidence.hpp"

#include <unistd.h>

#include <algorithm>
#include <compare>

#include <fmt/format.h>

#include "actions/termination.hpp"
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

std::optional<platform::Pid> target_pid(const AppGroup& group) {
    if (group.lead_pid) return group.lead_pid;
    if (!group.pids.empty()) return group.pids.front();
    return std::nullopt;
}

// The target as it was sampled; a group made without identities names whatever process holds
// the pid now. A pid of 0 or below keeps a start of 0, so the signal path refuses it itself.
std::optional<platform::ProcessIdentity> target_identity(const platform::ProcessPlatform& platform,
                                                         const AppGroup& group) {
    const auto pid = target_pid(group);
    if (!pid) return std::nullopt;
    if (auto sampled = sampled_identity(group, *pid)) return sampled;
    if (auto now = *pid > 0 ? platform::current_identity(platform, *pid) : std::nullopt) return now;
    return platform::ProcessIdentity{*pid, 0};
}

// Larger wins; a full tie goes to the later group, which is the one being compared.
bool ranks_at_least(const AppGroup& challenger, const AppGroup& best) {
    if (challenger.footprint_bytes != best.footprint_bytes) return challenger.footprint_bytes > best.footprint_bytes;
    const auto slope = std::strong_order(challenger.slope_15m, best.slope_15m);
    if (slope != 0) return slope > 0;
    return challenger.score.score >= best.score.score;
}

ActionRecord terminate_and_record(const AutomaticActionTick& tick, const AppGroup& group, ActionKind kind,
                                  std::optional<platform::ProcessIdentity> target, std::string_view reason,
                                  std::vector<ActionRecord>& tick_actions) {
    ActionRecord record =
        actions::execute_termination(tick.platform, tick_actions, kind, group.key, target, std::string(reason));
    {
        const auto guard = tick.store.lock();
        log_action(guard.store(), record);
    }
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
    if (const auto record = read_artifact_metadata(*captured)) {
        const auto guard = tick.store.lock();
        save_artifact_metadata(guard.store(), *record);
    }
    app_log()->warn(
        "auto-captured pre-Force-Quit pressure evidence group={} pressure_level={} available_bytes={} "
        "footprint_bytes={} path={}",
        quote_field(group.key), level_word, tick.pressure.available_bytes, group.footprint_bytes,
        quote_field(captured->string()));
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
            const platform::ProcessIdentity target = pending->second.target;
            const ActionRecord record = terminate_and_record(tick, group, ActionKind::ForceTerminate, target,
                                                             kAutoManageForceReason, tick_actions);
            // A failed SIGKILL stays pending and is tried again next tick while the group is
            // critical, unless its process is gone: then the SIGTERM did its work, and trying again
            // would only add a failed attempt every tick.
            if (record.success || !tick.platform.still_running(target)) state.termination_requested.erase(key);
            app_log()->warn("auto-manage force terminated process group={} score={}", quote_field(key), score);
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

    const auto target = target_identity(tick.platform, group);
    const ActionRecord record = terminate_and_record(tick, group, ActionKind::TerminateGently, target,
                                                     kAutoManageGentleReason, tick_actions);
    if (record.success) state.termination_requested[key] = PendingEscalation{tick.now_ms, *target};
    app_log()->warn("auto-manage terminated process group={} score={}", quote_field(key), score);
}

}  // namespace tembrix::app
