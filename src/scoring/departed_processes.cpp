/*
 * Takes processes that the latest pass missed out of the sampler while keeping their recent
 * footprint points scorable. A process whose last sighting predates the pass start has its points
 * appended to a per-group store, and its pid leaves the process table, the CPU times and the group
 * registry together. Scoring then reads live histories first and the stored points behind them.
 */
#include "scoring/departed_processes.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "scoring/grouping.hpp"

namespace tembrix::scoring {

void DepartedProcesses::retire_unseen(process_meta::ProcessSampler& sampler, std::int64_t pass_started_ms) {
    ProcessTable& table = sampler.process_table;
    // Without this check, a pass that saw nothing would retire the whole table.
    const bool pass_saw_any = std::ranges::any_of(
        table, [&](const auto& entry) { return entry.second.last_seen_ms >= pass_started_ms; });
    if (!pass_saw_any) return;

    // Wall-clock times are never negative, so the cut-off cannot overflow.
    const std::int64_t cutoff = pass_started_ms - kWindow15mMs;
    std::unordered_set<std::int32_t> retired;
    for (auto it = table.begin(); it != table.end();) {
        const ProcessSample& process = it->second;
        if (process.last_seen_ms >= pass_started_ms) {
            ++it;
            continue;
        }
        // This may create an empty entry when no point is recent enough; the last loop removes it
        // again.
        FootprintHistory& kept = points_[process.app_group_key];
        std::ranges::copy_if(process.history, std::back_inserter(kept),
                             [&](const FootprintSample& point) { return point.time_ms >= cutoff; });
        retired.insert(it->first);
        sampler.cpu_times.erase(it->first);
        // Erasing ends the life of `process`, so its points and pid are used before this.
        it = table.erase(it);
    }
    for (auto it = sampler.group_registry.begin(); it != sampler.group_registry.end();) {
        std::erase_if(it->second.pids, [&](std::int32_t pid) { return retired.contains(pid); });
        it = it->second.pids.empty() ? sampler.group_registry.erase(it) : std::next(it);
    }

    // Visits every key, so points also expire for groups that lost no process this time.
    for (auto it = points_.begin(); it != points_.end();) {
        std::erase_if(it->second, [&](const FootprintSample& point) { return point.time_ms < cutoff; });
        it = it->second.empty() ? points_.erase(it) : std::next(it);
    }
}

// The pointer leads into the stored map, so do not keep it across a later retire_unseen, which may
// erase the entry.
const FootprintHistory* DepartedProcesses::points_of(std::string_view group_key) const {
    const auto found = points_.find(std::string(group_key));
    return found == points_.end() ? nullptr : &found->second;
}

std::vector<const FootprintHistory*> DepartedProcesses::histories_of(const AppGroup& group,
                                                                     const ProcessTable& processes) const {
    std::vector<const FootprintHistory*> histories = group_histories(group, processes);
    if (const FootprintHistory* departed = points_of(group.key)) histories.push_back(departed);
    return histories;
}

}  // namespace tembrix::scoring
