#include "process_meta/sampler.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>

#include "common/arith.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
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
constexpr std::string_view kStartDirectoryPrefix = "PWD=";

using platform::Pid;

// A text fact as the pass uses it: empty unless it is 1 to `max_bytes` bytes of valid UTF-8.
std::string checked_text(std::optional<std::string> raw, std::size_t max_bytes) {
    if (!raw || raw->empty() || raw->size() > max_bytes || !text::is_valid_utf8(*raw)) return {};
    return std::move(*raw);
}

// A process name as the pass uses it: 1 to `kMaxNameBytes` bytes, invalid UTF-8 replaced. A
// name is never dropped for its bytes: an empty one would key unrelated processes together.
std::string checked_name(std::optional<std::string> raw) {
    if (!raw || raw->empty() || raw->size() > kMaxNameBytes) return {};
    if (text::is_valid_utf8(*raw)) return std::move(*raw);
    return text::repair_utf8(*raw);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

enum class PathKind { Directory, Other, Unreadable };

PathKind path_kind(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return PathKind::Unreadable;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

// The working directory the process had when it was first read (a program may have moved away
// from where it started before it reached the footprint floor): the text up to its first NUL,
// valid UTF-8 and not empty.
std::optional<std::string> working_directory(const platform::ProcessPlatform& plat,
                                             const platform::ProcessIdentity& process) {
    auto cwd = plat.first_seen_cwd(process);
    if (!cwd) return std::nullopt;
    if (const std::size_t nul = cwd->find('\0'); nul != std::string::npos) cwd->resize(nul);
    if (cwd->empty() || !text::is_valid_utf8(*cwd)) return std::nullopt;
    return cwd;
}

// The lookups of a developer process's workspace that can be made once: its working directory,
// then its argument directories (each a status call).
std::vector<std::pair<std::string, std::uint8_t>> workspace_directories(Archetype archetype,
                                                                        const std::optional<std::string>& cwd,
                                                                        std::span<const std::string> args) {
    std::vector<std::pair<std::string, std::uint8_t>> out;
    if (!is_developer_archetype(archetype)) return out;
    if (cwd) out.emplace_back(*cwd, WorkspaceMatch::kSourceWorkingDirectory);
    for (std::string& dir : argument_directories(args)) out.emplace_back(std::move(dir), WorkspaceMatch::kSourceArgumentPath);
    return out;
}

// The workspace of this pass: the caches of the resolver decide how often the file system is
// asked again.
WorkspaceMatch find_workspace(ProcessSampler& sampler, const AdmittedFacts& facts, const std::string& path) {
    for (const auto& [directory, source] : facts.workspace_directories) {
        WorkspaceMatch match = workspace_root_for_cwd(sampler.workspace_resolver, directory, source);
        if (match.kind != WorkspaceMatch::kKindNone) return match;
    }
    return workspace_root_for_path(sampler.workspace_resolver, path);
}

void leave_registry_entry(ProcessSampler& sampler, Pid pid, const std::string& key, bool drop_if_empty) {
    const auto entry = sampler.group_registry.find(key);
    if (entry == sampler.group_registry.end()) return;
    std::erase(entry->second.pids, pid);
    if (drop_if_empty && entry->second.pids.empty()) sampler.group_registry.erase(entry);
}

void join_registry(ProcessSampler& sampler, Pid pid, const ProcessSample* tracked, const std::string& key,
                   const std::string& label, Archetype archetype) {
    if (tracked != nullptr && tracked->app_group_key != key) {
        // The old entry may be left empty; eviction removes it.
        leave_registry_entry(sampler, pid, tracked->app_group_key, /*drop_if_empty=*/false);
    }
    auto [entry, created] = sampler.group_registry.try_emplace(key);
    if (created) {
        entry->second.label = label;
        entry->second.archetype = archetype;
    }
    auto& pids = entry->second.pids;
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

// Ends the record of a pid whose process is not the one tracked any more, exactly as eviction
// would have: its record, CPU times and kept facts go, and so does its registry entry once no
// member is left.
void end_record(ProcessSampler& sampler, Pid pid) {
    if (const auto it = sampler.process_table.find(pid); it != sampler.process_table.end()) {
        leave_registry_entry(sampler, pid, it->second.app_group_key, /*drop_if_empty=*/true);
        sampler.process_table.erase(it);
    }
    sampler.cpu_times.erase(pid);
    sampler.admitted.erase(pid);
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
        previous->second = CpuTimeReading{usage.user_time_ns, usage.system_time_ns, pass_ms};
    } else {
        sampler.cpu_times.emplace(pid, CpuTimeReading{usage.user_time_ns, usage.system_time_ns, pass_ms});
    }
    return percent;
}

bool is_frontmost(const ProcessSampler& sampler, Pid pid) {
    const std::int32_t front = sampler.frontmost_pid ? sampler.frontmost_pid->load(std::memory_order_relaxed) : 0;
    return front > 0 && front == pid;
}

// Arguments and environment flags as the platform gives them now; nothing when they cannot be
// read yet (a process in the middle of starting shows none for a moment).
std::optional<ProcessArguments> read_arguments(const platform::ProcessPlatform& plat, Pid pid) {
    const auto raw = plat.args_env(pid);
    if (!raw) return std::nullopt;
    return sampled_arguments(*raw);
}

bool holds_arguments(const ProcessSample& record) { return !record.args.empty() || !record.env_flags.empty(); }

// The script a process runs, resolved against the directory it was started in: by the time it
// is first seen it may have changed its working directory.
void set_script(ProcessSample& record, AdmittedFacts& facts, const std::optional<std::string>& start_directory) {
    facts.script = keyed_script(record.name, record.executable_path, record.args,
                                script_directory(record.args, start_directory, record.working_directory));
    record.script = facts.script ? std::optional(script_group_key(*facts.script)) : std::nullopt;
}

// The record and kept facts of a newly admitted process: everything that cannot change while
// it runs this program, read now and never again.
ProcessSample& admit(ProcessSampler& sampler, Pid pid, const platform::ProcessReading& reading, std::int64_t pass_ms,
                     std::uint64_t peak_reading) {
    const platform::ProcessPlatform& plat = *sampler.platform;
    ProcessSample fresh;
    fresh.pid = pid;
    fresh.start_time_us = reading.bsd.start_time_us();
    fresh.parent_pid = reading.bsd.parent_pid;
    fresh.uid = reading.bsd.uid;
    fresh.name = checked_name(plat.name(pid));
    fresh.executable_path = checked_text(plat.exe_path(pid), kMaxPathBytes);
    fresh.bundle_id = fresh.executable_path.empty() ? std::nullopt : bundle_identifier_for_path(fresh.executable_path);
    std::optional<std::string> start_directory;
    if (auto arguments = read_arguments(plat, pid)) {
        fresh.args = std::move(arguments->args);
        fresh.env_flags = std::move(arguments->env_flags);
        start_directory = std::move(arguments->start_directory);
    }
    fresh.working_directory = working_directory(plat, {.pid = pid, .start_time_us = fresh.start_time_us});
    fresh.start_directory = start_directory;
    fresh.first_seen_ms = pass_ms;
    fresh.peak_footprint_bytes = peak_reading;

    AdmittedFacts facts;
    facts.short_name = reading.short_name;
    facts.archetype = classify_sampled_archetype(fresh.name, fresh.executable_path, fresh.bundle_id);
    facts.role = classify_helper_role(facts.archetype, fresh.name, fresh.executable_path, fresh.bundle_id, fresh.args);
    facts.workspace_directories = workspace_directories(facts.archetype, fresh.working_directory, fresh.args);
    set_script(fresh, facts, start_directory);

    sampler.admitted.insert_or_assign(pid, std::move(facts));
    return sampler.process_table.insert_or_assign(pid, std::move(fresh)).first->second;
}

// A tracked process whose arguments could not be read so far: one more try, and the facts that
// depend on them follow once they are there.
void complete_arguments(ProcessSampler& sampler, Pid pid, ProcessSample& record, AdmittedFacts& facts) {
    auto arguments = read_arguments(*sampler.platform, pid);
    if (!arguments) return;
    if (record.args.empty()) record.args = std::move(arguments->args);
    if (record.env_flags.empty()) record.env_flags = std::move(arguments->env_flags);
    if (!record.start_directory) record.start_directory = arguments->start_directory;
    if (!holds_arguments(record)) return;
    facts.role = classify_helper_role(facts.archetype, record.name, record.executable_path, record.bundle_id, record.args);
    facts.workspace_directories = workspace_directories(facts.archetype, record.working_directory, record.args);
    set_script(record, facts, arguments->start_directory);
}

// Steps of one process of the user; returns without change when the pid is skipped.
void sample_one(ProcessSampler& sampler, Pid pid, const platform::ProcessReading& reading, std::uint64_t floor_bytes,
                std::span<const platform::ProcessIdentity> admit_below_floor, std::int64_t pass_ms) {
    // One reading serves admission, the CPU times and the lifetime maximum of this pass.
    if (!reading.usage) return;
    const platform::UsageInfo& usage = *reading.usage;
    const std::uint64_t footprint = usage.phys_footprint;

    auto tracked_it = sampler.process_table.find(pid);
    if (tracked_it != sampler.process_table.end()) {
        const auto facts = sampler.admitted.find(pid);
        const bool same_process = tracked_it->second.start_time_us == reading.bsd.start_time_us() &&
                                  facts != sampler.admitted.end() && facts->second.short_name == reading.short_name;
        if (!same_process) {
            end_record(sampler, pid);
            tracked_it = sampler.process_table.end();
        }
    }
    ProcessSample* tracked = tracked_it == sampler.process_table.end() ? nullptr : &tracked_it->second;
    if (footprint < floor_bytes && tracked == nullptr &&
        std::ranges::none_of(admit_below_floor, [&](const platform::ProcessIdentity& listed) {
            return listed.pid == pid && (listed.start_time_us == 0 || listed.start_time_us == reading.bsd.start_time_us());
        })) {
        return;
    }

    const std::uint64_t peak_reading = usage.lifetime_max_phys_footprint.value_or(footprint);
    const bool admitted_now = tracked == nullptr;
    ProcessSample& record = admitted_now ? admit(sampler, pid, reading, pass_ms, peak_reading) : *tracked;
    AdmittedFacts& facts = sampler.admitted.at(pid);
    if (!admitted_now && !holds_arguments(record)) complete_arguments(sampler, pid, record, facts);

    WorkspaceMatch workspace = find_workspace(sampler, facts, record.executable_path);
    GroupKey key = process_group_key(
        GroupKeyInput{facts.archetype, record.name, record.executable_path, record.bundle_id, record.args,
                      std::move(workspace), facts.role, reading.bsd.parent_pid, facts.script},
        sampler.process_table, sampler.group_registry);
    join_registry(sampler, pid, admitted_now ? nullptr : &record, key.app_group_key, key.registry_label,
                  facts.archetype);

    const double cpu = cpu_percent(sampler, pid, usage, pass_ms);
    const bool frontmost = is_frontmost(sampler, pid);

    record.age_secs = admitted_now ? 0.0 : static_cast<double>(pass_ms - record.first_seen_ms) / 1000.0;
    record.workspace = std::move(key.workspace);
    record.app_group_key = std::move(key.app_group_key);
    record.peak_footprint_bytes = std::max({record.peak_footprint_bytes, peak_reading, footprint});
    record.footprint_bytes = footprint;
    record.cpu_percent = cpu;
    record.frontmost = frontmost;
    record.background = !frontmost;
    record.last_seen_ms = pass_ms;
    if (record.history.size() >= ProcessSample::kMaxHistory) record.history.pop_front();
    record.history.push_back(FootprintSample{pass_ms, footprint, cpu, frontmost});
}

// A process left out for want of descriptors is not gone; the pass says how many it missed,
// once for as long as the number stays the same.
void report_descriptor_shortfall(ProcessSampler& sampler, const platform::DescriptorShortfall& shortfall) {
    if (shortfall.processes == sampler.unread_for_descriptors) return;
    sampler.unread_for_descriptors = shortfall.processes;
    if (shortfall.processes == 0) return;
    log::logger("tembrix::app")
        ->warn("{} processes left out of this pass: their /proc files could not be opened: {}", shortfall.processes,
               os_error_text(shortfall.error));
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
        .admitted = {},
        .own_uid = 0,
    };
    sampler.own_uid = sampler.platform->own_uid();
    return sampler;
}

void sample_processes(ProcessSampler& sampler, std::uint64_t footprint_floor_bytes,
                      std::span<const platform::ProcessIdentity> admit_below_floor) {
    const std::int64_t pass_ms = clock::now_ms();
    const platform::ProcessPlatform& plat = *sampler.platform;

    // One reading per process: the owner decides whether it is kept, and the same reading
    // carries its start, parent and use for the rest of the pass.
    bool read_any = false;
    for (const Pid pid : plat.list_pids()) {
        if (pid <= 0) continue;
        const auto reading = plat.read_owned_process(pid, sampler.own_uid);
        if (!reading) continue;
        read_any = read_any || reading->usage.has_value();
        sample_one(sampler, pid, *reading, footprint_floor_bytes, admit_below_floor, pass_ms);
    }
    const platform::DescriptorShortfall shortfall = plat.take_descriptor_shortfall();
    report_descriptor_shortfall(sampler, shortfall);
    // Short of descriptors, a check could not tell a gone process from an unread one; a pass that
    // read nothing at all could not list the processes.
    sampler.last_complete_pass_ms = shortfall.processes == 0 && read_any ? std::optional(pass_ms) : std::nullopt;

    sampler.workspace_resolver.trim_caches(clock::now_ms());
}

void evict_stale_processes(ProcessSampler& sampler) {
    const std::int64_t now = clock::now_ms();
    std::vector<Pid> stale;
    for (const auto& [pid, sample] : sampler.process_table) {
        // Saturating: a last-seen time far in the future of a stepped-back clock is not stale.
        if (sample.last_seen_ms < now && now - sample.last_seen_ms > ProcessSampler::kStaleAfterMs) {
            stale.push_back(pid);
            continue;
        }
        // Missed by a complete pass and ended (its /proc entry gone, a zombie, or its pid now
        // another process's): its last readings would stand for a program that no longer runs.
        // One that is still there keeps them, so a single missed reading does not drop it.
        if (sampler.last_complete_pass_ms && sample.last_seen_ms != *sampler.last_complete_pass_ms &&
            !sampler.platform->still_running({.pid = pid, .start_time_us = sample.start_time_us})) {
            stale.push_back(pid);
        }
    }
    forget_processes(sampler, stale);
}

void forget_processes(ProcessSampler& sampler, std::span<const Pid> pids) {
    for (const Pid pid : pids) {
        sampler.process_table.erase(pid);
        sampler.cpu_times.erase(pid);
        sampler.admitted.erase(pid);
    }
    const std::unordered_set<Pid> gone(pids.begin(), pids.end());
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
        if (entry.starts_with(kStartDirectoryPrefix)) {
            std::string directory = entry.substr(kStartDirectoryPrefix.size());
            if (directory.starts_with('/') && text::is_valid_utf8(directory)) out.start_directory = std::move(directory);
            continue;
        }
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
