#include "support/one_core.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace tembrix::test {

namespace {

// One file for every test process on the machine, whatever its home or temporary folder.
constexpr const char* kHoldFile = "/tmp/tembrix-tests-one-core.lock";

platform::UniqueFd hold_the_core() {
    platform::UniqueFd fd(::open(kHoldFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return fd;
    (void)::fchmod(fd.get(), 0666);  // another user's test may take it next
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

}  // namespace

OneCore::OneCore(bool busy) : hold_(hold_the_core()) {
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
