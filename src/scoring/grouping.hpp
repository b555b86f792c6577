// App groups: the processes of a sampler that share one `app_group_key`, with their totals,
// process tree, lead process, workspace, growth slopes, role, display name and the command
// that starts the program again. Rebuilt from scratch after every sampling pass.
#pragma once

#include <vector>

#include "process_meta/records.hpp"
#include "process_meta/sampler.hpp"

namespace tembrix::scoring {

// One group per registry entry that still has members in the process table, largest current
// footprint first (a stable order: equal footprints keep the registry's order). The score is
// left empty and the baseline hit absent. Reads the sampler only; never fails.
[[nodiscard]] std::vector<AppGroup> build_app_groups(const process_meta::ProcessSampler& sampler);

}  // namespace tembrix::scoring
