#include "app/group_actions.hpp"

#include <signal.h>

#include <algorithm>
#include <expected>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "actions/outcome.hpp"
#include "actions/program_top.hpp"
#include "actions/relaunch_log.hpp"
#include "app/pressure_evidence.hpp"
#include "app/program_ending.hpp"
#include "app/restart_start.hpp"
#include "app/rescan.hpp"
#include "artifacts/metadata_json.hpp"
#include "common/bundle_layout.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/capture_tools.hpp"
#include "platform/spawn.hpp"
#include "prune/prune_files.hpp"
#include "session/traced_program.hpp"
#include "session/wrapped_run.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"

namespace tembrix::app {

namespace {

constexpr std::string_view kWrapLaunchedPrefix =
    "wrapped session launched; artifacts will appear in this detail when captured; logs: ";
constexpr std::string_view kRestartReason = "restart app";
constexpr std::string_view kUnplaceableCommand =
    "working directory of the captured command is unknown and it names the relative path ";
constexpr std::string_view kNothingToStart = "nothing could be started from its command line or its program";
constexpr std::string_view kWrapLaunchFailed = "wrap launch failed";
constexpr std::string_view kNotStartedAgain = "it was not started again";

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;
using start_detail::PreparedLog;
using start_detail::RestartStart;
using start_detail::SpawnOutcome;
using start_detail::start_folder;
using start_detail::start_logged;
using start_detail::logged_executable;
using start_detail::WorkingDir;
using namespace ending_detail;

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);  // follows symbolic links
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::optional<ProcessIdentity> identity_for(const ProcessPlatform& platform, const AppGroup& group, Pid pid) {
    if (pid <= 0) return std::nullopt;
    if (auto sampled = sampled_identity(group, pid)) return sampled;
    return platform::current_identity(platform, pid);
}

bool is_relative_path(std::string_view value) {
    // A URL holds slashes but names no file.
    return !value.empty() && value.front() != '/' && value.find('/') != std::string_view::npos &&
           value.find("://") == std::string_view::npos;
}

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

SpawnOutcome launch_outcome(Result<platform::Child> child) {
    if (!child) return {.started = false, .failure = child.error().to_string()};
    if (const auto ended = watch_launch(*child); ended && !ended->success()) {
        return {.started = false, .failure = actions::relaunch_ended_text(*ended)};
    }
    // Still running (dropping the handle leaves it so and reaps it in the background), or handed
    // over and gone with status 0.
    return {.started = true, .failure = {}};
}

// A program the engine starts and lets go of: its standard streams away from the engine's, so
// that it neither reads the engine's input nor writes into its output.
platform::SpawnOptions streams_away(std::string program, std::vector<std::string> args,
                                    std::vector<std::pair<std::string, std::string>> env) {
    platform::SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.input = platform::InputMode::Null;
    options.output = {.mode = platform::OutputMode::Null, .file = {}};
    options.error = {.mode = platform::OutputMode::Null, .file = {}};
    options.extra_env = std::move(env);
    // What the engine starts for the person is theirs, not the engine's own work (it must show)
    // nor part of a wrapped run the engine may have been started in.
    options.removed_env = actions::engine_variables();
    return options;
}

// A relaunched program: a session of its own, never waited for beyond the launch wait, its
// standard streams away from the engine's.
SpawnOutcome start_relaunched(std::string program, std::vector<std::string> args,
                              std::vector<std::pair<std::string, std::string>> env, WorkingDir working_dir) {
    platform::SpawnOptions options = streams_away(std::move(program), std::move(args), std::move(env));
    options.working_dir = start_folder(std::move(working_dir));
    options.new_session = true;
    return launch_outcome(platform::spawn(options));
}

// A process that runs on its own: a session of its own, reaped in the background, never waited
// for, its standard streams away from the engine's.
Result<Pid> start_detached(std::string program, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env) {
    return platform::spawn_detached(streams_away(std::move(program), std::move(args), std::move(env)));
}

SpawnOutcome relaunch_executable_in(const std::string& path, WorkingDir working_dir) {
    if (!is_absolute(path) || !is_regular_file(path)) return {.started = false, .failure = {}};
    return start_relaunched(path, {}, {}, std::move(working_dir));
}

// ---- the actions ----------------------------------------------------------------------------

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
    // The file its top runs, where it can be read: a start that hands over runs it again.
    std::vector<platform::FileIdentity> files = {};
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

// Everything a relaunch of the instance needs, read before anything is signalled; why not.
std::expected<Instance, Refusal> prepare_instance(const GroupActionSystem& system, const AppGroup& group,
                                                  actions::ProgramProcesses program) {
    const ProcessPlatform& platform = system.platform;
    // First: whatever else holds, a copy started beside what waits for the program is one too many.
    const actions::ParentLooks looks = system.parent_looks ? *system.parent_looks : actions::machine_parent_looks();
    const auto own = [&](Pid pid) { return ending_detail::own_process(platform, pid); };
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
    std::vector<platform::FileIdentity> files;
    if (const auto file = platform.exe_identity(program.top.pid)) files.push_back(*file);
    return Instance{.program = std::move(program),
                    .target = std::move(*target),
                    .environment = std::move(*environment),
                    .files = std::move(files)};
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

// What a restart did: whether it started the program again, the reason its record carries (the
// fixed one, why it was refused before anything was touched, or how the relaunch failed after the
// program was ended) and the processes it started, where it knows them.
struct RestartDone {
    bool ok = false;
    std::string reason;
    std::vector<ProcessIdentity> started = {};
};

// A restart ends and starts every instance of the program, each from its own facts, in one
// action; it is refused, before anything is signalled, when any of them could not be started
// again.
RestartDone restart(const GroupActionSystem& system, const AppGroup& group, const ConfigHandle& config,
                    const ActionAim& aim) {
    ProcessPlatform& platform = system.platform;
    auto scope = ending_scope(platform, group, actions::Ending::Shown, aim);
    if (!scope) return {.ok = false, .reason = refused_reason(kRestartReason, scope.error())};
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

    RestartDone done;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        Instance& instance = instances[i];
        const Pid top = instance.program.top.pid;
        const auto named = [&](std::string_view why) {
            return several ? fmt::format("instance {}: {}", top, why) : std::string(why);
        };
        if (!end_program(platform, instance.target, instance.program)) {
            // Untouched where nothing of it ended; else it stopped half-way (its top gone, a worker
            // that ignores SIGTERM running on), which the answer tells by pid.
            const std::string part = ended_in_part(platform, std::span(&instance.program, 1));
            if (!several) {
                if (part.empty()) return {.ok = false, .reason = std::string(kRestartReason)};
                return {.ok = false,
                        .reason = fmt::format("{}: {}{}; {}", kRestartReason, actions::kEndedInPartMarker, part,
                                              kNotStartedAgain)};
            }
            failures.push_back(named(part.empty() ? std::string("it did not end")
                                                  : fmt::format("it ended only in part ({}); {}", part, kNotStartedAgain)));
            continue;
        }
        RestartStart how = *start;
        how.environment = std::move(instance.environment);
        how.program_files = std::move(instance.files);
        how.key = group.key;
        const SpawnOutcome outcome = relaunch(instance.target, how, logs[i]);
        if (outcome.started) {
            if (outcome.process) done.started.push_back(*outcome.process);
        } else {
            failures.push_back(named(outcome.failure.empty() ? kNothingToStart : outcome.failure));
        }
    }
    const std::size_t restarted = instances.size() - failures.size();
    if (failures.empty()) {
        done.ok = true;
        done.reason = std::string(kRestartReason) + scope_note(*scope, restarted, "restarted", group);
        return done;
    }
    std::string why;
    if (several) why = actions::instances_count_text(restarted, instances.size(), "restarted") + "; ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) why += "; ";
        why += failures[i];
    }
    done.reason = lost_reason(kRestartReason, why);
    return done;
}

// A wrapped relaunch, ready to go: the aimed instance to end, how it is started again and the
// tracer it runs under.
struct WrapPlan {
    EndingScope scope;
    Instance instance;
    actions::Relaunch again;
    std::filesystem::path tracer;
};

// Why a wrapped relaunch does not go ahead: the reason its record carries, and whether that is
// only that the process aimed at has ended (or is not of the program).
struct WrapRefused {
    std::string reason;
    bool aimed_gone = false;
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
    start->program_files = std::move(instance.files);
    start->key = group.key;
    auto log = start_detail::prepare_relaunch_log(*start);
    if (!log) return fail(refused_reason("wrap launch", log.error()));

    if (!end_program(platform, instance.target, instance.program)) {
        const std::string part = ended_in_part(platform, std::span(&instance.program, 1));
        if (part.empty()) return fail("wrap launch failed: target did not exit before relaunch");
        return fail(fmt::format("{}: {}{}; {}", kWrapLaunchFailed, actions::kEndedInPartMarker, part, kNotStartedAgain));
    }
    const std::string ended = scope_note(plan->scope, 1, "ended", group);

    // The instance has ended: from here on a failure leaves it ended.
    WorkingDir directory;
    if (plan->again.directory) directory = std::filesystem::path(*plan->again.directory);
    std::vector<std::pair<std::string, std::string>> flags;
    if (instance.target.launch_command) flags = relaunch_env(instance.target.launch_command->env_flags);
    const SpawnOutcome started = start_logged(*start, *log, std::move(plan->again.words), std::move(flags), std::move(directory));
    if (!started.started) return fail(lost_reason(kWrapLaunchFailed, started.failure) + ended);
    RestartDone done{.ok = true, .reason = std::string(kWrapLaunchedPrefix) + started.log.string() + ended};
    if (started.process) done.started.push_back(*started.process);
    return done;
}

// A capture in place: whether it was made, and why its row could not be saved where it could
// not (it was made, but does not show among the evidence).
struct CaptureDone {
    bool ok = false;
    std::optional<std::string> unsaved;
};

CaptureDone capture(const GroupActionSystem& system, const AppGroup& group, const SharedStore& store,
                    const ConfigHandle& config) {
    bool truncate = false;
    std::uint64_t soft_cap = 0;
    {
        const std::lock_guard lock(config->mutex);
        truncate = config->config.storage.truncate_large_artifacts;
        if (truncate) soft_cap = mib_to_bytes(config->config.storage.artifact_soft_cap_mb);
    }
    const auto dir = artifacts::capture_group_snapshot(system.platform, group.key, group.pids, group.score,
                                                       ArtifactOrigin::Manual, truncate, soft_cap,
                                                       system.capture_tools);
    if (!dir) return {};
    CaptureDone done{.ok = true, .unsaved = std::nullopt};
    if (auto metadata = read_artifact_metadata(*dir)) {
        if (const Status saved = save_capture_row(store, *metadata); !saved) done.unsaved = saved.error().to_string();
    }
    log::logger("tembrix::app")->info("captured snapshot at {}", dir->string());
    return done;
}

bool open_artifact_folder() {
    const std::filesystem::path folder = data_dir() / "artifacts";
    return start_detached("xdg-open", {folder.string()}, {}).has_value();
}

}  // namespace

std::optional<Pid> target_pid(const AppGroup& group) {
    if (group.lead_pid) return group.lead_pid;
    if (!group.pids.empty()) return group.pids.front();
    return std::nullopt;
}

ActionProcesses action_processes(const ProcessPlatform& platform, const AppGroup& group) {
    ActionProcesses out;
    for (const Pid pid : group.pids) {
        if (auto identity = identity_for(platform, group, pid)) out.members.push_back(*identity);
    }
    if (const auto pid = target_pid(group)) out.target = identity_for(platform, group, *pid);
    return out;
}

std::vector<std::pair<std::string, std::string>> relaunch_env(std::span<const std::string> env_flags) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& flag : env_flags) {
        const auto eq = flag.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = flag.substr(0, eq);
        if (!name.starts_with("TEMBRIX_") || actions::is_engine_variable(name)) continue;
        out.emplace_back(std::move(name), flag.substr(eq + 1));
    }
    return out;
}

std::optional<std::string> unplaceable_relative_argument(const LaunchCommand& command) {
    if (actions::launch_directory(command) || command.args.size() < 2) return std::nullopt;
    for (auto arg = command.args.begin() + 1; arg != command.args.end(); ++arg) {
        if (is_relative_path(actions::argument_path(*arg))) return *arg;
    }
    return std::nullopt;
}

bool request_app_quit(ProcessPlatform& platform, const AppGroup& group) {
    return quit(platform, group, action_processes(platform, group));
}

bool wait_for_launch(const ProcessPlatform& platform, Pid pid) {
    for (int i = 0; i < kLaunchPolls; ++i) {
        if (platform.alive(pid)) return true;
        std::this_thread::sleep_for(kActionPollInterval);
    }
    return false;
}

std::optional<platform::ExitStatus> watch_launch(platform::Child& child) {
    const auto until = clock::Monotonic::now() + kLaunchPolls * kActionPollInterval;
    for (;;) {
        auto ended = child.try_wait();
        if (!ended) return std::nullopt;  // cannot tell; it was started
        if (*ended) return *ended;
        const auto now = clock::Monotonic::now();
        if (now >= until) return std::nullopt;
        // Wakes as soon as the child exits.
        (void)child.pump(std::min<clock::Monotonic::duration>(until - now, kActionPollInterval));
    }
}

bool relaunch_executable(const ProcessPlatform& platform, const std::string& path) {
    (void)platform;
    return relaunch_executable_in(path, std::nullopt).started;
}

std::optional<QuestionScope> question_scope(const ProcessPlatform& platform, const AppGroup& group,
                                           std::string_view action_name, const ActionAim& aim) {
    if (action_name != "force" && action_name != "wrap") return std::nullopt;
    const actions::Ending ending = action_name == "force" ? actions::Ending::Shown : actions::Ending::LeadAlone;
    const auto scope = ending_scope(platform, group, ending, aim);
    if (!scope) return std::nullopt;
    QuestionScope out{.text = actions::scope_text(scope->shown, ending, text::escape_for_display(group.display_name), "ends"),
                      .tops = {}};
    // Every instance of the program shown as the question sees it: a Wrap & capture still ends
    // the aimed one alone, and a copy started after the question is in neither.
    for (const actions::ProgramProcesses& instance : scope->shown.shown) out.tops.push_back(instance.top);
    return out;
}

std::optional<ActionRecord> refused_wrap(const GroupActionSystem& system, const AppGroup& group,
                                        const ActionAim& aim) {
    auto plan = prepare_wrap(system, group, aim);
    // A process that has ended meanwhile is the question's to tell, and its confirmation's to
    // check again: it is told as such, not as a refusal.
    if (plan || plan.error().aimed_gone) return std::nullopt;
    return actions::new_action_record(group, ActionKind::CaptureStrongerEvidence, std::move(plan.error().reason),
                                      false);
}

bool signals_target(std::string_view action_name) {
    return action_name == "stop" || action_name == "force" || action_name == "recover" || action_name == "restart" ||
           action_name == "wrap";
}

Result<ActionRecord> execute_group_action(std::span<const AppGroup> groups, const SharedStore& store,
                                          const ConfigHandle& config, std::string_view target_key,
                                          std::string_view action_name, const GroupActionSystem& system,
                                          const ActionAim& aim) {
    const auto found = std::ranges::find(groups, target_key, &AppGroup::key);
    if (found == groups.end()) return std::unexpected(Error(fmt::format("unknown target key: {}", target_key)));
    const AppGroup& group = *found;
    ProcessPlatform& platform = system.platform;
    if (signals_target(action_name) && OwnProcesses::current().held_by(group)) {
        return std::unexpected(Error(std::string(kOwnProcessRefusal)));
    }

    if (action_name == "stop" || action_name == "force" || action_name == "recover") {
        const ActionKind kind = action_name == "stop"    ? ActionKind::TerminateGently
                                : action_name == "force" ? ActionKind::ForceTerminate
                                                         : ActionKind::TryRecovery;
        EndingDone done = action_name == "stop"    ? stop(platform, group, aim)
                          : action_name == "force" ? force(platform, group, aim)
                                                   : recover(platform, group, aim);
        return actions::new_action_record(group, kind, std::move(done.reason), done.ok);
    }
    if (action_name == "restart" || action_name == "wrap") {
        const bool restarting = action_name == "restart";
        RestartDone done = restarting ? restart(system, group, config, aim) : wrap(system, group, config, store, aim);
        ActionRecord record =
            actions::new_action_record(group, restarting ? ActionKind::RestartApp : ActionKind::CaptureStrongerEvidence,
                                       std::move(done.reason), done.ok);
        // A program that starts small may not be among the groups for a while: known by the
        // processes started, it is measured whenever it is first seen.
        record.started = std::move(done.started);
        return record;
    }
    if (action_name == "capture") {
        const CaptureDone done = capture(system, group, store, config);
        if (done.unsaved) {
            return actions::new_action_record(
                group, ActionKind::CaptureSnapshot,
                fmt::format("capture snapshot: {}its row was not saved after a second try: {}",
                            actions::kNotRecordedMarker, *done.unsaved),
                false);
        }
        return actions::new_action_record(group, ActionKind::CaptureSnapshot, "capture snapshot", done.ok);
    }
    if (action_name == "ignore24h") {
        ActionRecord record = actions::new_action_record(group, ActionKind::Ignore24h, "ignore for 24h", true);
        const IgnoreRule rule{.app_group_key = group.key, .until_ms = clock::now_ms() + kIgnoreForDayMs};
        Status saved;
        {
            const auto guard = store.lock();
            saved = save_ignore_rule(guard.store(), rule);
        }
        // The rule is the whole action: unsaved, the group is not ignored at all.
        if (!saved) {
            return std::unexpected(Error(fmt::format("{} is not ignored: the ignore rule was not saved: {}",
                                                     group.display_name, saved.error().to_string())));
        }
        return record;
    }
    if (action_name == "artifacts") {
        const bool ok = open_artifact_folder();
        return actions::new_action_record(group, ActionKind::OpenArtifactFolder, "open artifact folder", ok);
    }
    return std::unexpected(Error(fmt::format("unsupported group action: {}", action_name)));
}

SavedAction save_action_outcome(const BackendContext& context, const MonitorState& before, ActionRecord record) {
    // The processes the action started are read whatever they hold: a program just started again
    // is not taken for one that ended, by this rescan nor by a pass of the collector that begins
    // before the record is written.
    if (context.started_by_action) note_started_by_action(*context.started_by_action, record.started);
    MonitorState fresh = rescan_monitor_state(context, record.started);
    actions::complete_action_record(record, before.groups, before.pressure.level, fresh.groups, fresh.pressure.level);
    Status saved;
    {
        const auto guard = context.store.lock();
        saved = log_action(guard.store(), record);
    }
    {
        const auto guard = context.store.lock();
        fresh.latest_actions = recent_actions(guard.store(), kLatestActionsLimit);
        fresh.store_write_failure = guard->write_failure();
    }
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = std::move(fresh);
    }
    reload_artifact_list(context.store, *context.artifacts);
    return SavedAction{.record = std::move(record), .saved = std::move(saved)};
}

ActionRecord record_action_outcome(const BackendContext& context, const MonitorState& before, ActionRecord record) {
    return save_action_outcome(context, before, std::move(record)).record;
}

}  // namespace tembrix::app
