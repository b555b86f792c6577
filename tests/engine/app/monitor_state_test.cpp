// The rules every builder of a monitor state shares: which ignore rules hold, who counts as a
// suspect, and what a state holds before the collector's first tick.
#include "app/monitor_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_platform.hpp"

namespace tembrix::app {
// Named, so that its file-local names stay apart from the other test files of a unity batch.
namespace monitor_state_test {
namespace {

constexpr std::uint64_t kGiB = 1073741824;
constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(IgnoredKeysInForce, KeepsOpenAndLaterRulesInRuleOrder) {
    const std::vector<IgnoreRule> rules{
        {.app_group_key = "later", .until_ms = kNow + 1},
        {.app_group_key = "ended", .until_ms = kNow - 3'600'000},
        {.app_group_key = "open", .until_ms = std::nullopt},
        {.app_group_key = "ends-now", .until_ms = kNow},
    };
    EXPECT_EQ(ignored_keys_in_force(rules, kNow), (std::vector<std::string>{"later", "open"}));
    EXPECT_TRUE(ignored_keys_in_force({}, kNow).empty());
}

AppGroup scored(std::string key, std::uint32_t score, Verdict verdict) {
    AppGroup group;
    group.key = std::move(key);
    group.score.score = score;
    group.score.verdict = verdict;
    return group;
}

// Groups on which the two readings of "suspect" part: a verdict held above its score and a
// score whose verdict stayed low, one ignored group and one whose key only starts like it.
TEST(CountSuspects, ByVerdictForTheMonitorAndByScoreForAOneTimeScan) {
    const std::vector<AppGroup> groups{
        scored("runaway", 90, Verdict::CriticalRunaway),
        scored("high-score-watch", 60, Verdict::Watch),
        scored("held-suspect", 40, Verdict::LeakSuspect),
        scored("ignored", 95, Verdict::CriticalRunaway),
        scored("ignored-too", 10, Verdict::ProbableLeak),
        scored("calm", 5, Verdict::Normal),
    };
    const std::vector<std::string> ignored{"ignored"};
    struct Case {
        const char* name;
        std::optional<SuspectThresholds> by_score;
        std::uint64_t suspect;
        std::uint64_t critical;
    };
    const Case cases[] = {
        {"by verdict", std::nullopt, 3, 1},
        {"by score at 50 and 85", SuspectThresholds{.suspect = 50, .critical = 85}, 2, 1},
        {"by score at the bounds", SuspectThresholds{.suspect = 40, .critical = 60}, 3, 2},
    };
    for (const Case& c : cases) {
        const SuspectCounts counts = count_suspects(groups, ignored, c.by_score);
        EXPECT_EQ(counts.suspect, c.suspect) << c.name;
        EXPECT_EQ(counts.critical, c.critical) << c.name;
    }
    const SuspectCounts none = count_suspects({}, ignored);
    EXPECT_EQ(none.suspect + none.critical, 0u);
}

// Tembrix's own groups are never counted, whatever their verdict, and the rule goes by what the
// grouping pass found (or the engine's pid), not by the key.
TEST(CountSuspects, LeavesOutTembrixsOwnGroups) {
    const OwnProcesses own{.engine_pid = 4242};
    std::vector<AppGroup> groups{
        scored("engine", 95, Verdict::CriticalRunaway),
        scored("app", 70, Verdict::ProbableLeak),
        scored("copy", 60, Verdict::LeakSuspect),
        scored("leaker", 60, Verdict::LeakSuspect),
        scored("tembrix-lookalike", 60, Verdict::LeakSuspect),
    };
    groups[0].pids = {77, 4242};
    groups[1].lead_pid = 4200;
    groups[1].own = true;
    groups[2].lead_pid = 90;
    groups[2].own = true;
    groups[3].pids = {77};
    groups[4].lead_pid = 4200;
    const std::vector<std::string> own_keys = own_group_keys(groups, own);
    EXPECT_EQ(own_keys, (std::vector<std::string>{"engine", "app", "copy"}));

    const SuspectCounts counts = count_suspects(groups, {}, own_keys);
    EXPECT_EQ(counts.suspect, 2u);
    EXPECT_EQ(counts.critical, 0u);
    // Ignored and own keys are left out together.
    const SuspectCounts both = count_suspects(groups, {"leaker"}, own_keys);
    EXPECT_EQ(both.suspect, 1u);

    MonitorState state;
    state.own_keys = own_keys;
    EXPECT_TRUE(is_own_key(state, "app"));
    EXPECT_FALSE(is_own_key(state, "ap"));
}

TEST(FirstMonitorState, OneUnlatchedReadingAndNothingOfATick) {
    for (const bool calm : {true, false}) {
        const std::uint64_t available = calm ? 8 * kGiB : kGiB / 2;
        MonitorState state = first_monitor_state({
            .now_ms = kNow,
            .total_ram_bytes = 16 * kGiB,
            .available_ram_bytes = available,
            .ignored_keys = {"k"},
            .latest_actions = std::vector<ActionRecord>(2),
            .auto_manage_enabled = true,
        });
        const PressureLevel level = calm ? PressureLevel::Normal : PressureLevel::Emergency;
        EXPECT_EQ(state.pressure.level, level);
        EXPECT_EQ(state.pressure.raw_level, level);
        EXPECT_EQ(state.pressure.episode_active, !calm);
        EXPECT_EQ(state.pressure.episode_opened_ms, calm ? 0 : kNow);
        EXPECT_EQ(state.pressure.raw_streak, calm ? 0u : 1u);
        EXPECT_EQ(state.pressure.normal_streak, calm ? 1u : 0u);
        EXPECT_EQ(state.pressure.sampled_at_ms, kNow);
        EXPECT_EQ(state.updated_at_ms, kNow);
        EXPECT_EQ(state.total_ram_bytes, 16 * kGiB);
        EXPECT_EQ(state.available_ram_bytes, available);
        EXPECT_EQ(state.ignored_keys, std::vector<std::string>{"k"});
        EXPECT_EQ(state.latest_actions.size(), 2u);
        EXPECT_TRUE(state.auto_manage_enabled);
        EXPECT_TRUE(state.groups.empty() && state.active_sessions.empty() && !state.storage_usage);
        EXPECT_EQ(state.group_count + state.suspect_count + state.critical_count, 0u);
        EXPECT_FALSE(state.bootstrap_scan || state.history_refining);
    }
}

// What the monitor tells apart: a group whose every process exited has ended; one that only left
// the list of groups while its processes run on (taken under another key) has not. A first pass
// sees three groups: "alpha" (pid 10), "beta" (pids 20 and 21) and Tembrix's own (pid 30); each
// case changes the machine, then a second pass sees `after`.
class EndedGroupsTest : public ::testing::Test {
protected:
    EndedGroupsTest() {
        for (const platform::Pid pid : {10, 20, 21, 30}) start(pid, 100);
    }

    void start(platform::Pid pid, std::uint64_t start_secs) {
        platform::FakeProcess process = fake_->make_process("p" + std::to_string(pid), kGiB / 8);
        process.bsd->start_secs = start_secs;
        fake_->set_process(pid, std::move(process));
    }

    AppGroup group(std::string key, std::vector<platform::Pid> pids, std::uint64_t start_secs = 100) const {
        AppGroup g;
        g.key = std::move(key);
        for (const platform::Pid pid : pids) {
            g.pids.push_back(pid);
            g.identities.push_back({.pid = pid, .start_time_us = start_secs * 1'000'000});
        }
        return g;
    }

    std::vector<AppGroup> first_pass() const {
        AppGroup own = group("tembrix", {30});
        own.own = true;
        return {group("alpha", {10}), group("beta", {20, 21}), own};
    }

    std::shared_ptr<platform::FakePlatform> fake_ = std::make_shared<platform::FakePlatform>();
};

TEST_F(EndedGroupsTest, OnlyAGroupWhoseProcessesAllExitedHasEnded) {
    struct Case {
        const char* name;
        std::function<void(platform::FakePlatform&)> change;
        std::vector<std::string> after;  // keys of the second pass's groups
        std::vector<std::string> ended;
    };
    const Case cases[] = {
        {"alpha's one process exited", [](auto& p) { p.remove_process(10); }, {"beta", "tembrix"}, {"alpha"}},
        {"both groups ended, listed in byte order",
         [](auto& p) {
             for (const platform::Pid pid : {10, 20, 21}) p.remove_process(pid);
         },
         {"tembrix"},
         {"alpha", "beta"}},
        {"one of beta's two processes exited", [](auto& p) { p.remove_process(20); }, {"alpha", "beta", "tembrix"}, {}},
        {"alpha left the groups but still runs (keyed anew)", [](auto&) {},
         {"beta", "tembrix"}, {}},
        {"alpha's pid went to a newer process",
         [](auto& p) { (void)p.update_process(10, [](platform::FakeProcess& f) { f.bsd->start_secs = 200; }); },
         {"beta", "tembrix"},
         {"alpha"}},
        {"alpha is a zombie",
         [](auto& p) { (void)p.update_process(10, [](platform::FakeProcess& f) { f.zombie = true; }); },
         {"beta", "tembrix"},
         {"alpha"}},
        {"Tembrix's own group ended", [](auto& p) { p.remove_process(30); }, {"alpha", "beta"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const platform::Pid pid : {10, 20, 21, 30}) start(pid, 100);
        EndedGroups ended;
        follow_ended_groups(ended, first_pass(), *fake_, kNow);
        EXPECT_TRUE(ended_group_keys(ended).empty());
        c.change(*fake_);
        std::vector<AppGroup> after;
        for (const AppGroup& g : first_pass()) {
            if (std::ranges::find(c.after, g.key) == c.after.end()) continue;
            after.push_back(g);
            if (g.key == "beta" && !fake_->has_process(20)) after.back() = group("beta", {21});
        }
        follow_ended_groups(ended, after, *fake_, kNow + 1000);
        EXPECT_EQ(ended_group_keys(ended), c.ended);
    }
}

TEST_F(EndedGroupsTest, AnEndingHoldsAMinuteAndUntilTheProgramIsBack) {
    EndedGroups ended;
    const std::vector<std::string> alpha{"alpha"};
    follow_ended_groups(ended, first_pass(), *fake_, kNow);
    fake_->remove_process(10);
    const std::vector<AppGroup> without_alpha{group("beta", {20, 21})};
    follow_ended_groups(ended, without_alpha, *fake_, kNow);
    EXPECT_EQ(ended_group_keys(ended), alpha);
    // Exactly a minute later it still shows; a clock that stepped back forgets nothing.
    follow_ended_groups(ended, without_alpha, *fake_, kNow + kEndedGroupShownForMs);
    EXPECT_EQ(ended_group_keys(ended), alpha);
    follow_ended_groups(ended, without_alpha, *fake_, kNow - 5000);
    EXPECT_EQ(ended_group_keys(ended), alpha);
    follow_ended_groups(ended, without_alpha, *fake_, kNow + kEndedGroupShownForMs + 1);
    EXPECT_TRUE(ended_group_keys(ended).empty());

    // Ended, then a new copy under the same key (a restart, the person starting it again): it runs.
    follow_ended_groups(ended, first_pass(), *fake_, kNow);
    fake_->remove_process(10);
    follow_ended_groups(ended, without_alpha, *fake_, kNow + 1000);
    EXPECT_EQ(ended_group_keys(ended), alpha);
    start(11, 300);
    follow_ended_groups(ended, {group("alpha", {11}, 300), group("beta", {20, 21})}, *fake_, kNow + 2000);
    EXPECT_TRUE(ended_group_keys(ended).empty());
    // And when that copy ends in turn, it has ended again.
    fake_->remove_process(11);
    follow_ended_groups(ended, without_alpha, *fake_, kNow + 3000);
    EXPECT_EQ(ended_group_keys(ended), alpha);
}

// A group ends with the last process it was seen with, over as many passes as that takes: two
// copies of one program, one ending after the other; a program taken under another key while it
// runs, which ends when its process does (under either key) and not when it comes back.
TEST_F(EndedGroupsTest, AGroupEndsWithTheLastProcessItWasSeenWith) {
    const std::vector<std::string> none;
    const std::vector<std::string> beta{"beta"};
    EndedGroups ended;
    follow_ended_groups(ended, first_pass(), *fake_, kNow);

    // One of beta's two copies ends, then the other.
    fake_->remove_process(20);
    follow_ended_groups(ended, {group("alpha", {10}), group("beta", {21})}, *fake_, kNow + 1000);
    EXPECT_EQ(ended_group_keys(ended), none);
    fake_->remove_process(21);
    follow_ended_groups(ended, {group("alpha", {10})}, *fake_, kNow + 2000);
    EXPECT_EQ(ended_group_keys(ended), beta);

    // Alpha's process is taken under another key and runs on there for two passes: alpha has not
    // ended. When that process exits, both keys have.
    follow_ended_groups(ended, {group("alpha-elsewhere", {10})}, *fake_, kNow + 3000);
    EXPECT_EQ(ended_group_keys(ended), beta);
    follow_ended_groups(ended, {group("alpha-elsewhere", {10})}, *fake_, kNow + 4000);
    EXPECT_EQ(ended_group_keys(ended), beta);
    fake_->remove_process(10);
    follow_ended_groups(ended, {}, *fake_, kNow + 5000);
    EXPECT_EQ(ended_group_keys(ended), (std::vector<std::string>{"alpha", "alpha-elsewhere", "beta"}));

    // Taken under another key and back again: nothing ended.
    EndedGroups again;
    start(10, 100);
    follow_ended_groups(again, first_pass(), *fake_, kNow);
    follow_ended_groups(again, {group("alpha-elsewhere", {10}), group("beta", {20, 21})}, *fake_, kNow + 1000);
    follow_ended_groups(again, first_pass(), *fake_, kNow + 2000);
    EXPECT_EQ(ended_group_keys(again), none);
    fake_->remove_process(20);
    fake_->remove_process(21);
    follow_ended_groups(again, {group("alpha", {10})}, *fake_, kNow + 3000);
    EXPECT_EQ(ended_group_keys(again), beta);
}

}  // namespace
}  // namespace monitor_state_test
}  // namespace tembrix::app
