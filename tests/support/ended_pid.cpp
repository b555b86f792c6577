/*
 * Forks a child, which leaves through _exit so that inherited exit handlers do not run, and reaps
 * it.
 */
#include "support/ended_pid.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace tembrix::testing {

pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace tembrix::testing
