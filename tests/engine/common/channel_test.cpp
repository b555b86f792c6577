/*
 * Pins down the outcomes of a bounded channel: what a send reports when the queue is full or
 * closed, and what a receive reports when it is empty, timed out or closed. The first three tests
 * run on one thread, so their results do not depend on scheduling. The last one uses a second
 * thread to wake a waiting receiver.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/channel.hpp"

namespace tembrix {
namespace {

using namespace std::chrono_literals;

TEST(Channel, SendsDropWhenFullAndFailWhenClosed) {
    Channel<int> channel(2);
    EXPECT_EQ(channel.try_send(1), SendResult::Sent);
    EXPECT_EQ(channel.try_send(2), SendResult::Sent);
    EXPECT_EQ(channel.try_send(3), SendResult::Full);
    EXPECT_EQ(channel.size(), 2U);

    RecvStatus status{};
    EXPECT_EQ(channel.try_recv(&status), 1);  // oldest first
    EXPECT_EQ(status, RecvStatus::Received);
    // Taking 1 out freed a slot, so 4 fits behind 2 and the channel is full again. The next send
    // therefore shows that Closed is reported ahead of Full.
    EXPECT_EQ(channel.try_send(4), SendResult::Sent);

    channel.close();
    EXPECT_EQ(channel.try_send(5), SendResult::Closed);
    // What was queued before closing is still delivered.
    EXPECT_EQ(channel.try_recv(), 2);
    EXPECT_EQ(channel.recv_for(10s, &status), 4);
    EXPECT_EQ(channel.try_recv(&status), std::nullopt);
    EXPECT_EQ(status, RecvStatus::Closed);
    EXPECT_EQ(channel.recv_for(10s, &status), std::nullopt);  // returns at once
    EXPECT_EQ(status, RecvStatus::Closed);
}

// A stream of states: a full channel makes room for the newest, which is never the one lost.
TEST(Channel, DropOldestKeepsTheNewestValues) {
    Channel<int> channel(2, Overflow::DropOldest);
    // Sends 3, 4 and 5 push out 1, 2 and 3 in turn, leaving 4 and 5. The sender still gets Sent
    // and is not told of the loss.
    for (int value = 1; value <= 5; ++value) EXPECT_EQ(channel.try_send(value), SendResult::Sent);
    EXPECT_EQ(channel.size(), 2U);
    EXPECT_EQ(channel.try_recv(), 4);
    EXPECT_EQ(channel.try_recv(), 5);
    EXPECT_EQ(channel.try_recv(), std::nullopt);

    Channel<int> none(0, Overflow::DropOldest);
    EXPECT_EQ(none.try_send(1), SendResult::Full) << "nothing to make room in";
    channel.close();
    EXPECT_EQ(channel.try_send(6), SendResult::Closed);
}

TEST(Channel, ReceiveTimesOutOnAnEmptyChannel) {
    Channel<std::string> channel(1);
    RecvStatus status{};
    EXPECT_EQ(channel.try_recv(&status), std::nullopt);
    EXPECT_EQ(status, RecvStatus::Empty);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.recv_for(30ms, &status), std::nullopt);
    EXPECT_EQ(status, RecvStatus::TimedOut);
    // Only the lower bound is checked, since a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Channel, WaitingReceiverWakesForAValueOrAClose) {
    Channel<int> values(1);
    // The send may happen before or during the wait, and both must deliver 7. The 60 seconds are
    // only a ceiling for a lost wakeup.
    std::thread sender([&] { values.try_send(7); });
    RecvStatus status{};
    EXPECT_EQ(values.recv_for(60s, &status), 7);
    EXPECT_EQ(status, RecvStatus::Received);
    sender.join();

    Channel<int> closing(1);
    std::thread closer([&] { closing.close(); });
    EXPECT_EQ(closing.recv_for(60s, &status), std::nullopt);
    EXPECT_EQ(status, RecvStatus::Closed);
    closer.join();
}

}  // namespace
}  // namespace tembrix
