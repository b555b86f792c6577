/*
 * Checks how artifact capture records are saved, read back and counted, partly through the store's
 * own functions and partly through a second read-only connection that sees the raw columns. Rows
 * made by one helper go in through the save call; damaged rows are inserted as SQL, since the save
 * call takes only typed values. The counting test fixes the clock before it saves, because the
 * daily count is measured back from the current time.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "store/artifact_metadata.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// Gives each record a fresh random artifact_id, so two calls with the same key make two rows; a
// test that wants a replacement has to copy the record instead. The session and the truncation
// note stay unset.
ArtifactMetadata capture(const std::string& key, std::int64_t at, ArtifactOrigin origin) {
    ArtifactMetadata m;
    m.artifact_id = Uuid::new_v4().to_string();
    m.captured_at_ms = at;
    m.origin = origin;
    m.tier = ArtifactTier::ExternalToolEvidence;
    m.confidence = Confidence::Medium;
    m.score_at_capture = 72;
    m.app_group_key = key;
    m.dir_path = "/tmp/artifacts/snapshots/" + key;
    m.size_bytes = 4096;
    return m;
}

TEST_F(StoreTest, ArtifactMetadataRoundTripsAndReplacesById) {
    ArtifactMetadata full = capture("com.full", kNow, ArtifactOrigin::Automatic);
    full.session_id = Uuid::new_v4();
    full.tier = ArtifactTier::FullHistoryProbe;
    // The size is above SQLite's signed 64-bit maximum and the score is the largest 32-bit value,
    // so a narrowing or range check on either would break the comparison.
    full.size_bytes = std::numeric_limits<std::uint64_t>::max();
    full.score_at_capture = 4294967295U;
    full.truncated = true;
    full.truncation_note = "vmmap output was cut at 8 MB.";
    const ArtifactMetadata bare = capture("com.bare", kNow, ArtifactOrigin::Manual);
    save_artifact_metadata(store(), full);
    save_artifact_metadata(store(), bare);
    EXPECT_THAT(load_artifact_metadata(store()), UnorderedElementsAre(full, bare));

    // Absent optionals must be stored as SQL NULL rather than as empty text, which the loaded
    // records alone would not show.
    SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM artifact_metadata WHERE app_group_key = 'com.bare' AND "
                            "session_id IS NULL AND truncation_note IS NULL AND truncated = 0")
                  .getInt(),
              1);
    // Enum values are stored as JSON strings, quotes included, so the three joined columns show
    // three quoted words.
    EXPECT_EQ(db.execAndGet("SELECT origin || tier || confidence FROM artifact_metadata WHERE app_group_key = 'com.full'")
                  .getString(),
              "\"Automatic\"\"FullHistoryProbe\"\"Medium\"");

    // The copy keeps the artifact_id, so saving it must overwrite the bare row and leave the full
    // one alone.
    ArtifactMetadata changed = bare;
    changed.size_bytes = 1;
    save_artifact_metadata(store(), changed);
    EXPECT_THAT(load_artifact_metadata(store()), UnorderedElementsAre(full, changed));
}

TEST_F(StoreTest, ArtifactRowReadingFallbacks) {
    // Columns without declared types or constraints let each value below keep the type it was
    // inserted with.
    own("DROP TABLE artifact_metadata; CREATE TABLE artifact_metadata (artifact_id, captured_at_ms, origin, tier, "
        "confidence, score_at_capture, app_group_key, session_id, dir_path, size_bytes, truncated, truncation_note)");
    // Only a1 survives. A NULL dir_path, a negative score, a fractional size and a blob note each
    // cost the whole row, while unreadable enum or session text merely falls back.
    raw("INSERT INTO artifact_metadata VALUES "
        "('a1', 1, 'Automatic', 'FullHistoryProbe', 'high', 5, 'bare.names', 'unknown', '/d', -1, 7, NULL),"
        "('a2', 1, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', 5, 'null.dir', NULL, NULL, 1, 0, NULL),"
        "('a3', 1, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', -1, 'negative.score', NULL, '/d', 1, 0, NULL),"
        "('a4', 1, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', 1, 'real.size', NULL, '/d', 1.5, 0, NULL),"
        "('a5', 1, '\"Manual\"', '\"SummaryOnly\"', '\"Low\"', 1, 'blob.note', NULL, '/d', 1, 0, x'00')");
    const auto rows = load_artifact_metadata(store());
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].app_group_key, "bare.names");
    EXPECT_EQ(rows[0].origin, ArtifactOrigin::Manual);
    EXPECT_EQ(rows[0].tier, ArtifactTier::SummaryOnly);
    EXPECT_EQ(rows[0].confidence, Confidence::Low);
    EXPECT_EQ(rows[0].session_id, std::nullopt);
    // A stored -1 is the signed form of the largest unsigned size, so it is read as that size and
    // not rejected as the negative score is.
    EXPECT_EQ(rows[0].size_bytes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(rows[0].truncated);
}

TEST_F(StoreTest, AutomaticCaptureCountsUseAStrictDayAndTheSession) {
    clock::ScopedTestClock clock(kNow);
    const Uuid session = Uuid::new_v4();
    struct Row {
        const char* key;
        std::int64_t at;
        ArtifactOrigin origin;
        bool in_session;
    };
    // For "g" the daily count takes the rows at 24 hours less 1 ms and at 1 hour, giving 2; the
    // manual one is left out.
    const Row rows[] = {
        {"g", kNow - 25 * kHour, ArtifactOrigin::Automatic, true},
        {"g", kNow - 24 * kHour, ArtifactOrigin::Automatic, false},  // exactly a day: not counted
        {"g", kNow - 24 * kHour + 1, ArtifactOrigin::Automatic, true},
        {"g", kNow - 1 * kHour, ArtifactOrigin::Automatic, false},
        {"g", kNow - 1 * kHour, ArtifactOrigin::Manual, true},
        {"h", kNow - 1 * kHour, ArtifactOrigin::Automatic, true},
    };
    for (const auto& r : rows) {
        ArtifactMetadata m = capture(r.key, r.at, r.origin);
        if (r.in_session) m.session_id = session;
        save_artifact_metadata(store(), m);
    }
    EXPECT_EQ(count_auto_captures_today(store(), "g"), 2U);
    EXPECT_EQ(count_auto_captures_today(store(), "h"), 1U);
    EXPECT_EQ(count_auto_captures_today(store(), "none"), 0U);
    // The session count has no time window and spans keys: the 25-hour-old row, the one just
    // inside the day and the "h" row make 3.
    EXPECT_EQ(count_auto_captures_for_session(store(), session), 3U);
    EXPECT_EQ(count_auto_captures_for_session(store(), Uuid::new_v4()), 0U);
    // One millisecond later the row at kNow - 24 * kHour + 1 is exactly a day old and drops out.
    clock.advance(1);
    EXPECT_EQ(count_auto_captures_today(store(), "g"), 1U);
}

}  // namespace
}  // namespace tembrix
