#include "service/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/json.hpp"
#include "config/data_dir.hpp"
#include "common/text.hpp"
#include "config/json_fields.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::service {

namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// The most of a lock file that is read: its holder writes a pid, two times and a path.
constexpr std::size_t kLockFileBound = 64 * 1024;

const platform::ProcessPlatform& machine() {
    static const auto platform = platform::make_linux_platform();
    return *platform;
}

// Keeps the lock's descriptor off 0, 1 and 2: with a standard stream closed, the lock file
// would otherwise become the service's request input or reply output.
std::expected<UniqueFd, int> above_std_streams(UniqueFd fd) {
    if (fd.get() > 2) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno);
    return UniqueFd(moved);
}

// Close-on-exec, so that no relaunched app or tool inherits the lock and keeps it after the
// service has ended. A symbolic link is never followed and only a regular file is taken: the
// engine truncates and rewrites the lock, which must never reach a file outside the data
// directory, nor block on a FIFO planted in its place.
Result<UniqueFd> open_lock_file(const fs::path& path, int flags) {
    UniqueFd fd;
    for (;;) {
        fd.reset(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (fd || errno != EINTR) break;
    }
    if (!fd) {
        const int err = errno;
        // A symbolic link gives ELOOP, whose text says nothing about a link.
        if (err == ELOOP) return std::unexpected(Error(fmt::format("{} is a symbolic link", path.string())));
        return std::unexpected(os_error(err).context(fmt::format("opening {}", path.string())));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(last_os_error().context(fmt::format("opening {}", path.string())));
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error(fmt::format("{} is not a regular file", path.string())));
    const int status_flags = ::fcntl(fd.get(), F_GETFL);
    if (status_flags >= 0) (void)::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK);
    auto moved = above_std_streams(std::move(fd));
    if (!moved) return std::unexpected(os_error(moved.error()).context(fmt::format("opening {}", path.string())));
    return std::move(*moved);
}

template <typename Call>
int retry_interrupted(Call&& call) {
    for (;;) {
        const int rc = call();
        if (rc == 0 || errno != EINTR) return rc;
    }
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Records this process as the holder; the caller has just taken the lock.
Status write_own_metadata(int fd, const fs::path& path) {
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    auto started = query_process_start_time(own_pid);
    if (!started) return std::unexpected(std::move(started.error()).context("querying current process start time"));
    auto executable = machine().self_exe();
    if (!executable) return std::unexpected(std::move(executable.error()).context("reading current executable path"));

    if (retry_interrupted([&] { return ::ftruncate(fd, 0); }) != 0) {
        return std::unexpected(last_os_error().context(fmt::format("truncating lock file at {}", path.string())));
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(last_os_error().context(fmt::format("rewinding lock file at {}", path.string())));
    const LockMetadata metadata{.pid = own_pid,
                                .process_start_secs = started->secs,
                                .process_start_micros = started->micros,
                                .executable_path = text::repair_utf8(*executable)};
    if (auto written = write_all(fd, lock_metadata_json(metadata)); !written) {
        return std::unexpected(std::move(written.error()).context(fmt::format("writing lock metadata at {}", path.string())));
    }
    // Linux's fsync forces the data to the device, as F_FULLFSYNC does where it exists.
    if (retry_interrupted([&] { return ::fsync(fd); }) != 0) {
        return std::unexpected(last_os_error().context(fmt::format("syncing lock metadata at {}", path.string())));
    }
    return {};
}

// The holder's metadata as written in the file; none for a missing or empty file.
Result<std::optional<LockMetadata>> read_holder_metadata(const fs::path& path) {
    // Read as every file of the data directory is, within a bound: a holder writes a few hundred
    // bytes.
    auto read = read_regular_file(path, {.max_bytes = kLockFileBound, .last_link = LastLink::Refused, .utf8 = true});
    if (!read) return std::unexpected(std::move(read.error()).context(fmt::format("reading {}", path.string())));
    if (!*read) return std::optional<LockMetadata>{};
    const std::string& content = **read;
    if (content.empty()) return std::optional<LockMetadata>{};
    auto parsed = parse_lock_metadata(content);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context(fmt::format("parsing {}", path.string())));
    return std::optional<LockMetadata>(std::move(*parsed));
}

// True when the recorded process still runs and is the one that wrote the file (same start).
bool holder_recognised(const LockMetadata& metadata) {
    // Signal 0 to pid 0, or to a value that turns negative as a pid_t, would address a whole
    // process group rather than the recorded process.
    if (metadata.pid == 0 || metadata.pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    if (::kill(static_cast<pid_t>(metadata.pid), 0) != 0) return false;
    const auto started = query_process_start_time(metadata.pid);
    return started && started->secs == metadata.process_start_secs &&
           started->micros == metadata.process_start_micros;
}

Error refusal(const fs::path& path) {
    auto metadata = read_holder_metadata(path);
    if (!metadata) return std::move(metadata.error()).context(std::string(kAcquiringContext));
    if (*metadata && holder_recognised(**metadata)) {
        return Error(fmt::format("{} (pid {}, executable {})", kAlreadyRunningMessage, (*metadata)->pid,
                                 (*metadata)->executable_path))
            .context(std::string(kAcquiringContext));
    }
    return Error(std::string(kAlreadyRunningMessage)).context(std::string(kAcquiringContext));
}

}  // namespace

std::string lock_metadata_json(const LockMetadata& metadata) {
    json::Ordered object = json::Ordered::object();
    object["pid"] = metadata.pid;
    object["process_start_secs"] = metadata.process_start_secs;
    object["process_start_micros"] = metadata.process_start_micros;
    object["executable_path"] = text::repair_utf8(metadata.executable_path);
    return json::write(object, json::Layout::Compact);
}

Result<LockMetadata> parse_lock_metadata(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) {
        return std::unexpected(config_json::invalid_type(*parsed, "struct LockMetadata"));
    }
    LockMetadata metadata;
    bool has_pid = false;
    bool has_secs = false;
    bool has_micros = false;
    bool has_path = false;
    for (const auto& [key, value] : parsed->items()) {
        if (key == "pid") {
            auto pid = config_json::read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
            if (!pid) return std::unexpected(pid.error());
            metadata.pid = static_cast<std::uint32_t>(*pid);
            has_pid = true;
        } else if (key == "process_start_secs" || key == "process_start_micros") {
            auto number = config_json::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!number) return std::unexpected(number.error());
            (key == "process_start_secs" ? metadata.process_start_secs : metadata.process_start_micros) = *number;
            (key == "process_start_secs" ? has_secs : has_micros) = true;
        } else if (key == "executable_path") {
            if (!value.is_string()) return std::unexpected(config_json::invalid_type(value, "a string"));
            metadata.executable_path = value.get<std::string>();
            has_path = true;
        }
    }
    const std::pair<bool, std::string_view> required[] = {{has_pid, "pid"},
                                                          {has_secs, "process_start_secs"},
                                                          {has_micros, "process_start_micros"},
                                                          {has_path, "executable_path"}};
    for (const auto& [present, name] : required) {
        if (!present) return std::unexpected(Error(fmt::format("missing field `{}`", name)));
    }
    return metadata;
}

Result<ProcessStartTime> query_process_start_time(std::uint32_t pid) {
    std::optional<platform::BsdInfo> info;
    if (pid <= static_cast<std::uint32_t>(std::numeric_limits<platform::Pid>::max())) {
        info = machine().bsd_info(static_cast<platform::Pid>(pid));
    }
    if (!info) {
        return std::unexpected(
            Error(fmt::format("proc_pidinfo failed for pid {}", pid)).context(fmt::format("querying pid {}", pid)));
    }
    return ProcessStartTime{.secs = info->start_secs, .micros = info->start_micros};
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release_instance_lock(*this);
        path_ = std::move(other.path_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

InstanceLock::~InstanceLock() { release_instance_lock(*this); }

Result<InstanceLock> acquire_instance_lock(const fs::path& path) {
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        if (auto made = create_private_dirs(parent); !made) return std::unexpected(std::move(made.error()));
    }
    auto opened = open_lock_file(path, O_RDWR | O_CREAT);
    if (!opened) return std::unexpected(std::move(opened.error()));
    UniqueFd fd = std::move(*opened);

    if (retry_interrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) return std::unexpected(refusal(path));
        return std::unexpected(os_error(err).context(fmt::format("acquiring {}", path.string())));
    }
    // On a failure from here the descriptor closes on the way out, which drops the lock.
    if (auto written = write_own_metadata(fd.get(), path); !written) return std::unexpected(written.error());
    return InstanceLock(path, std::move(fd));
}

void release_instance_lock(InstanceLock& lock) {
    if (!lock.fd_) return;
    struct stat named {};
    struct stat held {};
    const bool same_file = ::stat(lock.path_.c_str(), &named) == 0 && ::fstat(lock.fd_.get(), &held) == 0 &&
                           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    (void)::flock(lock.fd_.get(), LOCK_UN);
    if (same_file) (void)::unlink(lock.path_.c_str());
    lock.fd_.reset();
}

}  // namespace tembrix::service
