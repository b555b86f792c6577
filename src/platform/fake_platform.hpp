// A scripted process platform for tests of time-dependent behaviour: a process table, RAM
// readings and liveness that the test sets and changes between passes, with every signal
// recorded. Safe to share between a test and a worker thread that reads it.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/process_platform.hpp"

namespace tembrix::platform {

// One scripted process. A fact left empty reads as unavailable.
struct FakeProcess {
    std::optional<BsdInfo> bsd = BsdInfo{};
    std::optional<UsageInfo> usage = UsageInfo{};
    std::optional<std::string> name;
    std::optional<std::string> exe_path;
    // The file it runs.
    std::optional<FileIdentity> exe_file;
    std::optional<ArgsEnv> args_env;
    std::optional<std::string> cwd;
    // The working directory a sampling read first met it in; none: the current one.
    std::optional<std::string> first_cwd;
    // How the terminal on its standard input hands over what is typed; none: no terminal.
    std::optional<TerminalInput> terminal_input;
    bool zombie = false;          // listed, but no longer alive
    bool ignores_term = false;    // SIGTERM leaves it running
    // The kernel refuses a signal by identity with this error although the checks passed, as it
    // does for a process that exits right between the check and the signal.
    std::optional<int> signal_error;
    // Its files cannot be opened for want of descriptors: unreadable, and counted as such.
    bool out_of_descriptors = false;
    // How it is held, as run_state reads it: 'T' stopped by job control, 't' by its tracer.
    char state = 'S';
    Pid tracer_pid = 0;
    // Its tracer stops it on a signal it gets and holds that signal, as gdb does by default: it
    // is then held ('t'), the signal neither pending nor taken.
    bool tracer_stops_on_signal = false;
    std::uint64_t context_switches = 0;
    std::uint64_t pending_signals = 0;  // bit n-1 for signal n
};

struct SentSignal {
    Pid pid = 0;
    int sig = 0;
    friend bool operator==(const SentSignal&, const SentSignal&) = default;
};

class FakePlatform final : public ProcessPlatform {
public:
    static constexpr Uid kDefaultUid = 501;

    // A process of the fake's own user with the given name and footprint, its parent pid 1.
    [[nodiscard]] FakeProcess make_process(std::string name, std::uint64_t footprint) const;

    void set_process(Pid pid, FakeProcess process);
    void remove_process(Pid pid);
    // Changes a listed process in place; false when the pid is not listed.
    bool update_process(Pid pid, const std::function<void(FakeProcess&)>& change);
    bool set_footprint(Pid pid, std::uint64_t bytes);
    [[nodiscard]] bool has_process(Pid pid) const;

    void set_ram(std::uint64_t total_bytes, std::uint64_t available_bytes);
    // Makes every memory reading fail with `error` until cleared with nothing.
    void set_ram_failure(std::optional<Error> error);
    void set_own_uid(Uid uid);
    void set_self_exe(Result<std::string> path);

    // Runs at the start of every list_pids call, before the table is read: a script can move the
    // table on from one sampling pass to the next. `pass` counts from 0.
    void set_pass_hook(std::function<void(FakePlatform&, std::uint64_t pass)> hook);
    [[nodiscard]] std::uint64_t pass_count() const;

    [[nodiscard]] std::vector<SentSignal> sent_signals() const;
    void clear_sent_signals();

    // ProcessPlatform. Signals act as on a real system: SIGKILL removes the process, SIGTERM
    // removes it unless it ignores SIGTERM, signal 0 only checks. A process stopped by job control
    // ('T') keeps every other signal pending until SIGCONT runs it on, and SIGSTOP stops a running
    // one; one its tracer holds ('t') keeps every signal but SIGKILL pending, and one whose tracer
    // stops it on a signal is held so by the first it gets. A signal that the identity or
    // owner check stops (no such pid, a zombie, another start time, another user) is refused
    // without being recorded; one that reaches the kernel is recorded, also when `signal_error`
    // makes it fail. The short name is the name cut to 15 bytes, as the kernel cuts it.
    [[nodiscard]] std::vector<Pid> list_pids() const override;
    [[nodiscard]] std::optional<BsdInfo> bsd_info(Pid pid) const override;
    [[nodiscard]] std::optional<UsageInfo> usage(Pid pid) const override;
    [[nodiscard]] std::optional<ProcessReading> read_owned_process(Pid pid, Uid owner) const override;
    [[nodiscard]] std::optional<std::string> exe_path(Pid pid) const override;
    [[nodiscard]] std::optional<FileIdentity> exe_identity(Pid pid) const override;
    [[nodiscard]] std::optional<std::string> name(Pid pid) const override;
    [[nodiscard]] std::optional<ArgsEnv> args_env(Pid pid) const override;
    [[nodiscard]] std::optional<std::string> cwd(Pid pid) const override;
    [[nodiscard]] std::optional<TerminalInput> terminal_input(Pid pid) const override;
    [[nodiscard]] std::optional<std::string> first_seen_cwd(const ProcessIdentity& process) const override;
    [[nodiscard]] std::optional<RunState> run_state(const ProcessIdentity& process) const override;
    [[nodiscard]] std::uint64_t total_ram_bytes() const override;
    [[nodiscard]] std::uint64_t available_ram_bytes() const override;
    // The scripted failure, else the scripted values (a total of 0 reads as a failure).
    [[nodiscard]] Result<MemoryReading> read_memory() const override;
    // Counted over every thread.
    [[nodiscard]] DescriptorShortfall take_descriptor_shortfall() const override;
    [[nodiscard]] Uid own_uid() const override;
    [[nodiscard]] bool owned(Pid pid) const override;
    [[nodiscard]] bool alive(Pid pid) const override;
    [[nodiscard]] bool still_running(const ProcessIdentity& process) const override;
    [[nodiscard]] SignalResult signal_process(const ProcessIdentity& process, int sig) override;
    [[nodiscard]] Result<std::string> self_exe() const override;

private:
    template <typename T>
    std::optional<T> fact(Pid pid, std::optional<T> FakeProcess::*member) const;

    mutable std::mutex mutex_;
    std::map<Pid, FakeProcess> processes_;
    std::uint64_t total_ram_ = 0;
    std::uint64_t available_ram_ = 0;
    std::optional<Error> ram_failure_;
    mutable DescriptorShortfall shortfall_;
    Uid own_uid_ = kDefaultUid;
    Result<std::string> self_exe_ = std::string("/opt/tembrix/bin/tembrix");
    std::function<void(FakePlatform&, std::uint64_t)> pass_hook_;
    mutable std::uint64_t passes_ = 0;
    std::vector<SentSignal> signals_;
};

}  // namespace tembrix::platform
