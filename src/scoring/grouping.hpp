// App groups: the processes of a sampler that share one `app_group_key`, with their totals,
// process tree, lead process, workspace, growth slopes, role, display name and the command
// that starts the program again. Rebuilt from scratch after every sampling pass.
#pragma once

#include <vector>

#include "process_meta/records.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

// One group per registry entry that still has members in the process table, largest current
// footprint first (a stable order: equal footprints keep the registry's order). The score is
// left empty and the baseline hit absent. Reads the sampler only; never fails.
[[nodiscard]] std::vector<AppGroup> build_app_groups(const process_meta::ProcessSampler& sampler);

// The footprint histories of those of the group's processes that `processes` tracks, in the
// group's pid order: what every caller of `score_group` scores a group on.
[[nodiscard]] std::vector<const FootprintHistory*> group_histories(const AppGroup& group, const ProcessTable& processes);

}  // namespace tembrix::scoring
