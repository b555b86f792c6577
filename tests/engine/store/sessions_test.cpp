/*
 * Checks that session records and ignore rules come back from the database as they were saved, and
 * what becomes of rows that cannot be read in full. Most tests build records, write them through
 * the store functions and compare whole records after loading. Rows in forms the engine would not
 * write are planted with raw SQL on a second connection. A status is stored as text with its
 * double quotes, so the filters passed to load_sessions carry those quotes too.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/sessions.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Gives each record a fresh id, so two sessions with the same command still take separate rows.
// The status and the fields about the run stay at their defaults; the tests count on that default
// being Running.
SessionRecord session(const std::string& command_line, std::vector<std::string> argv) {
    SessionRecord s;
    s.id = Uuid::new_v4();
    s.root_pid = 1234;
    s.launch_time_ms = 1'700'000'000'000;
    s.command_line = command_line;
    s.command_argv = std::move(argv);
    s.env_flags = {"TEMBRIX_SESSION_ID=abc", "MallocStackLogging=1"};
    s.artifact_dir = "/home/u/.local/share/tembrix/artifacts/sessions/abcdefgh";
    return s;
}

TEST_F(StoreTest, SessionsRoundTripAndReplaceById) {
    SessionRecord first = session("npm run dev", {"npm", "run", "dev"});
    SessionRecord empty_argv = session("", {});
    empty_argv.root_pid = std::nullopt;
    save_session(store(), first);
    save_session(store(), empty_argv);
    // Both records share one launch time, so no order between them is asked for.
    EXPECT_THAT(load_sessions(store()), UnorderedElementsAre(first, empty_argv));

    // Reads the stored text directly, since a loader that mapped several forms to the same value
    // would hide a wrong one: an empty argument list must be [] and an absent pid NULL.
    SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT id, command_argv, status, root_pid IS NULL FROM sessions WHERE command_line = ''");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), empty_argv.id.to_string());
    EXPECT_EQ(q.getColumn(1).getString(), "[]");
    EXPECT_EQ(q.getColumn(2).getString(), "\"Running\"");
    EXPECT_EQ(q.getColumn(3).getInt(), 1);

    first.status = SessionStatus::Failed;
    first.command_argv = {"npm", "test"};
    // The id is unchanged, so this save takes over the row written above instead of adding
    // another.
    save_session(store(), first);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sessions").getInt(), 2);
    EXPECT_THAT(load_sessions(store(), "\"Failed\""), ElementsAre(first));
}

TEST_F(StoreTest, RunningSessionsAreThoseStoredWithTheQuotedName) {
    SessionRecord running = session("a", {"a"});
    SessionRecord done = session("b", {"b"});
    save_session(store(), running);
    save_session(store(), done);
    // Failing the session first gives it a reason, which the step to Completed below must clear.
    // The result has two layers: whether the call worked, and whether it changed a row.
    const auto failed = fail_running_session(store(), done.id, "went down");
    ASSERT_TRUE(failed && *failed);
    EXPECT_TRUE(update_session_status(store(), done.id));
    // No such row: nothing changes, and the caller learns that the session is not on record.
    const Uuid unknown = Uuid::new_v4();
    const Status missing = update_session_status(store(), unknown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "writing " + store().database() + ": session " + unknown.to_string() + " is not on record");
    EXPECT_EQ(store().write_failure(), std::nullopt) << "a missing row says nothing about the database";
    // Here Running is stored without the double quotes, so the search for running sessions must
    // pass this row by.
    raw("INSERT INTO sessions (id, launch_time_ms, command_line, env_flags, artifact_dir, status) VALUES "
        "('67e55044-10b1-426f-9247-bb680e5fe0c8', 1, 'bare', '[]', '/d', 'Running')");

    EXPECT_THAT(load_running_sessions(store()), ElementsAre(running));
    const auto completed = load_sessions(store(), "\"Completed\"");
    ASSERT_EQ(completed.size(), 1U);
    EXPECT_EQ(completed[0].id, done.id);
    EXPECT_EQ(completed[0].status, SessionStatus::Completed);
    EXPECT_EQ(completed[0].failure_reason, std::nullopt) << "a completed session keeps no failure";
    // A bound text, not SQL: nothing matches.
    EXPECT_TRUE(load_sessions(store(), "x' OR '1'='1").empty());
}

TEST_F(StoreTest, SessionRowReadingFallbacks) {
    // Four damaged rows, of which two are dropped: 4294967296 is one more than an unsigned 32-bit
    // number can hold, and 'later' is no launch time. The other two load, with fallbacks for the
    // fields that cannot be read.
    raw("INSERT INTO sessions (id, root_pid, launch_time_ms, command_line, env_flags, artifact_dir, status, "
        "command_argv) VALUES "
        "('{67E55044-10B1-426F-9247-BB680E5FE0C8}', NULL, 5, 'braced', 'oops', '/d', 'Sleeping', '[1,2]'),"
        "('not-a-uuid', 1, 6, 'bad.id', '[]', '/d', '\"Captured\"', '[\"x\"]'),"
        "('67e5504410b1426f9247bb680e5fe0c9', 4294967296, 7, 'pid.too.wide', '[]', '/d', '\"Running\"', '[]'),"
        "('67e5504410b1426f9247bb680e5fe0ca', 1, 'later', 'text.time', '[]', '/d', '\"Running\"', '[]')");
    const auto rows = load_sessions(store());
    ASSERT_EQ(rows.size(), 2U);
    // The rows are told apart by command line, so the test does not depend on the order they load
    // in.
    const auto& braced = rows[0].command_line == "braced" ? rows[0] : rows[1];
    const auto& bad_id = rows[0].command_line == "braced" ? rows[1] : rows[0];
    // Braces and capitals in a stored id are accepted, and the id is written back in lower case
    // without braces.
    EXPECT_EQ(braced.id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(braced.root_pid, std::nullopt);
    // An unknown status reads as Running. The argument list [1,2] holds numbers instead of strings
    // and 'oops' is no list, so both fields come back empty without costing the row.
    EXPECT_EQ(braced.status, SessionStatus::Running);
    EXPECT_TRUE(braced.command_argv.empty());
    EXPECT_TRUE(braced.env_flags.empty());
    EXPECT_EQ(bad_id.command_line, "bad.id");
    EXPECT_EQ(bad_id.status, SessionStatus::Captured);
    EXPECT_EQ(bad_id.command_argv, std::vector<std::string>{"x"});

    // The id of an unreadable row is made up afresh on every read.
    const auto again = load_sessions(store());
    const auto& bad_again = again[0].command_line == "bad.id" ? again[0] : again[1];
    EXPECT_NE(bad_again.id, bad_id.id);
}

// The reason a session failed and the wrap process that records it are kept with the row; a
// failure only ever replaces Running, so a run that closed its session is never overruled.
TEST_F(StoreTest, FailedSessionsKeepTheirReasonAndRunsTheirProcess) {
    SessionRecord recorded = session("make check", {"make", "check"});
    recorded.run_pid = 4321;
    recorded.run_start_time_us = 1'700'000'000'123'456;
    SessionRecord closed = session("make", {"make"});
    closed.status = SessionStatus::Completed;
    save_session(store(), recorded);
    save_session(store(), closed);

    // Pairs each id with whether the call should change its row: the first session is still
    // Running, the second already Completed. Finding nothing to change is a successful call that
    // returns false.
    for (const auto& [id, changed] : {std::pair{recorded.id, true}, std::pair{closed.id, false}}) {
        const auto failed = fail_running_session(store(), id, "the run was ended");
        ASSERT_TRUE(failed);
        EXPECT_EQ(*failed, changed);
    }
    // The local copy is brought to the state the store should have reached, so comparing whole
    // records also shows that the run's pid and start time survived the change.
    recorded.status = SessionStatus::Failed;
    recorded.failure_reason = "the run was ended";
    EXPECT_THAT(load_sessions(store()), UnorderedElementsAre(recorded, closed));
    // Failing again changes nothing, and keeps the first reason.
    EXPECT_EQ(fail_running_session(store(), recorded.id, "another"), false);
    EXPECT_THAT(load_sessions(store(), "\"Failed\""), ElementsAre(recorded));

    // A start the signed column cannot hold is not kept; a negative one makes the row unreadable.
    SessionRecord wide = session("wide", {"wide"});
    // This is 2^63, one above the largest signed 64-bit value, 9223372036854775807.
    wide.run_start_time_us = std::uint64_t{1} << 63;
    save_session(store(), wide);
    raw("UPDATE sessions SET run_start_time_us = -1 WHERE id = '" + closed.id.to_string() + "'");
    // Only the start time is lost: the rest of the record is expected back unchanged. The closed
    // session is missing from the expected list because its start is now -1.
    wide.run_start_time_us = std::nullopt;
    EXPECT_THAT(load_sessions(store()), UnorderedElementsAre(recorded, wide));
}

TEST_F(StoreTest, IgnoreRulesReplacePerGroupAndKeepAnOpenEnd) {
    save_ignore_rule(store(), {"com.a", 1000});
    save_ignore_rule(store(), {"com.b", std::nullopt});
    save_ignore_rule(store(), {"com.a", 2000});
    // Neither planted row may load: one has text as its end, the other has no group key.
    raw("INSERT INTO ignore_rules VALUES ('text.end', 'tomorrow'), (NULL, 5)");
    EXPECT_THAT(load_ignore_rules(store()),
                UnorderedElementsAre(IgnoreRule{"com.a", 2000}, IgnoreRule{"com.b", std::nullopt}));
    // Looks past the loader to confirm that an open end is stored as NULL and not as some special
    // number.
    SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM ignore_rules WHERE app_group_key = 'com.b' AND until_ms IS NULL")
                  .getInt(),
              1);
}

}  // namespace
}  // namespace tembrix
