// The one-time move of a data directory that an earlier build kept under
// ~/Library/Application Support/Tembrix into the XDG places.
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"

namespace tembrix {

namespace {

namespace fs = std::filesystem;

auto config_log() { return log::logger("tembrix::config"); }

std::string shown(const fs::path& path) { return text::repair_utf8(path.string()); }

bool exists_at_all(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames `from` to `to`; across file systems, copies and then removes the original. A copy that
// fails is removed again, so the original stays the only, whole copy.
Status move_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    if (ec != std::errc::cross_device_link) return std::unexpected(os_error(ec.value()));
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return std::unexpected(os_error(ec.value()));
    }
    fs::remove_all(from, ec);
    if (ec) config_log()->warn("moved {} to {} but could not remove the original: {}", shown(from), shown(to),
                               os_error(ec.value()).to_string());
    return {};
}

}  // namespace

void move_legacy_data_dir() {
    const auto legacy = legacy_data_dir();
    if (!legacy) return;
    std::error_code ec;
    if (!fs::is_directory(*legacy, ec)) return;
    const fs::path data = data_dir();
    // Both there: the new directory is in use already, and merging the two could overwrite
    // newer files with older ones, so the old one is left alone.
    if (exists_at_all(data)) return;

    const auto fail = [&](const Error& error) {
        config_log()->warn("could not move the data directory {} to {}: {}", shown(*legacy), shown(data),
                           error.to_string());
    };
    if (auto made = create_private_dirs(data.parent_path()); !made) return fail(made.error());

    // config.json goes first: a failure after it leaves it at its new place, where it is read.
    const fs::path old_config = *legacy / "config.json";
    const fs::path config = config_dir() / "config.json";
    bool config_moved = false;
    if (fs::is_regular_file(old_config, ec) && !exists_at_all(config) && config_dir() != data) {
        if (auto made = create_private_dirs(config_dir()); !made) return fail(made.error());
        if (auto moved = move_entry(old_config, config); !moved) return fail(moved.error());
        config_moved = true;
    }
    if (auto moved = move_entry(*legacy, data); !moved) return fail(moved.error());
    if (config_moved) {
        config_log()->info("moved the data directory {} to {} and its config.json to {}", shown(*legacy), shown(data),
                           shown(config));
    } else {
        config_log()->info("moved the data directory {} to {}", shown(*legacy), shown(data));
    }
}

}  // namespace tembrix
