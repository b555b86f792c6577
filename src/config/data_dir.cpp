#include "config/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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
            return std::unexpected(os_error(err));
        }
    }
    return {};
}

std::filesystem::path data_dir() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
        home = env;
    } else {
        home = password_database_home();
    }
    if (home.empty()) return "./tembrix_data";
    return std::filesystem::path(home) / "Library/Application Support/Tembrix";
}

Status ensure_data_dirs() {
    const auto root = data_dir();
    for (const char* sub : {"", "logs", "artifacts", "reports"}) {
        const auto path = *sub ? root / sub : root;
        if (auto status = create_private_dirs(path); !status) return status;
    }
    return {};
}

}  // namespace tembrix
