// The newest relaunch log of logs/, cut to its last lines and redacted.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "reports/redaction.hpp"
#include "support_bundle/bounded_read.hpp"
#include "support_bundle/bundle.hpp"

namespace tembrix::support_bundle {

namespace {

struct Newest {
    std::filesystem::path path;
    struct timespec mtime {};
};

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The entry with the latest own modification time; among equal times the first listed.
std::optional<std::filesystem::path> newest_entry(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<Newest> newest;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        if (!newest || later(info.st_mtim, newest->mtime)) newest = Newest{it->path(), info.st_mtim};
    }
    if (!newest) return std::nullopt;
    return newest->path;
}

}  // namespace

std::optional<std::string> recent_log_text(const std::filesystem::path& logs_dir) {
    const auto chosen = newest_entry(logs_dir);
    if (!chosen) return std::nullopt;
    // Only the end of the log is read: its last lines are all the bundle keeps.
    const auto read = read_file_tail(*chosen, kLogTailBytes);
    if (!read) {
        log::logger("tembrix::support_bundle")
            ->warn("{}", text::escape_control(fmt::format("the recent log is left out of the bundle: reading {}: {}",
                                                          chosen->string(), read.error().to_string())));
        return std::nullopt;
    }
    const auto& content = *read;
    if (!content || !text::is_valid_utf8(content->bytes)) return std::nullopt;

    // A private key's body lines carry no marker of their own, and its BEGIN line may lie before
    // the lines kept, or before the part read: the blocks go before the log is cut into lines. So
    // do the lines of a YAML block scalar under a credential's key ("secret: |"), whose key stands
    // on a line of its own.
    const std::string shielded = reports::redact_block_scalars(reports::redact_private_key_blocks(
        content->bytes, content->cut ? reports::KeyBlockStart::MayBeInside : reports::KeyBlockStart::Outside));
    auto lines = text::split_lines(shielded);
    if (lines.size() > kRecentLogLines) lines.erase(lines.begin(), lines.end() - kRecentLogLines);
    // The tail is read back as a text of its own before redaction, so it splits the same way
    // a fresh read of recent_log.txt would.
    const std::string tail = fmt::format("{}", fmt::join(lines, "\n"));
    std::vector<std::string> redacted;
    for (const std::string_view line : text::split_lines(tail)) redacted.push_back(reports::redact_text(line));
    return fmt::format("{}", fmt::join(redacted, "\n"));
}

}  // namespace tembrix::support_bundle
