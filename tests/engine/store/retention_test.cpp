// Deleting old history: each table is cut on its own time column, and a row exactly at the
// cut-off stays.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "store/retention.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each table gets rows one millisecond below, exactly at and one above this value, so a comparison
// that is off by one in either direction changes which rows survive.
constexpr std::int64_t kCutoff = 1'700'000'000'000;

// Ties a table to the function that writes its rows and the delete function that trims it, so that
// one test body can serve tables with different columns.
struct RetentionCase {
    const char* table;
    const char* kept_column;  // the column whose values survive, oldest first
    std::function<std::string(std::int64_t)> insert;
    std::function<void(Store&, std::int64_t)> remove;
};

std::string finding_at(std::int64_t ts) {
    return "INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) "
           "VALUES (" + std::to_string(ts) + ", 'k', 40, '\"Watch\"', '\"Low\"', '[]', '[]')";
}

std::string action_at(std::int64_t ts) {
    return "INSERT INTO action_log (timestamp_ms, app_group_key, action, reason, success) VALUES (" +
           std::to_string(ts) + ", 'k', '\"TerminateGently\"', 'r', 1)";
}

// The window started long before the cut-off; only its end decides.
std::string compact_ending_at(std::int64_t end) {
    // Every window starts at 0, so a delete that went by period_start_ms would remove all three
    // rows instead of one.
    return "INSERT INTO compact_history (app_group_key, period_start_ms, period_end_ms, min_footprint_bytes, "
           "max_footprint_bytes, avg_footprint_bytes, slope_estimate, max_score, dominant_verdict, release_ratio, "
           "anomaly_flagged, sample_count) VALUES ('k', 0, " + std::to_string(end) +
           ", 1, 1, 1, 0.0, 30, '\"Watch\"', 0.0, 0, 1)";
}

// Table and column names cannot be bound as SQL parameters, so they are joined into the text; pass
// only fixed names from this file. The sort gives ElementsAre a defined order.
std::vector<std::int64_t> column_values(Store& store, const std::string& table, const std::string& column) {
    return store.with_connection([&](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT " + column + " FROM " + table + " ORDER BY " + column);
        std::vector<std::int64_t> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
        return out;
    });
}

TEST_F(StoreTest, OldHistoryRowsGoAndRowsAtTheCutoffStay) {
    const RetentionCase cases[] = {
        {"findings_log", "timestamp_ms", finding_at, delete_old_findings},
        {"action_log", "timestamp_ms", action_at, delete_old_actions},
        {"compact_history", "period_end_ms", compact_ending_at, delete_old_compact_history},
    };
    for (const auto& c : cases) {
        for (const std::int64_t ts : {kCutoff - 1, kCutoff, kCutoff + 1}) own(c.insert(ts));
        // Opened after the inserts, so it holds only what the delete logs. The case table drops
        // any return value, which leaves the log as the sign of a failed delete.
        const log::Capture capture("warn");
        c.remove(store(), kCutoff);
        EXPECT_THAT(column_values(store(), c.table, c.kept_column), ElementsAre(kCutoff, kCutoff + 1)) << c.table;
        EXPECT_EQ(capture.text(), "") << c.table;
    }
    // Each operation touches its own table only.
    EXPECT_EQ(column_values(store(), "findings_log", "timestamp_ms").size(), 2U);
}

TEST_F(StoreTest, VacuumKeepsTheRowsAndWarnsWhenItCannotRun) {
    own(finding_at(kCutoff));
    {
        const log::Capture capture("warn");
        vacuum(store());
        EXPECT_EQ(capture.text(), "");
        EXPECT_THAT(column_values(store(), "findings_log", "timestamp_ms"), ElementsAre(kCutoff));
    }
    // The transaction must be open on the store's own connection, because SQLite refuses VACUUM
    // only when the connection running it is inside one.
    own("BEGIN");
    const log::Capture capture("warn");
    vacuum(store());
    // The refused VACUUM leaves the transaction open, so it is ended here.
    own("ROLLBACK");
    EXPECT_THAT(capture.text(), HasSubstr("WARN tembrix::store: vacuum failed: cannot VACUUM from within a transaction"));
}

}  // namespace
}  // namespace tembrix
