// The engine's own processes, which no remediation may touch and the popover never shows.
#include "app/own_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Any process running one of Tembrix's executables is Tembrix's own, whoever started it: a
// second copy of the app, an engine of another build, a `wrap` helper.
TEST(OwnProcesses, RecogniseTembrixsExecutablesWhereverTheyRun) {
    const OwnProcesses engine{.engine_pid = 4242,
                              .parent_pid = 4200,
                              .executables = {"/opt/Tembrix.app/Contents/Resources/Backend/tembrix-dev",
                                              "/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"}};
    struct Case {
        std::optional<std::string> executable;
        bool own;
    };
    const std::vector<Case> cases{
        {"/opt/Tembrix.app/Contents/Resources/Backend/tembrix-dev", true},
        {"/opt/Tembrix.app/Contents/Resources/Backend/tembrix-dev (deleted)", true},
        {"/opt/Tembrix.app/Contents/MacOS/TembrixUIApp", true},
        {"/home/u/other-build/Tembrix.app/Contents/MacOS/TembrixUIApp", true},
        {"/usr/local/bin/tembrix", true},
        {"/usr/local/bin/tembrix (deleted)", true},
        {"/home/u/bin/tembrix-dev", false},
        {"/home/u/bin/tembrix-helper", false},
        {"/home/u/bin/mytembrix", false},
        {"/usr/bin/python3", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        AppGroup group = make_group("g");
        group.executable_path = c.executable;
        EXPECT_EQ(engine.held_by(group), c.own) << c.executable.value_or("(none)");
    }
}

// Findings stored under the key of a Tembrix executable stay Tembrix's own after it has gone;
// only path keys are read so, so a script or a bundle that happens to share a name is not.
TEST(OwnProcesses, ExecutablePathKeys) {
    EXPECT_TRUE(is_own_executable_key("/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"));
    EXPECT_TRUE(is_own_executable_key("/usr/local/bin/tembrix"));
    EXPECT_FALSE(is_own_executable_key("script:python:/home/u/tembrix"));
    EXPECT_FALSE(is_own_executable_key("tembrix"));
    EXPECT_FALSE(is_own_executable_key("/home/u/bin/tembrix-helper"));
    EXPECT_TRUE(is_own_executable_key(OwnProcesses::current().executables.front()));
}

TEST(OwnProcesses, TheCurrentProcessKnowsItsOwnExecutable) {
    const auto current = OwnProcesses::current();
    ASSERT_FALSE(current.executables.empty());
    std::error_code ec;
    EXPECT_EQ(current.executables.front(), std::filesystem::read_symlink("/proc/self/exe", ec).string());
    AppGroup me = make_group("this test");
    me.executable_path = current.executables.front();
    EXPECT_TRUE(current.held_by(me));
}

}  // namespace
}  // namespace tembrix::app
