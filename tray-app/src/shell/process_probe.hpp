// Whether a process has gone, by a signal-0 probe.
#pragma once

#include <sys/types.h>

namespace tembrix::app_ui {

// True only when the kernel says no such process (ESRCH). A pid of 0 or below names a process
// group or every process, never one target, and EPERM means the process is alive under another
// user: neither counts as gone.
[[nodiscard]] bool process_has_exited(pid_t pid);

}  // namespace tembrix::app_ui
