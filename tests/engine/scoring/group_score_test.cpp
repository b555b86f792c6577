// One group's score as every caller takes it, and the processes that leave a sampler kept for a
// whole wrapped run.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "config/config.hpp"
#include "platform/fake_platform.hpp"
#include "process_meta/sampler.hpp"
#include "samples.hpp"
#include "scoring/departed_processes.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {
namespace {

using testing::kMiB;
using testing::kT0;

bool has_reason_containing(const ScoreResult& score, std::string_view needle) {
    for (const std::string& reason : score.reasons) {
        if (reason.find(needle) != std::string::npos) return true;
    }
    return false;
}

// A group of `count` processes, each with a steadily growing history (one sample a second for
// ten minutes), scored the way each caller scores it.
TEST(ScoreAppGroup, ThresholdsTagsAndSwarmFollowTheScore) {
    struct Case {
        const char* name;
        std::size_t processes;
        bool probe;
        std::uint32_t suspect_threshold;
        Verdict verdict;
        bool storm;
    };
    const Case cases[] = {
        {"one process, default thresholds", 1, false, 50, Verdict::Watch, false},
        {"configured thresholds decide the verdict", 1, false, 30, Verdict::LeakSuspect, false},
        {"the probe bonus of a wrapped run", 1, true, 50, Verdict::LeakSuspect, false},
        {"more than twenty processes are a swarm", 21, false, 0, Verdict::LeakSuspect, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessTable table;
        AppGroup group;
        group.key = "/opt/bin/server";
        group.display_name = "server";
        group.age_secs = 3600.0;
        for (std::size_t i = 0; i < c.processes; ++i) {
            const auto pid = static_cast<std::int32_t>(100 + i);
            ProcessSample& process = table[pid];
            process.pid = pid;
            // 1 MiB a minute: growing, but slowly enough to stay short of a leak on its own.
            process.history = testing::series(kT0, 1000, 600, [](int i) { return 64 * kMiB + i * kMiB / 60; });
            group.pids.push_back(pid);
            group.footprint_bytes += 74 * kMiB;
        }
        TembrixConfig config;
        config.suspect_threshold = c.suspect_threshold;

        const ScoreResult score = score_app_group(group, table, nullptr, c.probe, config);
        EXPECT_EQ(score.verdict, c.verdict) << score.score;
        EXPECT_EQ(has_reason_containing(score, "Developer probe session active"), c.probe);
        const bool tagged_storm = std::ranges::find(score.tags, Tag::RespawnStorm) != score.tags.end();
        EXPECT_EQ(tagged_storm, c.storm);
        EXPECT_EQ(has_reason_containing(score, "respawn storm"), c.storm);
        const bool tagged_suspect = std::ranges::find(score.tags, Tag::LeakSuspect) != score.tags.end();
        EXPECT_EQ(tagged_suspect, c.verdict == Verdict::LeakSuspect) << "tags follow the final verdict";
    }
}

// A sampler over a scripted table, moved on one pass at a time.
class Departed : public ::testing::Test {
protected:
    void pass() {
        const std::int64_t started = clock_.now();
        process_meta::sample_processes(sampler_, 20 * kMiB);
        departed_.retire_unseen(sampler_, started);
    }
    void add_worker(std::int32_t pid, std::uint64_t footprint) {
        fake_->set_process(pid, fake_->make_process("worker", footprint));
    }
    AppGroup only_group() const {
        const auto groups = build_app_groups(sampler_);
        EXPECT_EQ(groups.size(), 1u);
        return groups.empty() ? AppGroup{} : groups.front();
    }

    clock::ScopedTestClock clock_{kT0};
    std::shared_ptr<platform::FakePlatform> fake_ = std::make_shared<platform::FakePlatform>();
    process_meta::ProcessSampler sampler_ =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), fake_);
    DepartedProcesses departed_;
};

TEST_F(Departed, ExitedProcessesLeaveTheGroupButTheirRecentPointsStay) {
    add_worker(100, 40 * kMiB);  // the long-lived root
    add_worker(101, 60 * kMiB);
    pass();
    clock_.advance(1000);
    fake_->remove_process(101);
    add_worker(102, 60 * kMiB);
    pass();

    const AppGroup group = only_group();
    EXPECT_EQ(group.pids, (std::vector<std::int32_t>{100, 102}));
    EXPECT_EQ(group.footprint_bytes, 100 * kMiB) << "the exited worker no longer counts";
    EXPECT_FALSE(sampler_.process_table.contains(101));
    EXPECT_FALSE(sampler_.cpu_times.contains(101));

    const FootprintHistory* kept = departed_.points_of(group.key);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().time_ms, kT0);
    EXPECT_EQ(kept->front().footprint_bytes, 60 * kMiB);
    const auto histories = departed_.histories_of(group, sampler_.process_table);
    ASSERT_EQ(histories.size(), 3u);
    EXPECT_EQ(histories.back(), kept) << "the group's own processes first, in pid order";

    // Thousands of workers later the group is still the root and the live ones.
    for (std::int32_t pid = 103; pid < 3103; ++pid) {
        clock_.advance(1000);
        fake_->remove_process(pid - 1);
        add_worker(pid, 60 * kMiB);
        pass();
    }
    EXPECT_EQ(only_group().pids, (std::vector<std::int32_t>{100, 3102}));
    EXPECT_EQ(sampler_.process_table.size(), 2u);
    // Only the last fifteen minutes of departed points are kept: one a second, the oldest exactly
    // fifteen minutes back.
    kept = departed_.points_of(group.key);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size(), 900u);
    for (const FootprintSample& point : *kept) EXPECT_GE(point.time_ms, clock_.now() - kWindow15mMs);

    // Once nothing of the key has run for fifteen minutes, nothing of it is kept.
    fake_->remove_process(100);
    fake_->remove_process(3102);
    add_worker(200, 30 * kMiB);
    fake_->update_process(200, [](platform::FakeProcess& p) { p.exe_path = "/usr/bin/other"; });
    for (int i = 0; i < 2; ++i) {
        clock_.advance(kWindow15mMs);
        pass();
    }
    EXPECT_EQ(departed_.points_of(group.key), nullptr);
}

TEST_F(Departed, APassThatSawNothingRetiresNothing) {
    add_worker(100, 40 * kMiB);
    pass();
    fake_->remove_process(100);
    clock_.advance(1000);
    pass();
    EXPECT_TRUE(sampler_.process_table.contains(100));
    EXPECT_EQ(departed_.points_of("/usr/bin/worker"), nullptr);
}

}  // namespace
}  // namespace tembrix::scoring
