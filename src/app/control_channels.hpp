// The service's two control channels to the collector thread, shutdown and wake: one slot each,
// messages without content, sends that never wait (a message sent while one is pending is
// dropped), and one wait that watches both channels at once until a deadline. Also the starter
// of named threads.
//
// The two channels share one lock and one condition variable, so the collector can sleep on both
// together; that is why they are made as a set. A channel closes when every sender of it, or its
// receiver, has gone, or when a holder closes it; a message already pending is still delivered.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"

namespace tembrix::app {

namespace detail {
struct ControlCore;
struct ControlEnd;
}  // namespace detail

// The unit message of a control channel.
struct ControlMessage {};

class ControlReceiver;
struct ControlChannels;

// What ended a wait.
enum class ControlWait {
    DeadlinePassed,
    Wake,      // a wake message was taken
    Shutdown,  // a shutdown message was taken, or the shutdown channel is closed
};

// Sleeps until a message arrives on either channel, the shutdown channel closes or the deadline
// (monotonic clock) passes, and takes the message that ended it. With both messages pending the
// shutdown is taken: stopping sooner is never wrong. A closed wake channel alone does not end the
// wait. Both receivers must come from the same `make_control_channels` set
// (std::invalid_argument otherwise).
ControlWait wait_for_control(const ControlReceiver& shutdown, const ControlReceiver& wake,
                             clock::Monotonic::time_point deadline);

[[nodiscard]] ControlChannels make_control_channels();

// A sending end. Copies share the end: the channel closes when the last copy goes.
class ControlSender {
public:
    // Never waits: Full when a message is already pending (this one is dropped), Closed once the
    // channel is closed.
    SendResult send() const;
    // Closes the channel for every holder of either end.
    void close() const;

private:
    friend ControlChannels make_control_channels();
    ControlSender(std::shared_ptr<detail::ControlCore> core, int slot);
    std::shared_ptr<detail::ControlCore> core_;
    std::shared_ptr<detail::ControlEnd> end_;
    int slot_ = 0;
};

// The receiving end. Copies share the end: the channel closes when the last copy goes.
class ControlReceiver {
public:
    // Takes the pending message without waiting; `status` says Received, Empty or Closed.
    std::optional<ControlMessage> try_recv(RecvStatus* status = nullptr) const;
    // Closes the channel for every holder of either end.
    void close() const;

private:
    friend ControlChannels make_control_channels();
    friend ControlWait wait_for_control(const ControlReceiver& shutdown, const ControlReceiver& wake,
                                        clock::Monotonic::time_point deadline);
    ControlReceiver(std::shared_ptr<detail::ControlCore> core, int slot);
    std::shared_ptr<detail::ControlCore> core_;
    std::shared_ptr<detail::ControlEnd> end_;
    int slot_ = 0;
};

// Both channels: the service keeps the senders, the collector the receivers.
struct ControlChannels {
    ControlSender shutdown_tx;
    ControlSender wake_tx;
    ControlReceiver shutdown_rx;
    ControlReceiver wake_rx;
};

// The operating system keeps at most this many bytes of a thread's name.
inline constexpr std::size_t kOsThreadNameMaxBytes = 15;

// Starts `body` on a new thread. The thread knows its whole name (`current_thread_name`); the
// operating system gets its first 15 bytes, cut on a character boundary. The error is the
// system's when no thread can be made.
[[nodiscard]] Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

// The name given to the calling thread by `spawn_named_thread`; empty for any other thread.
[[nodiscard]] const std::string& current_thread_name();

}  // namespace tembrix::app
