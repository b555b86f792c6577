// config.json on disk: reading it without ever blocking or changing it, and replacing it only
// when what is there now was read, so that a file with a mistake in it is never overwritten by a
// save. A save changes only the settings whose values changed: every other member of the file,
// the person's own notes and keys of other versions among them, stays as it was written.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"

namespace tembrix {

namespace {

std::string path_shown(const std::filesystem::path& path) { return text::repair_utf8(path.native()); }

// What a save builds on: the reading, and the text it was read from (none when there is no file).
struct PresentFile {
    ConfigReading reading;
    std::optional<std::string> text;
};

// The same reading with the file's path already known, so that a save reads and then writes
// the very path it looked at.
PresentFile read_config_at(const std::filesystem::path& path) {
    // No file yet is the normal first run, not a failure; anything else that keeps the file from
    // being read (a directory in its place, a dangling link, no permission) is.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
    // A link to the person's own file (a dotfiles setup) is followed.
    auto text = read_regular_file(path, {.max_bytes = kMaxConfigBytes, .last_link = LastLink::Followed, .utf8 = true});
    if (!text) {
        return {.reading = {.config = {}, .unreadable = std::move(text.error()).context("reading " + path_shown(path))},
                .text = std::nullopt};
    }
    if (!*text) return {};  // gone since it was looked at: as before it was made
    auto config = parse_config(**text);
    if (!config) {
        return {.reading = {.config = {}, .unreadable = std::move(config.error()).context("parsing " + path_shown(path))},
                .text = std::nullopt};
    }
    return {.reading = {.config = std::move(*config), .unreadable = std::nullopt}, .text = std::move(**text)};
}

Error left_as_it_is(const std::filesystem::path& path, std::string_view why) {
    return Error(
        fmt::format("{} {}; it was left as it is. Mend it, then change the setting again.", path_shown(path), why));
}

// The file a save replaces: config.json itself, or, when it is a link (a dotfiles setup), the
// regular file of this user's at the end of the link, so that the link stays a link. A link to
// anything else is never written through: that would change a device, a FIFO or another user's
// file, or create a file where the person's link points to nothing.
Result<std::filesystem::path> file_to_replace(const std::filesystem::path& path) {
    const auto refuse = [&](std::string_view why) -> Result<std::filesystem::path> {
        return std::unexpected(left_as_it_is(path, why));
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return path;
        return refuse("could not be looked at (" + last_os_error().to_string() + ")");
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(path, ec);
    const std::string link_text = ec ? std::string("its target") : path_shown(link);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        const int error = errno;
        if (error == ENOENT) return refuse(fmt::format("is a link to {}, which does not exist", link_text));
        return refuse(
            fmt::format("is a link to {} that cannot be followed ({})", link_text, os_error(error).to_string()));
    }
    const std::filesystem::path target(resolved.get());
    const std::string target_text = path_shown(target);
    struct stat target_st {};
    if (::stat(target.c_str(), &target_st) != 0) {
        return refuse(
            fmt::format("is a link to {} that cannot be looked at ({})", target_text, last_os_error().to_string()));
    }
    if (!S_ISREG(target_st.st_mode)) {
        return refuse(fmt::format("is a link to {}, which is {}, not a regular file", target_text,
                                  file_kind(target_st.st_mode)));
    }
    if (target_st.st_uid != ::geteuid()) {
        return refuse(fmt::format("is a link to {}, which belongs to uid {}, not to uid {}", target_text,
                                  target_st.st_uid, ::geteuid()));
    }
    return target;
}

// The mode of the file that replaces `target`: the one there keeps its permission bits, except
// that no one but its owner may write it (a file others could write would let them change what
// the engine does); a new file is the user's alone.
mode_t mode_for(const std::filesystem::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return kPrivateFileMode;
    return (st.st_mode & 0777) & ~mode_t{S_IWGRP | S_IWOTH};
}

// Writes `config` in place of what read_config_at found at `path`, refusing when that could not
// be read.
Status save_over(const std::filesystem::path& path, const PresentFile& present, const TembrixConfig& config) {
    // The link first: "a link to nothing" tells the person more than the failed read of it.
    auto target = file_to_replace(path);
    if (!target) return std::unexpected(std::move(target.error()));
    if (present.reading.unreadable) {
        return std::unexpected(
            left_as_it_is(path, "could not be read (" + unreadable_reason(*present.reading.unreadable) + ")"));
    }
    std::string text;
    if (present.text) {
        auto changed = config_text_with(*present.text, config);
        if (!changed) return std::unexpected(std::move(changed.error()).context("writing " + path_shown(path)));
        text = std::move(*changed);
    } else {
        TembrixConfig copy = config;
        copy.enumerate_interval_secs = clamp_enumerate_interval(copy.enumerate_interval_secs);
        text = json::write(config_to_json(copy), json::Layout::Indented);
    }
    return replace_file(*target, text, mode_for(*target));
}

}  // namespace

ConfigReading read_config() {
    ConfigReading reading = read_config_at(config_path()).reading;
    if (reading.unreadable) {
        log::logger("tembrix::config")
            ->warn("config load failed ({}), using defaults", reading.unreadable->to_string());
    }
    return reading;
}

std::string unreadable_reason(const Error& unreadable) {
    std::string reason;
    for (const std::string& cause : unreadable.causes()) {
        if (!reason.empty()) reason += ": ";
        reason += cause;
    }
    return reason.empty() ? unreadable.message() : reason;
}

TembrixConfig load_config() { return read_config().config; }

Status save_config(const TembrixConfig& config) {
    if (auto status = create_private_dirs(config_dir()); !status) return status;
    const auto path = config_path();
    return save_over(path, read_config_at(path), config);
}

Result<TembrixConfig> change_config(const std::function<void(TembrixConfig&)>& change) {
    if (auto status = create_private_dirs(config_dir()); !status) {
        return std::unexpected(Error(status.error().to_string()));
    }
    const auto path = config_path();
    const PresentFile present = read_config_at(path);
    TembrixConfig next = present.reading.config;
    change(next);
    // One message carries it all: a banner shows an error's outer message only.
    if (auto saved = save_over(path, present, next); !saved) return std::unexpected(Error(saved.error().to_string()));
    next.enumerate_interval_secs = clamp_enumerate_interval(next.enumerate_interval_secs);
    return next;
}

}  // namespace tembrix
