/*
 * Polls a condition until a deadline on the steady clock, which changes to the system time do not
 * move.
 */
#include "support/wait.hpp"

#include <thread>

namespace tembrix::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound,
                std::chrono::milliseconds poll) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Checked before the deadline, so even a zero bound gets one try.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace tembrix::testing
