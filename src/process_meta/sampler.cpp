#include "process_meta/sampler.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "process_meta/archetype.hpp"
#include "process_meta/group_key.hpp"
#include "process_meta/process_role.hpp"
#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {

namespace {

// The largest name and path the system's own buffers hold; anything longer counts as unread.
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxPathBytes = 4096;
// Argument paths looked at when searching a developer process's workspace.
constexpr std::size_t kMaxPathLikeArguments = 5;
constexpr std::string_view kEnvFlagPrefix = "TEMBRIX_";
constexpr std::string_view kFileScheme = "file://";

using platform::Pid;

// A text fact as the pass uses it: empty unless it is 1 to `max_bytes` bytes of valid UTF-8.
std::string checked_text(std::optional<std::string> raw, std::size_t max_bytes) {
    if (!raw || raw->empty() || raw->size() > max_bytes || !text::is_valid_utf8(*raw)) return {};
    return std::move(*raw);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

enum class PathKind { Directory, Other, Unreadable };

PathKind path_kind(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return PathKind::Unreadable;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

// The directory of the working directory reading: the text up to its first NUL, valid UTF-8
// and not empty.
std::optional<std::string> working_directory(const platform::ProcessPlatform& plat, Pid pid) {
    auto cwd = plat.cwd(pid);
    if (!cwd) return std::nullopt;
    if (const std::size_t nul = cwd->find('\0'); nul != std::string::npos) cwd->resize(nul);
    if (cwd->empty() || !text::is_valid_utf8(*cwd)) return std::nullopt;
    return cwd;
}

WorkspaceMatch find_workspace(ProcessSampler& sampler, Pid pid, Archetype archetype, const std::string& path,
                              std::span<const std::string> args) {
    if (!is_developer_archetype(archetype)) return workspace_root_for_path(sampler.workspace_resolver, path);

    if (const auto cwd = working_directory(*sampler.platform, pid)) {
        WorkspaceMatch match =
            workspace_root_for_cwd(sampler.workspace_resolver, *cwd, WorkspaceMatch::kSourceWorkingDirectory);
        if (match.kind != WorkspaceMatch::kKindNone) return match;
    }
    for (const std::string& candidate : argument_directories(args)) {
        WorkspaceMatch match =
            workspace_root_for_cwd(sampler.workspace_resolver, candidate, WorkspaceMatch::kSourceArgumentPath);
        if (match.kind != WorkspaceMatch::kKindNone) return match;
    }
    return workspace_root_for_path(sampler.workspace_resolver, path);
}

void join_registry(ProcessSampler& sampler, Pid pid, const ProcessSample* tracked, const std::string& key,
                   const std::string& label, Archetype archetype) {
    if (tracked != nullptr && tracked->app_group_key != key) {
        // The old entry may be left empty; eviction removes it.
        if (const auto old = sampler.group_registry.find(tracked->app_group_key); old != sampler.group_registry.end()) {
            std::erase(old->second.pids, pid);
        }
    }
    auto [entry, created] = sampler.group_registry.try_emplace(key);
    if (created) {
        entry->second.label = label;
        entry->second.archetype = archetype;
    }
    auto& pids = entry->second.pids;
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

double cpu_percent(ProcessSampler& sampler, Pid pid, const platform::UsageInfo& usage, std::int64_t pass_ms) {
    double percent = 0.0;
    if (const auto previous = sampler.cpu_times.find(pid); previous != sampler.cpu_times.end()) {
        const CpuTimeReading& before = previous->second;
        // Differences of clock readings taken on the same clock; a clock stepped far back
        // simply gives no reading.
        if (pass_ms >= before.time_ms && pass_ms - before.time_ms >= 1) {
            const std::uint64_t busy_ns = saturating_add(saturating_sub(usage.user_time_ns, before.user_time_ns),
                                                         saturating_sub(usage.system_time_ns, before.system_time_ns));
            const double elapsed_ns = static_cast<double>(pass_ms - before.time_ms) * 1000000.0;
            percent = static_cast<double>(busy_ns) / elapsed_ns * 100.0;
        }
    }
    sampler.cpu_times[pid] = CpuTimeReading{usage.user_time_ns, usage.system_time_ns, pass_ms};
    return percent;
}

bool is_frontmost(const ProcessSampler& sampler, Pid pid) {
    const std::int32_t front = sampler.frontmost_pid ? sampler.frontmost_pid->load(std::memory_order_relaxed) : 0;
    return front > 0 && front == pid;
}

// Steps of one admitted or tracked pid; returns without change when the pid is skipped.
void sample_one(ProcessSampler& sampler, Pid pid, std::uint64_t floor_bytes, std::int64_t pass_ms) {
    const platform::ProcessPlatform& plat = *sampler.platform;

    // One usage reading serves admission, the CPU times and the lifetime maximum of this pass.
    const auto usage = plat.usage(pid);
    if (!usage) return;
    const std::uint64_t footprint = usage->phys_footprint;
    const auto tracked_it = sampler.process_table.find(pid);
    ProcessSample* tracked = tracked_it == sampler.process_table.end() ? nullptr : &tracked_it->second;
    if (footprint < floor_bytes && tracked == nullptr) return;

    // Identity.
    std::string name = checked_text(plat.name(pid), kMaxNameBytes);
    std::string path = checked_text(plat.exe_path(pid), kMaxPathBytes);
    const auto bsd = plat.bsd_info(pid);
    const std::int32_t parent_pid = bsd ? bsd->parent_pid : 0;
    const std::uint32_t uid = bsd ? bsd->uid : sampler.own_uid;
    std::optional<std::string> bundle_id = path.empty() ? std::nullopt : bundle_identifier_for_path(path);
    const Archetype archetype = classify_sampled_archetype(name, path, bundle_id);

    // Arguments and environment flags are read until a pass finds some, then kept.
    ProcessArguments arguments;
    bool read_arguments = false;
    if (tracked != nullptr && (!tracked->args.empty() || !tracked->env_flags.empty())) {
        arguments.args = tracked->args;
    } else if (const auto raw = plat.args_env(pid)) {
        arguments = sampled_arguments(*raw);
        read_arguments = true;
    }

    WorkspaceMatch workspace = find_workspace(sampler, pid, archetype, path, arguments.args);
    ProcessRole role = classify_helper_role(archetype, name, path, bundle_id, arguments.args);
    GroupKey key = process_group_key(GroupKeyInput{archetype, name, path, bundle_id, arguments.args,
                                                   std::move(workspace), std::move(role), parent_pid},
                                     sampler.process_table, sampler.group_registry);
    join_registry(sampler, pid, tracked, key.app_group_key, key.registry_label, archetype);

    const double cpu = cpu_percent(sampler, pid, *usage, pass_ms);
    const std::uint64_t peak_reading = usage->lifetime_max_phys_footprint.value_or(footprint);
    const bool frontmost = is_frontmost(sampler, pid);

    if (tracked == nullptr) {
        ProcessSample fresh;
        fresh.pid = pid;
        fresh.parent_pid = parent_pid;
        fresh.uid = uid;
        fresh.name = std::move(name);
        fresh.executable_path = std::move(path);
        fresh.bundle_id = std::move(bundle_id);
        fresh.first_seen_ms = pass_ms;
        fresh.peak_footprint_bytes = peak_reading;
        tracked = &sampler.process_table.emplace(pid, std::move(fresh)).first->second;
        tracked->age_secs = 0.0;
    } else {
        tracked->age_secs = static_cast<double>(pass_ms - tracked->first_seen_ms) / 1000.0;
    }

    ProcessSample& record = *tracked;
    record.workspace = std::move(key.workspace);
    record.app_group_key = std::move(key.app_group_key);
    if (read_arguments && record.args.empty()) record.args = std::move(arguments.args);
    if (read_arguments && record.env_flags.empty()) record.env_flags = std::move(arguments.env_flags);
    record.peak_footprint_bytes = std::max({record.peak_footprint_bytes, peak_reading, footprint});
    record.footprint_bytes = footprint;
    record.cpu_percent = cpu;
    record.frontmost = frontmost;
    record.background = !frontmost;
    record.last_seen_ms = pass_ms;
    if (record.history.size() >= ProcessSample::kMaxHistory) record.history.pop_front();
    record.history.push_back(FootprintSample{pass_ms, footprint, cpu, frontmost});
}

}  // namespace

FrontmostPidCell make_frontmost_pid_cell(std::int32_t pid) { return std::make_shared<std::atomic<std::int32_t>>(pid); }

ProcessSampler new_process_sampler(std::vector<std::string> workspace_roots, FrontmostPidCell frontmost_pid) {
    return new_process_sampler(std::move(workspace_roots), std::move(frontmost_pid), platform::make_linux_platform());
}

ProcessSampler new_process_sampler(std::vector<std::string> workspace_roots, FrontmostPidCell frontmost_pid,
                                   std::shared_ptr<const platform::ProcessPlatform> plat) {
    ProcessSampler sampler{
        .platform = std::move(plat),
        .workspace_resolver = WorkspaceResolver(std::move(workspace_roots)),
        .process_table = {},
        .group_registry = {},
        .frontmost_pid = std::move(frontmost_pid),
        .cpu_times = {},
        .own_uid = 0,
    };
    sampler.own_uid = sampler.platform->own_uid();
    return sampler;
}

void sample_processes(ProcessSampler& sampler, std::uint64_t footprint_floor_bytes) {
    const std::int64_t pass_ms = clock::now_ms();
    const platform::ProcessPlatform& plat = *sampler.platform;

    // Only the owner is needed here; the parent pid is read with the rest of the identity.
    std::vector<Pid> kept;
    for (const Pid pid : plat.list_pids()) {
        if (pid > 0 && plat.owned(pid)) kept.push_back(pid);
    }
    for (const Pid pid : kept) sample_one(sampler, pid, footprint_floor_bytes, pass_ms);

    sampler.workspace_resolver.trim_caches(clock::now_ms());
}

void evict_stale_processes(ProcessSampler& sampler) {
    const std::int64_t now = clock::now_ms();
    std::vector<Pid> stale;
    for (const auto& [pid, sample] : sampler.process_table) {
        // Saturating: a last-seen time far in the future of a stepped-back clock is not stale.
        if (sample.last_seen_ms < now && now - sample.last_seen_ms > ProcessSampler::kStaleAfterMs) {
            stale.push_back(pid);
        }
    }
    for (const Pid pid : stale) {
        sampler.process_table.erase(pid);
        sampler.cpu_times.erase(pid);
    }
    const std::unordered_set<Pid> gone(stale.begin(), stale.end());
    for (auto it = sampler.group_registry.begin(); it != sampler.group_registry.end();) {
        std::erase_if(it->second.pids, [&](Pid pid) { return gone.contains(pid); });
        it = it->second.pids.empty() ? sampler.group_registry.erase(it) : std::next(it);
    }
}

ProcessArguments sampled_arguments(const platform::ArgsEnv& raw) {
    ProcessArguments out;
    if (raw.args.empty()) return out;
    out.args.reserve(raw.args.size());
    for (const std::string& arg : raw.args) out.args.push_back(text::repair_utf8(arg));
    for (const std::string& entry : raw.env) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos || !std::string_view(entry).substr(0, eq).starts_with(kEnvFlagPrefix)) continue;
        out.env_flags.push_back(text::repair_utf8(entry));
    }
    return out;
}

std::vector<std::string> argument_directories(std::span<const std::string> args) {
    std::vector<std::string> candidates;
    std::size_t path_like = 0;
    for (const std::string& arg : args) {
        if (path_like >= kMaxPathLikeArguments) break;
        std::string_view value = strip_quotes(arg);
        if (value.starts_with('-')) {
            const std::size_t eq = value.find('=');
            if (eq == std::string_view::npos) continue;
            value = value.substr(eq + 1);
        }
        value = strip_quotes(value);
        if (value.size() >= kFileScheme.size() && value.starts_with(kFileScheme)) value.remove_prefix(kFileScheme.size());
        if (value.find('/') == std::string_view::npos) continue;
        ++path_like;
        const std::string path(value);
        switch (path_kind(path)) {
            case PathKind::Directory:
                candidates.push_back(path);
                break;
            case PathKind::Other:
                candidates.push_back(std::filesystem::path(path).parent_path().string());
                break;
            case PathKind::Unreadable:
                break;
        }
    }
    return candidates;
}

}  // namespace tembrix::process_meta
