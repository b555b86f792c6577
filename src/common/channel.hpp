// A bounded multi-producer channel between threads: non-blocking sends, receives with or
// without a time-out, and closing when either side goes away. When full, a send either drops
// the value it carries (a request that may be lost) or pushes out the oldest queued value (a
// stream of states where only the newest matters, and must never be the one lost).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tembrix {

enum class SendResult { Sent, Full, Closed };
enum class RecvStatus { Received, Empty, TimedOut, Closed };
enum class Overflow { DropNewest, DropOldest };

template <typename T>
class Channel {
public:
    explicit Channel(std::size_t capacity, Overflow overflow = Overflow::DropNewest)
        : capacity_(capacity), overflow_(overflow) {}

    // Never waits. A full channel drops `value` (Full), or under DropOldest makes room for it by
    // dropping the oldest queued value (Sent).
    SendResult try_send(T value) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) return SendResult::Closed;
            if (queue_.size() >= capacity_) {
                if (overflow_ == Overflow::DropNewest || queue_.empty()) return SendResult::Full;
                queue_.pop_front();
            }
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return SendResult::Sent;
    }

    // Takes the oldest value without waiting.
    std::optional<T> try_recv(RecvStatus* status = nullptr) {
        const std::lock_guard lock(mutex_);
        return take_locked(status, RecvStatus::Empty);
    }

    // Waits up to `timeout` for a value; values still queued are delivered after closing.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, RecvStatus* status = nullptr) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
        return take_locked(status, RecvStatus::TimedOut);
    }

    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    [[nodiscard]] bool closed() const {
        const std::lock_guard lock(mutex_);
        return closed_;
    }

    [[nodiscard]] std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::optional<T> take_locked(RecvStatus* status, RecvStatus when_empty) {
        if (!queue_.empty()) {
            T value = std::move(queue_.front());
            queue_.pop_front();
            if (status) *status = RecvStatus::Received;
            return value;
        }
        if (status) *status = closed_ ? RecvStatus::Closed : when_empty;
        return std::nullopt;
    }

    const std::size_t capacity_;
    const Overflow overflow_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool closed_ = false;
};

template <typename T>
using SharedChannel = std::shared_ptr<Channel<T>>;

template <typename T>
SharedChannel<T> make_channel(std::size_t capacity, Overflow overflow = Overflow::DropNewest) {
    return std::make_shared<Channel<T>>(capacity, overflow);
}

}  // namespace tembrix
