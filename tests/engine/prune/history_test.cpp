// Old history rows go at the exact cut-off; rows at the cut-off stay.
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "prune/schedule.hpp"
#include "support/temp_dir.hpp"

namespace tembrix {
namespace {

using testing::TempDir;

class HistoryPruneTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store_at(dir_.path() / "tembrix.sqlite3");
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        shared_.emplace(std::move(*opened));
    }

    void exec(const std::string& sql) {
        shared_->lock()->with_connection([&](SQLite::Database& db) { db.exec(sql); });
    }
    std::int64_t count(const std::string& table) {
        return shared_->lock()->with_connection(
            [&](SQLite::Database& db) { return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64(); });
    }

    const TempDir dir_;
    std::optional<SharedStore> shared_;
};

TEST_F(HistoryPruneTest, DeletesRowsOlderThanTheCutoffsAndKeepsRowsAtThem) {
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
    EXPECT_EQ(count("findings_log"), 2);
    EXPECT_EQ(count("action_log"), 1);
}

}  // namespace
}  // namespace tembrix
