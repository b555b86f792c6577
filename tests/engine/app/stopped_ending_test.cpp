// How the endings treat processes held stopped, on a scripted process table: each stopped process
// is continued right after its own SIGTERM, what did not end is stopped again, and the answer
// names them; a process its tracer holds is refused before anything is sent, but for Force Quit.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program_ending.hpp"
#include "platform/fake_platform.hpp"

// A namespace of its own: the test programs are built in unity batches.
namespace tembrix::app::stopped_ending_test {
namespace {

using platform::FakePlatform;
using platform::SentSignal;

// A top (10) and its worker (11), both stopped by Ctrl-Z or held by a tracer, both shrugging off
// SIGTERM when `stubborn`.
struct Program {
    FakePlatform fake;
    AppGroup group;

    Program(char state, bool stubborn) {
        for (const platform::Pid pid : {10, 11}) {
            auto process = fake.make_process("worker", 64 << 20);
            process.bsd->parent_pid = pid == 10 ? 1 : 10;
            process.state = state;
            process.tracer_pid = state == 't' ? 99 : 0;
            process.ignores_term = stubborn;
            fake.set_process(pid, process);
            group.identities.push_back({pid, 0});
        }
        fake.set_process(99, fake.make_process("gdb", 1 << 20));
        group.key = "worker";
        group.display_name = "worker";
        group.pids = {10, 11};
        group.lead_pid = 10;
    }
    [[nodiscard]] std::optional<platform::RunState> state(platform::Pid pid) const { return fake.run_state({pid, 0}); }
};

TEST(StoppedEnding, EachStoppedProcessIsContinuedAfterItsSigtermAndStoppedAgainWhereItDidNotEnd) {
    Program program('T', true);
    const ending_detail::EndingDone done = ending_detail::recover(program.fake, program.group, {});
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.reason,
              "attempt graceful recovery; stopped again: pids 10 and 11 were stopped (Ctrl-Z) and did not end; "
              "Tembrix stopped them again");
    // The top first, continued at once; the worker once the top has not ended it; then both
    // stopped again.
    const std::vector<SentSignal> sent{{10, SIGTERM}, {10, SIGCONT}, {10, SIGTERM}, {11, SIGTERM},
                                       {11, SIGCONT}, {10, SIGSTOP}, {11, SIGSTOP}};
    EXPECT_EQ(program.fake.sent_signals(), sent);
    for (const platform::Pid pid : {10, 11}) {
        ASSERT_TRUE(program.state(pid));
        EXPECT_TRUE(program.state(pid)->stopped_by_job_control());
        EXPECT_EQ(program.state(pid)->pending_signals, 0U);
    }
}

TEST(StoppedEnding, AStoppedProgramThatTakesItsSigtermEnds) {
    for (const std::string action : {"recover", "stop"}) {
        SCOPED_TRACE(action);
        Program program('T', false);
        const auto done = action == "recover" ? ending_detail::recover(program.fake, program.group, {})
                                              : ending_detail::stop(program.fake, program.group, {});
        EXPECT_TRUE(done.ok) << done.reason;
        EXPECT_FALSE(program.fake.has_process(10));
        EXPECT_FALSE(program.fake.has_process(11));
    }
}

TEST(StoppedEnding, AProgramItsTracerHoldsIsRefusedButForForceQuit) {
    const std::string why = "worker, pid 10, is stopped by gdb, pid 99; nothing was done";
    struct Case {
        std::string name;
        ending_detail::EndingDone (*act)(platform::ProcessPlatform&, const AppGroup&, const ActionAim&);
        std::string reason;
    };
    const std::vector<Case> cases{
        {"stop", ending_detail::stop, "stop process: refused, held stopped: " + why},
        {"recover", ending_detail::recover, "attempt graceful recovery: refused, held stopped: " + why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program('t', false);
        const ending_detail::EndingDone done = c.act(program.fake, program.group, {});
        EXPECT_FALSE(done.ok);
        EXPECT_EQ(done.reason, c.reason);
        EXPECT_TRUE(done.acted_on.empty());
        EXPECT_TRUE(program.fake.sent_signals().empty());
    }
    Program program('t', false);
    const ending_detail::EndingDone forced = ending_detail::force(program.fake, program.group, {});
    EXPECT_TRUE(forced.ok) << forced.reason;
    EXPECT_FALSE(program.fake.has_process(10));
    EXPECT_FALSE(program.fake.has_process(11));
}

// A program whose tracer stops it on the signal it gets, as gdb does, holding the request to end
// it: the top gets that one SIGTERM and no other, which would wait pending behind it, and the
// answer names it and its tracer. Its worker, untraced, ends.
TEST(StoppedEnding, AProgramItsTracerStopsOnTheRequestGetsNoSecondAndIsNamed) {
    const std::string held = "; stopped again: worker, pid 10, was stopped by gdb, pid 99, after Tembrix asked it to end, "
                             "and did not end";
    const auto traced_by_gdb = [] {
        auto program = std::make_unique<Program>('S', false);
        (void)program->fake.update_process(10, [](platform::FakeProcess& top) {
            top.tracer_pid = 99;
            top.tracer_stops_on_signal = true;
        });
        return program;
    };
    const std::vector<SentSignal> sent{{10, SIGTERM}, {11, SIGTERM}};
    {
        SCOPED_TRACE("recover");
        const auto program = traced_by_gdb();
        const ending_detail::EndingDone done = ending_detail::recover(program->fake, program->group, {});
        EXPECT_FALSE(done.ok);
        EXPECT_EQ(done.reason,
                  "attempt graceful recovery: ended in part: pid 11 ended; pid 10 still runs" + held);
        EXPECT_EQ(program->fake.sent_signals(), sent);
        ASSERT_TRUE(program->state(10));
        EXPECT_TRUE(program->state(10)->stopped_by_tracer());
        EXPECT_EQ(program->state(10)->pending_signals, 0U);
    }
    {
        SCOPED_TRACE("the ending of a Restart or a Wrap & capture");
        const auto program = traced_by_gdb();
        const actions::ProgramProcesses instance{.top = {10, 0}, .processes = {{10, 0}, {11, 0}}};
        const ending_detail::ProgramEnding ending = ending_detail::end_program(program->fake, program->group, instance);
        EXPECT_FALSE(ending.ended);
        EXPECT_TRUE(ending.stopped_again.empty());
        const std::vector<platform::ProcessIdentity> top{{10, 0}};
        EXPECT_EQ(ending.held_by_tracer, top);
        EXPECT_EQ(ending_detail::stopped_again_note(program->fake, ending.stopped_again, ending.held_by_tracer), held);
        EXPECT_EQ(program->fake.sent_signals(), sent);
        EXPECT_EQ(program->state(10)->pending_signals, 0U);
    }
}

}  // namespace
}  // namespace tembrix::app::stopped_ending_test
