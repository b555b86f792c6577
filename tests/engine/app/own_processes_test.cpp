// The engine's own processes, which no remediation may touch.
#include "app/own_processes.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::app {
namespace {

using tembrix::testing::make_group;

TEST(OwnProcesses, RecogniseTheEngineAndItsParentByPid) {
    const OwnProcesses engine{.engine_pid = 4242, .parent_pid = 4200};
    AppGroup holds_engine = make_group("app.local.Tembrix");
    holds_engine.pids.push_back(4242);
    AppGroup holds_parent = make_group("TembrixUIApp");
    holds_parent.lead_pid = 4200;
    AppGroup stranger = make_group("com.example.other");
    EXPECT_TRUE(engine.held_by(holds_engine));
    EXPECT_TRUE(engine.held_by(holds_parent));
    EXPECT_FALSE(engine.held_by(stranger));

    // A parent pid of 0 (started from outside our pid namespace) matches nothing.
    AppGroup zero = make_group("zero");
    zero.pids = {0};
    EXPECT_FALSE((OwnProcesses{.engine_pid = 1, .parent_pid = 0}).held_by(zero));

    const auto current = OwnProcesses::current();
    EXPECT_EQ(current.engine_pid, ::getpid());
    EXPECT_EQ(current.parent_pid, ::getppid());
}

}  // namespace
}  // namespace tembrix::app
