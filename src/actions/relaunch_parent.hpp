// Whether something other than the person would notice a relaunch. Restart and Wrap & capture
// end a program and start a copy of it apart from where it ran. A process that started the
// program and still runs it as its own child sees it end and goes on without it: a supervisor
// loop may start it again (two copies then run), a script goes on to its next line while the
// copy runs detached, `make`, `cargo run`, an IDE's runner or `xterm -e cmd` finish. The main
// process of a user service is its unit's: started again apart from it, it would run outside the
// unit, or beside the copy a unit that restarts it brings back (a desktop app started as a unit
// of its own, `app-…@….service`, that nothing restarts is the person's). Such a relaunch is refused before
// anything is ended, naming what started the program and what the person can do. The refusal
// claims no more than Tembrix knows: which process started the program and that it still runs
// it; only a unit whose Restart= starts it again after a clean end (`always`, `on-success`) is
// said to.
//
// The parents that wait for nothing in particular are left out: pid 1, what adopts orphans
// (`systemd`, `init`) and a desktop launcher (a window manager, desktop shell, panel or
// application launcher that started it from a menu or a key binding, not from a file under the
// user's home; see program_top.hpp), the shell of a terminal (its words name no script and no
// "-c" command line, whatever options it was started with, and its standard input is a terminal:
// `bash < run.sh`, `curl ... | bash` and `curl ... | sh -s x` run a script), Tembrix's own
// processes (the engine is the parent of the programs it started again), and processes of another
// user, whose facts the engine cannot read. Any process of a user service other than its main
// process (a program typed at the terminal of an editor that runs as a service) is judged by its
// parent alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "actions/program_top.hpp"
#include "platform/process_platform.hpp"
#include "platform/user_service.hpp"

namespace tembrix::actions {

// What the rule reads beyond the process table, at the moment of acting; each none when it
// cannot be read.
struct ParentLooks {
    // Where a process's standard input leads ("/dev/pts/3", "pipe:[123]").
    StandardInput standard_input;
    // The user service unit whose cgroup holds a process.
    std::function<std::optional<std::string>(const platform::ProcessIdentity&)> service_unit;
    // A unit's main process and Restart= setting; none when systemctl is missing or does not
    // answer.
    std::function<std::optional<platform::UnitSettings>(const std::string&)> unit_settings;
};

// A process by the name the person knows it by, escaped for display: the script an interpreter
// runs, else its program's file name (a login shell's "-bash" as bash), else the kernel's short name.
[[nodiscard]] std::string known_name(const platform::ProcessPlatform& platform, platform::Pid pid);

// The command a process runs as a person would type it, not yet escaped for display: its
// program's file name, then its other words as written ("python3 job.py b.dat"); the kernel's
// short name where its words cannot be read.
[[nodiscard]] std::string typed_command(const platform::ProcessPlatform& platform, platform::Pid pid);

// The parent of `top` while `top` is still the process it names: a process of the engine's user
// other than pid 1 and Tembrix's own (`own`); none otherwise.
[[nodiscard]] std::optional<platform::ProcessIdentity> users_parent(const platform::ProcessPlatform& platform,
                                                                    const platform::ProcessIdentity& top,
                                                                    const std::function<bool(platform::Pid)>& own);

// The machine's own: /proc and `systemctl --user`.
[[nodiscard]] ParentLooks machine_parent_looks();

// Why relaunching the program whose top process is `top` would go behind the back of what
// started it, for the person to read: "child2.py was started by supervise.sh, pid 4242, which
// still runs it; Tembrix does not take it from supervise.sh: restart it there, or end it with
// Recover", "server.py is the main process of the user service foo.service: systemctl --user
// restart foo.service", "server.py is the main process of the user service foo.service, which
// starts it again: systemctl --user restart foo.service". `own` tells Tembrix's own processes.
// None when nothing would notice, and when `top` has gone (the action's own checks say so).
[[nodiscard]] std::optional<std::string> relaunch_parent_refusal(const platform::ProcessPlatform& platform,
                                                                 const platform::ProcessIdentity& top,
                                                                 const std::function<bool(platform::Pid)>& own,
                                                                 const ParentLooks& looks);

}  // namespace tembrix::actions
