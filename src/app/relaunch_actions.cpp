#include "app/relaunch_actions.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/next_commands.hpp"
#include "actions/outcome.hpp"
#include "actions/program_top.hpp"
#include "actions/relaunch.hpp"
#include "actions/relaunch_parent.hpp"
#include "app/program_ending.hpp"
#include "app/relaunch_watch.hpp"
#include "app/restart_start.hpp"
#include "common/bundle_layout.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/allocation_tracer.hpp"
#include "prune/prune_files.hpp"
#include "session/traced_program.hpp"

namespace tembrix::app::relaunch_detail {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;
using start_detail::PreparedLog;
using start_detail::RestartStart;
using start_detail::SpawnOutcome;
using start_detail::start_logged;
using start_detail::logged_executable;
using start_detail::WorkingDir;
using namespace ending_detail;

constexpr std::string_view kWrapLaunchedPrefix =
    "wrapped session launched; artifacts will appear in this detail when captured; logs: ";
constexpr std::string_view kRestartReason = "restart app";
constexpr std::string_view kUnplaceableCommand =
    "working directory of the captured command is unknown and it names the relative path ";
constexpr std::string_view kNothingToStart = "nothing could be started from its command line or its program";
constexpr std::string_view kWrapLaunchFailed = "wrap launch failed";
constexpr std::string_view kNotStartedAgain = "it was not started again";
constexpr std::string_view kWrapLaunch = "wrap launch";
constexpr std::string_view kNoWrappedRun = "no wrapped run started because ";
constexpr std::string_view kWrapInItsPlace = "; to run it under the tracer, run in its place: ";
constexpr std::string_view kNoCopyOf = "; Tembrix started no copy of ";
constexpr std::string_view kEndedOwnCopy = "; Tembrix ended its own copy, pid ";
constexpr std::string_view kOwnCopyRunsOn = "; Tembrix's own copy did not end and runs beside it as pid ";
constexpr std::string_view kEndedWrappedRun = ", so Tembrix ended its wrapped run of it, pid ";

WorkingDir launch_dir_of(const AppGroup& group) {
    if (!group.launch_command) return std::nullopt;
    if (auto directory = actions::launch_directory(*group.launch_command)) return std::filesystem::path(*directory);
    return std::nullopt;
}

// This system has no scriptable "quit the application with this bundle identifier", nor an
// "open the application with this bundle identifier" or "open this app bundle": each reports
// that it could not run, and the caller's fallback takes over.
bool open_by_bundle_id(std::string_view bundle_id) {
    log::logger("tembrix::app")->debug("cannot open {} by bundle identifier on this system", json::quote(bundle_id));
    return false;
}
bool open_app_bundle(std::string_view bundle_path) {
    log::logger("tembrix::app")->debug("cannot open app bundle {} on this system", json::quote(bundle_path));
    return false;
}

// Where a relaunch finds what its command names by bare name: on the PATH the program runs with
// (the system's default where it has none), as a shell started in its environment would.
actions::CommandPlaces places_of(std::span<const std::string> environment) {
    actions::CommandPlaces places = actions::current_command_places();
    places.search_path = std::string(actions::kDefaultSearchPath);
    // The first PATH counts, as for getenv.
    const auto path = std::ranges::find_if(environment, [](const std::string& e) { return e.starts_with("PATH="); });
    if (path != environment.end()) places.search_path = path->substr(5);
    return places;
}

// A program started with no arguments may be started again from its executable alone: nothing
// of it is lost. One with arguments never is: without them it would do something else (a Python
// reading end of input from /dev/null exits at once).
bool started_without_arguments(const AppGroup& group) {
    return !group.launch_command || group.launch_command->args.size() <= 1;
}

// Starts the group's program again: from its captured command as it was started, else, for a
// program started with no arguments, from its executable alone. How the last attempt failed,
// when none started.
SpawnOutcome relaunch(const AppGroup& group, const RestartStart& how, PreparedLog& log) {
    SpawnOutcome outcome;
    if (const auto& command = group.launch_command) {
        if (!command->args.empty()) {
            if (auto again = actions::captured_relaunch(group, places_of(how.environment))) {
                WorkingDir directory;
                if (again->directory) directory = std::filesystem::path(*again->directory);
                outcome = start_logged(how, log, std::move(again->words), relaunch_env(command->env_flags),
                                       std::move(directory));
                if (outcome.started) return outcome;
            }
        } else {
            outcome = logged_executable(how, log, command->executable, launch_dir_of(group));
            if (outcome.started) return outcome;
        }
    }
    if (group.bundle_id && open_by_bundle_id(*group.bundle_id)) return {.started = true, .failure = {}};
    if (const auto& path = group.executable_path) {
        if (const auto marker = path->find(kAppBundleMarker); marker != std::string::npos) {
            // The bundle itself: the path up to and including ".app".
            if (open_app_bundle(std::string_view(*path).substr(0, marker + 4))) return {.started = true, .failure = {}};
        }
        // The executable alone is a fallback only where the captured command gave nothing to run
        // and nothing of it would be lost; a command that started and failed has said how it fails.
        if (outcome.failure.empty() && started_without_arguments(group)) {
            return logged_executable(how, log, *path, launch_dir_of(group));
        }
    }
    return outcome;
}

// A reason that says the program was ended and could not be started again (see
// ending_detail::refused_reason for one refused before anything was ended).
std::string lost_reason(std::string_view action, std::string_view why) {
    return fmt::format("{}: {}{}", action, actions::kRelaunchLostMarker, why);
}

// Why the group's program cannot be started again as captured, checked before it is asked to
// quit: what the relaunch needs and no longer finds, or a relative path with no folder to take it
// from.
std::optional<std::string> relaunch_blocker(const AppGroup& group, std::span<const std::string> environment) {
    const actions::CommandPlaces places = places_of(environment);
    if (auto missing = actions::missing_for_relaunch(group, places, environment)) return missing;
    if (group.launch_command && actions::captured_relaunch(group, places)) {
        if (const auto relative = unplaceable_relative_argument(*group.launch_command)) {
            return std::string(kUnplaceableCommand) + *relative;
        }
    }
    return std::nullopt;
}

// The facts every relaunch shares: the engine that starts it and the log share, computed once.
Result<RestartStart> relaunch_start(const GroupActionSystem& system, const ConfigHandle& config) {
    RestartStart how;
    how.platform = &system.platform;
    if (system.engine_exe) {
        how.engine = system.engine_exe->string();
    } else {
        auto self = system.platform.self_exe();
        if (!self) return std::unexpected(std::move(self.error()));
        how.engine = std::move(*self);
    }
    const std::lock_guard lock(config->mutex);
    how.log_limit = start_detail::relaunch_log_share(mib_to_bytes(config->config.storage.logs_storage_budget_mb));
    return how;
}

// One instance of the program, ready to be ended and started again: its processes, the group as
// its top process's command has it, and the environment that top runs with.
struct Instance {
    actions::ProgramProcesses program;
    AppGroup target;
    std::vector<std::string> environment;
    // What its top runs, where it can be read: a start that hands over, and what started it when
    // it starts it again, run that.
    std::optional<start_detail::ProgramSignature> runs = std::nullopt;
    // The command its top runs: what started it has started it again only where it runs that.
    std::optional<start_detail::ProgramCommand> command = std::nullopt;
    // What started it, where that may start it again by itself.
    std::optional<watch_detail::StartingParent> parent = std::nullopt;
};

// Why an instance is not started again, and whether the words say it all: a program another
// process would start again, or whose file is gone, is left running for that reason alone; any
// other reason is a reason it could not be started again.
struct Refusal {
    std::string why;
    bool whole = false;
};

// A reason that says the relaunch was refused before anything was ended, `why` telling it whole
// (see Refusal).
std::string refusal_reason(std::string_view action, const Refusal& refusal) {
    if (!refusal.whole) return refused_reason(action, refusal.why);
    return fmt::format("{}: {}{}", action, actions::kRelaunchDeclinedMarker, refusal.why);
}

// Whether the process is one of Tembrix's own: it starts programs and waits for none of them.
bool own_pid(const ProcessPlatform& platform, Pid pid) { return ending_detail::own_process(platform, pid); }

// Everything a relaunch of the instance needs, read before anything is signalled; why not.
std::expected<Instance, Refusal> prepare_instance(const GroupActionSystem& system, const AppGroup& group,
                                                  actions::ProgramProcesses program) {
    const ProcessPlatform& platform = system.platform;
    // First: whatever else holds, a copy started beside what waits for the program is one too many.
    const actions::ParentLooks looks = system.parent_looks ? *system.parent_looks : actions::machine_parent_looks();
    const auto own = [&](Pid pid) { return own_pid(platform, pid); };
    if (auto parent = actions::relaunch_parent_refusal(platform, program.top, own, looks)) {
        return std::unexpected(Refusal{.why = std::move(*parent), .whole = true});
    }
    // Just before it is ended: what it runs with now is what it is started again with. Read
    // first: a program that keeps its files from us keeps its executable's name too, and its
    // refusal must say which it is.
    auto environment = actions::program_environment(platform, program.top);
    if (!environment) return std::unexpected(Refusal{.why = std::move(environment.error())});
    auto target = actions::with_top_command(platform, group, program.top);
    if (!target) {
        return std::unexpected(
            Refusal{.why = fmt::format("the command of its top process {} could not be read", program.top.pid)});
    }
    if (auto file = actions::program_file_problem(*target)) {
        return std::unexpected(Refusal{.why = std::move(*file), .whole = true});
    }
    if (auto blocker = relaunch_blocker(*target, *environment)) return std::unexpected(Refusal{.why = std::move(*blocker)});
    auto runs = start_detail::program_signature(platform, program.top);
    auto command = start_detail::program_command(platform, program.top);
    auto parent = watch_detail::starting_parent(platform, program.top, own);
    return Instance{.program = std::move(program),
                    .target = std::move(*target),
                    .environment = std::move(*environment),
                    .runs = std::move(runs),
                    .command = std::move(command),
                    .parent = std::move(parent)};
}

// Ends the instance, having noted what its parent runs just before: what the parent starts from
// here on is started after the ending. Whether all of it has gone, and what was stopped again.
ProgramEnding end_instance(ProcessPlatform& platform, Instance& instance) {
    if (instance.parent) watch_detail::note_children(platform, *instance.parent);
    return end_program(platform, instance.target, instance.program);
}

// What the watch after the ending looks for of the instance.
watch_detail::Watched watched(const Instance& instance) {
    return {.top = instance.program.top, .parent = instance.parent, .command = instance.command};
}

// What the watch says of a shell that went on to what was typed at its prompt, with the words of
// the command Tembrix did not start and its folder: "bash, pid 4242, went on to run python3 job.py
// b.dat, pid 4310, which runs what was typed at its prompt; Tembrix started no copy of python3
// job.py a.dat in /home/you/jobs"; of one that started no job (a loop paused in `read`, a prompt
// without a line editor): "bash, pid 4242, which runs what was typed at its prompt, was not seen
// back at its prompt; Tembrix started no copy of ...".
std::string went_on_text(const GroupActionSystem& system, const Instance& instance,
                         const watch_detail::WentOn& went_on) {
    const auto shown = [&](const std::string& line) {
        return text::escape_for_display(text::repair_utf8(system.shown_line ? system.shown_line(line) : line));
    };
    std::vector<std::string> words;
    if (instance.target.launch_command) {
        for (const std::string& word : instance.target.launch_command->args) words.push_back(actions::typed_word(word));
    }
    std::string command = words.empty() ? instance.target.display_name : shown(fmt::format("{}", fmt::join(words, " ")));
    if (instance.command && instance.command->folder) {
        command += " in " + text::escape_for_display(text::repair_utf8(*instance.command->folder));
    }
    if (!went_on.process) {
        return fmt::format("{}, which runs what was typed at its prompt, was not seen back at its prompt{}{}",
                           went_on.shell, kNoCopyOf, command);
    }
    return fmt::format("{}, went on to run {}, pid {}, which runs what was typed at its prompt{}{}", went_on.shell,
                       shown(went_on.command), went_on.process->pid, kNoCopyOf, command);
}

// Why a Wrap & capture of the instance would trace nothing, read before anything is ended: what
// its top runs, as the relaunch would start it (`again`: the top's words with the program it
// runs, in its start folder, a word without '/' looked up on the program's own PATH), is a shell
// script.
std::optional<std::string> untraced_script(const Instance& instance, const actions::Relaunch& again) {
    if (again.words.empty()) return std::nullopt;
    std::string search_path;
    const auto path = std::ranges::find_if(instance.environment, [](const std::string& e) { return e.starts_with("PATH="); });
    if (path != instance.environment.end()) search_path = path->substr(5);  // the first, as getenv reads it
    return session::untraced_shell_reason(again.words, search_path, again.directory);
}

}  // namespace

// A restart ends and starts every instance of the program, each from its own facts, in one
// action; it is refused, before anything is signalled, when any of them could not be started
// again.
RestartDone restart(const GroupActionSystem& system, const AppGroup& group, const ConfigHandle& config,
                    const ActionAim& aim) {
    ProcessPlatform& platform = system.platform;
    auto scope = ending_scope(platform, group, actions::Ending::Shown, aim);
    if (!scope) return {.ok = false, .reason = refused_reason(kRestartReason, scope.error())};
    if (auto held = tracer_hold(platform, scope->ending)) {
        return {.ok = false, .reason = held_reason(kRestartReason, *held)};
    }
    std::vector<actions::ProgramProcesses> programs = actions::ended_instances(scope->shown, actions::Ending::Shown);
    const bool several = programs.size() > 1;
    std::vector<Instance> instances;
    for (actions::ProgramProcesses& program : programs) {
        const Pid top = program.top.pid;
        auto instance = prepare_instance(system, group, std::move(program));
        if (!instance) {
            Refusal refusal = std::move(instance.error());
            if (several) refusal.why = fmt::format("its instance {}: {}", top, refusal.why);
            return {.ok = false, .reason = refusal_reason(kRestartReason, refusal)};
        }
        instances.push_back(std::move(*instance));
    }
    auto start = relaunch_start(system, config);
    if (!start) return {.ok = false, .reason = refused_reason(kRestartReason, start.error().to_string())};
    // Each instance's log, made while every instance still runs; one no start takes goes again.
    std::vector<PreparedLog> logs;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        auto log = start_detail::prepare_relaunch_log(*start);
        if (!log) return {.ok = false, .reason = refused_reason(kRestartReason, log.error())};
        logs.push_back(std::move(*log));
    }

    // Every instance is ended first and watched once for a copy that what started it started
    // again; only then is anything started: that copy and one of Tembrix's would make two.
    std::vector<std::string> failures;
    std::vector<watch_detail::Watched> watch;
    std::vector<bool> ended;
    // Stopped by job control, continued and stopped again: they did not end.
    std::vector<ProcessIdentity> stopped_again;
    // Held stopped by their tracer: they did not end.
    std::vector<ProcessIdentity> held_by_tracer;
    // Its outcome is measured on these and what is started in their place, not on the group.
    std::vector<ProcessIdentity> acted_on;
    for (const Instance& instance : instances) {
        acted_on.insert(acted_on.end(), instance.program.processes.begin(), instance.program.processes.end());
    }
    for (Instance& instance : instances) {
        const Pid top = instance.program.top.pid;
        const ProgramEnding ending = end_instance(platform, instance);
        ended.push_back(ending.ended);
        stopped_again.insert(stopped_again.end(), ending.stopped_again.begin(), ending.stopped_again.end());
        held_by_tracer.insert(held_by_tracer.end(), ending.held_by_tracer.begin(), ending.held_by_tracer.end());
        if (ended.back()) {
            watch.push_back(watched(instance));
            continue;
        }
        watch.push_back({.top = instance.program.top, .parent = std::nullopt, .command = std::nullopt});
        // Untouched where nothing of it ended; else it stopped half-way (its top gone, a worker
        // that ignores SIGTERM running on), which the answer tells by pid.
        const std::string part = ended_in_part(platform, std::span(&instance.program, 1));
        if (!several) {
            const std::string stopped = stopped_again_note(platform, stopped_again, held_by_tracer);
            if (part.empty()) return {.ok = false, .reason = std::string(kRestartReason) + stopped, .acted_on = acted_on};
            return {.ok = false,
                    .reason = fmt::format("{}: {}{}; {}{}", kRestartReason, actions::kEndedInPartMarker, part,
                                          kNotStartedAgain, stopped),
                    .acted_on = acted_on};
        }
        failures.push_back(fmt::format("instance {}: {}", top,
                                       part.empty() ? std::string("it did not end")
                                                    : fmt::format("it ended only in part ({}); {}", part,
                                                                  kNotStartedAgain)));
    }
    const auto own = [&](Pid pid) { return own_pid(platform, pid); };
    const auto again = watch_detail::watch_for_restarts(platform, watch, own);

    RestartDone done{.acted_on = std::move(acted_on)};
    std::vector<std::string> started_again;
    // Instances left to a shell that went on to what was typed at its prompt: no copy was started.
    std::vector<std::string> went_on;
    // The copies started beside a terminal's shell at its prompt, and where each is in `started`.
    std::vector<watch_detail::CopyBeside> beside;
    std::vector<std::size_t> beside_at;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        Instance& instance = instances[i];
        const ProcessIdentity top = instance.program.top;
        if (!ended[i]) continue;
        if (again[i].again) {
            const auto& copy = *again[i].again;
            // Measured on the copy that was started, in place of the one ended.
            done.started.push_back(copy.process);
            done.replaced.push_back(top);
            started_again.push_back(several ? fmt::format("instance {}: {}{} of it", top.pid, copy.told, actions::kNoOtherCopy)
                                            : copy.told + std::string(actions::kNoOtherCopy));
            continue;
        }
        if (again[i].went_on) {
            const std::string told = went_on_text(system, instance, *again[i].went_on);
            went_on.push_back(several ? fmt::format("instance {}: {}", top.pid, told) : told);
            continue;
        }
        RestartStart how = *start;
        how.environment = std::move(instance.environment);
        how.program = std::move(instance.runs);
        const SpawnOutcome outcome = relaunch(instance.target, how, logs[i]);
        if (outcome.started) {
            if (outcome.process) {
                if (again[i].beside_until) {
                    beside.push_back({.instance = watched(instance), .copy = *outcome.process, .until = *again[i].beside_until});
                    beside_at.push_back(done.started.size());
                }
                done.started.push_back(*outcome.process);
                done.replaced.push_back(top);
            }
        } else {
            const std::string why = outcome.failure.empty() ? std::string(kNothingToStart) : outcome.failure;
            failures.push_back(several ? fmt::format("instance {}: {}", top.pid, why) : why);
        }
    }
    // One copy is enough: where the shell started the command too, Tembrix's gives way.
    const auto given_way = watch_detail::give_way_to_shells(platform, beside, own);
    for (std::size_t b = 0; b < beside.size(); ++b) {
        if (!given_way[b]) continue;
        const watch_detail::CopyGivenWay& way = *given_way[b];
        const Pid top = done.replaced[beside_at[b]].pid;
        std::string told = way.shells.told;
        if (way.ended) {
            done.started[beside_at[b]] = way.shells.process;
            told += fmt::format("{}{}", kEndedOwnCopy, way.own.pid);
            started_again.push_back(several ? fmt::format("instance {}: {}", top, told) : told);
        } else {
            told += fmt::format("{}{}", kOwnCopyRunsOn, way.own.pid);
            failures.push_back(several ? fmt::format("instance {}: {}", top, told) : told);
        }
    }
    const std::size_t restarted = instances.size() - failures.size() - went_on.size();
    if (failures.empty() && went_on.empty()) {
        done.ok = true;
        done.reason = std::string(kRestartReason);
        if (!started_again.empty()) {
            done.reason += fmt::format(": {}{}", actions::kStartedAgainMarker, fmt::join(started_again, "; "));
        }
        done.reason += scope_note(*scope, restarted, "restarted", group);
        return done;
    }
    std::string counted;
    if (several) counted = actions::instances_count_text(restarted, instances.size(), "restarted") + "; ";
    if (failures.empty()) {
        // Not completed: what was typed goes on, and the command ended is not running.
        std::vector<std::string> told = std::move(went_on);
        told.insert(told.end(), started_again.begin(), started_again.end());
        done.reason = fmt::format("{}: {}{}{}", kRestartReason, actions::kShellWentOnMarker, counted, fmt::join(told, "; "));
        return done;
    }
    failures.insert(failures.end(), went_on.begin(), went_on.end());
    done.reason = lost_reason(kRestartReason, counted + fmt::format("{}", fmt::join(failures, "; "))) +
                  stopped_again_note(platform, stopped_again, held_by_tracer);
    return done;
}

namespace {

// A wrapped relaunch, ready to go: the aimed instance to end, how it is started again and the
// tracer it runs under.
struct WrapPlan {
    EndingScope scope;
    Instance instance;
    actions::Relaunch again;
    std::filesystem::path tracer;
};

// Everything a wrapped relaunch of the lead's instance needs, read and checked before anything
// is signalled (nothing is written); else why not.
std::expected<WrapPlan, WrapRefused> prepare_wrap(const GroupActionSystem& system, const AppGroup& group,
                                                  const ActionAim& aim) {
    const ProcessPlatform& platform = system.platform;
    // What the command to start again must be, checked on the command of the instance it is for.
    const auto unfit = [](const AppGroup& target) -> std::optional<std::string> {
        const auto& command = target.launch_command;
        if (!command) return "wrap launch failed: missing captured command line";
        if (is_os_managed(target)) return "wrap launch skipped: OS-managed target requires manual wrap command";
        if (command->args.empty()) return "wrap launch failed: captured command line is empty";
        if (auto file = actions::program_file_problem(target)) {
            return refusal_reason("wrap launch", Refusal{.why = std::move(*file), .whole = true});
        }
        if (!actions::relaunch_of(target)) {
            return "wrap launch failed: target executable is not a file: " + command->args.front();
        }
        if (const auto relative = unplaceable_relative_argument(*command)) {
            return "wrap launch skipped: " + std::string(kUnplaceableCommand) + *relative;
        }
        return std::nullopt;
    };
    const auto fail = [](std::string reason) { return std::unexpected(WrapRefused{.reason = std::move(reason)}); };
    // Before anything is read of the processes, where the group's command is the aimed process's
    // own (a command a wrapped session gave the group is another instance's, and says nothing of
    // this one).
    const bool own_command = !group.launch_command_of && (!aim.instance || aim.instance->pid == target_pid(group));
    if (own_command || is_os_managed(group)) {
        if (auto why = unfit(group)) return fail(std::move(*why));
    }
    auto tracer = platform::find_allocation_tracer(system.tracer_search_path);
    if (!tracer) return fail(std::string(kNoTracerRefusal));

    auto scope = ending_scope(platform, group, actions::Ending::LeadAlone, aim);
    if (!scope) {
        const bool gone = scope.error() == actions::kProcessesEnded || scope.error() == kNotOfProgram;
        return std::unexpected(WrapRefused{.reason = refused_reason("wrap launch", scope.error()), .aimed_gone = gone});
    }
    if (auto held = tracer_hold(platform, scope->ending)) {
        return fail(held_reason("wrap launch", *held));
    }
    auto instance = prepare_instance(system, group, scope->ending.front());
    if (!instance) return fail(refusal_reason("wrap launch", instance.error()));
    if (auto why = unfit(instance->target)) return fail(std::move(*why));
    auto again = actions::relaunch_of(instance->target, places_of(instance->environment));
    if (!again) return fail(refused_reason("wrap launch", kNothingToStart));
    // A shell script would run untraced under the wrap: ending it would give no evidence.
    if (auto why = untraced_script(*instance, *again)) return fail(refused_reason("wrap launch", *why));
    return WrapPlan{.scope = std::move(*scope),
                    .instance = std::move(*instance),
                    .again = std::move(*again),
                    .tracer = std::move(*tracer)};
}

}  // namespace

std::optional<WrapRefused> wrap_refusal(const GroupActionSystem& system, const AppGroup& group, const ActionAim& aim) {
    auto plan = prepare_wrap(system, group, aim);
    if (plan) return std::nullopt;
    return std::move(plan.error());
}

// The wrapped relaunch of the lead's instance alone, from its top's command, folder and
// environment; the reason text of the record says how far it got, and the outcome names the
// program started under the tracer where the wrapped run recorded it. Everything the relaunch
// needs is checked before anything is signalled, and only the processes of that instance are
// ended and waited for: the group's other instances run on.
RestartDone wrap(const GroupActionSystem& system, const AppGroup& group, const ConfigHandle& config,
                 const SharedStore& store, const ActionAim& aim) {
    ProcessPlatform& platform = system.platform;
    const auto fail = [](std::string reason) { return RestartDone{.ok = false, .reason = std::move(reason)}; };
    auto plan = prepare_wrap(system, group, aim);
    if (!plan) return fail(std::move(plan.error().reason));
    Instance& instance = plan->instance;
    auto start = relaunch_start(system, config);
    if (!start) return fail(refused_reason("wrap launch", start.error().to_string()));
    start->tracer = std::move(plan->tracer);
    start->store = &store;
    start->environment = std::move(instance.environment);
    start->program = instance.runs;
    auto log = start_detail::prepare_relaunch_log(*start);
    if (!log) return fail(refused_reason("wrap launch", log.error()));

    // From here on the instance is acted on: its outcome is measured on it and what replaces it.
    const auto acted = [&](RestartDone done) {
        done.acted_on = instance.program.processes;
        return done;
    };
    if (const ProgramEnding ending = end_instance(platform, instance); !ending.ended) {
        const std::string part = ended_in_part(platform, std::span(&instance.program, 1));
        const std::string stopped = stopped_again_note(platform, ending.stopped_again, ending.held_by_tracer);
        if (part.empty()) return acted(fail("wrap launch failed: target did not exit before relaunch" + stopped));
        return acted(fail(fmt::format("{}: {}{}; {}{}", kWrapLaunchFailed, actions::kEndedInPartMarker, part,
                                      kNotStartedAgain, stopped)));
    }
    const std::string ended = scope_note(plan->scope, 1, "ended", group);
    const watch_detail::Watched watch = watched(instance);
    const auto own = [&](Pid pid) { return own_pid(platform, pid); };
    const watch_detail::WatchAnswer answer = watch_detail::watch_for_restarts(platform, std::span(&watch, 1), own).front();
    const auto in_its_place = [&] {
        const auto command = actions::build_wrap_command(instance.target);
        if (!command) return std::string();
        return std::string(kWrapInItsPlace) + (system.shown_line ? system.shown_line(*command) : *command);
    };
    if (const auto& again = answer.again) {
        // What started it has started it again, untraced: a wrapped copy beside it would make two.
        const std::string told = fmt::format("{}{}{}{}", actions::kStartedAgainMarker, kNoWrappedRun, again->told, in_its_place());
        RestartDone done = fail(fmt::format("{}: {}{}", kWrapLaunch, told, ended));
        done.started.push_back(again->process);
        done.replaced.push_back(instance.program.top);
        return acted(std::move(done));
    }
    if (const auto& went_on = answer.went_on) {
        // The shell runs what was typed at its prompt: a wrapped copy would run beside it.
        return acted(fail(fmt::format("{}: {}{}{}{}{}", kWrapLaunch, actions::kShellWentOnMarker, kNoWrappedRun,
                                went_on_text(system, instance, *went_on), in_its_place(), ended)));
    }

    // The instance has ended: from here on a failure leaves it ended.
    WorkingDir directory;
    if (plan->again.directory) directory = std::filesystem::path(*plan->again.directory);
    std::vector<std::pair<std::string, std::string>> flags;
    if (instance.target.launch_command) flags = relaunch_env(instance.target.launch_command->env_flags);
    const SpawnOutcome started = start_logged(*start, *log, std::move(plan->again.words), std::move(flags), std::move(directory));
    if (!started.started) return acted(fail(lost_reason(kWrapLaunchFailed, started.failure) + ended));
    if (started.process && answer.beside_until) {
        // A shell back at its prompt may start the command too: its copy runs untraced, and the
        // wrapped one beside it would make two.
        const watch_detail::CopyBeside copy{.instance = watch, .copy = *started.process, .until = *answer.beside_until};
        if (const auto way = watch_detail::give_way_to_shells(platform, std::span(&copy, 1), own).front()) {
            const std::string told = way->ended ? fmt::format("{}{}{}", way->shells.told, kEndedWrappedRun, way->own.pid)
                                                : fmt::format("{}{}{}", way->shells.told, kOwnCopyRunsOn, way->own.pid);
            RestartDone done = fail(fmt::format("{}: {}{}{}{}", kWrapLaunch, actions::kStartedAgainMarker, told,
                                                in_its_place(), ended));
            done.started.push_back(way->ended ? way->shells.process : *started.process);
            done.replaced.push_back(instance.program.top);
            return acted(std::move(done));
        }
    }
    RestartDone done{.ok = true, .reason = std::string(kWrapLaunchedPrefix) + started.log.string() + ended};
    if (started.process) {
        done.started.push_back(*started.process);
        done.replaced.push_back(instance.program.top);
    }
    return acted(std::move(done));
}

}  // namespace tembrix::app::relaunch_detail
