// How the group actions end a program: the program shown of a group (actions/program_top) and
// what an action ends of it, the signals and the waits, and Recover, Force Quit and stop, which
// end it without starting it again. Only what was signalled is waited for. Not part of the
// module's interface for other modules: the group actions' own pieces, the scope and texts that
// the collector's auto-manage ends a program by, and the test of the process a request names,
// which the service answers before anything is done.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/program_top.hpp"
#include "app/group_actions.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"

namespace tembrix::app::ending_detail {

// Whether `pid` is one of Tembrix's own processes (the engine, the tray app, a relaunch hop, a log
// relay, a wrap, the helpers of its own work), read through `platform`. They start programs and
// wait for none of them, and no request ends them.
[[nodiscard]] bool own_process(const platform::ProcessPlatform& platform, platform::Pid pid);

// A signal only ever reaches the sampled process, and only while it runs under the engine's own
// user; the platform refuses a pid of 0 or below. Whether it was delivered.
[[nodiscard]] bool signal_owned(platform::ProcessPlatform& platform,
                                const std::optional<platform::ProcessIdentity>& target, int sig);
[[nodiscard]] bool all_exited(const platform::ProcessPlatform& platform,
                              std::span<const platform::ProcessIdentity> processes);
// Up to `polls` checks 150 ms apart; whether every process has gone after the last one.
[[nodiscard]] bool wait_for_exit(const platform::ProcessPlatform& platform,
                                 std::span<const platform::ProcessIdentity> processes, int polls);

// The quit request: a scriptable quit for an app with a bundle identifier where the system has
// one, else SIGTERM to the owned target. True when a request went out.
[[nodiscard]] bool quit(platform::ProcessPlatform& platform, const AppGroup& group, const ActionProcesses& processes);

// Ends every process of the instance, the top first so that it can end its workers itself; what
// is left gets SIGTERM of its own. A process stopped by job control (Ctrl-Z) is continued right
// after its SIGTERM, so that it acts on it within the wait, as a running one would; those of them
// that did not end are stopped again before this returns (stopped_again_note says so). A top that
// its tracer stopped on the request (gdb does) gets no second one, which would wait pending.
struct ProgramEnding {
    bool ended = false;  // all of its processes have gone
    // The processes that were stopped by job control, were continued and did not end: they are
    // stopped again, with nothing of Tembrix's pending.
    std::vector<platform::ProcessIdentity> stopped_again = {};
    // The processes that did not end and that their tracer holds stopped.
    std::vector<platform::ProcessIdentity> held_by_tracer = {};
};
[[nodiscard]] ProgramEnding end_program(platform::ProcessPlatform& platform, const AppGroup& group,
                                        const actions::ProgramProcesses& program);

// Why the instances are not to be signalled now: a process of theirs is held stopped by its tracer
// (a debugger at a breakpoint), which would keep any signal but SIGKILL from it until it lets the
// process go: "job.py, pid 4242, is stopped by gdb, pid 4200; nothing was done", each named as the
// person knows it (actions::known_name). A process that reads so is read again a moment later: one
// run under strace stops at every system call for an instant and runs on, and is ended as any
// other. None where nothing holds them so. The actions that end a program by SIGTERM ask this
// before anything is signalled; Force Quit does not (SIGKILL ends a traced process too).
[[nodiscard]] std::optional<std::string> tracer_hold(const platform::ProcessPlatform& platform,
                                                     std::span<const actions::ProgramProcesses> instances);

// The reason of an action refused for tracer_hold's why: "<action>: refused, held stopped: <why>".
// Its outcome does not say the program was left running: it is stopped.
[[nodiscard]] std::string held_reason(std::string_view action, std::string_view why);

// What the record's reason says of processes an ending left stopped (see
// actions::kStoppedAgainMarker), with the marker: those it continued and stopped again ("; stopped
// again: job.py, pid 4242, was stopped (Ctrl-Z) and did not end; Tembrix stopped it again"), then
// those their tracer holds ("job.py, pid 4242, was stopped by gdb, pid 4200, after Tembrix asked it
// to end, and did not end"). Nothing where there are none.
[[nodiscard]] std::string stopped_again_note(const platform::ProcessPlatform& platform,
                                             std::span<const platform::ProcessIdentity> stopped,
                                             std::span<const platform::ProcessIdentity> held = {});

// What of the instances has ended and what still runs, by pid, where an ending stopped
// half-way: "pid 100 ended; pid 102 still runs", "pids 100 and 101 ended; pids 102 and 103 still
// run". Empty where nothing of them ended, or all of it did.
[[nodiscard]] std::string ended_in_part(const platform::ProcessPlatform& platform,
                                        std::span<const actions::ProgramProcesses> instances);

// A reason that says the action was refused before anything was ended: "<action>: refused, left
// running: <why>".
[[nodiscard]] std::string refused_reason(std::string_view action, std::string_view why);

// What an action ends of the group: the program shown of the aimed process, split from the
// group's other programs, and the instances of it that the action ends (with a question's list,
// only those listed); refused (the reason for the person) with actions::kProcessesEnded when the
// aimed process, or the instance of it a question listed, has ended, or when ending those would
// take apart what a launcher waits for.
//
// The aimed process must be of the group's program: listed under its key (the caller lists there
// a process Tembrix started for the key that no pass has listed yet), or a worker of one of its
// tops; else the refusal is kNotOfProgram. Tembrix's own processes are refused whatever names them (kOwnProcessRefusal).
struct EndingScope {
    actions::ProgramShown shown;
    std::vector<actions::ProgramProcesses> ending;
};
[[nodiscard]] std::expected<EndingScope, std::string> ending_scope(const platform::ProcessPlatform& platform,
                                                                   const AppGroup& group, actions::Ending ending,
                                                                   const ActionAim& aim = {});

inline constexpr std::string_view kNotOfProgram = "the process it names is not of this program";

// What the process a request names is to the group, by the rule of ending_scope: of its program
// (or refused for a reason of its own, which the action tells), ended (gone, or another process
// holds its pid now), Tembrix's own, or a process of something else (another program of the user,
// another user's).
enum class AimedProcess { OfProgram, Ended, Own, Elsewhere };
[[nodiscard]] AimedProcess aimed_process(const platform::ProcessPlatform& platform, const AppGroup& group,
                                         const ActionAim& aim);

// What the record's reason says of the scope (see actions::kScopeMarker), with the marker: `done`
// of the instances ended were ended, restarted or asked to stop (`verb`), and what keeps
// running. Nothing where the group runs the program once and nothing beside it, or where a lone
// instance did not end.
[[nodiscard]] std::string scope_note(const EndingScope& scope, std::size_t done, std::string_view verb,
                                     const AppGroup& group);

// What an action that ends the program shown did: whether every instance ended (for a stop:
// every top was signalled), the record's reason and the processes it signalled or asked to quit
// (none where it was refused).
struct EndingDone {
    bool ok = false;
    std::string reason;
    std::vector<platform::ProcessIdentity> acted_on = {};
};
// Asks each instance to quit, then SIGTERM to what is left of them ("attempt graceful recovery").
// As end_program, a process stopped by job control is continued after its SIGTERM and stopped
// again where it did not end; refused where a tracer holds one (tracer_hold).
[[nodiscard]] EndingDone recover(platform::ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim);
// SIGKILL to every process of each instance, waiting for them ("force terminate"); it ends a
// stopped process, and one a tracer holds, as any other.
[[nodiscard]] EndingDone force(platform::ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim);
// SIGTERM to every process of each instance, waiting for nothing ("stop process"), but for a
// process stopped by job control: continued after its SIGTERM, it is given a moment to take it,
// so that the answer leaves no signal of Tembrix's pending. Refused where a tracer holds one.
[[nodiscard]] EndingDone stop(platform::ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim);

// Sends SIGCONT to the process where job control holds it stopped, right after an ending signal:
// it acts on that signal only once it runs. Adds it to `continued` when it was continued.
void continue_if_stopped(platform::ProcessPlatform& platform, const platform::ProcessIdentity& process,
                         std::vector<platform::ProcessIdentity>& continued);

}  // namespace tembrix::app::ending_detail
