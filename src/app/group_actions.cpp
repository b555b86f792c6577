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
#include "app/relaunch_actions.hpp"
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

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;
using start_detail::SpawnOutcome;
using start_detail::start_folder;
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
    auto refused = relaunch_detail::wrap_refusal(system, group, aim);
    // A process that has ended meanwhile is the question's to tell, and its confirmation's to
    // check again: it is told as such, not as a refusal.
    if (!refused || refused->aimed_gone) return std::nullopt;
    return actions::new_action_record(group, ActionKind::CaptureStrongerEvidence, std::move(refused->reason), false);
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
        ActionRecord record = actions::new_action_record(group, kind, std::move(done.reason), done.ok);
        record.acted_on = std::move(done.acted_on);
        return record;
    }
    if (action_name == "restart" || action_name == "wrap") {
        const bool restarting = action_name == "restart";
        relaunch_detail::RestartDone done = restarting ? relaunch_detail::restart(system, group, config, aim)
                                                       : relaunch_detail::wrap(system, group, config, store, aim);
        ActionRecord record =
            actions::new_action_record(group, restarting ? ActionKind::RestartApp : ActionKind::CaptureStrongerEvidence,
                                       std::move(done.reason), done.ok);
        // A program that starts small may not be among the groups for a while: known by the
        // processes started, it is measured whenever it is first seen; each with the process it
        // stands in for.
        record.acted_on = std::move(done.acted_on);
        record.started = std::move(done.started);
        record.replaced = std::move(done.replaced);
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
