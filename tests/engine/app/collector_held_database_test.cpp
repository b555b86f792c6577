// The collector while another program holds the history database with its write lock: every pass
// still publishes its state, and the findings it made meanwhile are written by the first pass
// after the database lets go, each once.
#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "collector_fixture.hpp"
#include "config/data_dir.hpp"
#include "store/store.hpp"

namespace tembrix::app {
namespace {

using namespace collector_test;

std::int64_t rows_of(const char* table) {
    SQLite::Database db(data_dir() / kDatabaseFileName, SQLite::OPEN_READONLY);
    return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
}

TEST_F(CollectorTest, APassesWritesWaitForAHeldDatabaseAndLandOnceItLetsGo) {
    // Every group is a suspect from the first pass on, so that pass logs one finding for each.
    set_config([](TembrixConfig& c) {
        c.suspect_threshold = 0;
        c.probable_threshold = 101;
        c.critical_threshold = 101;
        c.suspect_hold_secs = 0;
    });
    std::optional<SQLite::Database> holder;
    holder.emplace(data_dir() / kDatabaseFileName, SQLite::OPEN_READWRITE);
    holder->exec("BEGIN EXCLUSIVE");
    start();
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(pass == 0 ? next_state() : woken_state()) << "pass " << pass;
    }
    EXPECT_EQ(rows_of("findings_log"), 0);

    holder->exec("ROLLBACK");
    holder.reset();
    ASSERT_TRUE(woken_state());
    EXPECT_EQ(rows_of("findings_log"), 3);
    ASSERT_TRUE(woken_state());
    EXPECT_EQ(rows_of("findings_log"), 3) << "written once";
}

}  // namespace
}  // namespace tembrix::app
