// What the engine learns about, and does to, the processes of the machine: the process table,
// per-process facts, the machine's RAM and signals. Everything above this layer goes through
// `ProcessPlatform`, so that monitoring and remediation can be driven by a scripted table in
// tests (fake_platform.hpp) and by /proc in the real engine (`linux_platform`).
//
// Every per-process read answers "unavailable" (an empty optional) for a pid that is gone, a
// process whose facts the kernel keeps from us (another user's, a kernel thread) or a file that
// does not parse; nothing here throws or logs. The reads are cheap enough for a pass every
// second over a few hundred processes: small /proc files, no smaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/process_identity.hpp"

namespace tembrix::platform {

// Owner, parent and start of a process.
struct BsdInfo {
    Uid uid = 0;             // effective uid
    Pid parent_pid = 0;
    // Start time since the epoch, split as whole seconds and the microseconds part (0..999999).
    std::uint64_t start_secs = 0;
    std::uint64_t start_micros = 0;
    // The session it belongs to (getsid): a process that called setsid() leads one of its own.
    Pid session_id = 0;

    [[nodiscard]] std::uint64_t start_time_us() const { return platform::start_time_us(start_secs, start_micros); }
};

// Memory and CPU use of a process.
struct UsageInfo {
    std::uint64_t phys_footprint = 0;   // bytes of private anonymous memory, resident or swapped
    std::uint64_t user_time_ns = 0;
    std::uint64_t system_time_ns = 0;
    // Largest footprint over the process's life, when the system can tell; the callers fall back
    // to the current footprint otherwise.
    std::optional<std::uint64_t> lifetime_max_phys_footprint;
};

// The argument vector (program name first) and the environment entries ("NAME=value") of a
// process, as the bytes the kernel holds: not validated as UTF-8.
struct ArgsEnv {
    std::vector<std::string> args;
    std::vector<std::string> env;
    // False when the environment could not be read (it is then empty): an empty one is a
    // process's own.
    bool env_read = true;
};

// What a process on a terminal is doing, as job control shows it: a shell with job control puts
// each job it runs in a process group of its own and hands the terminal to it, and takes the
// terminal back when it waits at its prompt.
struct TerminalActivity {
    char state = '?';  // 'S' while it sleeps (at a prompt, it waits for a key)
    Pid process_group = 0;
    Pid foreground_group = -1;  // its terminal's foreground process group; -1 without a terminal
    std::uint64_t context_switches = 0;  // unchanged between two readings: it did not run in between

    // Its own group holds its terminal: no job of its runs in the foreground.
    [[nodiscard]] bool holds_terminal() const { return foreground_group > 0 && foreground_group == process_group; }
};

// Whether a process is held stopped, and by what: a process stopped by job control (Ctrl-Z,
// SIGSTOP) acts on no signal but SIGKILL until it is continued, and one held by its tracer (a
// debugger at a breakpoint) on none but SIGKILL until the tracer lets it go; either keeps the
// others pending.
struct RunState {
    char state = '?';    // as /proc shows it: 'T' stopped by job control, 't' by its tracer
    Pid tracer_pid = 0;  // the process that traces it; 0 when none does
    std::uint64_t context_switches = 0;  // unchanged between two readings: it did not run in between
    // The signals sent to it that it has not taken yet, its own and its thread group's: bit n-1
    // for signal n.
    std::uint64_t pending_signals = 0;

    [[nodiscard]] bool stopped_by_job_control() const { return state == 'T'; }
    [[nodiscard]] bool stopped_by_tracer() const { return state == 't'; }
    [[nodiscard]] bool pending(int sig) const {
        return sig >= 1 && sig <= 64 && (pending_signals >> (sig - 1) & 1U) != 0;
    }
};

// How a terminal hands what is typed to the program reading it. Lines: the terminal edits each
// line itself and hands it over whole (canonical mode), as for a shell's `read` builtin or a
// prompt without a line editor. Keys: key by key, to a program that edits the line itself (the
// line editors of bash, zsh and fish at their prompts, a full-screen program).
enum class TerminalInput { Lines, Keys };

// What a sampling pass reads of a process every time: owner, parent, start, the kernel's short
// name (which changes when the process execs another program) and its memory and CPU use.
struct ProcessReading {
    BsdInfo bsd;
    std::string short_name;
    // Unavailable for a kernel thread or a process that has exited.
    std::optional<UsageInfo> usage;
};

// One reading of the machine's memory, both values from the same moment.
struct MemoryReading {
    std::uint64_t total_bytes = 0;      // never 0: no machine runs without memory
    std::uint64_t available_bytes = 0;  // not clamped to the total

    bool operator==(const MemoryReading&) const = default;
};

// Processes a thread could not read because the engine had no descriptor left.
struct DescriptorShortfall {
    std::size_t processes = 0;
    int error = 0;  // the errno of the last such failure (EMFILE or ENFILE)
};

// How a signal by identity ended.
enum class SignalOutcome {
    Sent,
    // No process holds the pid, the one that does has exited, or it is another process than
    // the one meant (a different start time): nothing was sent.
    Gone,
    // The process runs under another user: nothing was sent.
    NotOwned,
    // The identity and the owner matched but the kernel refused the signal (the process may
    // have exited in between); `error` says why.
    Failed,
};

struct SignalResult {
    SignalOutcome outcome = SignalOutcome::Sent;
    std::optional<Error> error;  // set for Failed

    [[nodiscard]] bool sent() const { return outcome == SignalOutcome::Sent; }
};

class ProcessPlatform {
public:
    virtual ~ProcessPlatform() = default;

    // Every process id of the machine (threads excluded).
    [[nodiscard]] virtual std::vector<Pid> list_pids() const = 0;
    [[nodiscard]] virtual std::optional<BsdInfo> bsd_info(Pid pid) const = 0;
    [[nodiscard]] virtual std::optional<UsageInfo> usage(Pid pid) const = 0;
    // The per-pass reading of a process that runs under `owner`, with as few reads as the system
    // allows; unavailable for a process of another user, a pid of 0 or below, or one that is gone.
    [[nodiscard]] virtual std::optional<ProcessReading> read_owned_process(Pid pid, Uid owner) const = 0;
    // Executable path; bytes as the system gives them.
    [[nodiscard]] virtual std::optional<std::string> exe_path(Pid pid) const = 0;
    // The file the process runs: the one it was started from, also after that file was deleted or
    // replaced on disk.
    [[nodiscard]] virtual std::optional<FileIdentity> exe_identity(Pid pid) const = 0;
    // Short process name; bytes as the system gives them.
    [[nodiscard]] virtual std::optional<std::string> name(Pid pid) const = 0;
    // Unavailable when the arguments cannot be read, or are not there yet (a process in the
    // middle of its exec shows none for a moment): callers try again on a later pass. An
    // unreadable environment alone leaves `env` empty.
    [[nodiscard]] virtual std::optional<ArgsEnv> args_env(Pid pid) const = 0;
    [[nodiscard]] virtual std::optional<std::string> cwd(Pid pid) const = 0;
    // What the process does on its terminal; none when it has gone, or where the system does not
    // tell.
    [[nodiscard]] virtual std::optional<TerminalActivity> terminal_activity(Pid /*pid*/) const { return std::nullopt; }
    // The run state of exactly this process (the one that started at the identity's start time);
    // none when it has gone, or where the system does not tell.
    [[nodiscard]] virtual std::optional<RunState> run_state(const ProcessIdentity& /*process*/) const {
        return std::nullopt;
    }

    // How the terminal on the process's standard input hands over what is typed; none when that
    // input is no terminal, cannot be opened, or the system does not tell. Read without the
    // terminal ever becoming the reader's controlling terminal.
    [[nodiscard]] virtual std::optional<TerminalInput> terminal_input(Pid /*pid*/) const { return std::nullopt; }
    // The working directory the process had when a sampling read (`read_owned_process`) first met
    // it: the folder it started in, though it may have moved since (a daemon goes to "/" at once).
    // The current one when it was never met so; unavailable when neither can be read. The default
    // knows no earlier reading.
    [[nodiscard]] virtual std::optional<std::string> first_seen_cwd(const ProcessIdentity& process) const {
        return cwd(process.pid);
    }

    // Machine memory in bytes; 0 when it cannot be read.
    [[nodiscard]] virtual std::uint64_t total_ram_bytes() const = 0;
    [[nodiscard]] virtual std::uint64_t available_ram_bytes() const = 0;
    // Both at once, or why they could not be read. A reading that failed is no measurement: a
    // total of 0 never stands for a machine without memory. The default asks the two readers
    // above and takes a total of 0 for a failed reading.
    [[nodiscard]] virtual Result<MemoryReading> read_memory() const;

    // How many `read_owned_process` calls of the calling thread, since its previous call of
    // this, failed only because no file descriptor could be opened; resets the count. Such a
    // process is not gone, the engine is short of descriptors.
    [[nodiscard]] virtual DescriptorShortfall take_descriptor_shortfall() const { return {}; }

    // The engine's own (real) uid.
    [[nodiscard]] virtual Uid own_uid() const = 0;
    // True when the process runs under the engine's uid. A pid of 0 or below is never owned.
    [[nodiscard]] virtual bool owned(Pid pid) const = 0;
    // True when signal 0 reaches a running process of the engine's own user. A pid of 0 or below
    // is never alive (kill would address a process group there), a zombie has exited, and a
    // process of another user counts as gone even when the engine runs as root.
    [[nodiscard]] virtual bool alive(Pid pid) const = 0;
    // Like `alive`, and the process holding the pid is the one that started at the identity's
    // start time: a pid taken over by a newer process counts as gone.
    [[nodiscard]] virtual bool still_running(const ProcessIdentity& process) const = 0;
    // Sends `sig` to exactly this process: only when the pid is above 0, the process that holds
    // it started at the identity's start time, has not exited and runs under the engine's own
    // user. The check and the signal cannot be split by a pid being reused in between.
    [[nodiscard]] virtual SignalResult signal_process(const ProcessIdentity& process, int sig) = 0;
    // Path of the engine's own executable.
    [[nodiscard]] virtual Result<std::string> self_exe() const = 0;
};

// Keeps the /proc files the backend over /proc holds open from one pass to the next only for
// these processes, from now on; every other process's files are read and closed. For a run that
// watches one session's processes among all the machine's.
void keep_proc_files_only_for(std::span<const Pid> pids);

// The backend over /proc; cheap to create.
[[nodiscard]] std::unique_ptr<ProcessPlatform> make_linux_platform();

// The file at `path` now, links followed; unavailable when there is none or it cannot be reached.
[[nodiscard]] std::optional<FileIdentity> file_identity(const std::string& path);

// The identity of whatever process holds `pid` now; unavailable when none does.
[[nodiscard]] std::optional<ProcessIdentity> current_identity(const ProcessPlatform& platform, Pid pid);

}  // namespace tembrix::platform
