#include "support/one_core.hpp"

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "support/machine_hold.hpp"

namespace tembrix::test {

OneCore::OneCore(bool busy, std::string hold_file) {
    // Without the hold, pinning would starve another test that pinned the same core: the test
    // fails instead, and its pinned() check stops it.
    auto held = take_machine_hold(hold_file);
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
