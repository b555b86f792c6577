// The engine's relay between the FIFO a traced program writes its allocations into and the
// tracer's interpreter. The engine, not the interpreter, reads the FIFO, so that the program's
// fate never hangs on the interpreter's: a program whose reader has gone would get SIGPIPE, and
// one whose reader stopped reading would wait for good. While the interpreter takes its input,
// everything is passed on in order; once it is gone, what comes is read and dropped. An
// interpreter that is alive but takes nothing for kReaderStallBound while there is something to
// pass on (stopped, say) holds the program up only that long: it is then taken for gone, its
// input is closed, and the rest is dropped too.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/clock.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

// How long the program may wait on an interpreter that takes nothing of what there is to pass on.
inline constexpr std::chrono::seconds kReaderStallBound{10};

class TraceRelay {
public:
    // Takes the FIFO's read end and the interpreter's input; both are made non-blocking. An
    // interpreter that takes nothing for `stall_bound` while there is something for it is taken
    // for gone.
    TraceRelay(UniqueFd from, UniqueFd to, clock::Monotonic::duration stall_bound = kReaderStallBound);
    TraceRelay(const TraceRelay&) = delete;
    TraceRelay& operator=(const TraceRelay&) = delete;
    // Stops at once (as stop()).
    ~TraceRelay();

    // Once every writer has ended: passes on what the FIFO still holds, then closes the
    // interpreter's input so that it sees the end. True when that was done before `deadline`;
    // otherwise the rest is dropped.
    bool finish(const clock::Deadline& deadline);
    // Stops at once: what the FIFO holds is left, and the interpreter's input is closed.
    void stop();
    // Whether the interpreter stopped taking its input before the end.
    [[nodiscard]] bool dropped() const { return dropped_; }
    // Whether that was because it took nothing for the stall bound (it may still be running).
    [[nodiscard]] bool stalled() const { return stalled_; }
    [[nodiscard]] clock::Monotonic::duration stall_bound() const { return stall_bound_; }

private:
    enum Phase : int { Running, Finishing, Stopping };
    void run();
    void wake() const;
    // Waits until `fd` is ready for `events`, the phase changes or `until` (when given) passes.
    void wait_for(int fd, short events, const clock::Deadline* until = nullptr);

    UniqueFd from_;
    UniqueFd to_;
    UniqueFd wakeup_;  // an eventfd written on each change of phase
    clock::Monotonic::duration stall_bound_;
    std::atomic<int> phase_ = Running;
    std::atomic<bool> done_ = false;
    std::atomic<bool> dropped_ = false;
    std::atomic<bool> stalled_ = false;
    std::thread thread_;
};

}  // namespace tembrix::platform
