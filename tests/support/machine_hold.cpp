#include "support/machine_hold.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace tembrix::test {

namespace {

// Opens the hold file, making it first where it is missing. A file that exists is never opened
// with O_CREAT: in a sticky folder such as /tmp, where fs.protected_regular is set, that fails on
// a file of another user's test. A flock needs no write access, so read access is enough.
Result<platform::UniqueFd> open_hold_file(const std::string& path) {
    for (;;) {
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd) return fd;
        if (errno != ENOENT) return std::unexpected(last_os_error().context("opening " + path));
        platform::UniqueFd made(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (made) {
            (void)::fchmod(made.get(), 0666);  // whatever the umask: another user's test may take it next
            return made;
        }
        // Another test made it between the two opens: the loop opens theirs.
        if (errno != EEXIST) return std::unexpected(last_os_error().context("creating " + path));
    }
}

}  // namespace

Result<platform::UniqueFd> take_machine_hold(const std::string& path) {
    auto fd = open_hold_file(path);
    if (!fd) return fd;
    while (::flock(fd->get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(last_os_error().context("locking " + path));
    }
    return fd;
}

}  // namespace tembrix::test
