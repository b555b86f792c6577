#include "common/file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <csignal>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.hpp"

namespace tembrix {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now, reporting the error that a deferred close would swallow.
    int close() { return ::close(std::exchange(fd_, -1)); }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Error too_large(std::size_t max_bytes) { return Error(fmt::format("it is larger than {} bytes", max_bytes)); }

const char* const kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace

std::string_view file_kind(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a directory";
        case S_IFLNK: return "a symbolic link";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        default: return "of an unknown kind";
    }
}

Result<std::string> read_at(int fd, off_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

namespace {

// Why `info` is no regular file to open; nothing for a regular file.
std::optional<Error> not_regular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return Error(fmt::format("it is {}, not a regular file", file_kind(info.st_mode)));
    return std::nullopt;
}

}  // namespace

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> RegularFile::read_whole(std::size_t max_bytes) const {
    if (size() > max_bytes) return std::unexpected(too_large(max_bytes));
    // Read on to the end rather than to the size seen: a file that grew since, or whose size
    // says less than it holds, is still read no further than one byte past the bound.
    std::string bytes;
    std::array<char, 16384> buffer{};
    for (;;) {
        // Within the bound: bytes.size() <= max_bytes here.
        const std::size_t rest = max_bytes - bytes.size();
        const std::size_t count = rest >= buffer.size() ? buffer.size() : rest + 1;
        const ssize_t n = ::pread(fd_, buffer.data(), count, static_cast<off_t>(bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (n == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) return std::unexpected(too_large(max_bytes));
    }
}

Result<std::string> RegularFile::read_tail(std::size_t max_bytes) const {
    const auto take = static_cast<std::size_t>(std::min<std::uintmax_t>(size(), max_bytes));
    return read_at(fd_, static_cast<off_t>(size() - take), take);
}

Result<std::optional<RegularFile>> open_regular_file(const std::filesystem::path& path, LastLink last_link) {
    // Looked at before it is opened, since opening a device may itself do something (a tape
    // rewinds, a terminal becomes the controlling one).
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<RegularFile>();
        return std::unexpected(last_os_error());
    }
    if (S_ISLNK(info.st_mode)) {
        if (last_link == LastLink::Refused) {
            return std::unexpected(Error(fmt::format("it is {}, not a regular file", file_kind(info.st_mode))));
        }
        if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_os_error());
    }
    if (auto unfit = not_regular(info)) return std::unexpected(std::move(*unfit));
    // Without blocking, since a FIFO put there after the look would otherwise wait for a writer;
    // without following a link put there after it, where none is to be followed.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (last_link == LastLink::Refused ? O_NOFOLLOW : 0);
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        if (errno == ELOOP && last_link == LastLink::Refused) {
            return std::unexpected(Error(fmt::format("it is {}, not a regular file", file_kind(S_IFLNK))));
        }
        return std::unexpected(last_os_error());
    }
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
    if (auto unfit = not_regular(info)) return std::unexpected(std::move(*unfit));
    return std::optional<RegularFile>(RegularFile(fd.release(), info));
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, const RegularRead& how) {
    auto file = open_regular_file(path, how.last_link);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return std::optional<std::string>();
    auto bytes = (*file)->read_whole(how.max_bytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (how.utf8 && !text::is_valid_utf8(*bytes)) return std::unexpected(Error(kNotUtf8));
    return std::optional<std::string>(std::move(*bytes));
}

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";

// The writer's pid from a temporary name ".<name>.tmp-<pid>-<n>"; nothing when the name has
// another shape.
std::optional<pid_t> writer_pid(std::string_view name) {
    const auto marker = name.rfind(kTemporaryMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::string_view rest = name.substr(marker + kTemporaryMarker.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid_text = rest.substr(0, dash);
    if (!digits(pid_text) || !digits(rest.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Whether the process that wrote the temporary file `name` may still be writing it: its pid runs
// a process here (or may: one of another user). A name without a pid, and this process's own
// files, go by their age alone.
bool writer_may_run(std::string_view name) {
    const auto pid = writer_pid(name);
    if (!pid || *pid == ::getpid()) return false;
    return ::kill(*pid, 0) == 0 || errno != ESRCH;
}

Status replace_file_unnamed(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    static std::atomic<unsigned> sequence{0};
    std::filesystem::path temporary;
    int raw_fd = -1;
    while (raw_fd < 0) {
        temporary = target.parent_path() /
                    fmt::format(".{}.tmp-{}-{}", target.filename().string(), ::getpid(), sequence.fetch_add(1));
        raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (raw_fd < 0 && errno != EEXIST) return std::unexpected(last_os_error());
    }
    Fd fd(raw_fd);
    const auto fail = [&](Error error) -> Status {
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    };
    if (auto status = write_all(fd.get(), bytes); !status) return fail(std::move(status.error()));
    if (::fchmod(fd.get(), mode) != 0) return fail(last_os_error());
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    if (fd.close() != 0) return fail(last_os_error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_os_error());
    // Make the rename itself durable; the new content is in place either way.
    Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace

Status replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    auto replaced = replace_file_unnamed(target, bytes, mode);
    if (!replaced) return std::unexpected(std::move(replaced.error()).context("writing " + target.string()));
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::chrono::seconds min_age) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.') || name.find(kTemporaryMarker) == std::string::npos) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (now - modified < min_age || writer_may_run(name)) continue;
        (void)::unlink(it->path().c_str());
    }
}

}  // namespace tembrix
