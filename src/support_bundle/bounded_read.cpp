#include "support_bundle/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace tembrix::support_bundle {

namespace {

// Non-blocking, so that a pipe planted under the name cannot hold the export.
platform::UniqueFd open_regular(const std::filesystem::path& path, int extra_flags, struct stat& info) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return fd;
}

// Up to `count` bytes from `offset`; nothing on a read error. A file that grows meanwhile is
// read no further than `count`.
std::optional<std::string> read_at(int fd, off_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::optional<FileTail> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    const platform::UniqueFd fd = open_regular(path, O_NOFOLLOW, info);
    if (!fd) return std::nullopt;
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t take = std::min(size, max_bytes);
    auto bytes = read_at(fd.get(), static_cast<off_t>(size - take), take);
    if (!bytes) return std::nullopt;
    if (take == size) return FileTail{std::move(*bytes), false};
    // The first line is only the end of one: it goes, so that no cut line (half a setting, half
    // a UTF-8 character) reaches the bundle.
    const std::size_t newline = bytes->find('\n');
    bytes->erase(0, newline == std::string::npos ? bytes->size() : newline + 1);
    return FileTail{std::move(*bytes), true};
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    const platform::UniqueFd fd = open_regular(path, 0, info);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (!fd || size > max_bytes) return std::nullopt;
    // One byte more than the file holds tells a file that grew past the limit since fstat.
    auto bytes = read_at(fd.get(), 0, size + 1);
    if (!bytes || bytes->size() > max_bytes) return std::nullopt;
    return bytes;
}

}  // namespace tembrix::support_bundle
