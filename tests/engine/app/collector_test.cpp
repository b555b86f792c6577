// The collector thread against a scripted process table and a real store under a fresh HOME:
// what one tick publishes, how the thread waits, wakes and stops, what happens to states nobody
// reads, and the upkeep that follows publishing (baselines, logs, periodic prune).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "collector_fixture.hpp"

namespace tembrix::app {
namespace {

using namespace collector_test;

TEST_F(CollectorTest, EachTickPublishesOneStateWithTheTicksFacts) {
    const Uuid live_session = Uuid::new_v4();
    const Uuid gone_session = Uuid::new_v4();
    with_store([&](Store& store) {
        // Beta's rule ends exactly at the tick: no longer in force. Rules keep their row order.
        save_ignore_rule(store, IgnoreRule{kBeta, now_});
        save_ignore_rule(store, IgnoreRule{kGamma, now_ + 60 * kSecondMs});
        save_ignore_rule(store, IgnoreRule{"never-seen", std::nullopt});
        for (int i = 0; i < 30; ++i) {
            log_action(store, ActionRecord{.timestamp_ms = now_ - (30 - i) * kSecondMs,
                                           .app_group_key = "k",
                                           .action = ActionKind::CaptureSnapshot,
                                           .reason = std::to_string(i),
                                           .success = true});
        }
        const auto session = [&](const Uuid& id, std::int32_t pid) {
            return SessionRecord{.id = id,
                                 .root_pid = pid,
                                 .launch_time_ms = 0,  // when the scripted processes started
                                 .command_line = "alpha",
                                 .command_argv = {"alpha"},
                                 .env_flags = {},
                                 .artifact_dir = "/nowhere",
                                 .status = SessionStatus::Running};
        };
        save_session(store, session(live_session, 100));
        save_session(store, session(gone_session, 999));
    });
    // Every group scores at least 0, so every group is a suspect and none is critical.
    set_config([](TembrixConfig& c) {
        c.suspect_threshold = 0;
        c.probable_threshold = 101;
        c.critical_threshold = 101;
        c.suspect_hold_secs = 0;
        c.auto_manage_enabled = true;
    });
    start();

    const auto first = next_state();
    ASSERT_TRUE(first);
    EXPECT_EQ(keys_of(first->groups), (std::vector<std::string>{kAlpha, kBeta, kGamma})) << "largest first";
    EXPECT_EQ(first->group_count, 3u);
    for (const auto& g : first->groups) EXPECT_EQ(g.score.verdict, Verdict::LeakSuspect) << g.key;
    EXPECT_EQ(first->ignored_keys, (std::vector<std::string>{kGamma, "never-seen"}));
    EXPECT_EQ(first->suspect_count, 2u) << "gamma is ignored";
    EXPECT_EQ(first->critical_count, 0u);
    EXPECT_EQ(first->total_ram_bytes, 16 * kGiB);
    EXPECT_EQ(first->available_ram_bytes, 12 * kGiB);
    EXPECT_EQ(first->pressure.sampled_at_ms, now_);
    EXPECT_EQ(first->pressure.used_bytes, 4 * kGiB);
    EXPECT_EQ(first->pressure.level, PressureLevel::Normal);
    EXPECT_EQ(first->updated_at_ms, now_);
    EXPECT_TRUE(first->bootstrap_scan) << "a first run's collector opens with the bootstrap window";
    EXPECT_TRUE(first->history_refining);
    EXPECT_TRUE(first->auto_manage_enabled);
    ASSERT_TRUE(first->storage_usage);
    EXPECT_FALSE(first->storage_usage->last_prune_at_ms) << "no periodic prune has finished before the first state";

    ASSERT_EQ(first->latest_actions.size(), 25u);
    EXPECT_EQ(first->latest_actions.front().reason, "29") << "newest first";
    EXPECT_EQ(first->latest_actions.back().reason, "5");

    ASSERT_EQ(first->active_sessions.size(), 1u);
    EXPECT_EQ(first->active_sessions[0].session.id, live_session);
    ASSERT_TRUE(first->active_sessions[0].score);
    EXPECT_EQ(first->active_sessions[0].score->verdict, Verdict::LeakSuspect);
    with_store([&](Store& store) {
        const auto running = load_running_sessions(store);
        ASSERT_EQ(running.size(), 1u) << "the session whose process is gone was completed";
        EXPECT_EQ(running[0].id, live_session);
    });

    // The next tick reads the configuration and the clock afresh.
    set_config([](TembrixConfig& c) {
        c.critical_threshold = 0;
        c.auto_manage_enabled = false;
    });
    clock_.advance(90 * kSecondMs);
    fake_->remove_process(300);
    const auto second = woken_state();
    ASSERT_TRUE(second);
    EXPECT_EQ(keys_of(second->groups), (std::vector<std::string>{kAlpha, kBeta}));
    EXPECT_EQ(second->critical_count, 2u);
    EXPECT_EQ(second->suspect_count, 2u);
    EXPECT_FALSE(second->auto_manage_enabled);
    EXPECT_EQ(second->pressure.sampled_at_ms, now_ + 90 * kSecondMs);
    EXPECT_FALSE(second->bootstrap_scan) << "the bootstrap window lasts the collector's first minute";
    EXPECT_TRUE(second->history_refining);

    const auto third = woken_state();
    ASSERT_TRUE(third);
    stop();
    EXPECT_FALSE(updates_->try_recv()) << "one state per tick, no more";
    EXPECT_EQ(fake_->pass_count(), 3u);
}

// The tick's own groups and latched level settle the outcome of a recent action before the
// state reads its latest actions, so the action shows its outcome in the same state.
TEST_F(CollectorTest, RecentActionsShowTheOutcomeObservedInTheSameTick) {
    fake_->set_ram(16 * kGiB, 2 * kGiB);  // high pressure
    with_store([&](Store& store) {
        log_action(store, ActionRecord{.timestamp_ms = now_ - 60 * kSecondMs,
                                       .app_group_key = kAlpha,
                                       .pid = 100,
                                       .action = ActionKind::TerminateGently,
                                       .reason = "user",
                                       .success = true,
                                       .pre_footprint_bytes = 900 * kMiB,
                                       .pre_pressure_level = PressureLevel::Emergency});
    });
    start();
    const auto state = next_state();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->latest_actions.size(), 1u);
    EXPECT_EQ(state->latest_actions[0].post_footprint_bytes, 300 * kMiB);
    EXPECT_EQ(state->latest_actions[0].post_pressure_level, PressureLevel::High);
}

TEST_F(CollectorTest, WaitsTheConfiguredIntervalUnlessWoken) {
    start();
    ASSERT_TRUE(next_state());
    // The interval is ten seconds: nothing more comes in the next one.
    EXPECT_FALSE(next_state(1s));

    // A wake starts the next tick at once, and that tick takes the shorter interval it finds in
    // the configuration, so the one after comes without a wake.
    set_config([](TembrixConfig& c) { c.enumerate_interval_secs = 0.5; });
    ASSERT_TRUE(woken_state());
    ASSERT_TRUE(next_state(8s));
}

struct IntervalCase {
    const char* name;
    double secs;
    std::chrono::nanoseconds expected;
};

class CollectorInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(CollectorInterval, ComesFromTheConfigurationWithinItsBounds) {
    TembrixConfig config;
    config.enumerate_interval_secs = GetParam().secs;
    EXPECT_EQ(collector_tick_interval(config), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectorInterval,
    ::testing::Values(IntervalCase{"nan", std::nan(""), 1s},
                      IntervalCase{"infinite", std::numeric_limits<double>::infinity(), 1s},
                      IntervalCase{"too_short", 0.2, 500ms},
                      IntervalCase{"too_long", 60.0, 10s},
                      IntervalCase{"to_the_nanosecond", 2.123456789, 2123456789ns}),
    [](const auto& info) { return std::string(info.param.name); });

enum class When { BeforeStart, DuringWait, DuringSecondTick };
enum class How { Message, Close };

struct StopCase {
    const char* name;
    When when;
    How how;
    std::size_t states;      // published before the thread ended
    std::uint64_t passes;    // sampling passes, one per tick that did its work
};

class CollectorStop : public CollectorTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CollectorStop, EndsTheThreadWithoutFurtherWork) {
    const StopCase& c = GetParam();
    const auto act = [this, how = c.how] {
        if (how == How::Message) {
            (void)channels_.shutdown_tx.send();
        } else {
            channels_.shutdown_tx.close();
        }
    };
    if (c.when == When::BeforeStart) act();
    if (c.when == When::DuringSecondTick) {
        fake_->set_pass_hook([act](platform::FakePlatform&, std::uint64_t pass) {
            if (pass == 1) act();
        });
    }
    start();

    std::size_t states = 0;
    if (c.states > 0) {
        ASSERT_TRUE(next_state());
        ++states;
        if (c.when == When::DuringWait) act();
        if (c.when == When::DuringSecondTick) {
            ASSERT_TRUE(woken_state());
            ++states;
        }
    }
    // The interval is ten seconds, so an end this soon came from the wait itself, not from the
    // next tick's check.
    ASSERT_TRUE(ended(8s));
    thread_.join();
    while (updates_->try_recv()) ++states;
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(fake_->pass_count(), c.passes);
    fake_->set_pass_hook({});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectorStop,
    ::testing::Values(
        // A message pending at the top of the first tick ends it before any work.
        StopCase{"message_before_the_first_tick", When::BeforeStart, How::Message, 0, 0},
        // A closed channel does not stop a tick from running; the wait after it ends the thread.
        StopCase{"closed_before_the_first_tick", When::BeforeStart, How::Close, 1, 1},
        StopCase{"message_during_the_wait", When::DuringWait, How::Message, 1, 1},
        StopCase{"closed_during_the_wait", When::DuringWait, How::Close, 1, 1},
        // Sent while a tick works: that tick finishes and publishes, its wait ends the thread.
        StopCase{"message_during_a_tick", When::DuringSecondTick, How::Message, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectorTest, StatesNobodyTakesAreDroppedAndTheTicksGoOn) {
    config_->config.enumerate_interval_secs = 0.5;
    // Each pass moves the clock on a second, so each state tells its tick by its time.
    fake_->set_pass_hook([this](platform::FakePlatform&, std::uint64_t pass) {
        clock_.set(now_ + static_cast<std::int64_t>(pass) * kSecondMs);
    });
    start();

    ASSERT_TRUE(wait_until([&] { return fake_->pass_count() >= 5; }));
    EXPECT_EQ(updates_->size(), kUpdateChannelSlots);
    const auto older = updates_->try_recv();
    const auto newer = updates_->try_recv();
    ASSERT_TRUE(older && newer);
    // At least four ticks have published: the channel keeps the newest, never the first ones.
    EXPECT_GE(older->pressure.sampled_at_ms, now_ + 2 * kSecondMs) << "the channel dropped the newer states";
    EXPECT_GT(newer->pressure.sampled_at_ms, older->pressure.sampled_at_ms);

    const auto fresh = next_state();
    ASSERT_TRUE(fresh);
    EXPECT_GE(fresh->pressure.sampled_at_ms, now_ + 4 * kSecondMs) << "ticks went on while the channel was full";

    // A service that no longer receives does not stop the collector either.
    updates_->close();
    const std::uint64_t passes = fake_->pass_count();
    ASSERT_TRUE(wait_until([&] { return fake_->pass_count() >= passes + 2; }));
    fake_->set_pass_hook({});
}

TEST_F(CollectorTest, BaselinesAreSavedOnlyAfterTheStateIsPublished) {
    // The first run is on record, so the collector's start only reads.
    with_store([&](Store& store) { (void)first_run_ms(store, now_); });
    log::Capture warnings("warn");

    // Another connection holds the database's write lock: every write waits on it.
    SQLite::Database other((data_dir() / kDatabaseFileName).string(), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(kBusyTimeoutMs);
    other.exec("BEGIN IMMEDIATE");
    start();

    const auto state = next_state();
    ASSERT_TRUE(state) << "publishing must not wait for the baseline save";
    EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM baselines").getInt(), 0);
    other.exec("ROLLBACK");

    // The save that was waiting for the lock now goes through: one row per group.
    ASSERT_TRUE(wait_until([&] { return other.execAndGet("SELECT COUNT(*) FROM baselines").getInt() == 3; }));
    EXPECT_EQ(warnings.text().find("save_baselines"), std::string::npos) << warnings.text();
    {
        const std::lock_guard lock(baselines_->mutex);
        EXPECT_TRUE(baselines_->index.dirty.empty());
        EXPECT_EQ(baselines_->index.records.size(), 3u);
    }
}

TEST_F(CollectorTest, PeriodicPruneRunsOnTheFirstTickThenOnItsSchedule) {
    // Any use of the disk is over a zero budget, so every periodic prune also prunes files.
    set_config([](TembrixConfig& c) {
        c.storage.auto_prune_interval_minutes = 1;
        c.storage.total_storage_budget_mb = 0;
    });
    const auto log_old_action = [&](const std::string& reason) {
        with_store([&](Store& store) {
            log_action(store, ActionRecord{.timestamp_ms = clock_.now() - 100 * kDayMs,
                                           .app_group_key = "k",
                                           .action = ActionKind::TerminateGently,
                                           .reason = reason,
                                           .success = true});
        });
    };
    const auto holds = [](const MonitorState& state, const std::string& reason) {
        return std::ranges::any_of(state.latest_actions, [&](const ActionRecord& a) { return a.reason == reason; });
    };

    log_old_action("first");
    start();
    const auto t1 = next_state();
    ASSERT_TRUE(t1);
    EXPECT_TRUE(holds(*t1, "first")) << "the prune follows publishing";
    const auto t2 = woken_state();
    ASSERT_TRUE(t2);
    EXPECT_FALSE(holds(*t2, "first")) << "the first tick pruned history";
    ASSERT_TRUE(t2->storage_usage && t2->storage_usage->last_prune_at_ms);
    EXPECT_EQ(*t2->storage_usage->last_prune_at_ms, now_);
    EXPECT_TRUE(t2->storage_usage->last_prune_freed_bytes);

    // Within the interval nothing is pruned.
    log_old_action("second");
    clock_.advance(60 * kSecondMs);
    ASSERT_TRUE(woken_state());
    const auto t4 = woken_state();
    ASSERT_TRUE(t4);
    EXPECT_TRUE(holds(*t4, "second")) << "exactly the interval has passed: not yet";
    EXPECT_EQ(*t4->storage_usage->last_prune_at_ms, now_);

    clock_.advance(1);
    ASSERT_TRUE(woken_state());
    const auto t6 = woken_state();
    ASSERT_TRUE(t6);
    EXPECT_FALSE(holds(*t6, "second"));
    EXPECT_EQ(*t6->storage_usage->last_prune_at_ms, now_ + 60 * kSecondMs + 1);
}

TEST_F(CollectorTest, EveryTickKeepsTheLogsWithinTheirRetention) {
    // Seven days' retention: a file exactly that old stays, one a second older goes.
    write_log("edge.log", 10, 7 * kDayMs);
    write_log("old.log", 10, 7 * kDayMs + kSecondMs);
    start();
    ASSERT_TRUE(next_state());
    ASSERT_TRUE(woken_state());  // the first tick's upkeep is done by now
    EXPECT_TRUE(fs::exists(logs_dir() / "edge.log"));
    EXPECT_FALSE(fs::exists(logs_dir() / "old.log"));

    // Over the logs budget the oldest files go until the rest fits.
    set_config([](TembrixConfig& c) { c.storage.logs_storage_budget_mb = 1; });
    write_log("a.log", 600 * 1024, 3 * kDayMs);
    write_log("b.log", 600 * 1024, 2 * kDayMs);
    ASSERT_TRUE(woken_state());
    ASSERT_TRUE(woken_state());
    EXPECT_FALSE(fs::exists(logs_dir() / "edge.log"));
    EXPECT_FALSE(fs::exists(logs_dir() / "a.log"));
    EXPECT_TRUE(fs::exists(logs_dir() / "b.log"));
}

TEST_F(CollectorTest, BrokenTablesCostOnlyTheirPartOfTheTick) {
    with_store([](Store& store) {
        store.with_connection([](SQLite::Database& db) {
            db.exec("DROP TABLE ignore_rules; DROP TABLE action_log; DROP TABLE sessions; DROP TABLE baselines");
        });
    });
    log::Capture warnings("warn");
    start();
    const auto first = next_state();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->group_count, 3u) << "sampling and scoring do not need the store";
    EXPECT_TRUE(first->ignored_keys.empty());
    EXPECT_TRUE(first->latest_actions.empty());
    ASSERT_TRUE(woken_state()) << "the collector ticks on";
    const std::string logged = warnings.text();
    EXPECT_NE(logged.find("load_ignore_rules"), std::string::npos) << logged;
    EXPECT_NE(logged.find("save_baselines"), std::string::npos) << logged;
}

// A program is listed as ended only once no process of it runs: two copies of alpha, one ended
// and then the other; then a Restart recorded between two ticks whose new process holds less
// than the footprint floor, seen from the very next tick, so that alpha never looks ended while
// it runs; a copy started later takes alpha off the list as well.
TEST_F(CollectorTest, AProgramIsListedEndedOnlyOnceNoProcessOfItRuns) {
    const auto alpha_pids = [](const MonitorState& state) {
        const auto group = std::ranges::find(state.groups, kAlpha, &AppGroup::key);
        return group == state.groups.end() ? std::vector<std::int32_t>{} : group->pids;
    };
    // A process a pass missed is forgotten by the next one that runs later.
    const auto next_tick = [&] {
        clock_.advance(kSecondMs);
        return woken_state();
    };
    const std::vector<std::string> none;
    const std::vector<std::string> alpha{kAlpha};
    fake_->set_process(101, fake_->make_process("alpha", 250 * kMiB));
    start();
    auto state = next_state();
    ASSERT_TRUE(state);
    ASSERT_EQ(alpha_pids(*state), (std::vector<std::int32_t>{100, 101}));

    fake_->remove_process(100);
    state = next_tick();
    ASSERT_TRUE(state);
    EXPECT_EQ(alpha_pids(*state), std::vector<std::int32_t>{101});
    EXPECT_EQ(state->ended_keys, none);
    fake_->remove_process(101);
    state = next_tick();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->ended_keys, alpha);

    // Restarted: the new process holds 1 MiB, far below the floor.
    fake_->set_process(102, fake_->make_process("alpha", kMiB));
    with_store([&](Store& store) {
        ASSERT_TRUE(log_action(store, ActionRecord{.timestamp_ms = now_,
                                                   .app_group_key = kAlpha,
                                                   .action = ActionKind::RestartApp,
                                                   .reason = "user",
                                                   .success = true,
                                                   .started = {{.pid = 102, .start_time_us = 0}}}));
    });
    state = next_tick();
    ASSERT_TRUE(state);
    EXPECT_EQ(alpha_pids(*state), std::vector<std::int32_t>{102});
    EXPECT_EQ(state->ended_keys, none);

    fake_->remove_process(102);
    state = next_tick();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->ended_keys, alpha);
    fake_->set_process(103, fake_->make_process("alpha", 40 * kMiB));
    state = next_tick();
    ASSERT_TRUE(state);
    EXPECT_EQ(alpha_pids(*state), std::vector<std::int32_t>{103});
    EXPECT_EQ(state->ended_keys, none);
}

// A Restart as the service makes it: its new process, far below the footprint floor, is told to
// the collector before the action's rescan, and its record is written only after that. A pass
// that begins in between reads the new process, so no state lists alpha as ended while it runs.
TEST_F(CollectorTest, AProcessAnActionStartedIsReadBeforeItsRecordIsWritten) {
    start();
    ASSERT_TRUE(next_state());
    fake_->remove_process(100);
    fake_->set_process(102, fake_->make_process("alpha", kMiB));
    const std::vector<platform::ProcessIdentity> started{{.pid = 102, .start_time_us = 0}};
    note_started_by_action(*started_by_action_, started);
    clock_.advance(kSecondMs);
    const auto state = woken_state();
    ASSERT_TRUE(state);
    const auto alpha = std::ranges::find(state->groups, kAlpha, &AppGroup::key);
    ASSERT_NE(alpha, state->groups.end()) << "alpha is shown as ended while its new process runs";
    EXPECT_EQ(alpha->pids, std::vector<std::int32_t>{102});
    EXPECT_EQ(state->ended_keys, std::vector<std::string>{});
}

// The thread the service starts carries the collector's name, and ends on shutdown.
TEST_F(CollectorTest, StartedThreadIsNamedForTheSystem) {
    const auto named_tasks = [] {
        std::size_t count = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            if (comm == "tembrix-collect") ++count;
        }
        return count;
    };
    ASSERT_EQ(named_tasks(), 0u);
    ASSERT_TRUE(start_collector_thread(inputs()));
    ASSERT_TRUE(next_state());
    EXPECT_EQ(named_tasks(), 1u);
    (void)channels_.shutdown_tx.send();
    EXPECT_TRUE(wait_until([&] { return named_tasks() == 0; }));
}

}  // namespace
}  // namespace tembrix::app
