/*
 * Writes action records into a temporary store, reads them back through the query functions and
 * checks what a later footprint observation fills in. Most tests build a record with action(),
 * store it with log_action and compare what recent_actions or the action_records queries return,
 * newest first. The outcome tests put a call to observe_pending_action_outcomes between the write
 * and the read, because it changes rows already stored. Where the typed interface cannot produce a
 * state, such as malformed rows or a missing table, a test runs SQL on the database directly.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "store/action_log.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fixed time in milliseconds stands in for the clock, so ages and cutoffs come out exact to the
// millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Builds a record whose outcome is still pending: the footprint and pressure from before the
// action are set, the ones from after it are not. The outcome summary is filled on purpose, since
// a later measurement clears it and a row left alone keeps it. Tests that need another pid or
// recorded processes overwrite those fields before logging.
ActionRecord action(std::int64_t t, const std::string& key, ActionKind kind, bool success = true) {
    ActionRecord r;
    r.timestamp_ms = t;
    r.app_group_key = key;
    r.pid = 4242;
    r.action = kind;
    r.reason = "user request";
    r.success = success;
    r.pre_footprint_bytes = 900ULL << 20;
    r.pre_pressure_level = PressureLevel::High;
    r.outcome_summary = "Freed about 600 MB.";
    return r;
}

// One record leaves its optional fields unset and the other fills them, so both forms pass through
// the table. The direct SQL afterwards pins the stored form, which a round trip alone would not
// reveal.
TEST_F(StoreTest, ActionRecordsRoundTripWithAbsentValuesAsNull) {
    ActionRecord bare;
    bare.timestamp_ms = kNow;
    bare.app_group_key = "com.bare";
    bare.action = ActionKind::Ignore24h;
    bare.reason = "ignored for 24 hours";
    bare.success = true;
    ActionRecord full = action(kNow + 1, "com.full", ActionKind::ForceTerminate);
    full.post_footprint_bytes = 1;
    full.post_pressure_level = PressureLevel::Normal;
    log_action(store(), bare);
    log_action(store(), full);

    // The record stamped one millisecond later comes first, although it was also logged last.
    EXPECT_THAT(recent_actions(store(), 25), ElementsAre(full, bare));
    SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
    // Pressure levels are stored as bare lower-case words, while the action keeps its JSON quotes.
    // In SQL, joining with a NULL gives NULL, so this also shows that both levels were written.
    EXPECT_EQ(db.execAndGet("SELECT pre_pressure_level || '/' || post_pressure_level || '/' || action FROM action_log "
                            "WHERE app_group_key = 'com.full'")
                  .getString(),
              "high/normal/\"ForceTerminate\"");
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM action_log WHERE app_group_key = 'com.bare' AND pid IS NULL AND "
                            "pre_footprint_bytes IS NULL AND post_footprint_bytes IS NULL AND pre_pressure_level IS "
                            "NULL AND post_pressure_level IS NULL AND outcome_summary IS NULL")
                  .getInt(),
              1);
}

// Footprints are unsigned 64-bit in memory but SQLite integers are signed, so the largest value is
// stored as the signed maximum. The raw rows then hold values that log_action would not write, to
// show which ones are tolerated and which cost the whole row.
TEST_F(StoreTest, ActionFootprintsAreClampedOnWriteAndFloorZeroOnRead) {
    ActionRecord big = action(kNow, "com.big", ActionKind::RestartApp);
    big.pre_footprint_bytes = std::numeric_limits<std::uint64_t>::max();
    log_action(store(), big);
    raw("INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, success, pre_footprint_bytes, "
        "pre_pressure_level, post_pressure_level) VALUES "
        "(1, 'negative', NULL, 'Unknown', 'r', 2, -5, 'HIGH', '\"Elevated\"'),"
        "(2, 'pid.too.wide', 4294967296, '\"RestartApp\"', 'r', 1, 1, NULL, NULL),"
        "(3, 'success.text', 1, '\"RestartApp\"', 'r', 'yes', 1, NULL, NULL),"
        "(4, 'footprint.real', 1, '\"RestartApp\"', 'r', 1, 1.5, NULL, NULL)");

    // Of the five rows two come back. The pid 4294967296 is 2^32 and does not fit 32 bits, 'yes'
    // is not an integer and neither is 1.5, so those three rows are left out without failing the
    // query.
    const auto rows = recent_actions(store(), 100);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].pre_footprint_bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(rows[1].app_group_key, "negative");
    EXPECT_EQ(rows[1].pre_footprint_bytes, 0U);
    // The stored action 'Unknown' is read as CaptureSnapshot, and a success of 2 counts as true.
    // 'HIGH' gives no level, whereas the quoted "Elevated" is still understood.
    EXPECT_EQ(rows[1].action, ActionKind::CaptureSnapshot);
    EXPECT_TRUE(rows[1].success);
    EXPECT_EQ(rows[1].pid, std::nullopt);
    EXPECT_EQ(rows[1].pre_pressure_level, std::nullopt);
    EXPECT_EQ(rows[1].post_pressure_level, PressureLevel::Elevated);
}

// Row i is stamped kNow - 1000 + 100 * i, so the thirty rows run from kNow - 1000 to kNow + 1900.
// A limit of 25 keeps rows 29 down to 5, and row 5 lies at kNow - 500.
TEST_F(StoreTest, ActionQueriesHonourTheirLimitAndCutoff) {
    for (int i = 0; i < 30; ++i) log_action(store(), action(kNow - 1000 + i * 100, i % 2 ? "odd" : "even", ActionKind::TryRecovery));
    const auto recent = recent_actions(store(), 25);
    ASSERT_EQ(recent.size(), 25U);
    EXPECT_EQ(recent.front().timestamp_ms, kNow + 1900);
    EXPECT_EQ(recent.back().timestamp_ms, kNow - 500);
    EXPECT_TRUE(recent_actions(store(), 0).empty());

    // The cutoff is inclusive: rows 10 to 29 make twenty. With the key "even" the rows 10, 12 and
    // so on up to 28 remain, ten in all, the newest at kNow + 1800.
    const auto since = action_records_since(store(), kNow);  // kNow itself is row 10
    ASSERT_EQ(since.size(), 20U);
    EXPECT_EQ(since.back().timestamp_ms, kNow);
    const auto for_key = action_records_for_key_since(store(), "even", kNow);
    ASSERT_EQ(for_key.size(), 10U);
    EXPECT_EQ(for_key.front().timestamp_ms, kNow + 1800);
    EXPECT_EQ(for_key.back().timestamp_ms, kNow);
}

struct OutcomeCase {
    const char* name;
    std::int64_t age_ms;  // before the state's time; negative is after it
    ActionKind kind;
    bool success;
    const char* key;
    // A footprint the row already holds before the observation; such a row must keep it.
    std::optional<std::uint64_t> post_already;
    bool updated;
};

// The window reaches back 900,000 ms, or 15 minutes, and includes both ends: an age of 900,000 or
// 0 is filled in, 900,001 or -1 is not. Inside it, a row also needs a successful action of a
// measured kind, a group under its key and no footprint from after the action.
TEST_F(StoreTest, PendingOutcomesAreFilledOnlyInsideTheWindowForMeasuredKinds) {
    const OutcomeCase cases[] = {
        {"terminate 10 min ago", 600'000, ActionKind::TerminateGently, true, "live", std::nullopt, true},
        {"force at window start", 900'000, ActionKind::ForceTerminate, true, "live", std::nullopt, true},
        {"recovery just now", 0, ActionKind::TryRecovery, true, "live", std::nullopt, true},
        {"restart of second group", 60'000, ActionKind::RestartApp, true, "other", std::nullopt, true},
        {"one ms too old", 900'001, ActionKind::TerminateGently, true, "live", std::nullopt, false},
        {"16 min old", 960'000, ActionKind::TerminateGently, true, "live", std::nullopt, false},
        {"in the future", -1, ActionKind::TerminateGently, true, "live", std::nullopt, false},
        {"failed", 1000, ActionKind::TerminateGently, false, "live", std::nullopt, false},
        {"capture kind", 1000, ActionKind::CaptureSnapshot, true, "live", std::nullopt, false},
        {"ignore kind", 1000, ActionKind::Ignore24h, true, "live", std::nullopt, false},
        {"group gone", 1000, ActionKind::TerminateGently, true, "gone", std::nullopt, false},
        {"already measured", 2000, ActionKind::TerminateGently, true, "live", 77, false},
    };
    for (const auto& c : cases) {
        ActionRecord r = action(kNow - c.age_ms, c.key, c.kind, c.success);
        // The reason carries the case name, because several cases share the key "live" and some
        // share a timestamp, so neither could identify the row afterwards.
        r.reason = c.name;
        r.post_footprint_bytes = c.post_already;
        log_action(store(), r);
    }
    // Every record names pid 4242 and keeps no processes: its program is the group that runs 4242.
    const std::vector<platform::ProcessIdentity> runs_it{{4242, 777}};
    // "live" is listed twice and the first entry, 300 MiB, must win over the 1 byte in the last.
    // The footprint of "other" exceeds the signed range and is expected back clamped to the signed
    // maximum.
    const std::vector<LiveGroupFootprint> groups{{"live", 300ULL << 20, runs_it},
                                                 {"other", std::numeric_limits<std::uint64_t>::max(), runs_it},
                                                 {"live", 1, runs_it}};
    observe_pending_action_outcomes(store(), kNow, PressureLevel::Elevated, groups);

    // The smallest possible cutoff returns the rows that are too old as well as the one in the
    // future, so untouched rows are checked too.
    const auto rows = action_records_since(store(), std::numeric_limits<std::int64_t>::min());
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ActionRecord& a) { return a.reason == c.name; });
        ASSERT_NE(row, rows.end()) << c.name;
        if (c.updated) {
            const std::uint64_t expected = std::string(c.key) == "live"
                                               ? (300ULL << 20)
                                               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            EXPECT_EQ(row->post_footprint_bytes, expected) << c.name;
            EXPECT_EQ(row->post_pressure_level, PressureLevel::Elevated) << c.name;
            // Measuring clears the old summary text, since it was written before the new footprint
            // was known.
            EXPECT_EQ(row->outcome_summary, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(row->post_footprint_bytes, c.post_already) << c.name;
            EXPECT_EQ(row->post_pressure_level, std::nullopt) << c.name;
            EXPECT_EQ(row->outcome_summary, "Freed about 600 MB.") << c.name;
        }
    }
}

// Fifteen minutes before a time just above the smallest 64-bit value cannot be represented. The
// start of the window has to stop at the minimum; if it wrapped round to a large positive time,
// this row would fall outside and stay unmeasured.
TEST_F(StoreTest, PendingOutcomesWindowSaturatesAtTheSmallestTime) {
    log_action(store(), action(std::numeric_limits<std::int64_t>::min(), "live", ActionKind::TerminateGently));
    observe_pending_action_outcomes(store(), std::numeric_limits<std::int64_t>::min() + 5, PressureLevel::Normal,
                                    std::vector<LiveGroupFootprint>{{"live", 10, {{4242, 1}}}});
    const auto rows = recent_actions(store(), 1);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].post_footprint_bytes, 10U);
}

// A program ended by the action and a new instance started later under the same key: the new
// one's footprint is never the outcome of the action on the old one.
struct ProgramCase {
    const char* name;
    // Decides the match only when both process lists below are empty, as in the "older row" cases.
    std::optional<std::int32_t> pid;
    std::vector<platform::ProcessIdentity> acted_on;
    std::vector<platform::ProcessIdentity> started;
    std::vector<platform::ProcessIdentity> live;  // the group's processes under the record's key
    bool measured;
};

// A group counts as the same program when it runs a process from acted_on or started. Both numbers
// of the identity must agree, so {100, 9000} does not match {100, 5000} although the pid is the
// same; a live identity whose second number is 0 matches on the pid alone.
TEST_F(StoreTest, PendingOutcomesMeasureOnlyTheProgramActedOn) {
    const ProgramCase cases[] = {
        {"still runs the process acted on", 100, {{100, 5000}}, {}, {{100, 5000}, {101, 5100}}, true},
        {"new instance, other pid", 100, {{100, 5000}}, {}, {{200, 9000}}, false},
        {"new instance on the reused pid", 100, {{100, 5000}}, {}, {{100, 9000}}, false},
        {"runs the process a restart started", 100, {{100, 5000}}, {{300, 7000}}, {{300, 7000}}, true},
        {"a restart's program replaced later", 100, {{100, 5000}}, {{300, 7000}}, {{301, 9000}}, false},
        {"group made by hand knows only pids", 100, {{100, 5000}}, {}, {{100, 0}}, true},
        {"older row, measured by its pid", 200, {}, {}, {{200, 9000}}, true},
        {"older row, its pid gone", 200, {}, {}, {{201, 9000}}, false},
        {"nothing kept to tell the program by", std::nullopt, {}, {}, {{200, 9000}}, false},
    };
    std::vector<LiveGroupFootprint> groups;
    for (const auto& c : cases) {
        ActionRecord r = action(kNow - 1000, c.name, ActionKind::TryRecovery);
        r.pid = c.pid;
        r.acted_on = c.acted_on;
        r.started = c.started;
        log_action(store(), r);
        groups.push_back({c.name, 20ULL << 20, c.live});
    }
    observe_pending_action_outcomes(store(), kNow, PressureLevel::Normal, groups);

    for (const auto& record : recent_actions(store(), 25)) {
        const auto c =
            std::ranges::find_if(cases, [&](const ProgramCase& k) { return record.app_group_key == k.name; });
        ASSERT_NE(c, std::end(cases));
        EXPECT_EQ(record.post_footprint_bytes.has_value(), c->measured) << c->name;
        // A row that was not measured still has the summary action() gave it, so exactly one of
        // footprint and summary is present.
        EXPECT_EQ(record.outcome_summary.has_value(), !c->measured) << c->name;
        EXPECT_EQ(record.acted_on, c->acted_on) << c->name;
        EXPECT_EQ(record.started, c->started) << c->name;
    }
}

// Two programs under one key, a and b, and an action on a: the later fill-in measures a, or what
// was started in its place with the workers that one started, never b nor b's workers.
TEST_F(StoreTest, PendingOutcomesMeasureWhatWasActedOnNotTheRestOfTheKey) {
    const platform::ProcessIdentity a{10, 1000};
    const platform::ProcessIdentity b{20, 2000};
    const platform::ProcessIdentity b_worker{21, 2100};
    const platform::ProcessIdentity a_again{30, 3000};
    const platform::ProcessIdentity a_again_worker{31, 3100};
    struct Live {
        platform::ProcessIdentity process;
        std::uint64_t mib;
        std::int32_t parent = 1;
    };
    struct Case {
        const char* name;
        ActionKind kind;
        std::optional<std::int32_t> pid;
        std::vector<platform::ProcessIdentity> acted_on;
        std::vector<platform::ProcessIdentity> started;
        std::vector<Live> live;
        bool readings;  // the group keeps a footprint per process
        std::optional<std::uint64_t> post_mib;
    };
    const Case cases[] = {
        {"restart of a: a′ and the worker it started", ActionKind::RestartApp, 20, {a}, {a_again},
         {{b, 265}, {a_again, 12}, {b_worker, 30, 20}, {a_again_worker, 4, 30}}, true, 16},
        {"stop of a, which still runs", ActionKind::TerminateGently, 20, {a}, {}, {{a, 150}, {b, 265}}, true, 150},
        {"force quit of a; only b runs", ActionKind::ForceTerminate, 20, {a}, {}, {{b, 265}, {b_worker, 30, 20}}, true,
         std::nullopt},
        {"an earlier build's row, by its pid", ActionKind::TryRecovery, 10, {}, {}, {{a, 150}, {b, 265}}, true, 150},
        {"a group with no reading per process", ActionKind::TryRecovery, 10, {a}, {}, {{a, 150}, {b, 265}}, false,
         415},
    };
    std::vector<LiveGroupFootprint> groups;
    for (const Case& c : cases) {
        ActionRecord r = action(kNow - 1000, c.name, c.kind);
        r.pid = c.pid;
        r.acted_on = c.acted_on;
        r.started = c.started;
        log_action(store(), r);
        LiveGroupFootprint group{.key = c.name};
        for (const Live& live : c.live) {
            group.footprint_bytes += live.mib << 20;
            group.processes.push_back(live.process);
            // Without readings the group has its process list and total but no footprint or parent
            // per process. A share cannot be worked out then, so the last case expects the whole
            // group: 150 + 265 = 415 MiB.
            if (!c.readings) continue;
            group.footprints.push_back(live.mib << 20);
            group.parent_pids.push_back(live.parent);
        }
        groups.push_back(std::move(group));
    }
    observe_pending_action_outcomes(store(), kNow, PressureLevel::Normal, groups);

    for (const Case& c : cases) {
        const auto rows = action_records_for_key_since(store(), c.name, 0);
        ASSERT_EQ(rows.size(), 1U) << c.name;
        // An empty expectation means the row must stay unmeasured, which differs from a measured
        // footprint of zero.
        const std::optional<std::uint64_t> post = c.post_mib ? std::optional(*c.post_mib << 20) : std::nullopt;
        EXPECT_EQ(rows[0].post_footprint_bytes, post) << c.name;
    }
}

// The processes are kept with the row; a damaged text leaves the row readable, measured by its pid.
TEST_F(StoreTest, ActedProcessesRoundTripAndADamagedTextFallsBackToThePid) {
    ActionRecord restart = action(kNow, "restarted", ActionKind::RestartApp);
    // The largest unsigned value checks that the second number of an identity survives storage
    // without being clamped to the signed range, unlike a footprint.
    restart.acted_on = {{100, 5000}, {101, std::numeric_limits<std::uint64_t>::max()}};
    restart.started = {{300, 7000}};
    log_action(store(), restart);
    EXPECT_THAT(recent_actions(store(), 1), ElementsAre(restart));

    raw("INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, success, acted_processes) VALUES "
        "(1, 'damaged', 4242, '\"TryRecovery\"', 'r', 1, '{\"acted_on\":[[-1,5],[\"x\",1]],\"started\":7'),"
        "(2, 'not json', 4242, '\"TryRecovery\"', 'r', 1, '[[100')");
    // The rows come newest first, so index 0 is the intact restart and the two damaged ones,
    // stamped 2 and 1, follow it. Both of their texts break off before the closing brackets.
    const auto rows = action_records_since(store(), 0);
    ASSERT_EQ(rows.size(), 3U);
    for (const auto& row : {rows[1], rows[2]}) {
        EXPECT_TRUE(row.acted_on.empty()) << row.app_group_key;
        EXPECT_TRUE(row.started.empty()) << row.app_group_key;
        EXPECT_TRUE(holds_acted_process(row, std::vector<platform::ProcessIdentity>{{4242, 1}})) << row.app_group_key;
    }
}

// The monitor's own group records can be handed over as they are.
struct FakeGroup {
    std::string key;
    std::uint64_t footprint_bytes;
    // The test fills these pids and leaves the identities empty, so the record is matched by pid
    // 4242 alone.
    std::vector<std::int32_t> pids;
    std::vector<platform::ProcessIdentity> identities;
    int other = 0;
};

TEST_F(StoreTest, PendingOutcomesAcceptAnyGroupListAndSkipTheLogWithoutGroups) {
    log_action(store(), action(kNow - 5, "g", ActionKind::RestartApp));
    observe_pending_action_outcomes(store(), kNow, PressureLevel::Emergency,
                                    std::vector<FakeGroup>{{"g", 42, {4242}, {}}});
    EXPECT_EQ(recent_actions(store(), 1).at(0).post_footprint_bytes, 42U);
    EXPECT_EQ(recent_actions(store(), 1).at(0).post_pressure_level, PressureLevel::Emergency);

    // With the table gone, a query would fail and leave a warning. The log therefore shows whether
    // one was attempted: an empty group list must return before it, while a list with one group
    // reaches the query, and its failure is logged rather than thrown.
    own("DROP TABLE action_log");
    const log::Capture capture("warn");
    observe_pending_action_outcomes(store(), kNow, PressureLevel::Normal, std::vector<FakeGroup>{});
    EXPECT_EQ(capture.text(), "");  // not even queried
    observe_pending_action_outcomes(store(), kNow, PressureLevel::Normal, std::vector<FakeGroup>{{"g", 1, {4242}, {}}});
    EXPECT_THAT(capture.text(), HasSubstr("observe_pending_action_outcomes prepare failed: no such table: action_log"));
}

}  // namespace
}  // namespace tembrix
