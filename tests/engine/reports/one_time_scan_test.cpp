/*
 * Runs single scans over a faked machine and checks the monitor state that comes back: groups,
 * scores, counts, memory pressure and the records handed in. The fixture opens a store in a
 * temporary home and gives the fake platform its memory and four processes. A test may then change
 * the fake, the store, the configuration or the baselines before scan() passes them all to
 * one_time_monitor_state. The clock stands still at kNow, so times in the result can be compared
 * exactly.
 */
#include "reports/one_time_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "config/data_dir.hpp"
#include "platform/fake_platform.hpp"
#include "scoring/grouping.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::reports {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kNow = 1'700'000'000'000;

class OneTimeScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The directories must exist before the store is opened in them. A failed ASSERT in SetUp
        // keeps the test body from running, so store_ is filled whenever a test uses it.
        ASSERT_TRUE(ensure_data_dirs().has_value());
        auto opened = open_store();
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        store_.emplace(std::move(*opened));
        fake_->set_ram(16 * kGiB, 12 * kGiB);
        // The three footprints differ, which gives the groups a fixed order: 300, 200, then 100
        // MiB. The 1 MiB process forms no group in the result.
        fake_->set_process(101, fake_->make_process("alpha", 300 * kMiB));
        fake_->set_process(202, fake_->make_process("beta", 200 * kMiB));
        fake_->set_process(303, fake_->make_process("gamma", 100 * kMiB));
        fake_->set_process(404, fake_->make_process("tiny", 1 * kMiB));  // below the floor
    }

    app::MonitorState scan(const TembrixConfig& config, const BaselineMap& baselines = {},
                           std::vector<ActionRecord> actions = {}) {
        // The fake is shared with the scan by pointer, so a test can change memory or processes
        // before a scan and the scan sees the change.
        return one_time_monitor_state(config, *store_, baselines, std::move(actions), fake_);
    }

    // Returns a reference into state.groups, so the state must outlive it; a temporary state would
    // leave it dangling. An unknown name throws, which ends the test with a failure.
    static const AppGroup& group_named(const app::MonitorState& state, std::string_view name) {
        const auto it = std::ranges::find_if(state.groups, [&](const AppGroup& g) { return g.display_name == name; });
        if (it == state.groups.end()) throw std::runtime_error("no such group");
        return *it;
    }

    // Members are built in this order and destroyed in reverse. The store therefore closes before
    // the temporary home it lies in goes away, and the fixed clock outlasts both.
    const clock::ScopedTestClock clock_{kNow};
    const testing::ScopedHome home_;
    std::optional<Store> store_;
    std::shared_ptr<platform::FakePlatform> fake_ = std::make_shared<platform::FakePlatform>();
};

TEST_F(OneTimeScan, ScoresEveryGroupAndCountsThoseNotIgnored) {
    TembrixConfig config;
    // Every group scores at least 0, so the counts show exactly which groups the rules hide.
    config.suspect_threshold = 0;
    config.probable_threshold = 0;
    config.critical_threshold = 0;
    config.auto_manage_enabled = true;
    const app::MonitorState first = scan(config);
    ASSERT_EQ(first.groups.size(), 3u);
    EXPECT_EQ(first.groups[0].display_name, "alpha") << "largest footprint first";
    EXPECT_EQ(first.suspect_count, 3u);
    EXPECT_EQ(first.critical_count, 3u);
    for (const AppGroup& group : first.groups) EXPECT_EQ(group.score.verdict, Verdict::CriticalRunaway);

    // Rules match by group key and not by display name, so a first scan is needed to learn the
    // keys. A rule without an end time stays in force.
    save_ignore_rule(*store_, {group_named(first, "alpha").key, std::nullopt});
    save_ignore_rule(*store_, {group_named(first, "beta").key, kNow});  // ends now: no longer in force
    ActionRecord action;
    action.timestamp_ms = kNow - 1;
    action.app_group_key = "x";
    // The rules reach this scan through the store, while the action is passed in as an argument
    // and must come back unchanged.
    const app::MonitorState state = scan(config, {}, {action});

    EXPECT_EQ(state.ignored_keys, std::vector<std::string>{group_named(first, "alpha").key});
    // Three groups less the ignored alpha leave two; beta counts again because its rule ends at
    // kNow, and an end equal to the current time is already past.
    EXPECT_EQ(state.suspect_count, 2u);
    EXPECT_EQ(state.critical_count, 2u);
    EXPECT_EQ(state.latest_actions, std::vector<ActionRecord>{action});
    EXPECT_TRUE(state.active_sessions.empty());
    // group_count stays 0 here although groups holds three entries, so the number of groups has to
    // be taken from groups itself.
    EXPECT_EQ(state.group_count, 0u);
    EXPECT_EQ(state.updated_at_ms, kNow);
    EXPECT_EQ(state.total_ram_bytes, 16 * kGiB);
    EXPECT_EQ(state.available_ram_bytes, 12 * kGiB);
    EXPECT_TRUE(state.auto_manage_enabled);
    ASSERT_TRUE(state.storage_usage.has_value());
    EXPECT_FALSE(state.storage_usage->last_prune_freed_bytes.has_value());
    // Of 16 GiB, 12 are available, so a quarter is in use and the level is Normal. The single
    // sample counts as the first of a normal streak.
    EXPECT_EQ(state.pressure.level, PressureLevel::Normal);
    EXPECT_FALSE(state.pressure.episode_active);
    EXPECT_EQ(state.pressure.normal_streak, 1u);
}

// Another copy of the engine (the running ui-backend, a wrap helper) runs the engine's own file:
// it is Tembrix's own, grouped apart, marked so that the report leaves it out, and never counted,
// however it scores. A program of the user's copied as `tembrix` is counted like any other.
TEST_F(OneTimeScan, TembrixsOwnGroupsAreMarkedAndNeverCounted) {
    platform::FakeProcess engine = fake_->make_process("tembrix", 500 * kMiB);
    engine.exe_path = "/opt/tembrix/bin/tembrix";
    // The scan runs inside the test process, so /proc/self/exe is the test program, and its file
    // identity is what marks a process as the engine's own.
    engine.exe_file = platform::file_identity("/proc/self/exe");
    fake_->set_process(505, engine);
    engine.exe_path = "/home/u/bin/tembrix";
    // A made-up identity that stands for some other file; the name tembrix stays the same as in
    // the first process.
    engine.exe_file = platform::FileIdentity{.device = 1, .inode = 2};
    fake_->set_process(506, engine);
    TembrixConfig config;
    config.suspect_threshold = 0;
    config.probable_threshold = 0;
    config.critical_threshold = 0;
    const app::MonitorState state = scan(config);
    // The three groups from SetUp plus two for the processes named tembrix, which are not merged
    // despite the shared name. Leaving out the one own group gives the counts of 4 below.
    ASSERT_EQ(state.groups.size(), 5u);
    EXPECT_EQ(state.own_keys, std::vector<std::string>{scoring::own_group_key("/opt/tembrix/bin/tembrix")});
    EXPECT_EQ(state.suspect_count, 4u);
    EXPECT_EQ(state.critical_count, 4u);
}

TEST_F(OneTimeScan, ThresholdsComeFromTheConfiguration) {
    TembrixConfig config;
    // With a threshold of 0 the same processes were all counted, so a count of 0 here shows that
    // the given configuration decides.
    config.suspect_threshold = 101;  // no score reaches it
    const app::MonitorState state = scan(config);
    EXPECT_EQ(state.suspect_count, 0u);
    EXPECT_EQ(state.critical_count, 0u);
}

TEST_F(OneTimeScan, UsesABaselineOnlyWithEnoughHealthyHistory) {
    const TembrixConfig config;
    // Baselines are looked up by group key, so this scan without baselines supplies the keys for
    // the next one.
    const app::MonitorState first = scan(config);
    const std::string alpha = group_named(first, "alpha").key;
    const std::string beta = group_named(first, "beta").key;
    // Every process is seen once, so every group is in the first age bucket.
    const BaselineMap baselines = index_baselines({
        {.app_group_key = alpha, .uptime_bucket_secs = 0, .median_footprint_bytes = 50 * kMiB,
         .p90_footprint_bytes = 60 * kMiB, .healthy_run_count = 3},
        {.app_group_key = beta, .uptime_bucket_secs = 0, .median_footprint_bytes = 50 * kMiB,
         .p90_footprint_bytes = 60 * kMiB, .healthy_run_count = 2},
    });
    const app::MonitorState state = scan(config, baselines);
    const AppGroup& scored_alpha = group_named(state, "alpha");
    ASSERT_TRUE(scored_alpha.baseline_hit.has_value());
    EXPECT_TRUE(scored_alpha.baseline_hit->enough_history);
    // The ratio is taken against the 90th percentile: 300 MiB / 60 MiB = 5.0. Against the median
    // of 50 MiB it would be 6.0.
    EXPECT_DOUBLE_EQ(scored_alpha.baseline_hit->anomaly_ratio, 5.0);
    EXPECT_GT(scored_alpha.score.features.baseline_anomaly, 0.0);
    // Beta has the same figures as alpha but 2 healthy runs instead of 3, which is too few, so no
    // hit is recorded at all. Gamma has no baseline entry.
    EXPECT_FALSE(group_named(state, "beta").baseline_hit.has_value());
    EXPECT_FALSE(group_named(state, "gamma").baseline_hit.has_value());
}

TEST_F(OneTimeScan, MomentaryPressureOpensAnEpisode) {
    // 14.5 of 16 GiB are in use, a fraction of 0.90625, and 1.5 GiB are free, so both conditions
    // hold.
    fake_->set_ram(16 * kGiB, 1536 * kMiB);  // high: fraction above 0.88, at most 4 GiB free
    const app::MonitorState state = scan(TembrixConfig{});
    EXPECT_EQ(state.pressure.level, PressureLevel::High);
    EXPECT_EQ(state.pressure.raw_level, PressureLevel::High);
    // One high sample is enough here: the level follows the raw level at once, and the episode
    // opens at the time of the scan.
    EXPECT_TRUE(state.pressure.episode_active);
    EXPECT_EQ(state.pressure.episode_opened_ms, kNow);
    EXPECT_EQ(state.pressure.raw_streak, 1u);
    EXPECT_EQ(state.pressure.normal_streak, 0u);
}

TEST_F(OneTimeScan, WritesNothingToTheStore) {
    // The service's rescan would mark this session completed (its root is gone); the export only
    // looks.
    SessionRecord session;
    session.id = Uuid::new_v4();
    // The fake platform knows the pids 101, 202, 303 and 404 only, so this root counts as gone.
    session.root_pid = 999;  // not alive
    session.status = SessionStatus::Running;
    save_session(*store_, session);
    (void)scan(TembrixConfig{});
    // Read back from the store, because the state returned by the scan would not show a change
    // written there.
    const auto sessions = load_sessions(*store_);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, SessionStatus::Running);
}

}  // namespace
}  // namespace tembrix::reports
