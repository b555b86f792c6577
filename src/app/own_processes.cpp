#include "app/own_processes.hpp"

#include "platform/allocation_tracer.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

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

OwnProcesses OwnProcesses::current() {
    return {.engine_pid = ::getpid(), .parent_pid = ::getppid(), .executables = engine_executables()};
}

bool is_own_executable(std::string_view path, const std::vector<std::string>& own) {
    path = without_deleted_mark(path);
    if (path.empty()) return false;
    if (std::ranges::find(kOwnFileNames, file_name(path)) != kOwnFileNames.end()) return true;
    return std::ranges::any_of(own, [&](const std::string& mine) { return without_deleted_mark(mine) == path; });
}

bool is_own_executable_key(std::string_view key) {
    return key.starts_with('/') && is_own_executable(key, engine_executables());
}

bool OwnProcesses::held_by(const AppGroup& group) const {
    const auto own = [this](platform::Pid pid) { return pid > 0 && (pid == engine_pid || pid == parent_pid); };
    // The lead pid is the target of signals, so it counts even when the pid list lacks it.
    if (std::ranges::any_of(group.pids, own) || (group.lead_pid && own(*group.lead_pid))) return true;
    if (group.launch_command && std::ranges::find(group.launch_command->env_flags, own_process_flag()) !=
                                    group.launch_command->env_flags.end()) {
        return true;
    }
    return group.executable_path && is_own_executable(*group.executable_path, executables);
}

}  // namespace tembrix::app
