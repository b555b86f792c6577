// With the tables gone, every operation logs one WARN naming itself and its stage and hands
// back its empty result; none throws.
#include <algorithm>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "store/retention.hpp"
#include "store/sessions.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::HasSubstr;

// One operation together with the warning it must log. The callable hides the differing signatures
// and return types behind a single yes or no, so one loop can drive them all.
struct FailureCase {
    const char* expected;  // the whole warning after the target
    // Operations whose result is not examined simply return true; for them the check is that the
    // call comes back without throwing and that the log is right.
    std::function<bool(Store&)> run;  // true when the result is the empty one
};

TEST_F(StoreTest, EveryOperationWarnsOnceAndReturnsItsEmptyResult) {
    // Dropping the tables while the store stays open makes the failure come from each statement
    // and not from opening the database. It also means the values passed below hardly matter, as
    // the missing table is what gets reported.
    own("DROP TABLE baselines; DROP TABLE findings_log; DROP TABLE compact_history; DROP TABLE action_log; "
        "DROP TABLE sessions; DROP TABLE ignore_rules; DROP TABLE artifact_metadata;");
    // The word before "failed" is the stage: reads that return rows report "prepare", batch or log
    // writes report "insert", and the remaining operations give only their name.
    // load_running_sessions is expected to warn as load_sessions, so its entry repeats that text.
    // An empty list or a zero count looks the same as having no data, which leaves the log as the
    // only sign of failure there. A new store operation needs an entry here to be covered.
    const FailureCase cases[] = {
        {"load_baselines prepare failed: no such table: baselines", [](Store& s) { return load_baselines(s).empty(); }},
        {"load_baselines_for_key prepare failed: no such table: baselines",
         [](Store& s) { return load_baselines_for_key(s, "k").empty(); }},
        {"save_baselines insert failed: no such table: baselines",
         [](Store& s) { save_baselines(s, {{"k", 1, 1, 1, 1}}); return true; }},
        {"log_finding insert failed: no such table: findings_log",
         [](Store& s) { log_finding(s, "k", 1, Verdict::Watch, Confidence::Low, {}, {}); return true; }},
        {"recent_findings prepare failed: no such table: findings_log",
         [](Store& s) { return recent_findings(s).empty(); }},
        {"finding_events_since prepare failed: no such table: findings_log",
         [](Store& s) { return finding_events_since(s, 0).empty(); }},
        {"finding_events_for_key_since prepare failed: no such table: findings_log",
         [](Store& s) { return finding_events_for_key_since(s, "k", 0).empty(); }},
        {"save_compact_history insert failed: no such table: compact_history",
         [](Store& s) { save_compact_history(s, {}); return true; }},
        {"compact_history_since prepare failed: no such table: compact_history",
         [](Store& s) { return compact_history_since(s, 0).empty(); }},
        {"compact_history_for_key_since prepare failed: no such table: compact_history",
         [](Store& s) { return compact_history_for_key_since(s, "k", 0).empty(); }},
        {"log_action insert failed: no such table: action_log", [](Store& s) { log_action(s, {}); return true; }},
        {"recent_actions prepare failed: no such table: action_log",
         [](Store& s) { return recent_actions(s, 25).empty(); }},
        {"action_records_since prepare failed: no such table: action_log",
         [](Store& s) { return action_records_since(s, 0).empty(); }},
        {"action_records_for_key_since prepare failed: no such table: action_log",
         [](Store& s) { return action_records_for_key_since(s, "k", 0).empty(); }},
        {"save_session failed: no such table: sessions", [](Store& s) { save_session(s, {}); return true; }},
        {"load_sessions prepare failed: no such table: sessions", [](Store& s) { return load_sessions(s).empty(); }},
        {"load_sessions prepare failed: no such table: sessions",
         [](Store& s) { return load_running_sessions(s).empty(); }},
        {"update_session_status failed: no such table: sessions",
         [](Store& s) { update_session_status(s, Uuid::new_v4()); return true; }},
        {"save_ignore_rule failed: no such table: ignore_rules",
         [](Store& s) { save_ignore_rule(s, {"k", std::nullopt}); return true; }},
        {"load_ignore_rules prepare failed: no such table: ignore_rules",
         [](Store& s) { return load_ignore_rules(s).empty(); }},
        {"save_artifact_metadata failed: no such table: artifact_metadata",
         [](Store& s) { return !save_artifact_metadata(s, {}).has_value(); }},
        {"load_artifact_metadata prepare failed: no such table: artifact_metadata",
         [](Store& s) { return load_artifact_metadata(s).empty(); }},
        {"count_auto_captures_for_session failed: no such table: artifact_metadata",
         [](Store& s) { return count_auto_captures_for_session(s, Uuid::new_v4()) == 0; }},
        {"count_auto_captures_today failed: no such table: artifact_metadata",
         [](Store& s) { return count_auto_captures_today(s, "k") == 0; }},
        {"delete_old_compact_history failed: no such table: compact_history",
         [](Store& s) { delete_old_compact_history(s, 0); return true; }},
        {"delete_old_findings failed: no such table: findings_log",
         [](Store& s) { delete_old_findings(s, 0); return true; }},
        {"delete_old_actions failed: no such table: action_log",
         [](Store& s) { delete_old_actions(s, 0); return true; }},
    };
    // All cases run against the same store, one after another, so each also shows that the
    // failures before it left the connection usable.
    for (const auto& c : cases) {
        // A fresh capture for each case keeps earlier warnings out of the count. Capturing from
        // "debug" instead of "warn" means that an extra line at a lower level also breaks the
        // one-line rule.
        const log::Capture capture("debug");
        EXPECT_TRUE(c.run(store())) << c.expected;
        const std::string text = capture.text();
        EXPECT_THAT(text, HasSubstr(std::string("WARN tembrix::store: ") + c.expected)) << c.expected;
        // Each log line ends in a newline, so a single newline means a single message. On a
        // mismatch the whole captured text is printed to show what else was logged.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

// Covers the stage between prepare and reading rows: the statement compiles because the tables
// exist here, and the error comes only when the argument is bound.
TEST_F(StoreTest, AFailedBindIsReportedAsAQueryFailure) {
    // SQLite refuses to bind a text longer than the connection's length limit; the limit stays
    // above the longest column name, which would already fail the statement's preparation.
    store().with_connection([](SQLite::Database& db) { sqlite3_limit(db.getHandle(), SQLITE_LIMIT_LENGTH, 32); });
    const log::Capture capture("warn");
    // Sixty-four characters are twice the limit of 32 set on the store's own connection, so the
    // bind fails. The caller still gets an empty list and no exception.
    EXPECT_TRUE(load_sessions(store(), std::string(64, 'x')).empty());
    // The expected text stops after the stage name, leaving SQLite's own wording of the error out
    // of the check.
    EXPECT_THAT(capture.text(), HasSubstr("WARN tembrix::store: load_sessions query failed: "));
}

}  // namespace
}  // namespace tembrix
