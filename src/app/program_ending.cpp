#include "app/program_ending.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/outcome.hpp"
#include "actions/relaunch.hpp"
#include "actions/relaunch_parent.hpp"
#include "app/own_processes.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tembrix::app::ending_detail {

namespace {

using platform::ProcessIdentity;
using platform::ProcessPlatform;

constexpr int kRecoverQuitPolls = 12;
constexpr int kRecoverTermPolls = 8;
constexpr int kRestartQuitPolls = 16;
constexpr int kRestartTermPolls = 12;
constexpr int kForceExitPolls = 8;

// This system has no scriptable "quit the application with this bundle identifier": it reports
// that it could not run, and the caller's fallback takes over.
bool scripted_app_quit(std::string_view bundle_id) {
    log::logger("tembrix::app")->debug("no scriptable quit for {} on this system", json::quote(bundle_id));
    return false;
}

actions::Ending ending_of(const EndingScope& scope) {
    return scope.ending.size() == scope.shown.shown.size() ? actions::Ending::Shown : actions::Ending::LeadAlone;
}

// A refusal of an action that ends a program, before anything was signalled; the plain reason
// where nothing of it runs any more.
std::string ending_refused(std::string_view reason, std::string_view why) {
    if (why == actions::kProcessesEnded) return std::string(reason);
    return refused_reason(reason, why);
}

// How many of the instances have ended: each of their processes.
std::size_t ended_count(const ProcessPlatform& platform, std::span<const actions::ProgramProcesses> instances) {
    return static_cast<std::size_t>(std::ranges::count_if(instances, [&](const actions::ProgramProcesses& instance) {
        return all_exited(platform, instance.processes);
    }));
}

using actions::pids_text;

std::vector<ProcessIdentity> processes_of(std::span<const actions::ProgramProcesses> instances) {
    std::vector<ProcessIdentity> out;
    for (const actions::ProgramProcesses& instance : instances) {
        out.insert(out.end(), instance.processes.begin(), instance.processes.end());
    }
    return out;
}

// SIGTERM to each of the processes that still runs, each continued after it where job control
// holds it stopped; whether any was sent. One already asked (`asked`) that its tracer now holds
// stopped has that request in its tracer's hands (gdb stops a program on the signal it gets):
// another would only wait pending behind it.
bool terminate_remaining(ProcessPlatform& platform, std::span<const ProcessIdentity> processes,
                         std::span<const ProcessIdentity> asked, std::vector<ProcessIdentity>& continued) {
    bool sent = false;
    for (const ProcessIdentity& process : processes) {
        if (!platform.still_running(process)) continue;
        if (std::ranges::find(asked, process) != asked.end()) {
            if (const auto state = platform.run_state(process); state && state->stopped_by_tracer()) continue;
        }
        if (!signal_owned(platform, process, SIGTERM)) continue;
        sent = true;
        continue_if_stopped(platform, process, continued);
    }
    return sent;
}

// A stop or a signal is taken as soon as the process runs, which takes a moment on a busy
// machine: up to a second, looked at often.
constexpr auto kTakenPoll = std::chrono::milliseconds(10);
constexpr int kTakenPolls = 100;

// Waits until `taken` holds for the run state of each process that still runs, or the bound has
// passed; whether it holds for all of them.
template <typename Taken>
bool wait_until_taken(const ProcessPlatform& platform, std::span<const ProcessIdentity> processes, Taken taken) {
    const auto all_taken = [&] {
        return std::ranges::all_of(processes, [&](const ProcessIdentity& process) {
            const auto state = platform.run_state(process);
            return !state || taken(*state);
        });
    };
    for (int i = 0; i < kTakenPolls; ++i) {
        if (all_taken()) return true;
        std::this_thread::sleep_for(kTakenPoll);
    }
    return all_taken();
}

// SIGSTOP to those of the continued processes that still run (they did not end), then a wait
// until each has stopped: a SIGSTOP not yet taken would be pending when the answer is given.
// Those that are stopped again.
std::vector<ProcessIdentity> stop_again(ProcessPlatform& platform, std::span<const ProcessIdentity> continued) {
    std::vector<ProcessIdentity> sent;
    for (const ProcessIdentity& process : continued) {
        if (platform.still_running(process) && signal_owned(platform, process, SIGSTOP)) sent.push_back(process);
    }
    (void)wait_until_taken(platform, sent, [](const platform::RunState& state) { return state.stopped_by_job_control(); });
    std::vector<ProcessIdentity> stopped;
    for (const ProcessIdentity& process : sent) {
        const auto state = platform.run_state(process);
        if (state && state->stopped_by_job_control()) stopped.push_back(process);
    }
    return stopped;
}

// A process a tracer holds and does not let run: it reads so twice, a moment apart, and did not
// run in between. A program under strace stops at each system call only for an instant.
constexpr auto kTracerRecheck = std::chrono::milliseconds(100);

std::string named_process(const ProcessPlatform& platform, platform::Pid pid) {
    return fmt::format("{}, pid {}", actions::known_name(platform, pid), pid);
}

// The tracer of a process, named: "gdb, pid 4200".
std::string tracer_of(const ProcessPlatform& platform, const ProcessIdentity& process) {
    const auto state = platform.run_state(process);
    return state && state->tracer_pid > 0 ? named_process(platform, state->tracer_pid) : "its tracer";
}

// Those of the processes that their tracer holds stopped: read so twice, a moment apart, without
// running in between.
std::vector<ProcessIdentity> tracer_held(const ProcessPlatform& platform, std::span<const ProcessIdentity> processes) {
    std::vector<std::pair<ProcessIdentity, platform::RunState>> first;
    for (const ProcessIdentity& process : processes) {
        const auto state = platform.run_state(process);
        if (state && state->stopped_by_tracer()) first.emplace_back(process, *state);
    }
    if (first.empty()) return {};
    std::this_thread::sleep_for(kTracerRecheck);
    std::vector<ProcessIdentity> held;
    for (const auto& [process, then] : first) {
        const auto state = platform.run_state(process);
        if (state && state->stopped_by_tracer() && state->context_switches == then.context_switches) {
            held.push_back(process);
        }
    }
    return held;
}

}  // namespace

bool own_process(const ProcessPlatform& platform, platform::Pid pid) {
    // Borrowed for the call: the platform outlives it.
    const std::shared_ptr<const ProcessPlatform> borrowed(&platform, [](const ProcessPlatform*) {});
    return OwnProcesses::current(borrowed).is_own(pid);
}

bool signal_owned(ProcessPlatform& platform, const std::optional<ProcessIdentity>& target, int sig) {
    return target && platform.signal_process(*target, sig).sent();
}

bool all_exited(const ProcessPlatform& platform, std::span<const ProcessIdentity> processes) {
    return std::ranges::none_of(processes, [&](const ProcessIdentity& p) { return platform.still_running(p); });
}

bool wait_for_exit(const ProcessPlatform& platform, std::span<const ProcessIdentity> processes, int polls) {
    for (int i = 0; i < polls; ++i) {
        if (all_exited(platform, processes)) return true;
        std::this_thread::sleep_for(kActionPollInterval);  // resumes after a signal for what remains
    }
    return all_exited(platform, processes);
}

bool quit(ProcessPlatform& platform, const AppGroup& group, const ActionProcesses& processes) {
    if (group.bundle_id && scripted_app_quit(*group.bundle_id)) return true;
    return signal_owned(platform, processes.target, SIGTERM);
}

std::string ended_in_part(const ProcessPlatform& platform, std::span<const actions::ProgramProcesses> instances) {
    std::vector<ProcessIdentity> ended;
    std::vector<ProcessIdentity> running;
    for (const ProcessIdentity& process : processes_of(instances)) {
        auto& list = platform.still_running(process) ? running : ended;
        if (std::ranges::find(list, process) == list.end()) list.push_back(process);
    }
    if (ended.empty() || running.empty()) return {};
    return fmt::format("{} ended; {} still {}", pids_text(ended), pids_text(running), running.size() == 1 ? "runs" : "run");
}

std::string refused_reason(std::string_view action, std::string_view why) {
    return fmt::format("{}: {}{}", action, actions::kRelaunchRefusedMarker, why);
}

std::string held_reason(std::string_view action, std::string_view why) {
    return fmt::format("{}: {}{}", action, actions::kTracerHoldMarker, why);
}

void continue_if_stopped(ProcessPlatform& platform, const ProcessIdentity& process,
                         std::vector<ProcessIdentity>& continued) {
    const auto state = platform.run_state(process);
    if (!state || !state->stopped_by_job_control()) return;
    if (signal_owned(platform, process, SIGCONT) && std::ranges::find(continued, process) == continued.end()) {
        continued.push_back(process);
    }
}

std::optional<std::string> tracer_hold(const ProcessPlatform& platform,
                                       std::span<const actions::ProgramProcesses> instances) {
    const std::vector<ProcessIdentity> held = tracer_held(platform, processes_of(instances));
    if (held.empty()) return std::nullopt;
    return fmt::format("{}, is stopped by {}; nothing was done", named_process(platform, held.front().pid),
                       tracer_of(platform, held.front()));
}

std::string stopped_again_note(const ProcessPlatform& platform, std::span<const ProcessIdentity> stopped,
                               std::span<const ProcessIdentity> held) {
    std::vector<std::string> told;
    if (stopped.size() == 1) {
        told.push_back(fmt::format("{}, was stopped (Ctrl-Z) and did not end; Tembrix stopped it again",
                                   named_process(platform, stopped.front().pid)));
    } else if (stopped.size() > 1) {
        told.push_back(fmt::format("{} were stopped (Ctrl-Z) and did not end; Tembrix stopped them again",
                                   pids_text(stopped)));
    }
    if (held.size() == 1) {
        told.push_back(fmt::format("{}, was stopped by {}, after Tembrix asked it to end, and did not end",
                                   named_process(platform, held.front().pid), tracer_of(platform, held.front())));
    } else if (held.size() > 1) {
        told.push_back(fmt::format("{} were stopped by their tracer after Tembrix asked them to end, and did not end",
                                   pids_text(held)));
    }
    if (told.empty()) return {};
    return fmt::format("{}{}", actions::kStoppedAgainMarker, fmt::join(told, "; "));
}

// The top first so that it can end its workers itself.
ProgramEnding end_program(ProcessPlatform& platform, const AppGroup& group, const actions::ProgramProcesses& program) {
    const ActionProcesses processes{.target = program.top, .members = program.processes};
    std::vector<ProcessIdentity> continued;
    if (!quit(platform, group, processes)) return {};
    continue_if_stopped(platform, program.top, continued);
    if (wait_for_exit(platform, processes.members, kRestartQuitPolls)) return {.ended = true};
    const bool sent = terminate_remaining(platform, processes.members, std::span(&program.top, 1), continued);
    if ((sent || all_exited(platform, processes.members)) &&
        wait_for_exit(platform, processes.members, kRestartTermPolls)) {
        return {.ended = true};
    }
    return {.ended = false,
            .stopped_again = stop_again(platform, continued),
            .held_by_tracer = tracer_held(platform, processes.members)};
}

std::expected<EndingScope, std::string> ending_scope(const ProcessPlatform& platform, const AppGroup& group,
                                                     actions::Ending ending, const ActionAim& aim) {
    ActionProcesses processes = action_processes(platform, group);
    const std::optional<ProcessIdentity> named = aim.instance ? aim.instance : processes.target;
    if (!named || !platform.still_running(*named)) return std::unexpected(std::string(actions::kProcessesEnded));
    const auto own = [&](platform::Pid pid) { return own_process(platform, pid); };
    // Whatever a request names: ending the engine or the app would end the one who asked.
    if (own(named->pid)) return std::unexpected(std::string(kOwnProcessRefusal));
    // A process the group does not list must be of its program (a worker of one of its tops), or
    // it is not what the person saw.
    const bool listed = std::ranges::find(processes.members, *named) != processes.members.end();
    auto instances = actions::program_instances(platform, processes.members, own);
    if (!instances) {
        if (!listed && instances.error() == actions::kProcessesEnded) return std::unexpected(std::string(kNotOfProgram));
        return std::unexpected(std::move(instances.error()));
    }
    const std::vector<actions::ProgramProcesses> all = *instances;
    auto shown = actions::program_shown(std::move(*instances), *named);
    if (!shown) return std::unexpected(std::string(listed ? actions::kProcessesEnded : kNotOfProgram));
    if (aim.listed && !actions::keep_listed(*shown, *aim.listed)) {
        return std::unexpected(std::string(actions::kProcessesEnded));
    }
    EndingScope out{.shown = std::move(*shown), .ending = {}};
    out.ending = actions::ended_instances(out.shown, ending);
    if (auto refusal = actions::launcher_refusal(platform, all, out.shown, out.ending, own)) {
        return std::unexpected(std::move(*refusal));
    }
    return out;
}

AimedProcess aimed_process(const ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim) {
    if (aim.instance && !platform.still_running(*aim.instance)) {
        // Still there under another user: it is not the program's, whatever it is.
        const auto info = platform.bsd_info(aim.instance->pid);
        const bool elsewhere = info && info->uid != platform.own_uid() &&
                               info->start_time_us() == aim.instance->start_time_us;
        return elsewhere ? AimedProcess::Elsewhere : AimedProcess::Ended;
    }
    const auto scope = ending_scope(platform, group, actions::Ending::Shown, {.instance = aim.instance, .listed = std::nullopt});
    if (scope) return AimedProcess::OfProgram;
    if (scope.error() == actions::kProcessesEnded) return AimedProcess::Ended;
    if (scope.error() == kOwnProcessRefusal) return AimedProcess::Own;
    if (scope.error() == kNotOfProgram) return AimedProcess::Elsewhere;
    return AimedProcess::OfProgram;  // refused for another reason, which the action itself tells
}

std::string scope_note(const EndingScope& scope, std::size_t done, std::string_view verb, const AppGroup& group) {
    const actions::ScopeText text = actions::scope_text(scope.shown, ending_of(scope),
                                                        text::escape_for_display(group.display_name), verb);
    if (!text.telling) return {};
    std::string told;
    if (scope.ending.size() > 1) {
        told = actions::instances_count_text(done, scope.ending.size(), verb);
    } else if (done == 1) {
        told = text.ends;
    } else {
        return {};
    }
    for (const std::string& kept : text.kept) told += "; " + kept;
    return std::string(actions::kScopeMarker) + told;
}

// Asks each instance to quit (its top, which can end its workers itself), then SIGTERM to what
// is left of them; waits only for their processes.
EndingDone recover(ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim) {
    constexpr std::string_view kReason = "attempt graceful recovery";
    auto scope = ending_scope(platform, group, actions::Ending::Shown, aim);
    if (!scope) return {.ok = false, .reason = ending_refused(kReason, scope.error())};
    if (auto held = tracer_hold(platform, scope->ending)) return {.ok = false, .reason = held_reason(kReason, *held)};
    const std::vector<ProcessIdentity> processes = processes_of(scope->ending);
    std::vector<ProcessIdentity> continued;
    std::vector<ProcessIdentity> tops;
    for (const actions::ProgramProcesses& instance : scope->ending) {
        if (!quit(platform, group, {.target = instance.top, .members = instance.processes})) continue;
        tops.push_back(instance.top);
        continue_if_stopped(platform, instance.top, continued);
    }
    const bool asked = !tops.empty();
    if (asked && !wait_for_exit(platform, processes, kRecoverQuitPolls) &&
        terminate_remaining(platform, processes, tops, continued)) {
        (void)wait_for_exit(platform, processes, kRecoverTermPolls);
    }
    const std::vector<ProcessIdentity> stopped = stop_again(platform, continued);
    const std::vector<ProcessIdentity> held = tracer_held(platform, processes);
    const std::size_t ended = asked ? ended_count(platform, scope->ending) : 0;
    std::string reason(kReason);
    // Stopped half-way (a worker that ignores SIGTERM outlived the waits): what ended and what runs on.
    if (asked && ended < scope->ending.size()) {
        if (const std::string part = ended_in_part(platform, scope->ending); !part.empty()) {
            reason += fmt::format(": {}{}", actions::kEndedInPartMarker, part);
        }
    }
    return {.ok = asked && ended == scope->ending.size(),
            .reason = reason + stopped_again_note(platform, stopped, held) + scope_note(*scope, ended, "ended", group),
            .acted_on = processes};
}

// SIGKILL to every process of each instance, the top first; waits only for them: the rescan
// that follows must not read the program still running, or the reply would show it as if
// nothing had been done.
EndingDone force(ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim) {
    constexpr std::string_view kReason = "force terminate";
    auto scope = ending_scope(platform, group, actions::Ending::Shown, aim);
    if (!scope) return {.ok = false, .reason = ending_refused(kReason, scope.error())};
    const std::vector<ProcessIdentity> processes = processes_of(scope->ending);
    bool sent = false;
    for (const ProcessIdentity& process : processes) sent = signal_owned(platform, process, SIGKILL) || sent;
    if (sent) (void)wait_for_exit(platform, processes, kForceExitPolls);
    const std::size_t ended = sent ? ended_count(platform, scope->ending) : 0;
    return {.ok = sent && ended == scope->ending.size(),
            .reason = std::string(kReason) + scope_note(*scope, ended, "ended", group),
            .acted_on = processes};
}

// SIGTERM to every process of each instance, the top first; nothing is waited for.
EndingDone stop(ProcessPlatform& platform, const AppGroup& group, const ActionAim& aim) {
    constexpr std::string_view kReason = "stop process";
    auto scope = ending_scope(platform, group, actions::Ending::Shown, aim);
    if (!scope) return {.ok = false, .reason = ending_refused(kReason, scope.error())};
    if (auto held = tracer_hold(platform, scope->ending)) return {.ok = false, .reason = held_reason(kReason, *held)};
    std::size_t asked = 0;
    std::vector<ProcessIdentity> continued;
    for (const actions::ProgramProcesses& instance : scope->ending) {
        if (signal_owned(platform, instance.top, SIGTERM)) {
            ++asked;
            continue_if_stopped(platform, instance.top, continued);
        }
        for (std::size_t i = 1; i < instance.processes.size(); ++i) {
            if (signal_owned(platform, instance.processes[i], SIGTERM)) {
                continue_if_stopped(platform, instance.processes[i], continued);
            }
        }
    }
    // A running program takes its SIGTERM at once; one just continued, as soon as it runs.
    (void)wait_until_taken(platform, continued, [](const platform::RunState& state) {
        return !state.pending(SIGTERM) && !state.pending(SIGCONT);
    });
    return {.ok = asked == scope->ending.size(),
            .reason = std::string(kReason) + scope_note(*scope, asked, "asked to stop", group),
            .acted_on = processes_of(scope->ending)};
}

}  // namespace tembrix::app::ending_detail
