// A pid for tests about what is left behind by a process that no longer runs.
#pragma once

#include <sys/types.h>

namespace tembrix::testing {

// A pid that no process holds any more: a child that has exited and been reaped.
[[nodiscard]] pid_t ended_pid();

}  // namespace tembrix::testing
