#include "app/own_processes.hpp"

#include <unistd.h>

#include <algorithm>

namespace tembrix::app {

OwnProcesses OwnProcesses::current() { return {.engine_pid = ::getpid(), .parent_pid = ::getppid()}; }

bool OwnProcesses::held_by(const AppGroup& group) const {
    const auto own = [this](platform::Pid pid) { return pid > 0 && (pid == engine_pid || pid == parent_pid); };
    // The lead pid is the target of signals, so it counts even when the pid list lacks it.
    return std::ranges::any_of(group.pids, own) || (group.lead_pid && own(*group.lead_pid));
}

}  // namespace tembrix::app
