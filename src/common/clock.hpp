// Wall clock in milliseconds since the epoch, with an override for tests, and monotonic deadlines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tembrix::clock {

// Milliseconds since the Unix epoch, rounded down; 0 when the clock reads before the epoch.
[[nodiscard]] std::int64_t now_ms();

// Replaces the wall clock for the current process (tests); an empty function restores it.
void set_wall_clock_for_tests(std::function<std::int64_t()> source);

// Sets the wall clock to a fixed value that tests can move by hand while in scope.
class ScopedTestClock {
public:
    explicit ScopedTestClock(std::int64_t start_ms);
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
    void set(std::int64_t ms);
    void advance(std::int64_t ms);
    [[nodiscard]] std::int64_t now() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

using Monotonic = std::chrono::steady_clock;

// A point on the monotonic clock after which a wait or a tool run gives up.
class Deadline {
public:
    explicit Deadline(Monotonic::duration limit) : end_(Monotonic::now() + limit) {}
    [[nodiscard]] bool passed() const { return Monotonic::now() >= end_; }
    [[nodiscard]] Monotonic::duration remaining() const {
        const auto left = end_ - Monotonic::now();
        return left > Monotonic::duration::zero() ? left : Monotonic::duration::zero();
    }
    [[nodiscard]] Monotonic::time_point end() const { return end_; }

private:
    Monotonic::time_point end_;
};

}  // namespace tembrix::clock
