/*
 * Takes away write access to a path for an object's lifetime, then tests the result by trying to
 * write. Root gets the immutable attribute because permission bits do not stop it; other users get
 * a chmod. The outcome of that trial, not of the change itself, is what the object reports.
 */
#include "support/unwritable.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tembrix::testing {
namespace {

bool set_immutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Starts from the flags just read, so the file's other attributes survive.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Whether writing at `path` is refused now: a new entry for a directory, opening for writing
// for a file.
bool refuses_writes(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        const std::filesystem::path probe = path / ".write-probe";
        if (::mkdir(probe.c_str(), 0700) != 0) return true;
        ::rmdir(probe.c_str());
        return false;
    }
    // Without O_CREAT or O_TRUNC, the trial leaves the file's contents alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

}  // namespace

Unwritable::Unwritable(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() == 0) {
        immutable_ = set_immutable(path_, true);
    } else {
        struct stat st {};
        // For example, 0644 becomes 0444.
        if (::stat(path_.c_str(), &st) == 0) ::chmod(path_.c_str(), st.st_mode & ~0222);
    }
    held_ = refuses_writes(path_);
}

Unwritable::~Unwritable() {
    // The attribute goes first, as an immutable file refuses chmod too.
    if (immutable_) set_immutable(path_, false);
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) ::chmod(path_.c_str(), st.st_mode | 0200);
}

}  // namespace tembrix::testing
