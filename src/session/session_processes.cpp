/*
 * Walks parent links in the sampler's table to find a run's process tree, and makes the sampler
 * forget the rest.
 */
#include "session/session_processes.hpp"

#include <algorithm>

namespace tembrix::session {

std::vector<platform::Pid> session_process_ids(const ProcessTable& table, platform::Pid root) {
    std::vector<platform::Pid> pids{root};
    // The list is its own work queue: pids appended here are visited later, generation by
    // generation. It is walked by index because push_back may move the elements. The search for
    // known pids ends the walk even if parent links form a loop.
    for (std::size_t i = 0; i < pids.size(); ++i) {
        for (const auto& [pid, sample] : table) {
            if (sample.parent_pid == pids[i] && std::ranges::find(pids, pid) == pids.end()) pids.push_back(pid);
        }
    }
    return pids;
}

std::vector<platform::Pid> keep_session_processes(process_meta::ProcessSampler& sampler, platform::Pid root) {
    std::vector<platform::Pid> session = session_process_ids(sampler.process_table, root);
    // Collected first, so the table is not changed while it is being walked.
    std::vector<platform::Pid> others;
    for (const auto& [pid, sample] : sampler.process_table) {
        if (std::ranges::find(session, pid) == session.end()) others.push_back(pid);
    }
    process_meta::forget_processes(sampler, others);
    return session;
}

}  // namespace tembrix::session
