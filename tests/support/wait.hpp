// Waiting on a condition instead of on the clock: a test goes on as soon as what it needs has
// happened, and only a real fault makes it wait out the (generous) bound.
#pragma once

#include <chrono>
#include <functional>

namespace tembrix::testing {

// Long enough that only a fault runs into it, even on a loaded machine under the sanitizers.
inline constexpr std::chrono::seconds kGenerousBound{60};

// Checks `condition` every `poll` until it holds (true) or `bound` has passed (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound = kGenerousBound,
                std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace tembrix::testing
