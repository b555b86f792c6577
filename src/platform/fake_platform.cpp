/*
 * Answers the process platform's queries from an in-memory table that a test fills and changes,
 * and plays signals out on that table. One non-recursive mutex guards the table, the memory
 * values, the pass counter and the records of signals and shortfalls, so a method must not hold it
 * while calling another that locks it. Queries hand out copies, which stay valid when the table
 * changes later. A sampling pass starts with list_pids, whose hook may rewrite the table, and then
 * asks by pid; a listed pid can be gone by then.
 */
#include "platform/fake_platform.hpp"

#include <signal.h>

#include <cerrno>
#include <utility>

namespace tembrix::platform {

// Only builds the entry; set_process lists it. The uid is the own uid at the time of the call, so
// a later set_own_uid turns the process into another user's. The start time is 0 for each process
// made here, so a test that reuses a pid must set another start on the newer one, or both have the
// same identity.
FakeProcess FakePlatform::make_process(std::string name, std::uint64_t footprint) const {
    FakeProcess process;
    process.bsd = BsdInfo{own_uid(), 1, 0, 0};
    process.usage = UsageInfo{footprint, 0, 0, std::nullopt};
    process.exe_path = "/usr/bin/" + name;
    process.args_env = ArgsEnv{{*process.exe_path}, {}};
    // The move comes last because the path above still needs the name.
    process.name = std::move(name);
    process.cwd = "/";
    return process;
}

void FakePlatform::set_process(Pid pid, FakeProcess process) {
    const std::lock_guard lock(mutex_);
    processes_[pid] = std::move(process);
}

void FakePlatform::remove_process(Pid pid) {
    const std::lock_guard lock(mutex_);
    processes_.erase(pid);
}

// The change runs under the lock, so it must touch only the process it is given: calling back into
// the platform from it would lock the mutex twice.
bool FakePlatform::update_process(Pid pid, const std::function<void(FakeProcess&)>& change) {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end()) return false;
    change(it->second);
    return true;
}

bool FakePlatform::set_footprint(Pid pid, std::uint64_t bytes) {
    return update_process(pid, [bytes](FakeProcess& p) {
        // A process scripted without usage gets a default one first, so setting a footprint also
        // makes its usage readable.
        if (!p.usage) p.usage = UsageInfo{};
        p.usage->phys_footprint = bytes;
    });
}

bool FakePlatform::has_process(Pid pid) const {
    const std::lock_guard lock(mutex_);
    return processes_.contains(pid);
}

void FakePlatform::set_ram(std::uint64_t total_bytes, std::uint64_t available_bytes) {
    const std::lock_guard lock(mutex_);
    total_ram_ = total_bytes;
    available_ram_ = available_bytes;
}

void FakePlatform::set_own_uid(Uid uid) {
    const std::lock_guard lock(mutex_);
    own_uid_ = uid;
}

void FakePlatform::set_self_exe(Result<std::string> path) {
    const std::lock_guard lock(mutex_);
    self_exe_ = std::move(path);
}

void FakePlatform::set_pass_hook(std::function<void(FakePlatform&, std::uint64_t)> hook) {
    const std::lock_guard lock(mutex_);
    pass_hook_ = std::move(hook);
}

std::uint64_t FakePlatform::pass_count() const {
    const std::lock_guard lock(mutex_);
    return passes_;
}

std::vector<SentSignal> FakePlatform::sent_signals() const {
    const std::lock_guard lock(mutex_);
    return signals_;
}

void FakePlatform::clear_sent_signals() {
    const std::lock_guard lock(mutex_);
    signals_.clear();
}

// Gives the pids in ascending order, the map's own, zombies included.
std::vector<Pid> FakePlatform::list_pids() const {
    std::function<void(FakePlatform&, std::uint64_t)> hook;
    std::uint64_t pass = 0;
    {
        const std::lock_guard lock(mutex_);
        // The hook is copied and run after this block has released the lock, since it is meant to
        // call the setters, which lock. The counter has moved on by then: during the first pass
        // the hook gets 0 while pass_count() already gives 1.
        hook = pass_hook_;
        pass = passes_++;
    }
    // A hook can only have been installed through a non-const object, so changing it is sound.
    if (hook) hook(const_cast<FakePlatform&>(*this), pass);
    const std::lock_guard lock(mutex_);
    std::vector<Pid> pids;
    pids.reserve(processes_.size());
    for (const auto& [pid, process] : processes_) pids.push_back(pid);
    return pids;
}

// The shared lookup behind the single-fact queries: the member pointer picks the field, and an
// unlisted pid and a field left empty both read as nothing. A pid of 0 or below has no facts even
// if a test listed one.
template <typename T>
std::optional<T> FakePlatform::fact(Pid pid, std::optional<T> FakeProcess::*member) const {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (pid <= 0 || it == processes_.end()) return std::nullopt;
    return it->second.*member;
}

std::optional<BsdInfo> FakePlatform::bsd_info(Pid pid) const { return fact(pid, &FakeProcess::bsd); }
std::optional<UsageInfo> FakePlatform::usage(Pid pid) const { return fact(pid, &FakeProcess::usage); }
std::optional<std::string> FakePlatform::exe_path(Pid pid) const { return fact(pid, &FakeProcess::exe_path); }
std::optional<FileIdentity> FakePlatform::exe_identity(Pid pid) const { return fact(pid, &FakeProcess::exe_file); }
std::optional<std::string> FakePlatform::name(Pid pid) const { return fact(pid, &FakeProcess::name); }
std::optional<ArgsEnv> FakePlatform::args_env(Pid pid) const { return fact(pid, &FakeProcess::args_env); }
std::optional<std::string> FakePlatform::cwd(Pid pid) const { return fact(pid, &FakeProcess::cwd); }
std::optional<TerminalInput> FakePlatform::terminal_input(Pid pid) const {
    return fact(pid, &FakeProcess::terminal_input);
}

std::optional<std::string> FakePlatform::first_seen_cwd(const ProcessIdentity& process) const {
    if (auto first = fact(process.pid, &FakeProcess::first_cwd)) return first;
    return cwd(process.pid);
}

// The start time must match as well as the pid, so a newer process on a reused pid is not taken
// for the old one. The owner is not checked here, unlike in still_running.
std::optional<RunState> FakePlatform::run_state(const ProcessIdentity& process) const {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(process.pid);
    if (process.pid <= 0 || it == processes_.end() || it->second.zombie || !it->second.bsd ||
        it->second.bsd->start_time_us() != process.start_time_us) {
        return std::nullopt;
    }
    const FakeProcess& p = it->second;
    return RunState{.state = p.state,
                    .tracer_pid = p.tracer_pid,
                    .context_switches = p.context_switches,
                    .pending_signals = p.pending_signals};
}

std::uint64_t FakePlatform::total_ram_bytes() const {
    const std::lock_guard lock(mutex_);
    return total_ram_;
}

std::uint64_t FakePlatform::available_ram_bytes() const {
    const std::lock_guard lock(mutex_);
    return available_ram_;
}

void FakePlatform::set_ram_failure(std::optional<Error> error) {
    const std::lock_guard lock(mutex_);
    ram_failure_ = std::move(error);
}

Result<MemoryReading> FakePlatform::read_memory() const {
    {
        const std::lock_guard lock(mutex_);
        if (ram_failure_) return std::unexpected(*ram_failure_);
    }
    // The base version calls total_ram_bytes and available_ram_bytes, which lock for themselves,
    // hence the block above that ends the lock first.
    return ProcessPlatform::read_memory();
}

DescriptorShortfall FakePlatform::take_descriptor_shortfall() const {
    const std::lock_guard lock(mutex_);
    // Taking resets the count, so each shortfall is reported once.
    return std::exchange(shortfall_, DescriptorShortfall{});
}

Uid FakePlatform::own_uid() const {
    const std::lock_guard lock(mutex_);
    return own_uid_;
}

bool FakePlatform::owned(Pid pid) const {
    const auto info = bsd_info(pid);
    return info && info->uid == own_uid();
}

bool FakePlatform::alive(Pid pid) const {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (pid <= 0 || it == processes_.end() || it->second.zombie) return false;
    return it->second.bsd && it->second.bsd->uid == own_uid_;
}

std::optional<ProcessReading> FakePlatform::read_owned_process(Pid pid, Uid owner) const {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (pid <= 0 || it == processes_.end()) return std::nullopt;
    const FakeProcess& process = it->second;
    // Comes before the owner check: a process that cannot be opened has no owner to compare, so
    // another user's counts too.
    if (process.out_of_descriptors) {
        ++shortfall_.processes;
        shortfall_.error = EMFILE;
        return std::nullopt;
    }
    if (!process.bsd || process.bsd->uid != owner) return std::nullopt;
    constexpr std::size_t kShortNameBytes = 15;
    return ProcessReading{*process.bsd, process.name.value_or("").substr(0, kShortNameBytes), process.usage};
}

bool FakePlatform::still_running(const ProcessIdentity& process) const {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(process.pid);
    if (process.pid <= 0 || it == processes_.end() || it->second.zombie || !it->second.bsd) return false;
    return it->second.bsd->uid == own_uid_ && it->second.bsd->start_time_us() == process.start_time_us;
}

// The checks run from identity to owner, so a stale identity gives Gone even where the pid now
// belongs to another user.
SignalResult FakePlatform::signal_process(const ProcessIdentity& process, int sig) {
    const std::lock_guard lock(mutex_);
    const auto it = processes_.find(process.pid);
    if (process.pid <= 0 || it == processes_.end() || it->second.zombie || !it->second.bsd ||
        it->second.bsd->start_time_us() != process.start_time_us) {
        return {SignalOutcome::Gone, std::nullopt};
    }
    if (it->second.bsd->uid != own_uid_) return {SignalOutcome::NotOwned, std::nullopt};
    signals_.push_back({process.pid, sig});
    // A scripted error returns before any state changes, so even SIGKILL leaves the process
    // listed, though the signal is recorded.
    if (it->second.signal_error) return {SignalOutcome::Failed, os_error(*it->second.signal_error)};
    FakeProcess& target = it->second;
    // Signal 15 gives bit 14, 0x4000. Signal 0 would shift by -1, so it must be branched off
    // before this is used on the signal sent.
    const auto bit = [](int s) { return std::uint64_t{1} << (s - 1); };
    if (sig == SIGKILL) {
        processes_.erase(it);
    } else if (sig == 0) {
        // Only a check.
    } else if (target.state == 't') {
        // SIGCONT waits here too; of all signals only SIGKILL gets a process out of this state,
        // otherwise the test must change it.
        target.pending_signals |= bit(sig);
    } else if (target.tracer_stops_on_signal && target.state != 'T' && sig != SIGCONT) {
        // With SIGTERM sent twice, the first only puts the process in this state and the second
        // becomes pending through the branch above.
        target.state = 't';
    } else if (sig == SIGSTOP) {
        target.state = 'T';
    } else if (target.state == 'T' && sig != SIGCONT) {
        target.pending_signals |= bit(sig);
    } else {
        // It runs (on): what waited for it is taken now, with this signal.
        const bool term = sig == SIGTERM || (target.pending_signals & bit(SIGTERM)) != 0;
        // A stopped process sent SIGTERM holds 0x4000 as pending; SIGCONT then arrives here, finds
        // that bit and ends it as if SIGTERM came now. Other pending signals are cleared without
        // effect.
        target.state = 'S';
        target.pending_signals = 0;
        // Erasing leaves the target reference dangling, so nothing may use it after this.
        if (term && !target.ignores_term) processes_.erase(it);
    }
    return {SignalOutcome::Sent, std::nullopt};
}

Result<std::string> FakePlatform::self_exe() const {
    const std::lock_guard lock(mutex_);
    return self_exe_;
}

}  // namespace tembrix::platform
