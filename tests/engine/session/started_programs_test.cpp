// How a run tells that its command ran other programs: the kernel's name of a started program,
// the end look at /proc/<pid>/stat, and a real command that runs a child or another program in
// its place, or neither.
#include "session/started_programs.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "support/wait.hpp"

namespace tembrix::session {
namespace {

TEST(StartedPrograms, TheKernelsNameOfAStartedProgram) {
    EXPECT_EQ(started_comm("python3"), "python3");
    EXPECT_EQ(started_comm("./launch.sh"), "launch.sh");
    EXPECT_EQ(started_comm("/opt/a b/clearing-launcher"), "clearing-launch");
}

TEST(StartedPrograms, TheEndLookReadsTheNameAndTheChildrensFaults) {
    struct Case {
        const char* stat;
        std::optional<EndLook> look;
    };
    const Case cases[] = {
        {"42 (bash) Z 1 42 42 0 -1 4194316 120 5 0 0 0 0 0 0 20 0 1 0 100 0 0\n", EndLook{"bash", 5}},
        {"42 (odd) name) S 1 42 42 0 -1 4194316 120 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n", EndLook{"odd) name", 0}},
        {"42 (short) Z 1 42\n", std::nullopt},
        {"no parentheses at all", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        const auto look = parse_end_look(c.stat);
        ASSERT_EQ(look.has_value(), c.look.has_value());
        if (!look) continue;
        EXPECT_EQ(look->comm, c.look->comm);
        EXPECT_EQ(look->children_faults, c.look->children_faults);
    }
}

// Real commands that end at once, read only at their end, as a short program is.
TEST(StartedPrograms, SeenFromWhatTheKernelKeepsOfAnEndedCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool seen;
    };
    const Case cases[] = {
        {"runs nothing else", {"sh", "-c", "exit 0"}, false},
        {"waits for a child", {"sh", "-c", "/bin/true; exit 0"}, true},
        {"runs another program in its place", {"sh", "-c", "exec /bin/true"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = platform::spawn({.program = c.command.front(),
                                      .args = std::vector<std::string>(c.command.begin() + 1, c.command.end())});
        ASSERT_TRUE(child) << child.error().to_string();
        StartedPrograms started(child->pid(), c.command.front());
        ASSERT_TRUE(testing::wait_until([&] { return child->exited_unreaped(); }));
        started.look_at_end();
        EXPECT_EQ(started.seen(), c.seen);
        EXPECT_TRUE(child->wait());
    }
}

}  // namespace
}  // namespace tembrix::session
