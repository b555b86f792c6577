// Whether a process is held stopped, by what, and which signals wait for it: the lines of
// /proc/<pid>/status they are read from, and a real child stopped and continued.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc_parse.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "support/wait.hpp"

// A namespace of its own: the test programs are built in unity batches.
namespace tembrix::platform::run_state_test {
namespace {

using testing::wait_until;

TEST(ProcHold, TracerAndPendingSignalsOfBothKinds) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Pid> tracer;
        std::optional<std::uint64_t> pending;
    };
    const std::string lines = "Name:\tpython3\nState:\tt (tracing stop)\nTracerPid:\t4200\n";
    const std::vector<Case> cases{
        {"nothing pending, traced", lines + "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\n", 4200, 0},
        // SIGTERM (15) for the whole group, SIGCONT (18) for the thread alone: both count.
        {"both masks joined", lines + "SigPnd:\t0000000000020000\nShdPnd:\t0000000000004000\n", 4200,
         (std::uint64_t{1} << 14) | (std::uint64_t{1} << 17)},
        {"a real-time signal", "TracerPid:\t0\nSigPnd:\t8000000000000000\nShdPnd:\t0\n", 0, std::uint64_t{1} << 63},
        {"the group's line missing", lines + "SigPnd:\t0000000000000000\n", 4200, std::nullopt},
        {"not hexadecimal", lines + "SigPnd:\tzz\nShdPnd:\t0\n", 4200, std::nullopt},
        {"no tracer line", "SigPnd:\t0\nShdPnd:\t0\n", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const proc::HoldFields hold = proc::parse_hold(c.text);
        EXPECT_EQ(hold.tracer_pid, c.tracer);
        EXPECT_EQ(hold.pending_signals, c.pending);
    }
}

// A shell that takes SIGTERM with a handler of its own: stopped, the signal waits for it; continued,
// it takes it and ends.
TEST(RunState, AStoppedChildKeepsItsSignalPendingUntilContinued) {
    const std::unique_ptr<ProcessPlatform> platform = make_linux_platform();
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", "trap 'exit 0' TERM; echo ready; while :; do sleep 1; done"}};
    options.output.mode = OutputMode::Pipe;
    auto child = spawn(options);
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(wait_until([&] {
        (void)child->pump(std::chrono::milliseconds(10));
        return child->stdout_data().find("ready") != std::string::npos;
    }));
    const auto identity = current_identity(*platform, child->pid());
    ASSERT_TRUE(identity);
    const auto running = platform->run_state(*identity);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->stopped_by_job_control());
    EXPECT_FALSE(running->stopped_by_tracer());
    EXPECT_EQ(running->tracer_pid, 0);
    EXPECT_EQ(running->pending_signals, 0U);

    ASSERT_TRUE(platform->signal_process(*identity, SIGSTOP).sent());
    ASSERT_TRUE(wait_until([&] {
        const auto state = platform->run_state(*identity);
        return state && state->stopped_by_job_control();
    }));
    ASSERT_TRUE(platform->signal_process(*identity, SIGTERM).sent());
    const auto stopped = platform->run_state(*identity);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->pending(SIGTERM));
    EXPECT_FALSE(stopped->pending(SIGKILL));

    // Another process under the pid is not this one.
    EXPECT_FALSE(platform->run_state({identity->pid, identity->start_time_us + 1}));

    ASSERT_TRUE(platform->signal_process(*identity, SIGCONT).sent());
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "it ended by its own handler";
    EXPECT_FALSE(platform->run_state(*identity));
}

}  // namespace
}  // namespace tembrix::platform::run_state_test
