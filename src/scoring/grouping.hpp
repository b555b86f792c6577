// App groups: the processes of a sampler that share one `app_group_key`, with their totals,
// process tree, lead process, workspace, growth slopes, role, display name and the command
// that starts the program again. Rebuilt from scratch after every sampling pass.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process_meta/records.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

// Tells whether a sampled process is one of Tembrix's own (app::OwnProcesses::holds).
using OwnProcessTest = std::function<bool(const ProcessSample&)>;

// One group per registry entry that still has members in the process table, largest current
// footprint first (a stable order: equal footprints keep the registry's order). The score is
// left empty and the baseline hit absent. Reads the sampler only; never fails.
//
// Tembrix's own processes (those `own` holds) never share a group with the user's programs: an
// entry's own processes form a group of their own, keyed by `own_group_key` of the entry's key
// (made longer still should a program of the user's be keyed so), and its other processes keep
// the entry's key. Such a group carries `own`, so that nobody has to ask about its processes
// again. Without a test (an empty one) no process is set apart: for a sampler that watches one
// program and what it started, such as a wrapped run's.
[[nodiscard]] std::vector<AppGroup> build_app_groups(const process_meta::ProcessSampler& sampler,
                                                     const OwnProcessTest& own);
[[nodiscard]] std::vector<AppGroup> build_app_groups(const process_meta::ProcessSampler& sampler);

// The key of the group of Tembrix's own processes among those keyed `key`.
[[nodiscard]] std::string own_group_key(std::string_view key);

// The footprint histories of those of the group's processes that `processes` tracks, in the
// group's pid order: what every caller of `score_group` scores a group on.
[[nodiscard]] std::vector<const FootprintHistory*> group_histories(const AppGroup& group, const ProcessTable& processes);

}  // namespace tembrix::scoring
