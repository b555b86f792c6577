#include "config/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file.hpp"
#include "config/config.hpp"
#include "config/legacy_data_dir.hpp"

namespace tembrix {

namespace {

std::string password_database_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
}

// An XDG base directory: the variable's value when it is an absolute path (a relative or empty
// one is to be ignored), else `fallback` under the home directory; nothing without either.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    if (const char* env = std::getenv(variable); env != nullptr && env[0] == '/') return std::filesystem::path(env);
    const std::string home = home_dir();
    if (home.empty()) return std::nullopt;
    return std::filesystem::path(home) / fallback;
}

constexpr const char* kHomelessDir = "./tembrix_data";

}  // namespace

std::string home_dir() {
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') return env;
    return password_database_home();
}

// The directories hold command lines and environment flags of the user's processes, so they
// are private to the user (0700).
Status create_private_dirs(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (auto it = path.begin(); it != path.end(); ++it) {
        const auto& component = *it;
        partial /= component;
        if (partial.empty() || component == "/") continue;
        if (mkdir(partial.c_str(), 0700) != 0) {
            const int err = errno;
            if (err == EEXIST) {
                struct stat st {};
                if (stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
                // A file in the middle of the path: the next step fails with "Not a directory",
                // which names the fault, as a recursive creation reports it.
                if (std::next(it) != path.end()) continue;
            }
            return std::unexpected(os_error(err).context("creating " + partial.string()));
        }
    }
    return {};
}

namespace config_detail {

std::filesystem::path xdg_data_dir() {
    const auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    return base ? *base / "tembrix" : std::filesystem::path(kHomelessDir);
}

std::filesystem::path xdg_config_dir() {
    const auto base = xdg_base("XDG_CONFIG_HOME", ".config");
    return base ? *base / "tembrix" : std::filesystem::path(kHomelessDir);
}

}  // namespace config_detail

std::filesystem::path data_dir() {
    auto xdg = config_detail::xdg_data_dir();
    return config_detail::legacy_in_place_of(xdg).value_or(std::move(xdg));
}

std::filesystem::path config_dir() {
    auto xdg = config_detail::xdg_config_dir();
    return config_detail::legacy_config_in_place_of(config_detail::xdg_data_dir(), xdg).value_or(std::move(xdg));
}

std::optional<std::filesystem::path> legacy_data_dir() {
    const std::string home = home_dir();
    if (home.empty()) return std::nullopt;
    return std::filesystem::path(home) / "Library/Application Support/Tembrix";
}

namespace {

// Makes an existing directory of this user private (0700); an error names the path when it is
// not a directory or belongs to another user.
Status make_private_dir(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error().context("reading " + path.string()));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR).context("creating " + path.string()));
    if (st.st_uid != ::geteuid()) {
        return std::unexpected(Error(fmt::format("{} belongs to another user (uid {}), not to uid {}", path.string(),
                                                 st.st_uid, ::geteuid())));
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        return std::unexpected(last_os_error().context("making " + path.string() + " private"));
    }
    return {};
}

}  // namespace

// Besides creating the folders, the start closes a data directory left open (0700) and removes
// the temporary files that an interrupted write left behind; a data directory of another user is
// refused, naming it.
Status ensure_data_dirs() {
    move_legacy_data_dir();
    const auto root = data_dir();
    for (const char* sub : {"", "logs", "artifacts", "reports"}) {
        const auto path = *sub ? root / sub : root;
        if (auto status = create_private_dirs(path); !status) return status;
        // A folder made by an older version, or by hand, may be open to everyone; the database
        // and the evidence hold the user's command lines and memory maps. Closing the data
        // directory itself closes everything under it.
        if (path == root) {
            if (auto status = make_private_dir(path); !status) return status;
        }
    }
    remove_stale_temporaries(root);
    remove_stale_temporaries(root / "reports");
    remove_stale_temporaries(config_path().parent_path());
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root / "support-bundles", ec), end; !ec && it != end;
         it.increment(ec)) {
        remove_stale_temporaries(it->path());
    }
    return {};
}

}  // namespace tembrix
