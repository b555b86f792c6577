#include "support_bundle/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::support_bundle {

namespace {

// Non-blocking, so that a pipe planted under the name cannot hold the export.
platform::UniqueFd open_regular(const std::filesystem::path& path, int extra_flags, struct stat& info) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return fd;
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
    auto bytes = read_regular_file(path, max_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace tembrix::support_bundle
