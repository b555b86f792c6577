// The one-time move of a data directory that an earlier build kept under
// ~/Library/Application Support/Tembrix into the XDG places.
//
// The move never leaves a half-made directory under the final name: across file systems the tree
// is copied into a hidden name beside the target, flushed, and renamed into place only when it
// is whole; the old directory is removed only after that. A failure at any point before the
// rename leaves every old file where it was (config.json included) and that run uses the old
// directory in place, so the history never drops out of view. A process killed midway leaves at
// most the hidden copy, which the next start removes before it tries again, or, killed after
// the rename, the old directory beside an exact copy of it, which the next start removes.
//
// Two engines starting together must not move the same tree at once: the mover holds an
// exclusive lock on the old directory, and a run that uses it in place holds a shared one for its
// whole life, so no other engine moves the directory from under it.
#include "config/legacy_data_dir.hpp"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "config/data_tree.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix {

namespace {

namespace fs = std::filesystem;
using config_detail::copy_file_whole;
using config_detail::copy_tree;
using config_detail::path_error;
using config_detail::same_content;
using config_detail::same_tree;
using config_detail::sync_dir;

constexpr std::string_view kConfigName = "config.json";

auto config_log() { return log::logger("tembrix::config"); }

std::string shown(const fs::path& path) { return text::repair_utf8(path.string()); }

// Whether anything (a dangling link included) may lie at `path`: a path that cannot be looked up
// for another reason than its absence counts as taken.
bool exists_at_all(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// ---- the run that uses the old directory in place -------------------------------------------

struct InPlace {
    fs::path xdg_data;         // where the data would have gone
    fs::path xdg_config;       // where config.json would have gone
    fs::path legacy;           // the directory used instead
    bool config_stays = false;  // config.json is read from `legacy` too
    platform::UniqueFd lock;   // the shared lock held for the whole run
};

std::mutex& in_place_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<InPlace>& in_place() {
    static std::optional<InPlace> state;
    return state;
}

void use_in_place(InPlace state) {
    const std::lock_guard lock(in_place_mutex());
    in_place() = std::move(state);
}

// ---- the move ---------------------------------------------------------------------------------

// Removes a tree the move made or left; a failure is only logged, since nothing in it is the
// only copy of anything.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) config_log()->warn("could not remove {}: {}", shown(path), os_error(ec.value()).to_string());
}

struct MovePaths {
    fs::path legacy;
    fs::path data;
    fs::path config;           // the config.json the data's configuration is read from
    fs::path staging;          // the hidden copy beside `data`
    fs::path config_staging;   // the hidden copy beside `config`
    fs::path moved_away;       // the old directory on its way out, after the move
    bool move_config = false;  // whether config.json goes to `config`
    // Whether the old config.json stays out of the moved data: it goes to `config` now, or an
    // interrupted move put it there already.
    bool drop_config_copy = false;
};

MovePaths move_paths(const fs::path& legacy, const fs::path& data, const fs::path& config_dir_path) {
    MovePaths paths;
    paths.legacy = legacy;
    paths.data = data;
    paths.config = config_dir_path / kConfigName;
    paths.staging = data.parent_path() / ("." + data.filename().string() + ".moving");
    paths.config_staging = config_dir_path / ("." + std::string(kConfigName) + ".moving");
    paths.moved_away = legacy.parent_path() / ("." + legacy.filename().string() + ".moved");
    struct stat st {};
    const bool old_config = ::lstat((legacy / kConfigName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    paths.move_config = old_config && !exists_at_all(paths.config) && config_dir_path != data;
    // A run killed after it put config.json in place, before the data followed, left the same
    // file in both places; a different one there is the user's own, and the old one stays.
    paths.drop_config_copy = paths.move_config || (old_config && config_dir_path != data &&
                                                   same_content(legacy / kConfigName, paths.config));
    return paths;
}

Status rename_path(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(os_error(errno).context("renaming " + shown(from) + " to " + shown(to)));
    }
    return {};
}

// Takes the tree's place across file systems: the hidden copy is renamed into place once whole.
Status copy_into_place(const MovePaths& paths) {
    if (auto copied = copy_tree(paths.legacy, paths.staging); !copied) return copied;
    // The configuration has its own place; a copy of it inside the data would never be read.
    if (paths.drop_config_copy) {
        const fs::path stray = paths.staging / kConfigName;
        if (::unlink(stray.c_str()) != 0) return std::unexpected(path_error("removing", stray, errno));
    }
    return rename_path(paths.staging, paths.data);
}

// Puts a copy of the old config.json into its own place, whole or not at all.
Status place_config(const MovePaths& paths) {
    if (auto made = create_private_dirs(paths.config.parent_path()); !made) return made;
    struct stat st {};
    const fs::path old_config = paths.legacy / kConfigName;
    if (::lstat(old_config.c_str(), &st) != 0) return std::unexpected(path_error("reading", old_config, errno));
    if (auto copied = copy_file_whole(old_config, paths.config_staging, st); !copied) return copied;
    return rename_path(paths.config_staging, paths.config);
}

// Once the data is in place: the old directory goes out of sight in one step before it is
// removed, so a run killed while removing it leaves no half directory that looks like an earlier
// build's.
void retire_old_directory(const MovePaths& paths) {
    if (::rename(paths.legacy.c_str(), paths.moved_away.c_str()) == 0) {
        remove_tree(paths.moved_away);
    } else {
        remove_tree(paths.legacy);
    }
}

Status move_tree(const MovePaths& paths, LegacyMoveMethod method) {
    if (auto made = create_private_dirs(paths.data.parent_path()); !made) return made;
    // The configuration goes into place first: a run killed before the data follows finds it
    // there and the old directory still whole, and finishes the move.
    if (paths.move_config) {
        if (auto placed = place_config(paths); !placed) return placed;
    }
    const auto undo_config = [&] {
        if (paths.move_config) (void)::unlink(paths.config.c_str());
    };

    bool renamed = false;
    if (method == LegacyMoveMethod::RenameWhereAllowed) {
        if (::rename(paths.legacy.c_str(), paths.data.c_str()) == 0) {
            renamed = true;
        } else if (errno != EXDEV) {
            const int err = errno;
            undo_config();
            return std::unexpected(
                os_error(err).context("renaming " + shown(paths.legacy) + " to " + shown(paths.data)));
        }
    }
    if (renamed) {
        if (paths.drop_config_copy) (void)::unlink((paths.data / kConfigName).c_str());
        sync_dir(paths.data.parent_path());
        return {};
    }
    if (auto placed = copy_into_place(paths); !placed) {
        undo_config();
        remove_tree(paths.staging);
        return placed;
    }
    sync_dir(paths.data.parent_path());
    retire_old_directory(paths);
    return {};
}

void log_both(const MovePaths& paths) {
    config_log()->warn("both the data directory {} and an earlier build's data directory {} exist; using {} and "
                       "leaving {} as it is",
                       shown(paths.data), shown(paths.legacy), shown(paths.data), shown(paths.legacy));
}

// A run killed after the copy took its place and before the old directory went left the new
// directory holding exactly what the old one does (less the config.json that has its own place):
// only the last step is left to take. A new directory that differs in anything (another start
// has since written to it, or the user made it) is not this move's, and both stay as they are.
void finish_or_keep_both(const MovePaths& paths) {
    if (!same_tree(paths.legacy, paths.data, paths.drop_config_copy ? kConfigName : std::string_view{})) {
        return log_both(paths);
    }
    // The placed config.json may have gone since; the old one is not removed without a copy.
    if (paths.move_config) {
        if (auto placed = place_config(paths); !placed) {
            config_log()->warn("could not finish moving the data directory {} to {}: {}", shown(paths.legacy),
                               shown(paths.data), placed.error().to_string());
            return log_both(paths);
        }
    }
    retire_old_directory(paths);
    config_log()->info("finished the interrupted move of the data directory {} to {}", shown(paths.legacy),
                       shown(paths.data));
}

// The lock on the old directory, which `path` must still name once it is held.
bool still_names(const fs::path& path, const platform::UniqueFd& fd) {
    struct stat by_path {};
    struct stat by_fd {};
    return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd.get(), &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
           by_path.st_ino == by_fd.st_ino;
}

bool lock_as(const platform::UniqueFd& fd, int operation) {
    while (::flock(fd.get(), operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Waits for any move of the old directory to end, holding a shared lock, and then uses it in
// place unless the move has taken place meanwhile.
void share_old_directory(const MovePaths& paths, platform::UniqueFd lock, const fs::path& xdg_config) {
    if (!lock_as(lock, LOCK_SH)) {
        config_log()->warn("could not lock the data directory {}: {}", shown(paths.legacy),
                           last_os_error().to_string());
    }
    if (!still_names(paths.legacy, lock)) return;
    if (exists_at_all(paths.data)) return log_both(paths);
    use_in_place(InPlace{.xdg_data = paths.data,
                         .xdg_config = xdg_config,
                         .legacy = paths.legacy,
                         .config_stays = paths.move_config,
                         .lock = std::move(lock)});
}

}  // namespace

namespace config_detail {

std::optional<fs::path> legacy_in_place_of(const fs::path& xdg_data) {
    const std::lock_guard lock(in_place_mutex());
    const auto& state = in_place();
    if (!state || state->xdg_data != xdg_data) return std::nullopt;
    return state->legacy;
}

std::optional<fs::path> legacy_config_in_place_of(const fs::path& xdg_data, const fs::path& xdg_config) {
    const std::lock_guard lock(in_place_mutex());
    const auto& state = in_place();
    if (!state || !state->config_stays || state->xdg_data != xdg_data || state->xdg_config != xdg_config) {
        return std::nullopt;
    }
    return state->legacy;
}

}  // namespace config_detail

void move_legacy_data_dir(LegacyMoveMethod method) {
    const auto legacy = legacy_data_dir();
    if (!legacy) return;
    const fs::path data = config_detail::xdg_data_dir();
    const fs::path xdg_config = config_detail::xdg_config_dir();
    {
        // A run that uses the old directory in place keeps doing so: it holds the directory's
        // lock, and every command it runs must see the same directories.
        const std::lock_guard lock(in_place_mutex());
        auto& state = in_place();
        if (state && state->legacy == *legacy && state->xdg_data == data && state->xdg_config == xdg_config) return;
        state.reset();
    }
    const MovePaths paths = move_paths(*legacy, data, xdg_config);

    // What an interrupted move left after the new directory was in place: only the remains of
    // the old one.
    if (exists_at_all(paths.moved_away) && exists_at_all(data)) remove_tree(paths.moved_away);

    platform::UniqueFd lock(::open(legacy->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return;  // nothing to move
        // A symbolic link in its place is not followed: the data must not be taken from wherever
        // it points.
        config_log()->warn("not moving the data directory {}: {}", shown(*legacy), os_error(err).to_string());
        return;
    }
    if (!lock_as(lock, LOCK_EX | LOCK_NB)) {
        // Another engine is moving it, or uses it in place after its move failed.
        return share_old_directory(paths, std::move(lock), xdg_config);
    }
    if (!still_names(*legacy, lock)) return;  // moved or replaced before the lock was taken

    // A copy that a killed run left: the old directory is still whole, so it is only in the way.
    if (exists_at_all(paths.staging)) {
        config_log()->info("removing the partial copy {} of an interrupted move", shown(paths.staging));
        remove_tree(paths.staging);
    }
    if (exists_at_all(paths.config_staging)) (void)::unlink(paths.config_staging.c_str());
    if (exists_at_all(data)) return finish_or_keep_both(paths);

    if (auto moved = move_tree(paths, method); !moved) {
        config_log()->warn("could not move the data directory {} to {}: {}; using {} in place for now", shown(*legacy),
                           shown(data), moved.error().to_string(), shown(*legacy));
        return share_old_directory(paths, std::move(lock), xdg_config);
    }
    if (paths.move_config) {
        config_log()->info("moved the data directory {} to {} and its config.json to {}", shown(*legacy), shown(data),
                           shown(paths.config));
    } else {
        config_log()->info("moved the data directory {} to {}", shown(*legacy), shown(data));
    }
}

}  // namespace tembrix
