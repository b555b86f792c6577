// The sampler and the grouping over the real /proc, watching a child that grows its memory.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/child_fixture.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"
#include "support/helper_programs.hpp"
#include "support/wait.hpp"

namespace tembrix::scoring {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

using tembrix::testing::GrowingChild;
using tembrix::testing::wait_until;

// Each pass samples the whole process table: poll slowly, and give the child time to grow.
constexpr std::chrono::seconds kGrowthBound{90};
constexpr std::chrono::milliseconds kPassEvery{50};

const AppGroup* group_of(const std::vector<AppGroup>& groups, std::int32_t pid) {
    for (const AppGroup& g : groups) {
        if (std::find(g.pids.begin(), g.pids.end(), pid) != g.pids.end()) return &g;
    }
    return nullptr;
}

TEST(GroupingLive, SeesAGrowingChildAndItsGroupGrow) {
    // A private copy of the grower: its app group is this test's alone. It grows only once the
    // test has seen it, so a loaded machine cannot let it reach its cap unseen.
    GrowingChild child({"--rate", "32", "--cap", "160", "--gate"},
                       tembrix::testing::private_helper_copy("tembrix_test_grow"));
    ASSERT_TRUE(child.started());
    auto sampler = process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell());

    std::vector<AppGroup> groups;
    auto pass = [&] {
        process_meta::sample_processes(sampler, 0);
        process_meta::evict_stale_processes(sampler);
        groups = build_app_groups(sampler);
    };

    std::uint64_t first_footprint = 0;
    ASSERT_TRUE(wait_until([&] {
        pass();
        const AppGroup* g = group_of(groups, child.pid());
        if (g == nullptr) return false;
        first_footprint = g->footprint_bytes;
        return true;
    }, kGrowthBound, kPassEvery)) << "the child never showed up";
    ASSERT_TRUE(child.open_gate());

    ASSERT_TRUE(wait_until([&] {
        pass();
        const AppGroup* g = group_of(groups, child.pid());
        return g != nullptr && g->footprint_bytes >= first_footprint + 64 * kMiB;
    }, kGrowthBound, kPassEvery)) << "the child's group never grew";

    const ProcessSample& sample = sampler.process_table.at(child.pid());
    EXPECT_EQ(sample.uid, sampler.own_uid);
    EXPECT_EQ(sample.name, "tembrix_test_grow") << "the short kernel name is widened to the program's";
    EXPECT_TRUE(sample.executable_path.ends_with("/tembrix_test_grow"));
    ASSERT_FALSE(sample.args.empty());
    EXPECT_EQ(sample.args.at(1), "--rate");
    EXPECT_GE(sample.history.size(), 2u);
    EXPECT_GT(sample.history.back().footprint_bytes, sample.history.front().footprint_bytes);
    EXPECT_GE(sample.peak_footprint_bytes, sample.footprint_bytes);

    const AppGroup* g = group_of(groups, child.pid());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->key, sample.executable_path) << "a plain program is keyed by its executable";
    EXPECT_EQ(g->lead_pid, child.pid());
    EXPECT_GT(g->slope_15m, 0.0);
    ASSERT_TRUE(g->launch_command.has_value());
    EXPECT_EQ(g->launch_command->args, sample.args);
}

}  // namespace
}  // namespace tembrix::scoring
