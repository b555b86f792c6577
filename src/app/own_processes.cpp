#include "app/own_processes.hpp"

#include "platform/allocation_tracer.hpp"
#include "process_meta/archetype.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace tembrix::app {

namespace {

namespace fs = std::filesystem;

// The file names of the engine and the tray app, as the bundle installs them.
constexpr std::array<std::string_view, 2> kOwnFileNames{"tembrix", "TembrixUIApp"};
// Where the tray app sits in the bundle, seen from the engine's directory.
constexpr std::string_view kBundledAppPath = "../../MacOS/TembrixUIApp";
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string_view without_deleted_mark(std::string_view path) {
    if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
    return path;
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The engine's own executable and the tray app of its bundle: read once, they do not change
// while the process runs.
const std::vector<std::string>& engine_executables() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> found;
        if (auto self = platform::make_linux_platform()->self_exe()) {
            found.push_back(*self);
            // The kernel reports resolved paths, so the bundle's app path is resolved the same way.
            std::error_code ec;
            const fs::path app = fs::canonical(fs::path(*self).parent_path() / kBundledAppPath, ec);
            if (!ec) found.push_back(app.string());
        }
        return found;
    }();
    return paths;
}

// The bundle identifiers the app and the engine of this engine's bundle are keyed by.
const std::vector<std::string>& engine_bundle_ids() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> found;
        for (const std::string& path : engine_executables()) {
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

}  // namespace

OwnProcesses OwnProcesses::current(std::shared_ptr<const platform::ProcessPlatform> processes) {
    if (!processes) {
        static const std::shared_ptr<const platform::ProcessPlatform> machine = platform::make_linux_platform();
        processes = machine;
    }
    return {.engine_pid = ::getpid(),
            .parent_pid = ::getppid(),
            .executables = engine_executables(),
            .processes = std::move(processes)};
}

bool is_own_executable(std::string_view path, const std::vector<std::string>& own) {
    path = without_deleted_mark(path);
    if (path.empty()) return false;
    if (std::ranges::find(kOwnFileNames, file_name(path)) != kOwnFileNames.end()) return true;
    return std::ranges::any_of(own, [&](const std::string& mine) { return without_deleted_mark(mine) == path; });
}

bool is_own_group_key(std::string_view key) {
    if (key.starts_with('/')) return is_own_executable(key, engine_executables());
    return std::ranges::find(engine_bundle_ids(), key) != engine_bundle_ids().end();
}

bool OwnProcesses::started_for_own_work(platform::Pid pid) const {
    if (!processes) return false;
    std::unordered_set<platform::Pid> seen{pid};
    for (int step = 0; step < kMaxOwnWorkChain; ++step) {
        const auto info = processes->bsd_info(pid);
        if (!info || info->parent_pid <= 0 || !seen.insert(info->parent_pid).second) return false;
        const platform::Pid parent = info->parent_pid;
        if (parent == engine_pid) return true;
        if (const auto path = processes->exe_path(parent); path && is_own_executable(*path, executables)) return true;
        const auto parent_env = processes->args_env(parent);
        if (!parent_env || std::ranges::find(parent_env->env, own_process_flag()) == parent_env->env.end()) return false;
        pid = parent;
    }
    return false;
}

bool OwnProcesses::held_by(const AppGroup& group) const {
    const auto own = [this](platform::Pid pid) { return pid > 0 && (pid == engine_pid || pid == parent_pid); };
    // The lead pid is the target of signals, so it counts even when the pid list lacks it.
    if (std::ranges::any_of(group.pids, own) || (group.lead_pid && own(*group.lead_pid))) return true;
    if (group.executable_path && is_own_executable(*group.executable_path, executables)) return true;
    const bool marked = group.launch_command && std::ranges::find(group.launch_command->env_flags,
                                                                  own_process_flag()) != group.launch_command->env_flags.end();
    return marked && group.lead_pid && started_for_own_work(*group.lead_pid);
}

}  // namespace tembrix::app
