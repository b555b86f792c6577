// A write the database refuses is never taken for a saved one: the writes that a person's action
// depends on return the error naming the database and its cause, and the store remembers the
// refusal until a write succeeds again, while the history stays readable.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/baselines.hpp"
#include "store/sessions.hpp"
#include "store_fixture.hpp"
#include "support/unwritable.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::HasSubstr;

constexpr const char* kReadOnlyCause = "attempt to write a readonly database";

ActionRecord an_action(std::int64_t at_ms) {
    return ActionRecord{.timestamp_ms = at_ms, .app_group_key = "grower", .action = ActionKind::TerminateGently,
                        .reason = "stop process", .success = true};
}

struct WriteCase {
    const char* name;
    std::function<Status(Store&)> write;
};

const WriteCase kReportedWrites[] = {
    {"save_ignore_rule", [](Store& s) { return save_ignore_rule(s, {"grower", 1}); }},
    {"log_action", [](Store& s) { return log_action(s, an_action(3)); }},
    {"save_session", [](Store& s) { return save_session(s, SessionRecord{.id = Uuid::new_v4()}); }},
    {"update_session_status", [](Store& s) { return update_session_status(s, Uuid::new_v4()); }},
    {"save_artifact_metadata",
     [](Store& s) {
         return committed(save_artifact_metadata(s, ArtifactMetadata{.artifact_id = Uuid::new_v4().to_string()}));
     }},
};

TEST_F(StoreTest, AReadOnlyDatabaseOpensReadableAndEveryWriteSaysWhyItWasNotSaved) {
    ASSERT_TRUE(log_action(store(), an_action(1)));
    ASSERT_TRUE(log_action(store(), an_action(2)));
    EXPECT_EQ(store().write_failure(), std::nullopt);
    store_.reset();
    const testing::Unwritable read_only(db_path());
    if (!read_only.held()) GTEST_SKIP() << "this system cannot make the database read-only";

    auto reopened = open_store();
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    Store& store = *reopened;
    const StoreWriteFailure expected{.database = db_path().string(), .cause = kReadOnlyCause};
    // Known from the start, before anything tried to write.
    EXPECT_EQ(store.write_failure(), expected);
    EXPECT_EQ(recent_actions(store, 25).size(), 2u);

    for (const auto& c : kReportedWrites) {
        SCOPED_TRACE(c.name);
        const Status saved = c.write(store);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().to_string(), "writing " + db_path().string() + ": " + kReadOnlyCause);
        EXPECT_EQ(store.write_failure(), expected);
    }
    EXPECT_EQ(recent_actions(store, 25).size(), 2u);
    EXPECT_EQ(describe(expected), "cannot write " + db_path().string() + ": " + kReadOnlyCause);
}

// Only a refusal by the database marks the store, and the next write that goes through clears it:
// a row the table cannot take says nothing about the database.
TEST_F(StoreTest, TheRememberedFailureFollowsTheDatabaseNotTheRow) {
    own("PRAGMA busy_timeout = 0");
    {
        // Another process holds the write lock: the database refuses every write meanwhile.
        SQLite::Database other(db_path(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        const Status saved = save_ignore_rule(store(), {"grower", std::nullopt});
        ASSERT_FALSE(saved);
        EXPECT_THAT(saved.error().to_string(), HasSubstr("database is locked"));
        ASSERT_TRUE(store().write_failure());
        EXPECT_EQ(store().write_failure()->cause, "database is locked");
        // A batch that failed for the same reason does not pass for a saved one either.
        save_baselines(store(), {{"grower", 30, 1, 1, 1}});
        EXPECT_TRUE(store().write_failure());
        other.exec("ROLLBACK");
    }
    // Saved only in part (one row cannot be stored): proves nothing, so the failure stays.
    save_baselines(store(), {{"grower", 30, 1, 1, 1}, {"grower", 60, std::numeric_limits<std::uint64_t>::max(), 1, 1}});
    EXPECT_TRUE(store().write_failure());
    ASSERT_TRUE(save_ignore_rule(store(), {"grower", std::nullopt}));
    EXPECT_EQ(store().write_failure(), std::nullopt);

    // Refused by the table, not the database.
    own("DROP TABLE ignore_rules");
    const Status refused = save_ignore_rule(store(), {"grower", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(), HasSubstr("no such table: ignore_rules"));
    EXPECT_EQ(store().write_failure(), std::nullopt);
}

}  // namespace
}  // namespace tembrix
