/*
 * Reads the wall clock through one process-wide override, which replaces the system time for every
 * caller of now_ms while it is set. Scoped test clocks do not nest: the destructor clears the
 * override and does not bring back an earlier one.
 */
#include "common/clock.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <time.h>

namespace tembrix::clock {

namespace {

std::mutex g_override_mutex;
std::function<std::int64_t()> g_override;

std::int64_t system_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    // Whole milliseconds only: 5 s and 999,999,999 ns give 5999.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

std::int64_t now_ms() {
    {
        const std::lock_guard lock(g_override_mutex);
        // Runs with the mutex held, so a source must not call back into now_ms or set the
        // override.
        if (g_override) return g_override();
    }
    return system_now_ms();
}

void set_wall_clock_for_tests(std::function<std::int64_t()> source) {
    const std::lock_guard lock(g_override_mutex);
    g_override = std::move(source);
}

struct ScopedTestClock::State {
    std::atomic<std::int64_t> now;
};

ScopedTestClock::ScopedTestClock(std::int64_t start_ms) : state_(std::make_shared<State>()) {
    state_->now = start_ms;
    // The lambda shares ownership of the state, so the installed source never depends on the clock
    // object itself.
    set_wall_clock_for_tests([state = state_] { return state->now.load(); });
}

ScopedTestClock::~ScopedTestClock() { set_wall_clock_for_tests({}); }

void ScopedTestClock::set(std::int64_t ms) { state_->now = ms; }
void ScopedTestClock::advance(std::int64_t ms) { state_->now += ms; }
std::int64_t ScopedTestClock::now() const { return state_->now.load(); }

}  // namespace tembrix::clock
