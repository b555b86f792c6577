/*
 * Tests two kinds of history, single findings and compacted periods, from writing through to
 * reading. Findings take their time from the clock, so tests set a scoped clock before logging,
 * whereas compact records carry their own period times. Good records go through the store
 * functions and damaged ones through raw SQL into rebuilt tables without column types. The readers
 * return newest first and include the cutoff itself, and the tests rely on that order when they
 * index results.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "store/findings.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::ElementsAre;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Reads through a separate read-only connection, so the caller sees the text as stored and not as
// the loaders interpret it. The query must yield a row, since execAndGet throws when there is
// none.
std::string stored_text(const std::string& sql) {
    SQLite::Database db(data_dir() / kDatabaseFileName, SQLite::OPEN_READONLY);
    return db.execAndGet(sql).getString();
}

TEST_F(StoreTest, FindingIsStampedWithTheClockAndReadBackWhole) {
    clock::ScopedTestClock clock(kNow);
    log_finding(store(), "com.example.app", 87, Verdict::ProbableLeak, Confidence::High,
                {"grew 300 MB in 15 min", "quote \" and caf\xc3\xa9"}, {Tag::ProbableLeak, Tag::IdleRetention});
    log_finding(store(), "com.example.other", 0, Verdict::Normal, Confidence::Low, {}, {});

    // Verdicts are JSON strings with their quotes and tags are a JSON array; the row readers
    // depend on this form, as the fallback test below shows with unquoted words.
    EXPECT_EQ(stored_text("SELECT verdict FROM findings_log WHERE score = 87"), "\"ProbableLeak\"");
    EXPECT_EQ(stored_text("SELECT tags FROM findings_log WHERE score = 87"), "[\"ProbableLeak\",\"IdleRetention\"]");
    // Empty lists are stored as [] and not as NULL, which matters because the event reader skips a
    // row whose reasons are NULL.
    EXPECT_EQ(stored_text("SELECT reasons || '|' || tags FROM findings_log WHERE score = 0"), "[]|[]");

    const auto events = finding_events_for_key_since(store(), "com.example.app", kNow);
    ASSERT_EQ(events.size(), 1U);
    // Comparing the whole record shows that the embedded quote and the two-byte UTF-8 letter
    // survive the JSON encoding and decoding.
    EXPECT_EQ(events[0], (FindingRecord{kNow, "com.example.app", 87, Verdict::ProbableLeak, Confidence::High,
                                        {"grew 300 MB in 15 min", "quote \" and caf\xc3\xa9"},
                                        {Tag::ProbableLeak, Tag::IdleRetention}}));
}

TEST_F(StoreTest, FindingRowsTakeFallbacksForBadTextAndAreSkippedForBadNumbers) {
    // A damaged table: no declared types or constraints, so values stay exactly as inserted.
    own("DROP TABLE findings_log; CREATE TABLE findings_log (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp_ms, "
        "app_group_key, score, verdict, confidence, reasons, tags)");
    // Of the nine rows three load: times 17, 11 and 10. The others fail on a score that is
    // negative, too large or fractional, a time stored as text, NULL reasons, or a key stored as a
    // blob.
    raw("INSERT INTO findings_log (timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags) VALUES "
        "(10, 'unknown.tag', 50, '\"LeakSuspect\"', '\"Medium\"', '[\"r\"]', '[\"CacheBloat\",\"Nope\"]'),"
        "(11, 'bare.words', 40, 'Watch', 'High', 'not json', '{}'),"
        "(12, 'negative.score', -1, '\"Watch\"', '\"Low\"', '[]', '[]'),"
        "(13, 'huge.score', 4294967296, '\"Watch\"', '\"Low\"', '[]', '[]'),"
        "(14, 'real.score', 5.5, '\"Watch\"', '\"Low\"', '[]', '[]'),"
        "('15', 'text.time', 5, '\"Watch\"', '\"Low\"', '[]', '[]'),"
        "(16, 'null.reasons', 5, '\"Watch\"', '\"Low\"', NULL, '[]'),"
        "(18, x'6b6b', 5, '\"Watch\"', '\"Low\"', '[]', '[]'),"
        "(17, 'max.score', 4294967295, '\"CriticalRunaway\"', '\"Low\"', '[]', '[]')");
    const auto events = finding_events_since(store(), 0);
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].app_group_key, "max.score");
    EXPECT_EQ(events[0].score, 4294967295U);
    // Words without JSON quotes are not recognised, so 'Watch' becomes Normal and 'High' becomes
    // Low, while malformed reasons and a non-array tags value become empty lists.
    EXPECT_EQ(events[1], (FindingRecord{11, "bare.words", 40, Verdict::Normal, Confidence::Low, {}, {}}));
    // One unknown tag discards the whole list: CacheBloat is valid but goes with "Nope".
    EXPECT_EQ(events[2], (FindingRecord{10, "unknown.tag", 50, Verdict::LeakSuspect, Confidence::Medium, {"r"}, {}}));

    // The short list reads only its own four columns and hands the verdict text on untouched.
    const auto recent = recent_findings(store());
    // The row with NULL reasons appears here because that column is not read. The bad scores, the
    // text time and the blob key still remove their rows, leaving 4 of 9.
    ASSERT_EQ(recent.size(), 4U);
    EXPECT_EQ(recent[1].app_group_key, "null.reasons");
    EXPECT_EQ(recent[2].verdict, "Watch");
    EXPECT_EQ(recent[3].verdict, "\"LeakSuspect\"");
}

TEST_F(StoreTest, RecentFindingsAreTheTwelveNewest) {
    EXPECT_TRUE(recent_findings(store()).empty());
    clock::ScopedTestClock clock(kNow);
    // Since 7919 % 20 is 19, the offsets run 0, 19, 18 and so on down to 1, using each second
    // once. Sorting by insertion order would therefore put the wrong row first.
    for (int i = 0; i < 20; ++i) {
        clock.set(kNow + (i * 7919 % 20) * 1000);  // written out of time order
        log_finding(store(), "k" + std::to_string(i), static_cast<std::uint32_t>(i), Verdict::Watch, Confidence::Low,
                    {}, {});
    }
    const auto recent = recent_findings(store());
    ASSERT_EQ(recent.size(), 12U);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        // Index 0 must be 19 seconds after kNow and index 11 must be 8 seconds after it; the eight
        // older rows are cut.
        EXPECT_EQ(recent[i].timestamp_ms, kNow + static_cast<std::int64_t>(19 - i) * 1000) << i;
        EXPECT_EQ(recent[i].verdict, "\"Watch\"");
    }
}

TEST_F(StoreTest, FindingCutoffKeepsTheRowExactlyAtIt) {
    clock::ScopedTestClock clock(kNow);
    // Key "b" gets only the row exactly at the cutoff and "a" gets the ones on either side, so the
    // lookup by key has to apply both the key and the time.
    for (const std::int64_t t : {kNow - 1, kNow, kNow + 1}) {
        clock.set(t);
        log_finding(store(), t == kNow ? "b" : "a", 50, Verdict::LeakSuspect, Confidence::Medium, {}, {});
    }
    std::vector<std::int64_t> times;
    for (const auto& f : finding_events_since(store(), kNow)) times.push_back(f.timestamp_ms);
    EXPECT_THAT(times, ElementsAre(kNow + 1, kNow));
    times.clear();
    for (const auto& f : finding_events_for_key_since(store(), "a", kNow)) times.push_back(f.timestamp_ms);
    EXPECT_THAT(times, ElementsAre(kNow + 1));
}

TEST_F(StoreTest, CompactHistoryRoundTripsTheFullUnsignedRange) {
    // The maximum and the average both exceed the signed 64-bit range. Unlike baselines, which
    // refuse such values, compact history must store them and return them unchanged.
    const CompactHistoryRecord wide{"com.wide", 1000, 2000, 0, std::numeric_limits<std::uint64_t>::max(),
                                    (1ULL << 63) + 5, -1.25, 4294967295U, Verdict::CriticalRunaway, 0.5, true, 12};
    const CompactHistoryRecord plain{"com.plain", 1500, 2500, 10, 30, 20, 0.0, 40, Verdict::Watch, 0.0, false, 1};
    save_compact_history(store(), wide);
    save_compact_history(store(), plain);
    EXPECT_THAT(compact_history_since(store(), 0), ElementsAre(plain, wide));
    // The cutoff is compared with the end of the period, inclusively: an end of 2000 matches 2000
    // but not 2001, and the start of 1000 plays no part.
    EXPECT_THAT(compact_history_for_key_since(store(), "com.wide", 2000), ElementsAre(wide));
    EXPECT_TRUE(compact_history_for_key_since(store(), "com.wide", 2001).empty());
    EXPECT_EQ(stored_text("SELECT dominant_verdict FROM compact_history WHERE app_group_key = 'com.wide'"),
              "\"CriticalRunaway\"");
}

TEST_F(StoreTest, CompactHistoryRowReading) {
    own("DROP TABLE compact_history; CREATE TABLE compact_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "app_group_key, period_start_ms, period_end_ms, min_footprint_bytes, max_footprint_bytes, "
        "avg_footprint_bytes, slope_estimate, max_score, dominant_verdict, release_ratio, anomaly_flagged, "
        "sample_count)");
    // The end times fall from 900 to 500, so the surviving rows come back in the order written
    // here. Text in the slope, a negative score and a flag wider than 32 bits each drop their row.
    raw("INSERT INTO compact_history (app_group_key, period_start_ms, period_end_ms, min_footprint_bytes, "
        "max_footprint_bytes, avg_footprint_bytes, slope_estimate, max_score, dominant_verdict, release_ratio, "
        "anomaly_flagged, sample_count) VALUES "
        "('flag.two', 1, 900, 1, 2, 3, 4, 50, 'bogus', 1, 2, 3),"          // integer floats, flag 2, bad verdict
        "('text.slope', 1, 800, 1, 2, 3, 'fast', 50, '\"Watch\"', 0.1, 0, 3),"
        "('negative.score', 1, 700, 1, 2, 3, 0.5, -1, '\"Watch\"', 0.1, 0, 3),"
        "('flag.too.wide', 1, 600, 1, 2, 3, 0.5, 1, '\"Watch\"', 0.1, 4294967296, 3),"
        "('negative.min', 1, 500, -1, 2, 3, 0.5, 1, '\"Watch\"', 0.1, 0, 3)");
    const auto rows = compact_history_since(store(), 0);
    ASSERT_EQ(rows.size(), 2U);
    // Integers are accepted where a float is expected, any nonzero flag that fits reads as true,
    // and an unknown verdict falls back to Normal.
    EXPECT_EQ(rows[0], (CompactHistoryRecord{"flag.two", 1, 900, 1, 2, 3, 4.0, 50, Verdict::Normal, 1.0, true, 3}));
    EXPECT_EQ(rows[1].app_group_key, "negative.min");
    // Byte counts are reinterpreted as unsigned, so -1 becomes the largest value, whereas a score
    // of -1 costs the row.
    EXPECT_EQ(rows[1].min_footprint_bytes, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tembrix
