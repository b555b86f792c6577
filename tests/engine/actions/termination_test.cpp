#include "actions/termination.hpp"

#include <signal.h>
#include <unistd.h>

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
using platform::SentSignal;

TEST(SendTerminationSignal, RefusesAnythingButTheEnginesOwnProcesses) {
    struct Case {
        const char* label;
        std::optional<Pid> pid;
        std::string line;  // the one log line
    };
    const Case cases[] = {
        {"no pid", std::nullopt, "ERROR tembrix::actions: no pid for termination group=\"g\" signal=SIGTERM"},
        {"pid 0 would signal the engine's own process group", 0,
         "WARN tembrix::actions: refusing termination: not same user pid=0 group=\"g\" signal=SIGTERM"},
        {"pid -1 would signal every process", -1,
         "WARN tembrix::actions: refusing termination: not same user pid=-1 group=\"g\" signal=SIGTERM"},
        {"the lowest pid", INT_MIN,
         "WARN tembrix::actions: refusing termination: not same user pid=-2147483648 group=\"g\" signal=SIGTERM"},
        {"another user's process", 20,
         "WARN tembrix::actions: refusing termination: not same user pid=20 group=\"g\" signal=SIGTERM"},
        {"a process that does not exist", 30,
         "WARN tembrix::actions: refusing termination: not same user pid=30 group=\"g\" signal=SIGTERM"},
        {"a process whose owner cannot be read", 40,
         "WARN tembrix::actions: refusing termination: not same user pid=40 group=\"g\" signal=SIGTERM"},
    };
    FakePlatform fake;
    auto other = fake.make_process("sshd", 1 << 20);
    other.bsd->uid = 0;
    fake.set_process(20, other);
    auto unreadable = fake.make_process("hidden", 1 << 20);
    unreadable.bsd.reset();
    fake.set_process(40, unreadable);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const log::Capture logs("debug");
        EXPECT_FALSE(send_termination_signal(fake, "g", c.pid, SIGTERM, "SIGTERM"));
        EXPECT_TRUE(fake.sent_signals().empty()) << "nothing may be signalled";
        EXPECT_NE(logs.text().find(c.line), std::string::npos) << logs.text();
    }
    EXPECT_TRUE(fake.has_process(20));
}

TEST(ExecuteTermination, ChoosesTheSignalByKindAndRecordsEveryAttempt) {
    struct Case {
        ActionKind kind;
        std::optional<Pid> pid;
        std::optional<int> signal;  // what reaches the process, if anything
        bool success;
    };
    const Case cases[] = {
        {ActionKind::TerminateGently, 10, SIGTERM, true},
        {ActionKind::ForceTerminate, 10, SIGKILL, true},
        {ActionKind::RestartApp, 10, SIGTERM, true},
        {ActionKind::CaptureSnapshot, 10, SIGTERM, true},
        {ActionKind::ForceTerminate, std::nullopt, std::nullopt, false},
        {ActionKind::TerminateGently, 0, std::nullopt, false},
    };
    const clock::ScopedTestClock clock(1700000000500);
    std::vector<ActionRecord> tick_actions{ActionRecord{.app_group_key = "earlier"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.kind)) + " pid " + (c.pid ? std::to_string(*c.pid) : "none"));
        FakePlatform fake;
        auto stubborn = fake.make_process("worker", 1 << 20);
        stubborn.ignores_term = true;
        fake.set_process(10, stubborn);
        const std::size_t before = tick_actions.size();

        const ActionRecord record = execute_termination(fake, tick_actions, c.kind, "com.example.app", c.pid, "why");

        ActionRecord expected;
        expected.timestamp_ms = 1700000000500;
        expected.app_group_key = "com.example.app";
        expected.pid = c.pid;
        expected.action = c.kind;
        expected.reason = "why";
        expected.success = c.success;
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

// A process that exits after its owner was read and before the signal: the kernel answers ESRCH.
class ExitsAfterOwnerCheck final : public platform::ProcessPlatform {
public:
    explicit ExitsAfterOwnerCheck(FakePlatform& fake) : fake_(fake) {}
    std::vector<Pid> list_pids() const override { return fake_.list_pids(); }
    std::optional<platform::BsdInfo> bsd_info(Pid pid) const override {
        auto info = fake_.bsd_info(pid);
        fake_.remove_process(pid);
        return info;
    }
    std::optional<platform::UsageInfo> usage(Pid pid) const override { return fake_.usage(pid); }
    std::optional<std::string> exe_path(Pid pid) const override { return fake_.exe_path(pid); }
    std::optional<std::string> name(Pid pid) const override { return fake_.name(pid); }
    std::optional<platform::ArgsEnv> args_env(Pid pid) const override { return fake_.args_env(pid); }
    std::optional<std::string> cwd(Pid pid) const override { return fake_.cwd(pid); }
    std::uint64_t total_ram_bytes() const override { return fake_.total_ram_bytes(); }
    std::uint64_t available_ram_bytes() const override { return fake_.available_ram_bytes(); }
    platform::Uid own_uid() const override { return fake_.own_uid(); }
    bool owned(Pid pid) const override { return fake_.owned(pid); }
    bool alive(Pid pid) const override { return fake_.alive(pid); }
    Status signal(Pid pid, int sig) override { return fake_.signal(pid, sig); }
    Result<std::string> self_exe() const override { return fake_.self_exe(); }

private:
    FakePlatform& fake_;
};

TEST(ExecuteTermination, AProcessThatExitsBeforeTheSignalFailsTheAttempt) {
    FakePlatform fake;
    fake.set_process(10, fake.make_process("worker", 1 << 20));
    ExitsAfterOwnerCheck racing(fake);
    std::vector<ActionRecord> tick_actions;
    const log::Capture logs("debug");
    const ActionRecord record =
        execute_termination(racing, tick_actions, ActionKind::ForceTerminate, "g", 10, "auto-manage");
    EXPECT_FALSE(record.success);
    ASSERT_EQ(tick_actions.size(), 1u);
    EXPECT_FALSE(tick_actions[0].success);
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
    const Case cases[] = {
        {"gentle sends SIGTERM", {}, ActionKind::TerminateGently, SIGTERM},
        {"force sends SIGKILL, which no process can ignore", {"--ignore-term"}, ActionKind::ForceTerminate, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GrowChild child(c.args);
        std::vector<ActionRecord> tick_actions;
        const log::Capture logs("debug");
        const ActionRecord record =
            execute_termination(*linux_platform, tick_actions, c.kind, "grow", child.pid(), "test");
        EXPECT_TRUE(record.success);
        EXPECT_EQ(child.ending_signal(), c.ended_by);
        EXPECT_NE(logs.text().find("INFO tembrix::actions: sent termination signal pid=" + std::to_string(child.pid())),
                  std::string::npos)
            << logs.text();
    }
}

TEST(ExecuteTermination, RefusesAReapedPid) {
    const auto linux_platform = platform::make_linux_platform();
    const Pid gone = reaped_pid();
    std::vector<ActionRecord> tick_actions;
    const ActionRecord record =
        execute_termination(*linux_platform, tick_actions, ActionKind::ForceTerminate, "gone", gone, "test");
    EXPECT_FALSE(record.success);
    EXPECT_EQ(tick_actions.size(), 1u);
}

TEST(ExecuteTermination, NeverSignalsAnotherUsersProcess) {
    const auto linux_platform = platform::make_linux_platform();
    testing::OtherUserProcess other(*linux_platform);
    if (!other.skip_reason().empty()) GTEST_SKIP() << other.skip_reason();

    for (const ActionKind kind : {ActionKind::TerminateGently, ActionKind::ForceTerminate}) {
        std::vector<ActionRecord> tick_actions;
        const ActionRecord record = execute_termination(*linux_platform, tick_actions, kind, "nobody", other.pid(), "t");
        EXPECT_FALSE(record.success);
    }
    auto still_running = other.child().try_wait();
    ASSERT_TRUE(still_running);
    EXPECT_FALSE(still_running->has_value()) << "the other user's process was signalled";
}

}  // namespace
}  // namespace tembrix::actions
