/*
 * These tests drive the two layers that end a process: one that checks a process identity and
 * sends a signal, and one that picks the signal for an action kind and appends the result to the
 * tick's records. Most cases run against a fake platform that lists the signals it was sent, so a
 * refusal shows as an empty list. The last three tests use the real Linux platform on child
 * processes, a reaped pid and another user's process. Throughout, an identity is a pid plus a
 * start time, and both must match the running process before anything is sent.
 */
#include "actions/termination.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "engine/artifacts/evidence_fixture.hpp"
#include "engine/platform/child_fixture.hpp"
#include "platform/fake_platform.hpp"

namespace tembrix::actions {
namespace {

using artifacts::testing::GrowChild;
using artifacts::testing::helper_path;
using artifacts::testing::reaped_pid;
using artifacts::testing::wait_until;
using platform::FakePlatform;
using platform::Pid;
using platform::ProcessIdentity;
using platform::SentSignal;

// In microseconds and a whole number of seconds, so the division in started_process loses nothing:
// it gives 1'700'000'000 s.
constexpr std::uint64_t kStartUs = 1'700'000'000'000'000;

// The fake's processes started at kStartUs unless a case says otherwise.
platform::FakeProcess started_process(const FakePlatform& fake, std::string name) {
    auto process = fake.make_process(std::move(name), 1 << 20);
    process.bsd->start_secs = kStartUs / 1'000'000;
    return process;
}

// Every case must return false, send nothing and log its reason. A missing pid is logged as an
// error; every other refusal shares one warning, whichever check failed.
TEST(SendTerminationSignal, RefusesAnythingButTheEnginesOwnProcesses) {
    struct Case {
        const char* label;
        std::optional<ProcessIdentity> process;
        std::string line;  // the one log line
    };
    // Builds the shared warning. The "not same user" wording is also expected for a pid that does
    // not exist and for one that now belongs to a newer process.
    const auto refusal = [](Pid pid) {
        return "WARN tembrix::actions: refusing termination: not same user pid=" + std::to_string(pid) +
               " group=\"g\" signal=SIGTERM";
    };
    // Pids 20, 40 and 50 are registered in the fake below; 30 is left out on purpose. Zero and
    // negative pids matter because kill() reads them as a process group or as every process it may
    // signal.
    const Case cases[] = {
        {"no pid", std::nullopt, "ERROR tembrix::actions: no pid for termination group=\"g\" signal=SIGTERM"},
        {"pid 0 would signal the engine's own process group", ProcessIdentity{0, 0}, refusal(0)},
        {"pid -1 would signal every process", ProcessIdentity{-1, 0}, refusal(-1)},
        {"the lowest pid", ProcessIdentity{INT_MIN, 0}, refusal(INT_MIN)},
        {"another user's process", ProcessIdentity{20, kStartUs}, refusal(20)},
        {"a process that does not exist", ProcessIdentity{30, kStartUs}, refusal(30)},
        {"a process whose owner cannot be read", ProcessIdentity{40, kStartUs}, refusal(40)},
        {"a newer process under the sampled pid", ProcessIdentity{50, kStartUs - 1'000'000}, refusal(50)},
    };
    FakePlatform fake;
    auto other = started_process(fake, "sshd");
    // The start time still matches the identity aimed at, so the owner is what gets this one
    // refused.
    other.bsd->uid = 0;
    fake.set_process(20, other);
    auto unreadable = started_process(fake, "hidden");
    // The owner and the start time are both kept here, so without it neither can be checked.
    unreadable.bsd.reset();
    fake.set_process(40, unreadable);
    // It started at 1'700'000'000 s, while the case aims at a process that started one second
    // earlier under the same pid.
    fake.set_process(50, started_process(fake, "successor"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        const log::Capture logs("debug");
        EXPECT_FALSE(send_termination_signal(fake, "g", c.process, SIGTERM, "SIGTERM"));
        // The fake is shared by the whole table, so a signal sent in one case would also fail
        // those after it.
        EXPECT_TRUE(fake.sent_signals().empty()) << "nothing may be signalled";
        EXPECT_NE(logs.text().find(c.line), std::string::npos) << logs.text();
    }
    EXPECT_TRUE(fake.has_process(20));
    EXPECT_TRUE(fake.has_process(50));
}

// Checks the signal, the returned record and the appended record together. Failed attempts are
// recorded too, so the list grows by one in each case.
TEST(ExecuteTermination, ChoosesTheSignalByKindAndRecordsEveryAttempt) {
    struct Case {
        ActionKind kind;
        std::optional<ProcessIdentity> process;
        std::optional<int> signal;  // what reaches the process, if anything
        bool success;
    };
    // Only ForceTerminate sends SIGKILL; the other kinds listed, even those that do not name a
    // termination, send SIGTERM. In the last case a start time one microsecond off is enough for a
    // refusal.
    const Case cases[] = {
        {ActionKind::TerminateGently, ProcessIdentity{10, kStartUs}, SIGTERM, true},
        {ActionKind::ForceTerminate, ProcessIdentity{10, kStartUs}, SIGKILL, true},
        {ActionKind::RestartApp, ProcessIdentity{10, kStartUs}, SIGTERM, true},
        {ActionKind::CaptureSnapshot, ProcessIdentity{10, kStartUs}, SIGTERM, true},
        {ActionKind::ForceTerminate, std::nullopt, std::nullopt, false},
        {ActionKind::TerminateGently, ProcessIdentity{0, 0}, std::nullopt, false},
        // The pid now belongs to a process that started later than the one aimed at.
        {ActionKind::ForceTerminate, ProcessIdentity{10, kStartUs - 1}, std::nullopt, false},
    };
    // Holds the time still so that the timestamp can be compared exactly.
    const clock::ScopedTestClock clock(1700000000500);
    // Kept across the cases with a first entry of its own: it grows from 1 to 8 entries over the
    // seven cases, and the first must survive them all.
    std::vector<ActionRecord> tick_actions{ActionRecord{.app_group_key = "earlier"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.kind)) + " pid " + (c.process ? std::to_string(c.process->pid) : "none"));
        // A new fake for each case, so its signal list holds this attempt alone and pid 10 is
        // there again after a SIGKILL.
        FakePlatform fake;
        auto stubborn = started_process(fake, "worker");
        // Success is expected for SIGTERM all the same: it means the signal was sent, not that the
        // process ended.
        stubborn.ignores_term = true;
        fake.set_process(10, stubborn);
        const std::size_t before = tick_actions.size();

        const ActionRecord record =
            execute_termination(fake, tick_actions, c.kind, "com.example.app", c.process, "why");

        ActionRecord expected;
        expected.timestamp_ms = 1700000000500;
        expected.app_group_key = "com.example.app";
        // The target is recorded even when it was refused, as with pid 0. With no process at all,
        // both fields keep their defaults.
        if (c.process) {
            expected.pid = c.process->pid;
            expected.acted_on = {*c.process};
        }
        expected.action = c.kind;
        expected.reason = "why";
        expected.success = c.success;
        // The whole record is compared, so a field not set above must still have its default
        // value.
        EXPECT_EQ(record, expected);
        ASSERT_EQ(tick_actions.size(), before + 1);
        EXPECT_EQ(tick_actions.back(), expected);
        EXPECT_EQ(tick_actions.front().app_group_key, "earlier") << "appended, never replaced";
        if (c.signal) {
            EXPECT_EQ(fake.sent_signals(), (std::vector<SentSignal>{{10, *c.signal}}));
        } else {
            EXPECT_TRUE(fake.sent_signals().empty());
        }
    }
}

// A process that exits after its identity was checked and before the signal: the kernel answers
// ESRCH.
TEST(ExecuteTermination, AProcessThatExitsBeforeTheSignalFailsTheAttempt) {
    FakePlatform fake;
    auto racing = started_process(fake, "worker");
    // The identity matches and passes the check; the error comes only from the send itself.
    racing.signal_error = ESRCH;
    fake.set_process(10, racing);
    std::vector<ActionRecord> tick_actions;
    const log::Capture logs("debug");
    const ActionRecord record = execute_termination(fake, tick_actions, ActionKind::ForceTerminate, "g",
                                                    ProcessIdentity{10, kStartUs}, "auto-manage");
    EXPECT_FALSE(record.success);
    ASSERT_EQ(tick_actions.size(), 1u);
    EXPECT_FALSE(tick_actions[0].success);
    // This is the send's error line, with the system's text and number, and not the refusal
    // warning. It shows that the attempt got past the identity check.
    EXPECT_NE(logs.text().find("ERROR tembrix::actions: kill failed: No such process (os error 3) pid=10 group=\"g\" "
                               "signal=SIGKILL"),
              std::string::npos)
        << logs.text();
}

TEST(ExecuteTermination, SignalsTheTestsOwnChildren) {
    const auto linux_platform = platform::make_linux_platform();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        ActionKind kind;
        int ended_by;
    };
    // The second child ignores SIGTERM, so it would outlive a gentle signal sent by mistake.
    const Case cases[] = {
        {"gentle sends SIGTERM", {}, ActionKind::TerminateGently, SIGTERM},
        {"force sends SIGKILL, which no process can ignore", {"--ignore-term"}, ActionKind::ForceTerminate, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GrowChild child(c.args);
        std::vector<ActionRecord> tick_actions;
        const log::Capture logs("debug");
        // The identity is read from the running child just before the call, so its start time is
        // the real one.
        const ActionRecord record = execute_termination(*linux_platform, tick_actions, c.kind, "grow",
                                                        platform::current_identity(*linux_platform, child.pid()), "test");
        EXPECT_TRUE(record.success);
        // Checks what the child really died of, which the record alone cannot show.
        EXPECT_EQ(child.ending_signal(), c.ended_by);
        EXPECT_NE(logs.text().find("INFO tembrix::actions: sent termination signal pid=" + std::to_string(child.pid())),
                  std::string::npos)
            << logs.text();
    }
}

TEST(ExecuteTermination, RefusesAReapedPid) {
    const auto linux_platform = platform::make_linux_platform();
    // Once reaped, a pid has no zombie left behind it. A zombie would still accept a signal, and
    // kill() would report success.
    const Pid gone = reaped_pid();
    std::vector<ActionRecord> tick_actions;
    const ActionRecord record = execute_termination(*linux_platform, tick_actions, ActionKind::ForceTerminate, "gone",
                                                    ProcessIdentity{gone, 0}, "test");
    EXPECT_FALSE(record.success);
    EXPECT_EQ(tick_actions.size(), 1u);
}

// Both kinds are tried, since a refusal must not depend on how strong the signal is.
TEST(ExecuteTermination, NeverSignalsAnotherUsersProcess) {
    const auto linux_platform = platform::make_linux_platform();
    testing::OtherUserProcess other(*linux_platform);
    // Another user's process cannot be had in every environment; the test is then skipped with the
    // reason rather than failed.
    if (!other.skip_reason().empty()) GTEST_SKIP() << other.skip_reason();

    for (const ActionKind kind : {ActionKind::TerminateGently, ActionKind::ForceTerminate}) {
        std::vector<ActionRecord> tick_actions;
        const ActionRecord record = execute_termination(*linux_platform, tick_actions, kind, "nobody",
                                                        platform::current_identity(*linux_platform, other.pid()), "t");
        EXPECT_FALSE(record.success);
    }
    // The outer value says whether the wait call worked, the inner one whether the child has
    // ended. The outer must be checked first, and an empty inner value means the process still
    // runs.
    auto still_running = other.child().try_wait();
    ASSERT_TRUE(still_running);
    EXPECT_FALSE(still_running->has_value()) << "the other user's process was signalled";
}

}  // namespace
}  // namespace tembrix::actions
