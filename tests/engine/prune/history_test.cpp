// Old history rows go at the exact cut-off; rows at the cut-off stay.
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "prune/schedule.hpp"
#include "support/temp_dir.hpp"

namespace tembrix {
namespace {

using testing::TempDir;

// Gives each test its own store in a fresh directory. The helpers write rows by raw SQL, which
// lets a test choose exact timestamps, and read back what is left after prune_history has run on
// the same store.
class HistoryPruneTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store_at(dir_.path() / "tembrix.sqlite3");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference shared_ without checking it.
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        shared_.emplace(std::move(*opened));
    }

    void exec(const std::string& sql) {
        // The object returned by lock() lives until the end of the statement, so it is held for as
        // long as the callback uses the connection.
        shared_->lock()->with_connection([&](SQLite::Database& db) { db.exec(sql); });
    }
    std::int64_t count(const std::string& table) {
        // A table name cannot be a bound SQL parameter, so it is joined into the text; pass only
        // fixed names.
        return shared_->lock()->with_connection(
            [&](SQLite::Database& db) { return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64(); });
    }

    void insert_finding(std::int64_t ts) {
        // The verdict and the confidence are stored as JSON strings, which is why the double
        // quotes are part of the value.
        exec("INSERT INTO findings_log (timestamp_ms, app_group_key, verdict, score, confidence, reasons, tags) "
             "VALUES (" + std::to_string(ts) + ", 'k', '\"Watch\"', 40, '\"Low\"', '[]', '[]')");
    }
    // The row covers the 60,000 ms before period_end. Its age is judged by the end: a period that
    // ended exactly at the cut-off stays, although it began before it. A long key makes the row
    // larger.
    void insert_compact(std::int64_t period_end, const std::string& key = "k") {
        exec("INSERT INTO compact_history (app_group_key, period_start_ms, period_end_ms, min_footprint_bytes, "
             "max_footprint_bytes, avg_footprint_bytes, slope_estimate, max_score, dominant_verdict, release_ratio, "
             "anomaly_flagged, sample_count) VALUES ('" + key + "', " + std::to_string(period_end - 60000) + ", " +
             std::to_string(period_end) + ", 1, 2, 1, 0.0, 10, '\"Normal\"', 0.0, 0, 12)");
    }
    void insert_action(std::int64_t ts) {
        exec("INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success) VALUES (" +
             std::to_string(ts) + ", 'k', '\"TerminateGently\"', 'r', 1)");
    }
    // The timestamps left in a table, oldest first.
    std::vector<std::int64_t> stamps(const std::string& table, const std::string& column) {
        return shared_->lock()->with_connection([&](SQLite::Database& db) {
            std::vector<std::int64_t> out;
            // The statement is local to the callback, so it is finalized before the connection is
            // given back.
            SQLite::Statement query(db, "SELECT " + column + " FROM " + table + " ORDER BY " + column);
            while (query.executeStep()) out.push_back(query.getColumn(0).getInt64());
            return out;
        });
    }

    // Declared before shared_ and therefore destroyed after it, so the store is gone before its
    // directory is.
    const TempDir dir_;
    std::optional<SharedStore> shared_;
};

TEST_F(HistoryPruneTest, DeletesRowsOlderThanTheCutoffsAndKeepsRowsAtThem) {
    // Far enough from zero that both cut-offs are positive timestamps; the one for history falls
    // on day 170.
    const std::int64_t now = 200 * kDayMs;
    const std::int64_t history_cutoff = now - 30 * kDayMs;
    const std::int64_t action_cutoff = now - kActionRetentionMs;
    for (const std::int64_t ts : {history_cutoff - 1, history_cutoff, now}) {
        exec("INSERT INTO findings_log (timestamp_ms, app_group_key, verdict, score, confidence, reasons, tags) "
             "VALUES (" + std::to_string(ts) + ", 'k', '\"Watch\"', 40, '\"Low\"', '[]', '[]')");
    }
    for (const std::int64_t ts : {action_cutoff - 1, action_cutoff}) {
        exec("INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success) VALUES (" +
             std::to_string(ts) + ", 'k', '\"TerminateGently\"', 'r', 1)");
    }
    prune_history(*shared_, now, 30);
    // Of the three findings only the one a millisecond before the cut-off goes; of the two
    // actions, likewise one.
    EXPECT_EQ(count("findings_log"), 2);
    EXPECT_EQ(count("action_log"), 1);
}

// The retention setting governs findings_log and compact_history, while action_log keeps 90 days
// whatever the setting. With retention 0 the cut-off is now itself, so a finding 1 ms old goes
// while an action 89 days old stays.
TEST_F(HistoryPruneTest, EachTableKeepsItsOwnRetention) {
    const std::int64_t now = 400 * kDayMs;
    struct Case {
        const char* name;
        std::uint32_t retention_days;
        std::vector<std::int64_t> ages;           // every table gets one row of each age (ms before now)
        std::vector<std::int64_t> history_kept;   // ages left in findings_log and compact_history
        std::vector<std::int64_t> actions_kept;   // ages left in action_log
    };
    const Case cases[] = {
        {"retention 0 keeps only rows stamped now", 0, {0, 1, 89 * kDayMs}, {0}, {0, 1, 89 * kDayMs}},
        {"seven days", 7, {7 * kDayMs, 7 * kDayMs + 1, 8 * kDayMs}, {7 * kDayMs}, {7 * kDayMs, 7 * kDayMs + 1, 8 * kDayMs}},
        {"ninety days for both", 90, {90 * kDayMs, 90 * kDayMs + 1}, {90 * kDayMs}, {90 * kDayMs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so rows left by the previous case must go first.
        exec("DELETE FROM findings_log; DELETE FROM compact_history; DELETE FROM action_log;");
        for (const std::int64_t age : c.ages) {
            insert_finding(now - age);
            insert_compact(now - age);
            insert_action(now - age);
        }
        prune_history(*shared_, now, c.retention_days);

        std::vector<std::int64_t> history_expected;
        // Ages are listed from youngest to oldest, but stamps() returns the oldest timestamp
        // first, so the list is walked backwards: ages 0, 1 and 89 days become now - 89 days, now
        // - 1, now.
        for (auto it = c.history_kept.rbegin(); it != c.history_kept.rend(); ++it) history_expected.push_back(now - *it);
        std::vector<std::int64_t> actions_expected;
        for (auto it = c.actions_kept.rbegin(); it != c.actions_kept.rend(); ++it) actions_expected.push_back(now - *it);
        EXPECT_EQ(stamps("findings_log", "timestamp_ms"), history_expected);
        EXPECT_EQ(stamps("compact_history", "period_end_ms"), history_expected);
        EXPECT_EQ(stamps("action_log", "timestamp_ms"), actions_expected);
    }
}

// The missing findings_log makes the first delete fail. The other two tables must still be pruned
// and the database still compacted, with the failure reported only as a warning.
TEST_F(HistoryPruneTest, AFailedDeleteLeavesTheOtherStatementsRunning) {
    const std::int64_t now = 400 * kDayMs;
    // Enough old rows that their pages stay on the free list unless the database is compacted.
    exec("BEGIN");
    // The keys alone take 500 * 200 = 100,000 bytes, so deleting these rows empties whole pages.
    // One transaction around the loop avoids a separate commit for each insert.
    for (int i = 0; i < 500; ++i) insert_compact(now - 60 * kDayMs, std::string(200, 'k'));
    exec("COMMIT");
    insert_compact(now);
    insert_action(now - 100 * kDayMs);
    insert_action(now);
    exec("DROP TABLE findings_log");

    // Must exist before prune_history runs, as the checks below search what is logged during that
    // call.
    const log::Capture logs("warn");
    prune_history(*shared_, now, 30);

    EXPECT_NE(logs.text().find("WARN tembrix::store: delete_old_findings failed: "), std::string::npos) << logs.text();
    EXPECT_EQ(logs.text().find("vacuum failed"), std::string::npos) << logs.text();
    EXPECT_EQ(stamps("compact_history", "period_end_ms"), std::vector<std::int64_t>{now});
    EXPECT_EQ(stamps("action_log", "timestamp_ms"), std::vector<std::int64_t>{now});
    // Deleting rows only moves their emptied pages to SQLite's free list; VACUUM rebuilds the file
    // without them. A count of 0 therefore shows that compaction ran after the deletes.
    const std::int64_t free_pages = shared_->lock()->with_connection(
        [](SQLite::Database& db) { return db.execAndGet("PRAGMA freelist_count").getInt64(); });
    EXPECT_EQ(free_pages, 0) << "the database was not compacted";
}

}  // namespace
}  // namespace tembrix
