// The program a group's processes belong to, as a whole: a server's parent and its workers, a
// launcher and what it forked. An action that ends a program (Restart, Wrap & capture, Recover,
// Quit, Force Quit) ends it from its top process with every process below it; a signal to one
// worker would leave the parent running without it (and the worker a zombie until the parent
// reaps it).
//
// From each running member the parent links are followed while the parent runs under the same
// user and the same program: the same executable file and, for an interpreter, the same script.
// A parent below the footprint floor counts like any other. Where the walk ends is a top; a top
// that runs below another top (through processes of the same user, whatever they run: a shell
// script that started the program) gives way to it. Each top left is an instance of the
// program, started on its own (from two terminals, by two launchers) and ended and started again
// on its own.
//
// A group keyed by one executable can hold programs that have nothing to do with each other (a
// Python REPL, `python3 -m http.server`, `python3 -m pytest`). The program the person sees is
// the lead's: the instances whose top runs the command the top of the lead's instance runs, the
// same words in the same folder. `eater eat.py 3` started in ~/d1 and in ~/d2 are two commands,
// as they are to a Restart that looks for the program started again: each reads its own files.
// An action ends those and leaves the others running, and says so.
//
// Several instances that one process started and still runs as its children (a `family.sh`
// that starts three workers and waits for them) are not taken apart: started again apart they
// would no longer be that process's, and what it waits for would change under it. Ending any of
// them is a refusal naming the process, whatever other instances run elsewhere. The exceptions
// wait for nothing in particular: the shell of a terminal, what adopts orphans (pid 1, `systemd`,
// `init`) and a desktop launcher (a window manager, desktop shell, panel, dock or application
// launcher that started programs from its menu or a key binding). A shell is one of bash, zsh, sh,
// dash, fish, ksh, mksh, tcsh, csh, ash, yash or posh (a login shell's "-bash" too); it is the
// shell of a terminal when its words name no script and no "-c" command line (options only, as
// process_meta::shell_command reads them: "-il", "--rcfile <file>", "-o vi", "-ovi"; or "-s" with
// the arguments of what it reads) and its standard input is a terminal. The same words with a
// pipe or a file on standard input run a script (`curl … | sh -s x`, `bash < run.sh`), which
// waits for what it started like any other.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"
#include "platform/user_service.hpp"
#include "process_meta/records.hpp"

namespace tembrix::actions {

struct ProgramProcesses {
    platform::ProcessIdentity top;
    // The top first, then every running member and every process between a member and the top,
    // then its workers.
    std::vector<platform::ProcessIdentity> processes;
    // The words the top runs, read when it was found; empty when they could not be read.
    std::vector<std::string> command = {};
    // The folder the top started in (its first-seen working directory); none where it cannot be
    // read, and then it is not compared.
    std::optional<std::string> folder = std::nullopt;
    // Those of `processes` found below the top as its workers (see program_instances), not as
    // members: a worker forked before the program grew stays below the footprint floor, and is
    // part of the program all the same.
    std::vector<platform::ProcessIdentity> workers = {};
};

inline constexpr std::string_view kProcessesEnded = "its processes have ended";
inline constexpr std::string_view kEnvironmentUnreadable = "its environment cannot be read";

// The instances of a group's programs, one a top, in the order of their top pids; or
// kProcessesEnded when none of the members runs.
//
// Each instance also takes the workers of its top, read from the process table now (once per
// call: this is for the moment of acting, never for a sampling pass): every descendant, whatever
// its footprint, that runs under the engine's user, in the top's session, the top's executable
// file with the top's words (a forked worker), reached through such workers or the instance's
// processes. A descendant that runs another program (a compiler, a shell) or started a session of
// its own (a daemon, a notebook kernel) is its own, and so is everything below it; so is every
// process `own` names (Tembrix's own).
[[nodiscard]] std::expected<std::vector<ProgramProcesses>, std::string> program_instances(
    const platform::ProcessPlatform& platform, std::span<const platform::ProcessIdentity> members,
    const std::function<bool(platform::Pid)>& own = {});

// "pid 4242", "pids 10 and 12", "pids 10, 12 and 14"; past six, the rest are counted: "pids 10,
// 11, 12, 13, 14, 15 and 9 more".
[[nodiscard]] std::string pids_text(std::span<const platform::ProcessIdentity> processes);

// What an action on a group ends and what it leaves running: the program shown (see above), in
// the order of its top pids, the place in it of the lead's instance, and the group's other
// instances.
struct ProgramShown {
    std::vector<ProgramProcesses> shown;
    std::size_t lead = 0;
    std::vector<ProgramProcesses> others;
};

// Splits `instances` by the command of the instance that holds `named` (its top's words and
// folder): the process the person saw, or the group's lead. None where no instance holds it any more: the
// program it was part of has ended, and nothing else stands for it.
[[nodiscard]] std::optional<ProgramShown> program_shown(std::vector<ProgramProcesses> instances,
                                                        const platform::ProcessIdentity& named);

// Leaves in the program shown only the instances whose top is among `tops` (those a question
// listed); the others are told as running on beside it. False, and nothing changed, where the
// instance that holds the named process is not among them.
[[nodiscard]] bool keep_listed(ProgramShown& shown, std::span<const platform::ProcessIdentity> tops);

// Where a process's standard input leads ("/dev/pts/3", "pipe:[123]"); none when it cannot be
// read. platform::standard_input_target reads the machine's.
using StandardInput = std::function<std::optional<std::string>(const platform::ProcessIdentity&)>;

// Why ending `ending` would take apart what a launcher waits for (see above), for the person to
// read, counting the instances of the program shown and naming apart the group's other programs
// the launcher started too: "its 3 processes were started by family.sh, pid 25421, which waits
// for them", "2 of its 3 instances were started by ...", "it was started by run.sh, pid 80,
// which waits for it and for python3 other.py". `all` is every instance of the group, as
// program_instances found them. A process `own` names (Tembrix's own: the engine, which is the
// parent of what it started again, its helpers, a wrap) starts programs without waiting for them
// and is never such a launcher. `standard_input` tells a terminal's shell from a script's runner.
// None when it would not.
[[nodiscard]] std::optional<std::string> launcher_refusal(
    const platform::ProcessPlatform& platform, std::span<const ProgramProcesses> all, const ProgramShown& shown,
    std::span<const ProgramProcesses> ending, const std::function<bool(platform::Pid)>& own,
    const StandardInput& standard_input = platform::standard_input_target);

// The instances an action ends: every instance of the program shown (Restart, Recover, Quit,
// Force Quit), or the lead's alone (Wrap & capture).
enum class Ending { Shown, LeadAlone };
[[nodiscard]] std::vector<ProgramProcesses> ended_instances(const ProgramShown& shown, Ending ending);

// How an action names what it ends and what it leaves running, for a question ("ends one of 2
// instances of eater.py (pid 4242)", "the other keeps running", "python3 -m http.server (pid 77)
// keeps running") or, with another verb, for its outcome ("ended ...", "restarted ..."). `name`
// is the program's name as the person knows it (shown as it is: escape it first); where the group
// holds other programs too, the program shown is named by its command instead.
struct ScopeText {
    std::string ends;
    std::vector<std::string> kept;
    // Whether there is more to tell than "ends <name>": several instances, or something left
    // running.
    bool telling = false;
};
[[nodiscard]] ScopeText scope_text(const ProgramShown& shown, Ending ending, std::string_view name,
                                   std::string_view verb);
// The clauses in one line: "ends ...; the other keeps running; python3 -m http.server (pid 77)
// keeps running".
[[nodiscard]] std::string joined(const ScopeText& text);

// Whether a process's words are those of a shell that takes its commands from its standard input:
// no script and no "-c" command line (see above).
[[nodiscard]] bool is_interactive_shell(std::span<const std::string> args);

// Whether `process`, whose words are `args`, is the shell of a terminal (see above): its words are
// those of a shell that reads its standard input, and that input is a terminal. One whose input
// cannot be read is taken for a script's runner.
[[nodiscard]] bool is_terminal_shell(std::span<const std::string> args, const platform::ProcessIdentity& process,
                                     const StandardInput& standard_input);

// Whether a process of this name adopts the processes whose parent has gone (`systemd`, `init`):
// it waits for none of them in particular.
[[nodiscard]] bool is_orphan_adopter(std::string_view name);

// Whether the process is a desktop launcher (see above): a window manager ("openbox",
// "kwin_wayland", "i3"), a desktop shell ("gnome-shell", "plasmashell"), a panel or dock
// ("xfce4-panel", "lxqt-panel") or an application launcher ("krunner", "rofi"). What it started
// from a menu or a key binding is left to run on its own: it neither starts it again nor goes on
// to a next step when it ends. A session manager ("gnome-session-binary", "xfce4-session",
// "lxsession", "ksmserver") starts its clients again and is never one. Known by the kernel's short
// name of the process, its first 15 bytes, which is all the kernel keeps of a longer name, and
// only when it was not started from a file under the user's home: the executable it runs, the
// path its first word names (a link keeps the place it was made in) and the script it runs. A
// script of the person's own called `i3`, or a link called `plank`, is a program of theirs that
// may well wait for what it started.
[[nodiscard]] bool is_desktop_launcher(const platform::ProcessPlatform& platform, platform::Pid pid);

// Whether the process starts or takes over programs and waits for none of them in particular:
// what adopts orphans, or a desktop launcher. Both the relaunch rule and the rule for a
// launcher's workers leave such a parent out.
[[nodiscard]] bool waits_for_nothing(const platform::ProcessPlatform& platform, platform::Pid pid);

// The group with the command of its program's top process in place of its lead's, read from the
// running top now (its arguments, its "TEMBRIX_" settings, its PWD) with the folder it was first
// seen working in: a worker's command would start another worker, not the program. The group as
// it is when its command is the top's own: the top is its lead, or the process whose wrapped
// session gave the group its command (AppGroup::launch_command_of), which no other instance
// takes. None when the top's command cannot be read.
[[nodiscard]] std::optional<AppGroup> with_top_command(const platform::ProcessPlatform& platform,
                                                       const AppGroup& group, const platform::ProcessIdentity& top);

// The environment the top process runs with, read now, without what the tracer set on it (an
// empty one when it runs with none); why not: kProcessesEnded when it has gone,
// kEnvironmentUnreadable when the system keeps it from us (a program that made itself
// non-dumpable, one that runs a setuid file).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> program_environment(
    const platform::ProcessPlatform& platform, const platform::ProcessIdentity& top);

}  // namespace tembrix::actions
