/*
 * Keeps two message flags, shutdown and wake, behind one mutex and one condition variable. A
 * sender sets its slot's flag and notifies; a receiver clears it, either by polling or in the wait
 * that watches both slots. Each sender and receiver holds a counted end whose destruction closes
 * its slot, so losing either side is seen by the other. A separate helper starts threads that
 * remember their own name.
 */
#include "app/control_channels.hpp"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/text.hpp"

namespace tembrix::app {

namespace detail {

struct ControlCore {
    // The flags are independent: closing leaves `pending` as it is, and nothing resets `closed`.
    struct Slot {
        bool pending = false;
        bool closed = false;
    };

    std::mutex mutex;
    std::condition_variable ready;
    std::array<Slot, 2> slots;

    // Sets the flag under the lock so that a waiter between its check and its sleep cannot miss
    // it. Closing twice does no harm.
    void close(int slot) {
        {
            const std::lock_guard lock(mutex);
            slots.at(static_cast<std::size_t>(slot)).closed = true;
        }
        ready.notify_all();
    }
};

// One end of one channel; the channel closes when the last holder of the end lets go.
struct ControlEnd {
    ControlEnd(std::shared_ptr<ControlCore> c, int s) : core(std::move(c)), slot(s) {}
    ~ControlEnd() { core->close(slot); }
    // A copy would close the slot when it died, while the first end was still in use.
    ControlEnd(const ControlEnd&) = delete;
    ControlEnd& operator=(const ControlEnd&) = delete;

    std::shared_ptr<ControlCore> core;
    int slot;
};

}  // namespace detail

namespace {

constexpr int kShutdownSlot = 0;
constexpr int kWakeSlot = 1;

thread_local std::string t_thread_name;

}  // namespace

// `core_` is copied before `end_` moves the argument away, because members initialise in
// declaration order.
ControlSender::ControlSender(std::shared_ptr<detail::ControlCore> core, int slot)
    : core_(core), end_(std::make_shared<detail::ControlEnd>(std::move(core), slot)), slot_(slot) {}

SendResult ControlSender::send() const {
    {
        const std::lock_guard lock(core_->mutex);
        auto& slot = core_->slots.at(static_cast<std::size_t>(slot_));
        // Tested before `pending`, so a closed slot answers Closed even while it still holds a
        // message.
        if (slot.closed) return SendResult::Closed;
        if (slot.pending) return SendResult::Full;
        slot.pending = true;
    }
    core_->ready.notify_all();
    return SendResult::Sent;
}

void ControlSender::close() const { core_->close(slot_); }

ControlReceiver::ControlReceiver(std::shared_ptr<detail::ControlCore> core, int slot)
    : core_(core), end_(std::make_shared<detail::ControlEnd>(std::move(core), slot)), slot_(slot) {}

std::optional<ControlMessage> ControlReceiver::try_recv(RecvStatus* status) const {
    const std::lock_guard lock(core_->mutex);
    auto& slot = core_->slots.at(static_cast<std::size_t>(slot_));
    if (slot.pending) {
        slot.pending = false;
        if (status) *status = RecvStatus::Received;
        return ControlMessage{};
    }
    if (status) *status = slot.closed ? RecvStatus::Closed : RecvStatus::Empty;
    return std::nullopt;
}

void ControlReceiver::close() const { core_->close(slot_); }

ControlChannels make_control_channels() {
    auto core = std::make_shared<detail::ControlCore>();
    return ControlChannels{
        .shutdown_tx = ControlSender(core, kShutdownSlot),
        .wake_tx = ControlSender(core, kWakeSlot),
        .shutdown_rx = ControlReceiver(core, kShutdownSlot),
        .wake_rx = ControlReceiver(core, kWakeSlot),
    };
}

ControlWait wait_for_control(const ControlReceiver& shutdown, const ControlReceiver& wake,
                             clock::Monotonic::time_point deadline) {
    if (shutdown.core_ != wake.core_) {
        throw std::invalid_argument("shutdown and wake receivers belong to different channel sets");
    }
    detail::ControlCore& core = *shutdown.core_;
    auto& shutdown_slot = core.slots.at(static_cast<std::size_t>(shutdown.slot_));
    auto& wake_slot = core.slots.at(static_cast<std::size_t>(wake.slot_));

    std::unique_lock lock(core.mutex);
    // The condition is tested before any sleep, so a message already pending wins over a deadline
    // already past. A closed wake slot is left out: it would stay true and end every later wait at
    // once.
    const bool woken = core.ready.wait_until(lock, deadline, [&] {
        return shutdown_slot.pending || shutdown_slot.closed || wake_slot.pending;
    });
    if (!woken) return ControlWait::DeadlinePassed;
    // Leaves a pending wake in its slot. `closed` stays set, so each later wait returns Shutdown
    // at once.
    if (shutdown_slot.pending || shutdown_slot.closed) {
        shutdown_slot.pending = false;
        return ControlWait::Shutdown;
    }
    wake_slot.pending = false;
    return ControlWait::Wake;
}

Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
    // Built before `name` is moved into the thread's closure, since the error path needs it.
    std::string what = "spawning thread " + name;
    try {
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            t_thread_name = name;
            // Linux refuses a longer name outright (ERANGE), so the system gets the prefix only.
            const std::string os_name(text::cut_at_char_boundary(name, kOsThreadNameMaxBytes));
            ::pthread_setname_np(::pthread_self(), os_name.c_str());
            // The catch below covers only the thread's creation; an exception leaving `body` ends
            // the process.
            body();
        });
    } catch (const std::system_error& failure) {
        return std::unexpected(os_error(failure.code().value()).context(std::move(what)));
    }
}

const std::string& current_thread_name() { return t_thread_name; }

}  // namespace tembrix::app
