#include "app/own_processes.hpp"

#include "common/bundle_layout.hpp"
#include "platform/allocation_tracer.hpp"
#include "process_meta/archetype.hpp"
#include "session/wrapped_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace tembrix::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string_view without_deleted_mark(std::string_view path) {
    if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
    return path;
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void add_once(std::vector<platform::FileIdentity>& files, std::optional<platform::FileIdentity> file) {
    if (file && std::ranges::find(files, *file) == files.end()) files.push_back(*file);
}

// This engine's executable and the tray app of its bundle, read once: the paths the kernel
// reports for them (resolved), and their files. The engine's file is the one it runs, and the
// one now at its path when that was replaced since (an upgrade in place).
struct EngineExecutables {
    std::vector<std::string> paths;
    std::vector<platform::FileIdentity> files;
};

const EngineExecutables& engine_executables() {
    static const EngineExecutables found = [] {
        EngineExecutables out;
        const auto machine = platform::make_linux_platform();
        add_once(out.files, machine->exe_identity(::getpid()));
        if (auto self = machine->self_exe()) {
            const std::string engine(without_deleted_mark(*self));
            out.paths.push_back(engine);
            add_once(out.files, platform::file_identity(engine));
            std::error_code ec;
            const fs::path app = fs::canonical(fs::path(engine).parent_path() / kBundledAppPath, ec);
            if (!ec) {
                out.paths.push_back(app.string());
                add_once(out.files, platform::file_identity(app.string()));
            }
        }
        return out;
    }();
    return found;
}

// The bundle identifiers the app and the engine of this engine's bundle are keyed by.
const std::vector<std::string>& engine_bundle_ids() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> found;
        for (const std::string& path : engine_executables().paths) {
            auto id = process_meta::bundle_identifier_for_path(path);
            if (id && std::ranges::find(found, *id) == found.end()) found.push_back(std::move(*id));
        }
        return found;
    }();
    return ids;
}

// The engine starts its helpers directly or through one shell, and a helper starts at most one
// more; a longer chain of marked processes is none the engine built.
constexpr int kMaxOwnWorkChain = 8;

// The marker the engine sets in the environment of the processes it starts for its own work, as
// the sampler keeps it among a process's flags.
const std::string& own_process_flag() {
    static const std::string flag = [] {
        const auto [name, value] = platform::own_process_marker();
        return name + "=" + value;
    }();
    return flag;
}

bool carries_marker(const std::vector<std::string>& entries) {
    return std::ranges::find(entries, own_process_flag()) != entries.end();
}

// The session id entry of a process's environment; none for a process without one or whose
// environment cannot be read.
std::optional<std::string> session_entry(const platform::ProcessPlatform& processes, platform::Pid pid) {
    const auto env = processes.args_env(pid);
    if (!env) return std::nullopt;
    const std::string prefix = std::string(session::kSessionIdEnvName) + "=";
    const auto found = std::ranges::find_if(env->env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    return found == env->env.end() ? std::nullopt : std::optional(*found);
}

}  // namespace

OwnProcesses OwnProcesses::current(std::shared_ptr<const platform::ProcessPlatform> processes) {
    if (!processes) {
        static const std::shared_ptr<const platform::ProcessPlatform> machine = platform::make_linux_platform();
        processes = machine;
    }
    return {.engine_pid = ::getpid(),
            .parent_pid = ::getppid(),
            .executables = engine_executables().files,
            .processes = std::move(processes)};
}

bool is_own_group_key(std::string_view key) {
    if (!key.starts_with('/')) return std::ranges::find(engine_bundle_ids(), key) != engine_bundle_ids().end();
    const std::string path(without_deleted_mark(key));
    const EngineExecutables& own = engine_executables();
    // Only a path by the name of one of them is looked at on disk (a hard link elsewhere can be
    // one of them): the stored paths of other programs are never read, wherever they lie.
    const bool named_like_own = std::ranges::any_of(
        own.paths, [&](const std::string& mine) { return file_name(mine) == file_name(path); });
    if (!named_like_own) return false;
    const auto file = platform::file_identity(path);
    return file && std::ranges::find(own.files, *file) != own.files.end();
}

bool OwnProcesses::runs_own_executable(platform::Pid pid) const {
    if (!processes || pid <= 0 || executables.empty()) return false;
    const auto file = processes->exe_identity(pid);
    return file && std::ranges::find(executables, *file) != executables.end();
}

bool OwnProcesses::started_for_own_work(platform::Pid pid) const {
    if (!processes) return false;
    std::unordered_set<platform::Pid> seen{pid};
    for (int step = 0; step < kMaxOwnWorkChain; ++step) {
        const auto info = processes->bsd_info(pid);
        if (!info || info->parent_pid <= 0 || !seen.insert(info->parent_pid).second) return false;
        const platform::Pid parent = info->parent_pid;
        if (parent == engine_pid || runs_own_executable(parent)) {
            // A helper takes its engine's environment with the marker added; the program a
            // `wrap` runs gets a session id of its own.
            return session_entry(*processes, pid) == session_entry(*processes, parent);
        }
        const auto parent_env = processes->args_env(parent);
        if (!parent_env || !carries_marker(parent_env->env)) return false;
        pid = parent;
    }
    return false;
}

bool OwnProcesses::holds(const ProcessSample& process) const {
    const platform::Pid pid = process.pid;
    if (pid > 0 && (pid == engine_pid || pid == parent_pid)) return true;
    if (carries_marker(process.env_flags) && started_for_own_work(pid)) return true;
    return runs_own_executable(pid);
}

scoring::OwnProcessTest OwnProcesses::process_test() const {
    return [own = *this](const ProcessSample& process) { return own.holds(process); };
}

bool OwnProcesses::held_by(const AppGroup& group) const {
    const auto own = [this](platform::Pid pid) { return pid > 0 && (pid == engine_pid || pid == parent_pid); };
    // The lead pid is the target of signals, so it counts even when the pid list lacks it.
    if (std::ranges::any_of(group.pids, own) || (group.lead_pid && own(*group.lead_pid))) return true;
    if (!group.lead_pid) return false;
    const bool marked = group.launch_command && carries_marker(group.launch_command->env_flags);
    if (marked && started_for_own_work(*group.lead_pid)) return true;
    return runs_own_executable(*group.lead_pid);
}

}  // namespace tembrix::app
