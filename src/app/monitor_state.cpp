/*
 * Turns scanned groups, ignore rules and remembered process identities into the key lists and
 * counts a MonitorState carries, and builds the state used before any tick. The functions hold no
 * state of their own: what must survive between passes lives in the caller's EndedGroups, which
 * follow_ended_groups rewrites on each pass and ended_group_keys then reads. Whether a process has
 * exited is asked of the platform by identity. The two count_suspects overloads share one loop and
 * differ in how a group is judged and whether own keys are left out.
 */
#include "app/monitor_state.hpp"

#include <algorithm>
#include <utility>

namespace tembrix::app {

namespace {

bool is_suspect_verdict(Verdict verdict) {
    return verdict == Verdict::LeakSuspect || verdict == Verdict::ProbableLeak || verdict == Verdict::CriticalRunaway;
}

}  // namespace

std::vector<std::string> ignored_keys_in_force(std::vector<IgnoreRule> rules, std::int64_t now_ms) {
    std::vector<std::string> keys;
    for (IgnoreRule& rule : rules) {
        if (!rule.until_ms || *rule.until_ms > now_ms) keys.push_back(std::move(rule.app_group_key));
    }
    return keys;
}

std::vector<std::string> own_group_keys(const std::vector<AppGroup>& groups, const OwnProcesses& own) {
    std::vector<std::string> keys;
    for (const AppGroup& group : groups) {
        if (own.held_by(group)) keys.push_back(group.key);
    }
    return keys;
}

bool is_own_key(const MonitorState& state, std::string_view key) {
    return std::ranges::find(state.own_keys, key) != state.own_keys.end();
}

namespace {

// The emptiness test matters because none_of holds for an empty list: without it a group with no
// known identities would count as exited.
bool none_runs(const std::vector<platform::ProcessIdentity>& processes, const platform::ProcessPlatform& platform) {
    return !processes.empty() && std::ranges::none_of(processes, [&](const platform::ProcessIdentity& process) {
        return platform.still_running(process);
    });
}

}  // namespace

bool all_processes_exited(const AppGroup& group, const platform::ProcessPlatform& platform) {
    return none_runs(group.identities, platform);
}

void follow_ended_groups(EndedGroups& ended, const std::vector<AppGroup>& groups,
                         const platform::ProcessPlatform& platform, std::int64_t now_ms) {
    // Built afresh and swapped in at the end, so a key that is neither listed now nor still has
    // running processes drops out.
    std::unordered_map<std::string, std::vector<platform::ProcessIdentity>> running;
    for (const AppGroup& group : groups) {
        // Runs for own groups too: a key that is listed again loses its recorded ending.
        ended.ended_at_ms.erase(group.key);
        if (!group.own) running.emplace(group.key, group.identities);
    }
    for (auto& [key, processes] : ended.running) {
        // A listed key already has this pass's processes, which replace the old ones. An entry
        // without identities is dropped with no ending recorded, since nothing could show that it
        // ended.
        if (running.contains(key) || processes.empty()) continue;
        // Left the list: its processes may run on under another key. It ends with the last of
        // them, and only those still running are looked at again.
        std::erase_if(processes, [&](const platform::ProcessIdentity& process) { return !platform.still_running(process); });
        if (processes.empty()) {
            ended.ended_at_ms[key] = now_ms;
        } else {
            running.emplace(key, std::move(processes));
        }
    }
    ended.running = std::move(running);
    // Wall-clock times are never negative, so the difference cannot overflow.
    std::erase_if(ended.ended_at_ms, [&](const auto& entry) {
        // With the limit of 60000, an ending at 100000 is kept at 160000 and forgotten at 160001.
        // The first test keeps endings that lie ahead of a clock that was set back.
        return entry.second < now_ms && now_ms - entry.second > kEndedGroupShownForMs;
    });
}

std::vector<std::string> ended_group_keys(const EndedGroups& ended) {
    std::vector<std::string> keys;
    keys.reserve(ended.ended_at_ms.size());
    for (const auto& [key, at] : ended.ended_at_ms) keys.push_back(key);
    // The map's iteration order is unspecified; sorting gives the same list for the same keys.
    std::ranges::sort(keys);
    return keys;
}

namespace {

SuspectCounts count_suspects_except(const std::vector<AppGroup>& groups, const std::vector<std::string>& ignored_keys,
                                    const std::vector<std::string>& own_keys,
                                    std::optional<SuspectThresholds> by_score) {
    SuspectCounts counts;
    for (const AppGroup& group : groups) {
        // A key counts as ignored only when a rule names it exactly.
        if (std::ranges::find(ignored_keys, group.key) != ignored_keys.end()) continue;
        if (std::ranges::find(own_keys, group.key) != own_keys.end()) continue;
        const ScoreResult& score = group.score;
        // The two tests are independent, so one group can add to both counts: with thresholds 50
        // and 80, a score of 85 counts twice and 60 only as a suspect. By verdict, a
        // CriticalRunaway group likewise adds to both.
        const bool suspect = by_score ? score.score >= by_score->suspect : is_suspect_verdict(score.verdict);
        const bool critical = by_score ? score.score >= by_score->critical : score.verdict == Verdict::CriticalRunaway;
        counts.suspect += suspect ? 1 : 0;
        counts.critical += critical ? 1 : 0;
    }
    return counts;
}

}  // namespace

SuspectCounts count_suspects(const std::vector<AppGroup>& groups, const std::vector<std::string>& ignored_keys,
                             std::optional<SuspectThresholds> by_score) {
    // The empty own-key list means Tembrix's own groups are counted here unless an ignore rule
    // names them.
    return count_suspects_except(groups, ignored_keys, {}, by_score);
}

SuspectCounts count_suspects(const std::vector<AppGroup>& groups, const std::vector<std::string>& ignored_keys,
                             const std::vector<std::string>& own_keys) {
    return count_suspects_except(groups, ignored_keys, own_keys, std::nullopt);
}

MonitorState first_monitor_state(FirstStateReadings readings) {
    MonitorState state;
    // The level is classified from the same two memory readings that are stored below, so the
    // first state's pressure and memory figures agree.
    state.pressure = scoring::unlatched_pressure(
        scoring::classify_pressure_level(readings.total_ram_bytes, readings.available_ram_bytes), readings.now_ms);
    state.ignored_keys = std::move(readings.ignored_keys);
    state.latest_actions = std::move(readings.latest_actions);
    state.updated_at_ms = readings.now_ms;
    state.total_ram_bytes = readings.total_ram_bytes;
    state.available_ram_bytes = readings.available_ram_bytes;
    state.auto_manage_enabled = readings.auto_manage_enabled;
    return state;
}

}  // namespace tembrix::app
