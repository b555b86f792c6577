/*
 * Checks when a prune is started and what is handed to it, for the periodic, startup and
 * post-session entry points. Files well past their retention act as probes: whether they vanish
 * tells whether a file pass ran. The history step is passed in as a callback, so HistoryCalls can
 * record its arguments without a database. Startup tests also fill a real session store, from
 * which the prune has to learn which sessions are still running.
 */
#include "prune/schedule.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/format_bytes.hpp"
#include "common/log.hpp"
#include "prune_fixture.hpp"
#include "store/sessions.hpp"

namespace tembrix::prune_test {
namespace {

const Uuid kRunning = *Uuid::parse("9c4e2f1a-7b3d-4e5f-8a6b-1c2d3e4f5a6b");
const Uuid kFinished = *Uuid::parse("1d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6");

// Gives the directory name by which the prune recognises a session's captures.
std::string short_id(const Uuid& id) { return id.to_string().substr(0, 8); }

std::uint64_t tree_size(const fs::path& dir) {
    std::uint64_t size = 0;
    directory_size_bytes(dir, size);
    return size;
}

// Records every call of the history step instead of touching a database.
struct HistoryCalls {
    std::vector<std::pair<std::int64_t, std::uint32_t>> calls;
    // The returned callback keeps a pointer to this object, which must therefore stay alive and in
    // place until the prune call has ended.
    HistoryStep step() {
        return [this](std::int64_t now, std::uint32_t days) { calls.emplace_back(now, days); };
    }
};

TEST(PruneTrigger, IsFourFifthsOfTheTotalBudgetRoundedDown) {
    // One MiB gives 838860.8, cut to 838860. The largest setting cannot be expressed in bytes, so
    // the size stops at the 64-bit maximum, and four fifths of that is the value expected here.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {1, 838860},
        {512, 429496729},
        {std::numeric_limits<std::uint64_t>::max(), 14757395258967641292ull},  // no overflow
    };
    for (const auto& [mb, bytes] : cases) {
        StorageBudget budget;
        budget.total_storage_budget_mb = mb;
        EXPECT_EQ(prune_trigger_bytes(budget), bytes) << mb;
    }
}

using SchedulePruneTest = DataDirTest;

TEST_F(SchedulePruneTest, PeriodicPruneRunsOnlyOnceMoreThanTheIntervalHasPassed) {
    TembrixConfig config;  // every 60 minutes
    const std::int64_t interval = 60 * 60000;
    struct Case {
        const char* name;
        std::int64_t last;
        std::int64_t now;
        bool runs;
    };
    // A last run of 0 lies far more than an hour back, so the first tick is due. With the clock
    // set back the difference is -1000, which must read as not yet due rather than as a huge
    // unsigned gap.
    const Case cases[] = {
        {"first tick", 0, now_ms_, true},
        {"exactly the interval later", now_ms_, now_ms_ + interval, false},
        {"a millisecond more", now_ms_, now_ms_ + interval + 1, true},
        {"clock set back", now_ms_, now_ms_ - 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryCalls history;
        PeriodicPruneState state{.last_periodic_prune_ms = c.last};
        StorageUsageCache cache;
        run_periodic_prune(config, c.now, cache, state, history.step());
        if (c.runs) {
            ASSERT_EQ(history.calls.size(), 1u);
            // The callback receives the time given to the call, which in one row is later than the
            // fixture's clock.
            EXPECT_EQ(history.calls[0], std::make_pair(c.now, config.storage.history_retention_days));
            EXPECT_EQ(state.last_periodic_prune_ms, c.now);
        } else {
            EXPECT_TRUE(history.calls.empty());
            // A skipped tick must not move this time, or frequent ticks would keep postponing the
            // prune.
            EXPECT_EQ(state.last_periodic_prune_ms, c.last);
            // Still empty, so a skipped tick has not stored a usage measurement.
            EXPECT_FALSE(cache.has_value());
        }
    }
}

TEST_F(SchedulePruneTest, PeriodicFilePassOnlyAboveFourFifthsOfTheTotalBudget) {
    TembrixConfig config;
    config.storage.total_storage_budget_mb = 1;  // trigger at 838860 bytes
    // A marker no pass here could produce; finding it afterwards means that the outcome was left
    // alone.
    const PruneOutcome earlier{.pruned_at_ms = 1, .total_freed_bytes = 999};
    struct Case {
        const char* name;
        std::uint64_t total_bytes;
        std::size_t old_log_bytes;  // a log past its retention, gone only when the pass runs
        std::optional<PruneOutcome> kept;
    };
    const Case cases[] = {
        {"exactly four fifths", 838860, 40, earlier},
        {"one byte more", 838861, 40, PruneOutcome{now_ms_, 40}},
        {"a pass that frees nothing still counts", 838861, 0, PruneOutcome{now_ms_, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // write_bytes creates the parent again when needed, so the last row runs with no logs
        // directory at all.
        fs::remove_all(logs());
        fs::remove_all(reports());
        if (c.old_log_bytes > 0) {
            write_bytes(logs() / "old.log", c.old_log_bytes);
            set_age(logs() / "old.log", 30 * kDayMs);
        }
        // Fills the rest of the total, for example 838861 - 40 = 838821 bytes. The file is new, so
        // a pass can free the old log and nothing else.
        write_bytes(reports() / "fresh.json", c.total_bytes - c.old_log_bytes);

        HistoryCalls history;
        PeriodicPruneState state{.last_outcome = earlier};
        StorageUsageCache cache;
        run_periodic_prune(config, now_ms_, cache, state, history.step());

        // A pass that frees nothing still replaces the earlier outcome, with the current time and
        // 0 bytes.
        EXPECT_EQ(state.last_outcome, c.kept);
        EXPECT_EQ(history.calls.size(), 1u);  // the history step runs either way
        if (c.old_log_bytes > 0) {
            // The log survives exactly when the earlier outcome does, since both mean that no file
            // pass ran.
            EXPECT_EQ(fs::exists(logs() / "old.log"), c.kept == earlier);
        }
    }
}

class StartupPruneTest : public DataDirTest {
protected:
    void SetUp() override {
        // Must come first: it sets root_, from which sessions() builds the artifact_dir stored
        // below.
        DataDirTest::SetUp();
        auto opened = open_store();
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        store_.emplace(std::move(*opened));
        // The two records differ in id, directory and status but share their age, so status alone
        // decides which capture is spared.
        for (const auto& [id, status] : {std::pair{kRunning, SessionStatus::Running}, {kFinished, SessionStatus::Completed}}) {
            SessionRecord record;
            record.id = id;
            record.launch_time_ms = now_ms_ - 40 * kDayMs;
            record.command_line = "npm run dev";
            record.artifact_dir = (sessions() / short_id(id)).string();
            record.status = status;
            // Lives for one iteration, so the store is unlocked again before a test passes it to
            // the prune.
            const auto guard = store_->lock();
            save_session(guard.store(), record);
        }
    }

    std::optional<SharedStore> store_;
};

TEST_F(StartupPruneTest, SparesRunningSessionsAndRunsTheHistoryStep) {
    struct Case {
        const char* name;
        bool enabled;
    };
    // The enabled run deletes the finished capture, and the disabled run then lays both out
    // afresh.
    for (const auto& c : {Case{"enabled", true}, Case{"disabled", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path running = make_capture("sessions", short_id(kRunning), {.age_ms = 40 * kDayMs});
        const fs::path finished = make_capture("sessions", short_id(kFinished), {.payload_bytes = 2000, .age_ms = 40 * kDayMs});
        const std::uint64_t freed = tree_size(finished);

        TembrixConfig config;
        config.storage.auto_prune_on_start = c.enabled;
        HistoryCalls history;
        const log::Capture log_lines("info");
        // Receives no list of ids; the running session is spared through its record in the store.
        run_startup_prune(config, *store_, history.step());

        EXPECT_TRUE(fs::exists(running));
        EXPECT_EQ(fs::exists(finished), !c.enabled);
        const bool logged = log_lines.text().find("startup prune freed " + format_bytes(freed)) != std::string::npos;
        EXPECT_EQ(logged, c.enabled) << log_lines.text();
        if (c.enabled) {
            ASSERT_EQ(history.calls.size(), 1u);
            EXPECT_EQ(history.calls[0], std::make_pair(now_ms_, config.storage.history_retention_days));
        } else {
            // Turning the startup prune off skips the history step as well as the file pass.
            EXPECT_TRUE(history.calls.empty());
        }
    }
}

TEST_F(SchedulePruneTest, PostSessionPruneSparesItsOwnSessionAndReportsWhatItFreed) {
    struct Case {
        const char* name;
        std::uint64_t total_budget_mb;
        bool other_capture;
        bool prints;
    };
    // A budget of 0 puts the trigger at 0 bytes, which the session's own capture already exceeds.
    // With 512 the trigger is 429496729 bytes, far above these small trees.
    const Case cases[] = {
        {"over four fifths", 0, true, true},
        {"over four fifths with nothing to free", 0, false, false},
        {"under four fifths", 512, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sessions());
        // Well past its retention, so nothing but the id passed to the prune keeps it.
        const fs::path own = make_capture("sessions", short_id(kRunning), {.age_ms = 40 * kDayMs});
        fs::path other;
        if (c.other_capture) other = make_capture("sessions", "66666666", {.age_ms = 40 * kDayMs});
        const std::uint64_t freed = c.other_capture ? tree_size(other) : 0;

        TembrixConfig config;
        config.storage.total_storage_budget_mb = c.total_budget_mb;
        ::testing::internal::CaptureStderr();
        run_post_session_prune(config, kRunning);
        const std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_TRUE(fs::exists(own));
        if (c.other_capture) {
            EXPECT_EQ(fs::exists(other), !c.prints);
        }
        // Compares the whole of stderr, so a pass that frees nothing has to stay silent.
        EXPECT_EQ(err, c.prints ? "[tembrix] post-session prune freed " + format_bytes(freed) + "\n" : "");
    }
}

}  // namespace
}  // namespace tembrix::prune_test
