/*
 * Checks when auto_capture_allowed lets an automatic capture through, by filling the
 * artifact_metadata table with rows of chosen ages and asking once per case. The clock stands
 * still, so an age can be set to the millisecond on either side of the 24-hour window. Each answer
 * is checked twice: by the returned bool and by the log, which must hold one refusal line or none.
 * The last test drops the table and expects the capture to go ahead.
 */
#include "artifacts/capture_limits.hpp"

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "engine/store/store_fixture.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::artifacts {
namespace {

constexpr std::int64_t kNow = 1700000000000;
constexpr std::int64_t kHourMs = 3600000;

// Refusal lines name a session by its first eight digits, here 0a1b2c3d.
const Uuid kSession = *Uuid::parse("0a1b2c3d-0000-4000-8000-00000000000a");

// One stored capture, placed by its age before kNow. The defaults give group g and no session, so
// {kHourMs, a} counts toward the group alone.
struct Row {
    std::int64_t age_ms;
    ArtifactOrigin origin;
    std::string key = "g";
    std::optional<Uuid> session;
};

class CaptureLimitsTest : public store_test::StoreTest {
protected:
    void add(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            ArtifactMetadata record;
            // A fresh id keeps rows apart that are alike in all else.
            record.artifact_id = Uuid::new_v4().to_string();
            record.captured_at_ms = kNow - row.age_ms;
            record.origin = row.origin;
            record.app_group_key = row.key;
            record.session_id = row.session;
            save_artifact_metadata(*store_, record);
        }
    }

    // Without a fixed time, the row aged 24 h less 1 ms would slip out of the window while the
    // case runs.
    const clock::ScopedTestClock clock_{kNow};
};

TEST_F(CaptureLimitsTest, CountsOnlyAutomaticCapturesInTheirWindow) {
    struct Case {
        const char* label;
        std::vector<Row> rows;
        std::optional<Uuid> session;
        std::uint32_t session_limit;
        std::uint32_t group_limit;
        bool allowed;
        std::string log;  // expected INFO line, empty for none
    };
    const auto a = ArtifactOrigin::Automatic;
    const auto m = ArtifactOrigin::Manual;
    // The second case sets both limits to refuse, yet expects the session's line alone: the
    // session is asked first and its refusal ends the check.
    const Case cases[] = {
        {"empty table", {}, kSession, 2, 2, true, ""},
        {"session at its limit, group never asked",
         {{kHourMs, a, "other", kSession}, {kHourMs, a, "other", kSession}}, kSession, 2, 0, false,
         "rate limit: session 0a1b2c3d already has 2 auto-captures (max 2)"},
        {"a manual capture of the session does not count",
         {{kHourMs, a, "g", kSession}, {kHourMs, m, "g", kSession}}, kSession, 2, 2, true, ""},
        {"group at its limit", {{kHourMs, a}, {2 * kHourMs, a}}, std::nullopt, 2, 2, false,
         "rate limit: g already has 2 auto-captures today (max 2)"},
        {"25 h, 23 h and 1 h ago count two", {{25 * kHourMs, a}, {23 * kHourMs, a}, {kHourMs, a}}, std::nullopt, 2,
         3, true, ""},
        {"exactly 24 h ago no longer counts", {{24 * kHourMs, a}, {kHourMs, a}}, std::nullopt, 2, 2, true, ""},
        {"a millisecond later it does", {{24 * kHourMs - 1, a}, {kHourMs, a}}, std::nullopt, 2, 2, false,
         "rate limit: g already has 2 auto-captures today (max 2)"},
        {"manual captures never count", {{kHourMs, m}, {kHourMs, m}, {kHourMs, m}}, std::nullopt, 2, 1, true, ""},
        {"other groups do not count", {{kHourMs, a, "h"}, {kHourMs, a, "h"}}, std::nullopt, 2, 1, true, ""},
        {"a group limit of 0 refuses always", {}, std::nullopt, 2, 0, false,
         "rate limit: g already has 0 auto-captures today (max 0)"},
        {"a session limit of 0 refuses always", {}, kSession, 0, 2, false,
         "rate limit: session 0a1b2c3d already has 0 auto-captures (max 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one store, so rows left by the case before would add to this one's
        // counts.
        store_->with_connection([](SQLite::Database& db) { db.exec("DELETE FROM artifact_metadata"); });
        add(c.rows);
        StorageBudget budget;
        budget.max_auto_captures_per_session = c.session_limit;
        budget.max_auto_captures_per_process_per_day = c.group_limit;
        const log::Capture logs("info");
        EXPECT_EQ(auto_capture_allowed(*store_, c.session, "g", budget), c.allowed);
        const std::string text = logs.text();
        if (c.log.empty()) {
            EXPECT_EQ(text.find("rate limit"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("INFO tembrix::artifacts: " + c.log), std::string::npos) << text;
            // Searches again from just past the first match, so a second refusal line would be
            // found.
            EXPECT_EQ(text.find("rate limit", text.find("rate limit") + 1), std::string::npos) << "one refusal line";
        }
    }
}

TEST_F(CaptureLimitsTest, ABrokenTableNeverHoldsACaptureBack) {
    add({{kHourMs, ArtifactOrigin::Automatic}, {kHourMs, ArtifactOrigin::Automatic}});
    store_->with_connection([](SQLite::Database& db) { db.exec("DROP TABLE artifact_metadata"); });
    // Two rows against limits of 1 would be refused if the table could be read, so true here comes
    // from the failed query.
    StorageBudget budget;
    budget.max_auto_captures_per_session = 1;
    budget.max_auto_captures_per_process_per_day = 1;
    EXPECT_TRUE(auto_capture_allowed(*store_, kSession, "g", budget));
}

}  // namespace
}  // namespace tembrix::artifacts
