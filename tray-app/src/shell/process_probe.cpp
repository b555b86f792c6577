/*
 * Asks the kernel about a pid with signal 0, which delivers nothing.
 */
#include "shell/process_probe.hpp"

#include <signal.h>

#include <cerrno>

namespace tembrix::app_ui {

bool process_has_exited(pid_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace tembrix::app_ui
