// The process sampler: the engine's one reader of the process table. Each pass enumerates the
// machine's processes, keeps the engine user's, and for each one reads its footprint and CPU
// time, keys it into its app group and appends one sample to its history. Between passes the
// sampler remembers every process it has admitted, so histories, CPU percentages, ages and group
// membership build up. Eviction forgets a process that has ended (its /proc entry gone, or a
// zombie) as soon as a pass has missed it, and one still there but unseen for 30 seconds.
//
// A process is its pid and its start time. What cannot change while it runs one program (name,
// executable, owner, bundle identifier, archetype, arguments, environment flags, working
// directory, role, the directories its workspace is looked up from) is read once, when it is
// admitted; a steady pass reads per process only what changes. The working directory is the one
// the platform read when a pass first met the process, below the footprint floor too: by the time
// it grows past the floor it may have left the folder it started in. A pid that shows another start
// time (the system gave the number to a new process), or whose kernel name changed (it ran
// another program in place), ends its old record and is admitted afresh.
//
// A sampler belongs to one thread and takes no lock. Nothing in a pass fails: a fact that
// cannot be read (the process may exit at any moment) takes its fallback or skips the process
// for that pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/records.hpp"
#include "process_meta/workspace.hpp"
#include "store/enums.hpp"

namespace tembrix::process_meta {

// The pid of the frontmost application (0 for none), shared between a sampler and its
// creator. The sampler only reads it.
using FrontmostPidCell = std::shared_ptr<std::atomic<std::int32_t>>;
[[nodiscard]] FrontmostPidCell make_frontmost_pid_cell(std::int32_t pid = 0);

// The CPU times of a process at one pass.
struct CpuTimeReading {
    std::uint64_t user_time_ns = 0;
    std::uint64_t system_time_ns = 0;
    std::int64_t time_ms = 0;
};

// What the sampler keeps of a tracked process beyond its record: the facts read at admission
// that only its passes use.
struct AdmittedFacts {
    // The kernel's short name at admission; a different one later means another program.
    std::string short_name;
    Archetype archetype = Archetype::GenericApp;
    ProcessRole role;
    // The script it runs, which keys it in place of its interpreter.
    std::optional<InterpreterScript> script;
    // Where a developer process's workspace is looked for, in order, each with the source it
    // counts as: the working directory, then the directories its arguments name. Found once,
    // since an argument may name a path on a mount that hangs.
    std::vector<std::pair<std::string, std::uint8_t>> workspace_directories;
};

// Readers (grouping, the collector, wrapped runs) read the process table and the group
// registry directly.
struct ProcessSampler {
    // A process unseen for longer than this is forgotten by `evict_stale_processes`.
    static constexpr std::int64_t kStaleAfterMs = 30000;

    std::shared_ptr<const platform::ProcessPlatform> platform;
    WorkspaceResolver workspace_resolver;
    ProcessTable process_table;
    GroupRegistry group_registry;
    FrontmostPidCell frontmost_pid;
    std::unordered_map<std::int32_t, CpuTimeReading> cpu_times;
    std::unordered_map<std::int32_t, AdmittedFacts> admitted;  // same pids as the process table
    std::uint32_t own_uid = 0;
    // Processes the last pass could not read for want of file descriptors; a pass logs its count
    // when it differs from this.
    std::size_t unread_for_descriptors = 0;
    // The time of the last pass, when it was complete: it read at least one process and none was
    // left out for want of descriptors, so a tracked process it missed was not there to read.
    std::optional<std::int64_t> last_complete_pass_ms;
};

// A sampler over the machine's /proc.
[[nodiscard]] ProcessSampler new_process_sampler(std::vector<std::string> workspace_roots,
                                                 FrontmostPidCell frontmost_pid);
// A sampler over the given platform (tests pass a scripted one).
[[nodiscard]] ProcessSampler new_process_sampler(std::vector<std::string> workspace_roots,
                                                 FrontmostPidCell frontmost_pid,
                                                 std::shared_ptr<const platform::ProcessPlatform> platform);

// One pass. A process is admitted when its footprint is at least `footprint_floor_bytes`, or
// when it is already tracked (the same pid from the same start). Processes that could not be
// read because the engine had no file descriptor left are counted in one warning, logged when
// their number changes. The processes named in `admit_below_floor` (a start time of 0 matches any
// start) are admitted whatever they hold: programs the engine started itself, which the person
// follows from the moment they run.
void sample_processes(ProcessSampler& sampler, std::uint64_t footprint_floor_bytes,
                      std::span<const platform::ProcessIdentity> admit_below_floor = {});

// Forgets every process last seen more than 30000 ms ago, every process the last complete pass
// (one that read at least one process and never ran short of descriptors) missed and that no
// longer runs, and every registry entry left without members.
void evict_stale_processes(ProcessSampler& sampler);

// Forgets the given processes as eviction does: their records, CPU times and kept facts, and
// every registry entry they leave without members. A pass that sees one of them again admits
// it anew.
void forget_processes(ProcessSampler& sampler, std::span<const platform::Pid> pids);

// ---- pieces of a pass, exposed for their tests ----------------------------------------------

// The arguments (invalid UTF-8 replaced) and the "TEMBRIX_*" environment entries of a process
// as the platform read them, and the directory it was started in as its environment's PWD
// names it (an absolute path of valid UTF-8 only; a shell sets it to the directory it runs
// the program from). A process without arguments has neither flags nor directory.
struct ProcessArguments {
    std::vector<std::string> args;
    std::vector<std::string> env_flags;
    std::optional<std::string> start_directory;
};
[[nodiscard]] ProcessArguments sampled_arguments(const platform::ArgsEnv& raw);

// The directories named by a developer process's arguments, in order, where its workspace is
// searched after its working directory: up to five path-like arguments are looked at; a
// directory is taken as it is, an existing file gives its parent.
[[nodiscard]] std::vector<std::string> argument_directories(std::span<const std::string> args);

}  // namespace tembrix::process_meta
