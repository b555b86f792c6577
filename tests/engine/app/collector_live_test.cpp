// The collector over this machine's real processes: the copies of one program, started from two
// folders, tell a program that ended from one of which a copy runs on.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector_fixture.hpp"
#include "engine/platform/child_fixture.hpp"
#include "support/helper_programs.hpp"
#include "support/wait.hpp"

namespace tembrix::app {
// Named, so that its file-local names stay apart from the other test files of a unity batch.
namespace collector_live_test {
namespace {

using namespace collector_test;

// A copy of the grower that holds 40 MiB (above the footprint floor) from `folder`, ready.
class Copy {
public:
    Copy(const fs::path& program, const fs::path& folder) {
        platform::SpawnOptions options;
        options.program = program.string();
        options.args = {"--cap", "40"};
        options.working_dir = folder;
        options.output = {.mode = platform::OutputMode::Pipe, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        auto started = platform::spawn(options);
        if (!started) throw std::runtime_error(started.error().to_string());
        child_.emplace(std::move(*started));
        const bool holding = tembrix::testing::wait_until([&] {
            (void)(*child_)->pump(std::chrono::milliseconds(20));
            return (*child_)->stdout_data().find("holding") != std::string::npos;
        });
        if (!holding) throw std::runtime_error("the grower did not get ready");
    }

    [[nodiscard]] std::int32_t pid() const { return (*child_)->pid(); }

    // Killed and reaped: no process answers to it any more.
    void end() {
        (void)(*child_)->kill(SIGKILL);
        (void)(*child_)->wait();
    }

private:
    std::optional<tembrix::testing::ScopedChild> child_;
};

class CollectorLiveTest : public CollectorTest {
protected:
    void start_on_this_machine() {
        CollectorInputs in = inputs();
        in.platform = nullptr;
        std::promise<void> finished;
        done_ = finished.get_future();
        thread_ = std::thread([in = std::move(in), finished = std::move(finished)]() mutable {
            run_collector(std::move(in));
            finished.set_value();
        });
    }

    // Wakes the collector for states until one satisfies `wanted`; each state seen is handed to
    // `seen` first. False when none does within the bound.
    bool state_where(const std::function<bool(const MonitorState&)>& wanted,
                     const std::function<void(const MonitorState&)>& seen = {}) {
        return tembrix::testing::wait_until(
            [&] {
                // The fixture holds the wall clock still: a pass forgets the processes it missed
                // only when it runs later than the one before.
                clock_.advance(kSecondMs);
                const auto state = woken_state();
                if (!state) return false;
                if (seen) seen(*state);
                return wanted(*state);
            },
            std::chrono::seconds(90), std::chrono::milliseconds(50));
    }
};

std::optional<AppGroup> group_holding(const MonitorState& state, std::int32_t pid) {
    for (const AppGroup& group : state.groups) {
        if (std::ranges::find(group.pids, pid) != group.pids.end()) return group;
    }
    return std::nullopt;
}

bool lists(const MonitorState& state, const std::string& key) {
    return std::ranges::find(state.ended_keys, key) != state.ended_keys.end();
}

// Two copies of one program from two folders: while either runs, its key is never listed as
// ended; once both have ended it is; a new copy takes it off the list.
TEST_F(CollectorLiveTest, AProgramIsListedEndedOnlyOnceNoCopyOfItRuns) {
    const fs::path program = tembrix::testing::private_helper_copy("tembrix_test_grow");
    for (const char* folder : {"one", "two"}) fs::create_directories(home_ / folder);
    Copy first(program, home_ / "one");
    Copy second(program, home_ / "two");
    start_on_this_machine();

    std::string key;
    ASSERT_TRUE(state_where([&](const MonitorState& state) {
        const auto group = group_holding(state, first.pid());
        if (!group || std::ranges::find(group->pids, second.pid()) == group->pids.end()) return false;
        key = group->key;
        return true;
    })) << "the two copies never showed as one group";

    first.end();
    bool listed_while_a_copy_runs = false;
    ASSERT_TRUE(state_where(
        [&](const MonitorState& state) {
            const auto group = group_holding(state, second.pid());
            return group && group->key == key && group->pids == std::vector<std::int32_t>{second.pid()};
        },
        [&](const MonitorState& state) { listed_while_a_copy_runs |= lists(state, key); }));
    EXPECT_FALSE(listed_while_a_copy_runs);

    second.end();
    ASSERT_TRUE(state_where([&](const MonitorState& state) { return lists(state, key); }))
        << "the program never showed as ended once both copies had";

    Copy again(program, home_ / "one");
    ASSERT_TRUE(state_where([&](const MonitorState& state) {
        const auto group = group_holding(state, again.pid());
        return group && group->key == key && !lists(state, key);
    })) << "a new copy did not take the program off the ended list";
}

}  // namespace
}  // namespace collector_live_test
}  // namespace tembrix::app
