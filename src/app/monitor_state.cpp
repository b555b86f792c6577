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

SuspectCounts count_suspects(const std::vector<AppGroup>& groups, const std::vector<std::string>& ignored_keys,
                             std::optional<SuspectThresholds> by_score) {
    SuspectCounts counts;
    for (const AppGroup& group : groups) {
        // A key counts as ignored only when a rule names it exactly.
        if (std::ranges::find(ignored_keys, group.key) != ignored_keys.end()) continue;
        const ScoreResult& score = group.score;
        const bool suspect = by_score ? score.score >= by_score->suspect : is_suspect_verdict(score.verdict);
        const bool critical = by_score ? score.score >= by_score->critical : score.verdict == Verdict::CriticalRunaway;
        counts.suspect += suspect ? 1 : 0;
        counts.critical += critical ? 1 : 0;
    }
    return counts;
}

MonitorState first_monitor_state(FirstStateReadings readings) {
    MonitorState state;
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
