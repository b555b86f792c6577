// The /proc backend of the process platform.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/open_proc_files.hpp"
#include "platform/proc_parse.hpp"
#include "platform/process_platform.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

namespace {

// Reads a whole (small, usually /proc) file into `storage`, which only ever grows, so that a
// buffer read again for every process is neither zero-filled nor reallocated each time. The
// bytes read; nothing when the file cannot be opened or read.
std::optional<std::string_view> read_file_into(const char* path, std::string& storage) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::size_t used = 0;
    if (storage.size() < 4096) storage.resize(4096);
    for (;;) {
        if (used == storage.size()) storage.resize(storage.size() * 2);
        const ssize_t n = ::read(fd.get(), storage.data() + used, storage.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return std::string_view(storage.data(), used);
}

// The same with the reason a read failed, for the readings whose failure is reported.
Result<std::string> read_file_or_error(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error().context(fmt::format("reading {}", path)));
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error().context(fmt::format("reading {}", path)));
        }
        if (n == 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_file(const std::string& path) {
    std::string storage;
    const auto text = read_file_into(path.c_str(), storage);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// The buffers the per-pass reads fill, one set per thread: sampling runs on several threads
// (the collector, a rescan on the service's thread).
struct ReadBuffers {
    std::string status;
    std::string stat;
};
ReadBuffers& read_buffers() {
    thread_local ReadBuffers buffers;
    return buffers;
}

// readlink of any length; the error code on failure.
std::expected<std::string, int> read_link(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
    }
}

std::optional<std::string> read_link_opt(const std::string& path) {
    auto link = read_link(path);
    if (!link) return std::nullopt;
    return std::move(*link);
}

std::string proc_path(Pid pid, std::string_view leaf) { return fmt::format("/proc/{}/{}", pid, leaf); }

bool has_exited(const proc::StatusFields& status) {
    return !status.state || *status.state == 'Z' || *status.state == 'X';
}

std::uint64_t ticks_per_second() {
    static const std::uint64_t hz = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<std::uint64_t>(value) : 100;
    }();
    return hz;
}

// Boot time in seconds since the epoch. The kernel's own rounded value, read once, so that two
// engine processes compute the same start time for the same process (the instance lock
// compares them).
std::uint64_t boot_time_secs() {
    static const std::uint64_t boot = [] {
        const auto text = read_file("/proc/stat");
        return text ? proc::parse_boot_time(*text).value_or(0) : 0;
    }();
    return boot;
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// The processes this thread found unreadable for want of a descriptor since it last asked.
thread_local DescriptorShortfall descriptor_shortfall;

// The kept /proc files of the whole engine. Every platform object reads through this one set,
// whichever thread or part of the engine made it (the collector, the rescan after an action, a
// wrapped run), so that one budget bounds them and the next listing of any pass closes the
// files of processes that are gone. Never destroyed: a thread still sampling while the process
// exits must not find it gone.
struct KeptProcFiles {
    std::mutex mutex;
    OpenProcFiles files{proc_file_budget()};
    // The working directory of each process of the engine's user when a sampling read first met
    // it, by pid with the start it was read for; a pid the listing no longer shows is forgotten.
    std::unordered_map<Pid, std::pair<std::uint64_t, std::optional<std::string>>> first_cwd;

    void forget_unlisted(std::span<const Pid> sorted) {
        std::erase_if(first_cwd, [&](const auto& entry) { return !std::ranges::binary_search(sorted, entry.first); });
    }
};
KeptProcFiles& kept_proc_files() {
    static auto* const kept = new KeptProcFiles;
    return *kept;
}

std::uint64_t ticks_to_ns(std::uint64_t ticks) {
    const std::uint64_t hz = ticks_per_second();
    return ticks / hz * 1'000'000'000 + ticks % hz * 1'000'000'000 / hz;
}

class LinuxPlatform final : public ProcessPlatform {
public:
    [[nodiscard]] std::vector<Pid> list_pids() const override {
        std::vector<Pid> pids;
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
        if (!dir) return pids;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            Pid pid = 0;
            const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec == std::errc{} && ptr == name.data() + name.size() && pid > 0) pids.push_back(pid);
        }
        KeptProcFiles& kept = kept_proc_files();
        std::vector<Pid> sorted = pids;
        std::ranges::sort(sorted);
        const std::lock_guard lock(kept.mutex);
        kept.files.keep_only(pids);
        kept.forget_unlisted(sorted);
        return pids;
    }

    // The parsed status and stat files of `pid`, both or neither.
    [[nodiscard]] static std::optional<std::pair<proc::StatusFields, proc::StatFields>> status_and_stat(Pid pid) {
        if (pid <= 0) return std::nullopt;
        ReadBuffers& buffers = read_buffers();
        const auto status_text = read_file_into(ProcFile(pid, "status").c_str(), buffers.status);
        if (!status_text) return std::nullopt;
        const auto stat_text = read_file_into(ProcFile(pid, "stat").c_str(), buffers.stat);
        if (!stat_text) return std::nullopt;
        auto stat = proc::parse_stat(*stat_text);
        if (!stat) return std::nullopt;
        return std::pair{proc::parse_status(*status_text), std::move(*stat)};
    }

    [[nodiscard]] static BsdInfo bsd_of(Uid uid, const proc::StatFields& stat) {
        const auto start = proc::start_time(boot_time_secs(), stat.start_ticks, ticks_per_second());
        return BsdInfo{uid, stat.parent_pid, start.secs, start.micros, stat.session_id};
    }

    [[nodiscard]] static UsageInfo usage_of(std::uint64_t rss_anon, const proc::StatusFields& status,
                                            const proc::StatFields& stat) {
        UsageInfo out;
        out.phys_footprint = rss_anon + status.vm_swap_bytes.value_or(0);
        out.user_time_ns = ticks_to_ns(stat.utime_ticks);
        out.system_time_ns = ticks_to_ns(stat.stime_ticks);
        // VmHWM would count file-backed pages as well, so there is no honest lifetime maximum.
        out.lifetime_max_phys_footprint = std::nullopt;
        return out;
    }

    [[nodiscard]] std::optional<BsdInfo> bsd_info(Pid pid) const override {
        const auto facts = status_and_stat(pid);
        if (!facts) return std::nullopt;
        const auto& [status, stat] = *facts;
        if (!status.effective_uid) return std::nullopt;
        return bsd_of(*status.effective_uid, stat);
    }

    [[nodiscard]] std::optional<UsageInfo> usage(Pid pid) const override {
        const auto facts = status_and_stat(pid);
        if (!facts) return std::nullopt;
        const auto& [status, stat] = *facts;
        // No RssAnon line: a kernel thread or a process that has already exited.
        if (!status.rss_anon_bytes) return std::nullopt;
        return usage_of(*status.rss_anon_bytes, status, stat);
    }

    [[nodiscard]] std::optional<ProcessReading> read_owned_process(Pid pid, Uid owner) const override {
        if (pid <= 0) return std::nullopt;
        ReadBuffers& buffers = read_buffers();
        KeptProcFiles& kept = kept_proc_files();
        const std::lock_guard lock(kept.mutex);
        const auto unread = [&] {
            if (const int error = kept.files.last_open_error(); out_of_descriptors(error)) {
                ++descriptor_shortfall.processes;
                descriptor_shortfall.error = error;
            }
            return std::nullopt;
        };
        // The owner first: another user's process costs one read, not two.
        const auto status_text = kept.files.read(pid, ProcLeaf::Status, buffers.status);
        if (!status_text) return unread();
        const proc::StatusFields status = proc::parse_status(*status_text);
        if (!status.effective_uid || *status.effective_uid != owner) return std::nullopt;
        const auto stat_text = kept.files.read(pid, ProcLeaf::Stat, buffers.stat);
        if (!stat_text) return unread();
        auto stat = proc::parse_stat(*stat_text);
        if (!stat) return std::nullopt;
        ProcessReading out;
        out.bsd = bsd_of(*status.effective_uid, *stat);
        out.short_name = std::move(stat->comm);
        // Where it works at first sight is where it started, as near as the engine can tell: one
        // link read per process, once.
        const std::uint64_t start = out.bsd.start_time_us();
        if (const auto seen = kept.first_cwd.find(pid); seen == kept.first_cwd.end() || seen->second.first != start) {
            kept.first_cwd.insert_or_assign(pid, std::pair{start, read_link_opt(proc_path(pid, "cwd"))});
        }
        // No RssAnon line: a kernel thread or a process that has already exited.
        if (status.rss_anon_bytes) out.usage = usage_of(*status.rss_anon_bytes, status, *stat);
        return out;
    }

    [[nodiscard]] std::optional<std::string> exe_path(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        return read_link_opt(proc_path(pid, "exe"));
    }

    [[nodiscard]] std::optional<FileIdentity> exe_identity(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        // The link leads to the file the process runs, even one deleted since.
        return file_identity(proc_path(pid, "exe"));
    }

    [[nodiscard]] std::optional<std::string> name(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        auto comm = read_file(proc_path(pid, "comm"));
        if (!comm) return std::nullopt;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        if (comm->size() < 15) return comm;
        const auto exe = exe_path(pid);
        return exe ? proc::widen_comm(*comm, *exe) : *comm;
    }

    [[nodiscard]] std::optional<ArgsEnv> args_env(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        const auto cmdline = read_file(proc_path(pid, "cmdline"));
        // An empty command line belongs to a kernel thread or a process on its way out.
        if (!cmdline || cmdline->empty()) return std::nullopt;
        ArgsEnv out;
        out.args = proc::split_nul(*cmdline);
        if (const auto environ_text = read_file(proc_path(pid, "environ"))) {
            out.env = proc::split_nul(*environ_text);
        } else {
            out.env_read = false;
        }
        return out;
    }

    [[nodiscard]] std::optional<std::string> cwd(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        return read_link_opt(proc_path(pid, "cwd"));
    }

    [[nodiscard]] std::optional<TerminalActivity> terminal_activity(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        const auto stat_text = read_file(proc_path(pid, "stat"));
        const auto status_text = read_file(proc_path(pid, "status"));
        if (!stat_text || !status_text) return std::nullopt;
        const auto stat = proc::parse_stat(*stat_text);
        const auto switches = proc::parse_context_switches(*status_text);
        if (!stat || !switches) return std::nullopt;
        return TerminalActivity{.state = stat->state,
                                .process_group = stat->process_group,
                                .foreground_group = stat->terminal != 0 ? stat->terminal_foreground_group : -1,
                                .context_switches = *switches};
    }

    [[nodiscard]] std::optional<RunState> run_state(const ProcessIdentity& process) const override {
        if (process.pid <= 0) return std::nullopt;
        const auto status_text = read_file(proc_path(process.pid, "status"));
        const auto stat_text = read_file(proc_path(process.pid, "stat"));
        if (!status_text || !stat_text) return std::nullopt;
        const auto stat = proc::parse_stat(*stat_text);
        const proc::StatusFields status = proc::parse_status(*status_text);
        if (!stat || has_exited(status) || !status.effective_uid) return std::nullopt;
        if (bsd_of(*status.effective_uid, *stat).start_time_us() != process.start_time_us) return std::nullopt;
        const proc::HoldFields hold = proc::parse_hold(*status_text);
        const auto switches = proc::parse_context_switches(*status_text);
        if (!hold.tracer_pid || !hold.pending_signals || !switches) return std::nullopt;
        return RunState{.state = stat->state,
                        .tracer_pid = *hold.tracer_pid,
                        .context_switches = *switches,
                        .pending_signals = *hold.pending_signals};
    }

    [[nodiscard]] std::optional<TerminalInput> terminal_input(Pid pid) const override {
        if (pid <= 0) return std::nullopt;
        // O_NOCTTY: a session leader without a terminal (the engine as a service) would otherwise
        // take this one as its own, and its closing would end the engine with SIGHUP. O_NONBLOCK:
        // the open never waits on the line.
        const UniqueFd fd(::open(proc_path(pid, "fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return std::nullopt;
        termios mode{};
        if (::tcgetattr(fd.get(), &mode) != 0) return std::nullopt;
        return (mode.c_lflag & ICANON) != 0 ? TerminalInput::Lines : TerminalInput::Keys;
    }

    [[nodiscard]] std::optional<std::string> first_seen_cwd(const ProcessIdentity& process) const override {
        if (process.pid <= 0) return std::nullopt;
        {
            KeptProcFiles& kept = kept_proc_files();
            const std::lock_guard lock(kept.mutex);
            const auto seen = kept.first_cwd.find(process.pid);
            if (seen != kept.first_cwd.end() && seen->second.first == process.start_time_us && seen->second.second) {
                return seen->second.second;
            }
        }
        return cwd(process.pid);
    }

    [[nodiscard]] std::uint64_t total_ram_bytes() const override {
        const auto reading = read_memory();
        return reading ? reading->total_bytes : 0;
    }

    [[nodiscard]] std::uint64_t available_ram_bytes() const override {
        const auto reading = read_memory();
        return reading ? reading->available_bytes : 0;
    }

    [[nodiscard]] Result<MemoryReading> read_memory() const override {
        constexpr const char* kPath = "/proc/meminfo";
        const auto text = read_file_or_error(kPath);
        if (!text) return std::unexpected(text.error());
        const proc::MemInfo info = proc::parse_meminfo(*text);
        const auto missing = [&](std::string_view field) {
            return std::unexpected(Error(fmt::format("no {} line", field)).context(fmt::format("reading {}", kPath)));
        };
        if (!info.total_bytes || *info.total_bytes == 0) return missing("MemTotal");
        if (!info.available_bytes) return missing("MemAvailable");
        return MemoryReading{*info.total_bytes, *info.available_bytes};
    }

    [[nodiscard]] DescriptorShortfall take_descriptor_shortfall() const override {
        return std::exchange(descriptor_shortfall, DescriptorShortfall{});
    }

    [[nodiscard]] Uid own_uid() const override { return own_uid_; }

    [[nodiscard]] bool owned(Pid pid) const override {
        if (pid <= 0) return false;
        const auto text = read_file(proc_path(pid, "status"));
        if (!text) return false;
        const auto uid = proc::parse_status(*text).effective_uid;
        return uid && *uid == own_uid();
    }

    [[nodiscard]] bool alive(Pid pid) const override {
        if (pid <= 0) return false;
        if (::kill(pid, 0) != 0) return false;
        const auto text = read_file(proc_path(pid, "status"));
        if (!text) return false;  // reaped since the signal
        const auto status = proc::parse_status(*text);
        if (!status.state || *status.state == 'Z' || *status.state == 'X') return false;
        // Root reaches every process with signal 0; the engine's notion of alive stays its own user's.
        return status.effective_uid && *status.effective_uid == own_uid();
    }

    [[nodiscard]] bool still_running(const ProcessIdentity& process) const override {
        const auto facts = status_and_stat(process.pid);
        if (!facts) return false;
        const auto& [status, stat] = *facts;
        if (has_exited(status) || status.effective_uid != own_uid_) return false;
        return bsd_of(*status.effective_uid, stat).start_time_us() == process.start_time_us;
    }

    [[nodiscard]] SignalResult signal_process(const ProcessIdentity& process, int sig) override {
        // kill(0) and kill(-n) address whole process groups: such a pid is never a process.
        if (process.pid <= 0) return {SignalOutcome::Gone, std::nullopt};
        // The descriptor holds on to the process that has the pid now. Were that process to exit
        // and its pid go to a newer one while we look, the check below sees the newer start time,
        // and a signal through the descriptor could reach only the exited process anyway.
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
        if (!pidfd) {
            if (errno == ESRCH) return {SignalOutcome::Gone, std::nullopt};
            // A kernel or sandbox without pidfds: the checked kill below, whose window between
            // check and signal is as short as it can be made.
            if (errno != ENOSYS && errno != EPERM) return {SignalOutcome::Failed, last_os_error()};
        }
        const auto facts = status_and_stat(process.pid);
        if (!facts) return {SignalOutcome::Gone, std::nullopt};
        const auto& [status, stat] = *facts;
        if (has_exited(status) || !status.effective_uid) return {SignalOutcome::Gone, std::nullopt};
        if (bsd_of(*status.effective_uid, stat).start_time_us() != process.start_time_us) {
            return {SignalOutcome::Gone, std::nullopt};
        }
        if (*status.effective_uid != own_uid_) return {SignalOutcome::NotOwned, std::nullopt};
        const long sent = pidfd ? ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) : ::kill(process.pid, sig);
        if (sent != 0) return {SignalOutcome::Failed, last_os_error()};
        return {SignalOutcome::Sent, std::nullopt};
    }

    [[nodiscard]] Result<std::string> self_exe() const override {
        auto link = read_link("/proc/self/exe");
        if (!link) return std::unexpected(os_error(link.error()));
        return std::move(*link);
    }

private:
    // The engine never changes its user, so one read serves its whole life.
    const Uid own_uid_ = ::getuid();
};

}  // namespace

void keep_proc_files_only_for(std::span<const Pid> pids) {
    KeptProcFiles& kept = kept_proc_files();
    const std::lock_guard lock(kept.mutex);
    kept.files.keep_only_for(pids);
}

std::unique_ptr<ProcessPlatform> make_linux_platform() { return std::make_unique<LinuxPlatform>(); }

Result<MemoryReading> ProcessPlatform::read_memory() const {
    const std::uint64_t total = total_ram_bytes();
    if (total == 0) return std::unexpected(Error("the machine's memory could not be read"));
    return MemoryReading{total, available_ram_bytes()};
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<ProcessIdentity> current_identity(const ProcessPlatform& platform, Pid pid) {
    const auto info = platform.bsd_info(pid);
    if (!info) return std::nullopt;
    return ProcessIdentity{pid, info->start_time_us()};
}

}  // namespace tembrix::platform
