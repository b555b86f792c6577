// The control channels between the service and the collector, and the named-thread starter.
#include <pthread.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/control_channels.hpp"

namespace tembrix::app {
namespace {

using namespace std::chrono_literals;

// For waits that are expected to run out: short, so that the test stays quick.
clock::Monotonic::time_point soon() { return clock::Monotonic::now() + 50ms; }
// For waits that something else must end: long enough that a missed message shows as
// DeadlinePassed and not as a lucky pass.
clock::Monotonic::time_point far_off() { return clock::Monotonic::now() + 60s; }

// A send to a full slot returns Full at once instead of blocking or replacing the pending message.
// Taking that message frees the slot, so the last send succeeds.
TEST(ControlChannels, OneSlotEachAndANewMessageIsDroppedWhileOneIsPending) {
    auto ch = make_control_channels();
    EXPECT_EQ(ch.wake_tx.send(), SendResult::Sent);
    EXPECT_EQ(ch.wake_tx.send(), SendResult::Full);
    EXPECT_EQ(ch.shutdown_tx.send(), SendResult::Sent) << "the channels have a slot each";

    RecvStatus status{};
    EXPECT_TRUE(ch.wake_rx.try_recv(&status));
    EXPECT_EQ(status, RecvStatus::Received);
    EXPECT_FALSE(ch.wake_rx.try_recv(&status)) << "the dropped message never arrives";
    EXPECT_EQ(status, RecvStatus::Empty);
    EXPECT_EQ(ch.wake_tx.send(), SendResult::Sent);
}

TEST(ControlChannels, ClosingKeepsAPendingMessageAndThenReportsClosed) {
    auto ch = make_control_channels();
    ASSERT_EQ(ch.shutdown_tx.send(), SendResult::Sent);
    {
        // Moving the sender into this block destroys it at the closing brace, which leaves the
        // channel without a sender.
        auto moved = std::move(ch.shutdown_tx);  // the last sender goes away
    }
    RecvStatus status{};
    EXPECT_TRUE(ch.shutdown_rx.try_recv(&status));
    EXPECT_EQ(status, RecvStatus::Received);
    // Closed is reported only once the slot is empty; with a sender still alive the same call
    // would give Empty.
    EXPECT_FALSE(ch.shutdown_rx.try_recv(&status));
    EXPECT_EQ(status, RecvStatus::Closed);
}

TEST(ControlChannels, SendingToAChannelWhoseReceiverHasGoneReportsClosed) {
    auto ch = make_control_channels();
    // Taken before the receiver goes, to show that a copy made earlier also learns that the
    // channel has closed.
    const ControlSender copy = ch.wake_tx;
    {
        auto moved = std::move(ch.wake_rx);
    }
    EXPECT_EQ(copy.send(), SendResult::Closed);
    EXPECT_EQ(ch.shutdown_tx.send(), SendResult::Sent) << "the other channel is untouched";
}

TEST(ControlChannels, ACopiedSenderKeepsTheChannelOpen) {
    auto ch = make_control_channels();
    const ControlSender copy = ch.shutdown_tx;
    {
        auto moved = std::move(ch.shutdown_tx);
    }
    // A closed shutdown channel ends the wait as Shutdown, so running to the deadline proves that
    // the copy still holds the channel open.
    EXPECT_EQ(wait_for_control(ch.shutdown_rx, ch.wake_rx, soon()), ControlWait::DeadlinePassed);
    EXPECT_EQ(copy.send(), SendResult::Sent);
}

// What is done to the channels before the wait begins. Closing is kept apart from sending because
// the two channels treat it differently.
enum class Prepare { Nothing, Wake, Shutdown, Both, CloseShutdown, CloseWake };

struct WaitCase {
    const char* name;
    Prepare prepare;
    ControlWait expected;
    // Whether a wake message must still be in its slot after the wait has returned.
    bool wake_left_pending;
};

class ControlWaitTable : public ::testing::TestWithParam<WaitCase> {};

// The wait consumes the message it reports and leaves the other channel alone. With both pending,
// shutdown wins and the wake message stays for a later receive.
TEST_P(ControlWaitTable, TakesWhatEndedTheWait) {
    const WaitCase& c = GetParam();
    auto ch = make_control_channels();
    switch (c.prepare) {
        case Prepare::Nothing: break;
        case Prepare::Wake: ch.wake_tx.send(); break;
        case Prepare::Shutdown: ch.shutdown_tx.send(); break;
        case Prepare::Both:
            ch.wake_tx.send();
            ch.shutdown_tx.send();
            break;
        case Prepare::CloseShutdown: ch.shutdown_tx.close(); break;
        case Prepare::CloseWake: ch.wake_tx.close(); break;
    }
    // Only the cases meant to time out get the short deadline, so the others cannot pass or fail
    // because of a slow machine.
    const auto deadline = c.expected == ControlWait::DeadlinePassed ? soon() : far_off();
    EXPECT_EQ(wait_for_control(ch.shutdown_rx, ch.wake_rx, deadline), c.expected);
    EXPECT_EQ(ch.wake_rx.try_recv().has_value(), c.wake_left_pending);
    // A closed channel ends the wait without any message, so there is nothing to have been taken
    // in that case.
    if (c.expected == ControlWait::Shutdown && c.prepare != Prepare::CloseShutdown) {
        EXPECT_FALSE(ch.shutdown_rx.try_recv()) << "the shutdown message was taken";
    }
}

// Losing the last shutdown sender counts as a request to stop, while losing the last wake sender
// does not end the wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlWaitTable,
    ::testing::Values(WaitCase{"deadline", Prepare::Nothing, ControlWait::DeadlinePassed, false},
                      WaitCase{"wake", Prepare::Wake, ControlWait::Wake, false},
                      WaitCase{"shutdown", Prepare::Shutdown, ControlWait::Shutdown, false},
                      WaitCase{"both_pending_stops", Prepare::Both, ControlWait::Shutdown, true},
                      WaitCase{"shutdown_closed", Prepare::CloseShutdown, ControlWait::Shutdown, false},
                      WaitCase{"wake_closed_alone_waits", Prepare::CloseWake, ControlWait::DeadlinePassed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlChannels, AMessageSentDuringTheWaitEndsIt) {
    auto ch = make_control_channels();
    // The thread has its own copy of the sender. Whether it sends before or after the wait begins,
    // the expected result is the same.
    auto sender = std::async(std::launch::async, [tx = ch.wake_tx] { return tx.send(); });
    // Were the wait to watch only its deadline, this would take a minute and end DeadlinePassed.
    EXPECT_EQ(wait_for_control(ch.shutdown_rx, ch.wake_rx, far_off()), ControlWait::Wake);
    EXPECT_EQ(sender.get(), SendResult::Sent);
}

// Each call to make_control_channels gives a set of its own, and a wait takes both receivers from
// one set. A mixed pair throws instead of waiting.
TEST(ControlChannels, ReceiversOfDifferentSetsCannotBeWaitedOnTogether) {
    auto a = make_control_channels();
    auto b = make_control_channels();
    EXPECT_THROW((void)wait_for_control(a.shutdown_rx, b.wake_rx, soon()), std::invalid_argument);
}

struct NameCase {
    const char* label;
    std::string name;
    std::string os_name;
};

class NamedThreadTable : public ::testing::TestWithParam<NameCase> {};

// Linux keeps a thread name in 16 bytes, the closing zero included. The shortened name goes to the
// system, while current_thread_name still returns the full one.
TEST_P(NamedThreadTable, TheSystemGetsAtMostFifteenBytes) {
    const NameCase& c = GetParam();
    std::string seen_os_name;
    std::string seen_name;
    // The thread writes both strings through references; they are read only after join, so there
    // is no race and they outlive it.
    auto thread = spawn_named_thread(c.name, [&] {
        char buffer[64] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        seen_os_name = buffer;
        seen_name = current_thread_name();
    });
    // Starting a thread can fail, and then there is nothing to join, so the test must stop here.
    ASSERT_TRUE(thread) << thread.error().to_string();
    thread->join();
    EXPECT_EQ(seen_os_name, c.os_name);
    EXPECT_EQ(seen_name, c.name) << "the code keeps the whole name";
    EXPECT_EQ(current_thread_name(), "") << "only the started thread carries the name";
}

// "tembrix-collector" is 17 bytes and loses its last two. The multibyte name is 16 bytes: a cut at
// 15 would leave half a character, so it drops back to 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedThreadTable,
    ::testing::Values(NameCase{"collector", "tembrix-collector", "tembrix-collect"},
                      NameCase{"short", "worker", "worker"},
                      NameCase{"exactly_fifteen", "abcdefghijklmno", "abcdefghijklmno"},
                      // 14 ASCII bytes and a two-byte character: the cut does not split it.
                      NameCase{"multibyte_at_the_cut", "abcdefghijklmn\u00e9", "abcdefghijklmn"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tembrix::app
