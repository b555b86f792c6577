// Whether something other than the person would notice a relaunch. Restart and Wrap & capture
// end a program and start a copy of it apart from where it ran. A process that started the
// program and still runs it as its own child sees it end and goes on without it: a supervisor
// loop starts it again (two copies then run), a script goes on to its next line while the copy
// runs detached, `make`, `cargo run`, an IDE's runner or `xterm -e cmd` finish. A user service
// whose unit restarts its program brings it back the same way. Such a relaunch is refused
// before anything is ended, naming what started the program and what the person can do.
//
// The parents that wait for nothing in particular are left out: pid 1 and what adopts orphans
// (`systemd`, `init`; a service `systemd --user` started is judged by its unit instead), the
// shell of a terminal (its words name no script and no "-c" command line, and its standard input
// is a terminal: `bash < run.sh` and `curl ... | bash` run a script), Tembrix's own processes
// (the engine is the parent of the programs it started again), and processes of another user,
// whose facts the engine cannot read.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/process_platform.hpp"

namespace tembrix::actions {

// What the rule reads beyond the process table, at the moment of acting; each none when it
// cannot be read.
struct ParentLooks {
    // Where a process's standard input leads ("/dev/pts/3", "pipe:[123]").
    std::function<std::optional<std::string>(const platform::ProcessIdentity&)> standard_input;
    // The user service unit whose cgroup holds a process.
    std::function<std::optional<std::string>(const platform::ProcessIdentity&)> service_unit;
    // A unit's Restart= setting; none when systemctl is missing or does not answer.
    std::function<std::optional<std::string>(const std::string&)> restart_setting;
};

// The machine's own: /proc and `systemctl --user`.
[[nodiscard]] ParentLooks machine_parent_looks();

// Why relaunching the program whose top process is `top` would go behind the back of what
// started it, for the person to read: "child2.py was started by supervise.sh, pid 4242, which
// waits for it: restart supervise.sh, or use Recover to end child2.py and let supervise.sh start
// it again", "server.py was started by the user service foo.service, which starts it again:
// systemctl --user restart foo.service". `own` tells Tembrix's own processes. None when nothing
// would notice, and when `top` has gone (the action's own checks say so).
[[nodiscard]] std::optional<std::string> relaunch_parent_refusal(const platform::ProcessPlatform& platform,
                                                                 const platform::ProcessIdentity& top,
                                                                 const std::function<bool(platform::Pid)>& own,
                                                                 const ParentLooks& looks);

}  // namespace tembrix::actions
