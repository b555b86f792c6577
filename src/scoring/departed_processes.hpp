// Processes that come and go during a run that keeps one sampler for its whole length (a wrapped
// run). Once a pass no longer sees a process (it has exited, or is no longer the user's), the
// process leaves the sampler: it stops counting toward its group's current footprint, pid list,
// process tree and process count, and a build that runs thousands of short-lived compilers does
// not fill the engine's memory with them.
//
// Its footprint points stay, under its group key, for as long as the score's longest window can
// read them (15 minutes). They are observations of the group while the process ran; scoring only
// the processes alive at the moment would set their fresh points against the group's older ones
// and read a group of many short-lived processes as growing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "process_meta/records.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

class DepartedProcesses {
public:
    // Moves every process that the pass started at `pass_started_ms` (wall clock, read just
    // before the pass) did not see out of the sampler, keeping its points of the last 15 minutes
    // under its group key, and forgets kept points older than that. A pass that saw no process at
    // all (or a wall clock that stepped back) retires nothing.
    void retire_unseen(process_meta::ProcessSampler& sampler, std::int64_t pass_started_ms);

    // The kept points of a group key's departed processes; null when there are none.
    [[nodiscard]] const FootprintHistory* points_of(std::string_view group_key) const;

    // What a group is scored on in such a run: the histories of its processes in the sampler,
    // in the group's pid order, then the points of its departed processes.
    [[nodiscard]] std::vector<const FootprintHistory*> histories_of(const AppGroup& group,
                                                                    const ProcessTable& processes) const;

private:
    std::unordered_map<std::string, FootprintHistory> points_;
};

}  // namespace tembrix::scoring
