// What a relaunched command leaves running (a launcher's real program, a single-instance
// hand-off, a daemon) outlives the relaunch's capped log: it goes on writing after the run has
// ended, however the log fares, and the log keeps its budget over all of it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"
#include "session/wrapped_run.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/wait.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

// Where the relaunch's log goes.
enum class LogPlace {
    File,
    FullDisk,          // /dev/full: every write fails with ENOSPC
    PipeNobodyReads,   // a pipe whose reader has gone: every write fails with EPIPE
};

struct LeftBehindCase {
    const char* name;
    LogPlace log;
    std::uint64_t limit;
    int lines;  // what the process left behind writes once the run has ended
    bool cut;   // the log reaches its budget
};

// The command starts a process of its own and ends at once. That process waits until the test
// has seen the run end, writes its lines (far more than a pipe holds, in most cases: a writer
// whose reader stopped reading would wait for good), then leaves a file as proof that it lived
// to its end.
constexpr const char* kLeavesAWriter =
    R"(( while [ ! -e "$1" ]; do sleep 0.05; done; i=0; )"
    R"(while [ $i -lt "$3" ]; do echo "left behind $i"; i=$((i+1)); done; echo survived > "$2" ) & echo started)";

TEST_F(WrapTest, WhatARelaunchLeavesRunningOutlivesItsLog) {
    const LeftBehindCase cases[] = {
        {"log file within its budget", LogPlace::File, 4u << 20, 3, false},
        {"log file past its budget", LogPlace::File, 4096, 20000, true},
        {"log on a full disk", LogPlace::FullDisk, 4u << 20, 20000, false},
        {"log that nobody reads", LogPlace::PipeNobodyReads, 4u << 20, 20000, false},
    };
    int round = 0;
    for (const LeftBehindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path go = home_.path() / fmt::format("go-{}", round);
        const fs::path alive = home_.path() / fmt::format("alive-{}", round);
        const fs::path log = home_.path() / fmt::format("relaunch-{}.log", round);
        ++round;

        platform::UniqueFd pipe_read;
        platform::UniqueFd pipe_write;
        platform::OutputSetup output{.mode = platform::OutputMode::File, .file = log};
        if (c.log == LogPlace::FullDisk) output.file = "/dev/full";
        if (c.log == LogPlace::PipeNobodyReads) {
            int ends[2] = {-1, -1};
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            pipe_read.reset(ends[0]);
            pipe_write.reset(ends[1]);
            output = {.mode = platform::OutputMode::Descriptor, .descriptor = pipe_write.get()};
        }
        auto started = platform::spawn(
            {.program = kEngine,
             .args = {"wrap", "--", "sh", "-c", kLeavesAWriter, "sh", go.string(), alive.string(),
                      std::to_string(c.lines)},
             .output = output,
             .error = output,
             .extra_env = testing::home_environment(home_.path(), {{"NO_COLOR", "1"},
                                                                   {"TEMBRIX_LOG", "info"},
                                                                   {"TEMBRIX_HEAPTRACK", ""},
                                                                   {std::string(kWrapLogLimitEnv),
                                                                    std::to_string(c.limit)}}),
             .new_session = true});
        ASSERT_TRUE(started) << started.error().to_string();
        pipe_read.reset();
        pipe_write.reset();
        platform::Child& engine = *started;
        // What the command left behind stays in the engine's process group.
        struct GroupKill {
            platform::Pid group;
            ~GroupKill() { ::kill(-group, SIGKILL); }
        } const cleanup{engine.pid()};

        std::optional<platform::ExitStatus> status;
        const clock::Deadline deadline(std::chrono::seconds(120));
        while (!status && !deadline.passed()) {
            auto exited = engine.try_wait();
            ASSERT_TRUE(exited);
            if (*exited) {
                status = **exited;
            } else {
                (void)engine.pump(std::chrono::milliseconds(100));
            }
        }
        ASSERT_TRUE(status) << "the run did not end with its command";
        EXPECT_EQ(status->code, 0);
        EXPECT_FALSE(fs::exists(alive));

        testing::write_text(go, "");
        EXPECT_TRUE(testing::wait_until([&] { return fs::exists(alive); }))
            << "what the command left running did not live to its end";
        if (c.log != LogPlace::File) continue;

        const std::string note =
            fmt::format(
                "\n[tembrix] output cut to keep the log within its budget of {} bytes; the rest is not kept\n", c.limit);
        const std::string last_line = fmt::format("left behind {}\n", c.lines - 1);
        EXPECT_TRUE(testing::wait_until([&] {
            const std::string text = read_text(log);
            return c.cut ? text.ends_with(note) : text.ends_with(last_line);
        })) << read_text(log).substr(0, 2000);
        const std::string text = read_text(log);
        const std::size_t end_line = text.find(" complete\n");
        EXPECT_NE(end_line, std::string::npos) << text.substr(0, 2000);
        EXPECT_LT(end_line, text.find("left behind 0\n")) << "the run's lines come whole, before what outlived it";
        if (c.cut) EXPECT_EQ(text.size(), c.limit);
    }
}

}  // namespace
}  // namespace tembrix::session
