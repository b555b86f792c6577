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

bool holds_path(const std::vector<std::string>& paths, std::string_view path) {
    return std::ranges::find(paths, path) != paths.end();
}

// The bundle identifiers the app and the engine of this engine's bundle are keyed by.
const std::vector<std::string>& engine_bundle_ids() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> found;
        for (const std::string& path : OwnExecutables::of_this_engine()->paths()) {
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

OwnExecutables::OwnExecutables(std::vector<std::string> paths, std::vector<platform::FileIdentity> files)
    : paths_(std::move(paths)) {
    for (const platform::FileIdentity& file : files) add_once(files_, file);
}

std::shared_ptr<OwnExecutables> OwnExecutables::of_this_engine() {
    static const std::shared_ptr<OwnExecutables> mine = [] {
        const auto machine = platform::make_linux_platform();
        std::vector<std::string> paths;
        std::vector<platform::FileIdentity> files;
        add_once(files, machine->exe_identity(::getpid()));
        if (auto self = machine->self_exe()) {
            const std::string engine(without_deleted_mark(*self));
            paths.push_back(engine);
            // The app's place is known even while nothing is there: a later install may put it
            // there. Links are resolved as the kernel resolves an executable's path.
            std::error_code ec;
            const fs::path app = fs::weakly_canonical(fs::path(engine).parent_path() / kBundledAppPath, ec);
            if (!ec && !holds_path(paths, app.string())) paths.push_back(app.string());
        }
        auto own = std::make_shared<OwnExecutables>(std::move(paths), std::move(files));
        own->notice_replaced_files();
        return own;
    }();
    return mine;
}

void OwnExecutables::notice_replaced_files() {
    std::vector<platform::FileIdentity> found;
    for (const std::string& path : paths_) add_once(found, platform::file_identity(path));
    const std::lock_guard lock(mutex_);
    for (const platform::FileIdentity& file : found) {
        if (std::ranges::find(files_, file) != files_.end()) continue;
        files_.push_back(file);
        ++generation_;
    }
}

bool OwnExecutables::knows(const platform::FileIdentity& file) const {
    const std::lock_guard lock(mutex_);
    return std::ranges::find(files_, file) != files_.end();
}

std::uint64_t OwnExecutables::generation() const {
    const std::lock_guard lock(mutex_);
    return generation_;
}

bool OwnExecutables::at_own_place_deleted(std::string_view reported_path) const {
    return reported_path.ends_with(kDeletedSuffix) && holds_path(paths_, without_deleted_mark(reported_path));
}

bool OwnExecutables::runs_own(std::optional<platform::FileIdentity> file, std::string_view reported_path) const {
    return (file && knows(*file)) || at_own_place_deleted(reported_path);
}

bool OwnExecutables::names_own(std::string_view path) {
    if (at_own_place_deleted(path)) return true;
    const std::string_view name = file_name(without_deleted_mark(path));
    // Only a path by the name of one of them is looked at on disk (a hard link elsewhere can be
    // one of them): the stored paths of other programs are never read, wherever they lie.
    if (std::ranges::none_of(paths_, [&](const std::string& mine) { return file_name(mine) == name; })) return false;
    const std::string plain(without_deleted_mark(path));
    // What lies at one of the places now is Tembrix's, even when no pass has looked there since
    // it was put there.
    if (holds_path(paths_, plain)) notice_replaced_files();
    const auto file = platform::file_identity(plain);
    return file && knows(*file);
}

OwnProcesses OwnProcesses::current(std::shared_ptr<const platform::ProcessPlatform> processes) {
    if (!processes) {
        static const std::shared_ptr<const platform::ProcessPlatform> machine = platform::make_linux_platform();
        processes = machine;
    }
    return {.engine_pid = ::getpid(), .executables = OwnExecutables::of_this_engine(), .processes = std::move(processes)};
}

bool is_own_group_key(std::string_view key) {
    if (!key.starts_with('/')) return std::ranges::find(engine_bundle_ids(), key) != engine_bundle_ids().end();
    return OwnExecutables::of_this_engine()->names_own(key);
}

bool OwnProcesses::runs_own_executable(platform::Pid pid) const {
    if (!processes || !executables || pid <= 0) return false;
    const auto file = processes->exe_identity(pid);
    if (file && executables->knows(*file)) return true;
    // Only a file this engine does not know needs its path: an earlier build replaced in place.
    const auto path = processes->exe_path(pid);
    return path && executables->runs_own(std::nullopt, *path);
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
    if (pid <= 0) return false;
    if (pid == engine_pid) return true;
    if (carries_marker(process.env_flags) && started_for_own_work(pid)) return true;
    if (!processes || !executables) return false;
    // The path as the sampler read it serves the rule for a replaced build: no second read.
    return executables->runs_own(processes->exe_identity(pid), process.executable_path);
}

bool OwnProcesses::is_own(platform::Pid pid) const {
    if (pid <= 0) return false;
    if (pid == engine_pid || runs_own_executable(pid)) return true;
    if (!processes) return false;
    const auto env = processes->args_env(pid);
    return env && carries_marker(env->env) && started_for_own_work(pid);
}

scoring::OwnProcessTest OwnProcesses::process_test() const {
    if (executables) executables->notice_replaced_files();
    return [own = *this](const ProcessSample& process) { return own.holds(process); };
}

bool OwnProcesses::held_by(const AppGroup& group) const {
    if (group.own) return true;
    const auto engine = [this](platform::Pid pid) { return pid > 0 && pid == engine_pid; };
    // The lead pid is the target of signals, so it counts even when the pid list lacks it.
    return std::ranges::any_of(group.pids, engine) || (group.lead_pid && engine(*group.lead_pid));
}

scoring::OwnProcessTest OwnProcessMemo::pass_test() {
    if (own_.executables) {
        own_.executables->notice_replaced_files();
        const std::uint64_t generation = own_.executables->generation();
        if (generation != generation_) {
            generation_ = generation;
            this_pass_.clear();
        }
    }
    last_pass_ = std::move(this_pass_);
    this_pass_.clear();
    return [this](const ProcessSample& process) { return holds(process); };
}

bool OwnProcessMemo::holds(const ProcessSample& process) {
    const bool marked = carries_marker(process.env_flags);
    const auto same = [&](const Answer& answer) {
        return answer.start_time_us == process.start_time_us && answer.marked == marked &&
               answer.executable_path == process.executable_path;
    };
    if (const auto known = last_pass_.find(process.pid); known != last_pass_.end() && same(known->second)) {
        const bool own = known->second.own;
        this_pass_.insert_or_assign(process.pid, std::move(known->second));
        last_pass_.erase(known);
        return own;
    }
    if (const auto asked = this_pass_.find(process.pid); asked != this_pass_.end() && same(asked->second)) {
        return asked->second.own;
    }
    const bool own = own_.holds(process);
    this_pass_.insert_or_assign(process.pid, Answer{process.start_time_us, process.executable_path, marked, own});
    return own;
}

}  // namespace tembrix::app
