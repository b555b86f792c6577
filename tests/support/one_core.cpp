#include "support/one_core.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "common/error.hpp"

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

Result<platform::UniqueFd> hold_the_core(const std::string& path) {
    auto fd = open_hold_file(path);
    if (!fd) return fd;
    while (::flock(fd->get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(last_os_error().context("locking " + path));
    }
    return fd;
}

}  // namespace

OneCore::OneCore(bool busy, std::string hold_file) {
    // Without the hold, pinning would starve another test that pinned the same core: the test
    // fails instead, and its pinned() check stops it.
    auto held = hold_the_core(hold_file);
    if (!held) {
        ADD_FAILURE() << "cannot hold the core alone among the tests: " << held.error().to_string();
        return;
    }
    hold_ = std::move(*held);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &saved_)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
    pinned_ = true;
    if (busy) {
        auto loop = platform::spawn({.program = "sh", .args = {"-c", "while :; do :; done"}});
        if (loop) busy_.emplace(std::move(*loop));
    }
}

void OneCore::unpin_self() {
    if (pinned_) (void)::sched_setaffinity(0, sizeof saved_, &saved_);
    pinned_ = false;
}

OneCore::~OneCore() {
    if (busy_) {
        (void)busy_->kill(SIGKILL);
        (void)busy_->wait();
    }
    unpin_self();
}

}  // namespace tembrix::test
