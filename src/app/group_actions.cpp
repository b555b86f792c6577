#include "app/group_actions.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "actions/outcome.hpp"
#include "app/rescan.hpp"
#include "artifacts/metadata_json.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"
#include "prune/prune_files.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"

namespace tembrix::app {

namespace {

constexpr int kRecoverQuitPolls = 12;
constexpr int kRecoverTermPolls = 8;
constexpr int kRestartQuitPolls = 16;
constexpr int kRestartTermPolls = 12;
constexpr int kWrapExitPolls = 8;

constexpr std::string_view kAppBundleMarker = ".app/Contents/";
constexpr std::string_view kWrapLaunchedPrefix =
    "wrapped session launched; artifacts will appear in this detail when captured; logs: ";

using platform::Pid;
using platform::ProcessPlatform;

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);  // follows symbolic links
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A signal only ever reaches a pid above 0 that runs under the engine's own user.
bool signal_owned(ProcessPlatform& platform, std::optional<Pid> pid, int sig) {
    if (!pid || *pid <= 0 || !platform.owned(*pid)) return false;
    return platform.signal(*pid, sig).has_value();
}

bool all_exited(const ProcessPlatform& platform, std::span<const Pid> pids) {
    return std::ranges::none_of(pids, [&](Pid pid) { return platform.alive(pid); });
}

// Up to `polls` checks 150 ms apart; whether every process has gone after the last one.
bool wait_for_exit(const ProcessPlatform& platform, std::span<const Pid> pids, int polls) {
    for (int i = 0; i < polls; ++i) {
        if (all_exited(platform, pids)) return true;
        std::this_thread::sleep_for(kActionPollInterval);  // resumes after a signal for what remains
    }
    return all_exited(platform, pids);
}

// This system has no scriptable "quit the application with this bundle identifier", nor an
// "open the application with this bundle identifier" or "open this app bundle": each reports
// that it could not run, and the caller's fallback takes over.
bool scripted_app_quit(std::string_view bundle_id) {
    log::logger("tembrix::app")->debug("no scriptable quit for {} on this system", json::quote(bundle_id));
    return false;
}
bool open_by_bundle_id(std::string_view bundle_id) {
    log::logger("tembrix::app")->debug("cannot open {} by bundle identifier on this system", json::quote(bundle_id));
    return false;
}
bool open_app_bundle(std::string_view bundle_path) {
    log::logger("tembrix::app")->debug("cannot open app bundle {} on this system", json::quote(bundle_path));
    return false;
}

// A process that runs on its own: a session of its own, reaped in the background, never waited
// for, its standard streams away from the engine's.
Result<Pid> start_detached(std::string program, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env) {
    platform::SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.input = platform::InputMode::Null;
    options.output = {.mode = platform::OutputMode::Null, .file = {}};
    options.error = {.mode = platform::OutputMode::Null, .file = {}};
    options.extra_env = std::move(env);
    return platform::spawn_detached(std::move(options));
}

bool start_and_answer(const ProcessPlatform& platform, const std::string& program, std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env) {
    const auto pid = start_detached(program, std::move(args), std::move(env));
    return pid && wait_for_launch(platform, *pid);
}

// ---- the actions ----------------------------------------------------------------------------

bool recover(ProcessPlatform& platform, const AppGroup& group) {
    if (!request_app_quit(platform, group)) return false;
    if (wait_for_exit(platform, group.pids, kRecoverQuitPolls)) return true;
    if (!signal_owned(platform, target_pid(group), SIGTERM)) return false;
    return wait_for_exit(platform, group.pids, kRecoverTermPolls);
}

bool relaunch(const ProcessPlatform& platform, const AppGroup& group) {
    if (const auto& command = group.launch_command) {
        if (!command->args.empty()) {
            const auto program = relaunch_program(group);
            if (program && is_regular_file(*program)) {
                std::vector<std::string> rest(command->args.begin() + 1, command->args.end());
                if (start_and_answer(platform, *program, std::move(rest), relaunch_env(command->env_flags))) {
                    return true;
                }
            }
        } else if (relaunch_executable(platform, command->executable)) {
            return true;
        }
    }
    if (group.bundle_id && open_by_bundle_id(*group.bundle_id)) return true;
    if (const auto& path = group.executable_path) {
        if (const auto marker = path->find(kAppBundleMarker); marker != std::string::npos) {
            // The bundle itself: the path up to and including ".app".
            if (open_app_bundle(std::string_view(*path).substr(0, marker + 4))) return true;
        }
        return relaunch_executable(platform, *path);
    }
    return false;
}

bool restart(ProcessPlatform& platform, const AppGroup& group) {
    if (!request_app_quit(platform, group)) return false;
    if (!wait_for_exit(platform, group.pids, kRestartQuitPolls)) {
        if (!signal_owned(platform, target_pid(group), SIGTERM)) return false;
        if (!wait_for_exit(platform, group.pids, kRestartTermPolls)) return false;
    }
    return relaunch(platform, group);
}

Result<std::filesystem::path> create_relaunch_log() {
    const std::filesystem::path logs = data_dir() / "logs";
    if (auto made = create_private_dirs(logs); !made) return std::unexpected(std::move(made.error()));
    const std::filesystem::path log = logs / fmt::format("wrap-launch-{}.log", clock::now_ms());
    const platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(last_os_error());
    return log;
}

Result<Pid> start_wrapped_relaunch(const GroupActionSystem& system, const std::filesystem::path& log,
                                   std::vector<std::string> words, std::span<const std::string> env_flags) {
    std::string engine;
    if (system.engine_exe) {
        engine = system.engine_exe->string();
    } else {
        auto self = system.platform.self_exe();
        if (!self) return std::unexpected(std::move(self.error()));
        engine = std::move(*self);
    }
    platform::SpawnOptions options;
    options.program = std::move(engine);
    options.args = {"wrap", "--"};
    std::ranges::move(words, std::back_inserter(options.args));
    options.input = platform::InputMode::Null;
    options.output = {.mode = platform::OutputMode::File, .file = log};
    options.error = {.mode = platform::OutputMode::File, .file = log};
    options.extra_env = relaunch_env(env_flags);
    return platform::spawn_detached(std::move(options));
}

// The wrapped relaunch; the reason text of the record says how far it got.
std::pair<bool, std::string> wrap(const GroupActionSystem& system, const AppGroup& group) {
    const auto& command = group.launch_command;
    if (!command) return {false, "wrap launch failed: missing captured command line"};
    if (is_os_managed(group)) return {false, "wrap launch skipped: OS-managed target requires manual wrap command"};
    if (command->args.empty()) return {false, "wrap launch failed: captured command line is empty"};
    const auto program = relaunch_program(group);
    if (!program || !is_regular_file(*program)) {
        return {false, "wrap launch failed: target executable is not a file: " + command->args.front()};
    }

    (void)signal_owned(system.platform, target_pid(group), SIGTERM);
    if (!wait_for_exit(system.platform, group.pids, kWrapExitPolls)) {
        return {false, "wrap launch failed: target did not exit before relaunch"};
    }

    const auto log = create_relaunch_log();
    if (!log) return {false, "wrap launch failed: " + log.error().to_string()};
    std::vector<std::string> words = command->args;
    words.front() = *program;
    if (auto started = start_wrapped_relaunch(system, *log, std::move(words), command->env_flags); !started) {
        return {false, "wrap launch failed: " + started.error().to_string()};
    }
    return {true, std::string(kWrapLaunchedPrefix) + log->string()};
}

bool capture(const GroupActionSystem& system, const AppGroup& group, const SharedStore& store,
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
    if (!dir) return false;
    if (auto metadata = read_artifact_metadata(*dir)) {
        const auto guard = store.lock();
        save_artifact_metadata(guard.store(), *metadata);
    }
    log::logger("tembrix::app")->info("captured snapshot at {}", dir->string());
    return true;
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

bool is_os_managed(const AppGroup& group) {
    if (group.bundle_id) return true;
    if (group.executable_path && group.executable_path->find(kAppBundleMarker) != std::string::npos) return true;
    return group.archetype == Archetype::Browser || group.archetype == Archetype::ElectronShell;
}

std::vector<std::pair<std::string, std::string>> relaunch_env(std::span<const std::string> env_flags) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& flag : env_flags) {
        const auto eq = flag.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = flag.substr(0, eq);
        if (!name.starts_with("TEMBRIX_") && !name.starts_with("MallocStackLogging")) continue;
        out.emplace_back(std::move(name), flag.substr(eq + 1));
    }
    return out;
}

std::optional<std::string> relaunch_program(const AppGroup& group) {
    if (group.launch_command && !group.launch_command->args.empty() &&
        is_absolute(group.launch_command->args.front())) {
        return group.launch_command->args.front();
    }
    if (group.executable_path && is_absolute(*group.executable_path)) return group.executable_path;
    return std::nullopt;
}

bool request_app_quit(ProcessPlatform& platform, const AppGroup& group) {
    if (group.bundle_id && scripted_app_quit(*group.bundle_id)) return true;
    return signal_owned(platform, target_pid(group), SIGTERM);
}

bool wait_for_launch(const ProcessPlatform& platform, Pid pid) {
    for (int i = 0; i < kLaunchPolls; ++i) {
        if (platform.alive(pid)) return true;
        std::this_thread::sleep_for(kActionPollInterval);
    }
    return false;
}

bool relaunch_executable(const ProcessPlatform& platform, const std::string& path) {
    if (!is_absolute(path) || !is_regular_file(path)) return false;
    return start_and_answer(platform, path, {}, {});
}

Result<ActionRecord> execute_group_action(std::span<const AppGroup> groups, const SharedStore& store,
                                          const ConfigHandle& config, std::string_view target_key,
                                          std::string_view action_name, const GroupActionSystem& system) {
    const auto found = std::ranges::find(groups, target_key, &AppGroup::key);
    if (found == groups.end()) return std::unexpected(Error(fmt::format("unknown target key: {}", target_key)));
    const AppGroup& group = *found;
    ProcessPlatform& platform = system.platform;

    if (action_name == "stop") {
        const bool sent = signal_owned(platform, target_pid(group), SIGTERM);
        return actions::new_action_record(group, ActionKind::TerminateGently, "stop process", sent);
    }
    if (action_name == "force") {
        const bool sent = signal_owned(platform, target_pid(group), SIGKILL);
        return actions::new_action_record(group, ActionKind::ForceTerminate, "force terminate", sent);
    }
    if (action_name == "recover") {
        const bool ok = recover(platform, group);
        return actions::new_action_record(group, ActionKind::TryRecovery, "attempt graceful recovery", ok);
    }
    if (action_name == "restart") {
        const bool ok = restart(platform, group);
        return actions::new_action_record(group, ActionKind::RestartApp, "restart app", ok);
    }
    if (action_name == "wrap") {
        auto [ok, reason] = wrap(system, group);
        return actions::new_action_record(group, ActionKind::CaptureStrongerEvidence, std::move(reason), ok);
    }
    if (action_name == "capture") {
        const bool ok = capture(system, group, store, config);
        return actions::new_action_record(group, ActionKind::CaptureSnapshot, "capture snapshot", ok);
    }
    if (action_name == "ignore24h") {
        ActionRecord record = actions::new_action_record(group, ActionKind::Ignore24h, "ignore for 24h", true);
        const IgnoreRule rule{.app_group_key = group.key, .until_ms = clock::now_ms() + kIgnoreForDayMs};
        const auto guard = store.lock();
        save_ignore_rule(guard.store(), rule);
        return record;
    }
    if (action_name == "artifacts") {
        const bool ok = open_artifact_folder();
        return actions::new_action_record(group, ActionKind::OpenArtifactFolder, "open artifact folder", ok);
    }
    return std::unexpected(Error(fmt::format("unsupported group action: {}", action_name)));
}

ActionRecord record_action_outcome(const BackendContext& context, const MonitorState& before, ActionRecord record) {
    MonitorState fresh = rescan_monitor_state(context);
    actions::complete_action_record(record, before.groups, before.pressure.level, fresh.groups, fresh.pressure.level);
    {
        const auto guard = context.store.lock();
        log_action(guard.store(), record);
    }
    {
        const auto guard = context.store.lock();
        fresh.latest_actions = recent_actions(guard.store(), kLatestActionsLimit);
    }
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = std::move(fresh);
    }
    reload_artifact_list(context.store, *context.artifacts);
    return record;
}

}  // namespace tembrix::app
