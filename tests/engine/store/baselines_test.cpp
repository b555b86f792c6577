/*
 * Exercises saving, loading and indexing of baselines, which are identified by the pair of group
 * key and uptime bucket. A batch goes in through one save call, and the tests check that a bad
 * record costs only itself, whether the store or SQLite refuses it. Rows inserted as raw SQL show
 * what the loaders skip and what they correct. The last test covers the in-memory index alone and
 * needs no database.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "store/baselines.hpp"
#include "store_fixture.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The largest integer SQLite can store. It is kept unsigned so that kI64Max + 1 is a valid value,
// 9223372036854775808, and not a signed overflow.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

TEST_F(StoreTest, BaselinesSaveReplaceAndLoad) {
    // Fields run in the order key, uptime bucket, median, p90, run count. The two "com.a" records
    // differ only by bucket in their identity, so both must be kept.
    save_baselines(store(), {{"com.a", 30, 100, 200, 1}, {"com.a", 60, 110, 210, 2}, {"com.b", 30, kI64Max, kI64Max, 4294967295U}});
    save_baselines(store(), {{"com.a", 30, 150, 250, 3}});  // same pair: replaced

    EXPECT_THAT(load_baselines(store()),
                UnorderedElementsAre(BaselineRecord{"com.a", 30, 150, 250, 3}, BaselineRecord{"com.a", 60, 110, 210, 2},
                                     BaselineRecord{"com.b", 30, kI64Max, kI64Max, 4294967295U}));
    EXPECT_THAT(load_baselines_for_key(store(), "com.a"),
                UnorderedElementsAre(BaselineRecord{"com.a", 30, 150, 250, 3}, BaselineRecord{"com.a", 60, 110, 210, 2}));
    EXPECT_TRUE(load_baselines_for_key(store(), "com.c").empty());
    // The key is a bound value, never part of the statement.
    EXPECT_TRUE(load_baselines_for_key(store(), "x' OR '1'='1").empty());
}

TEST_F(StoreTest, BaselineAboveSignedRangeFailsOnlyItsOwnInsert) {
    const log::Capture capture("warn");
    // The two oversized values sit between good records, so the result shows that the batch goes
    // on after a failure.
    save_baselines(store(), {{"ok.before", 30, 1, 2, 1},
                             {"too.big", 30, kI64Max + 1, 5, 1},
                             {"too.big.bucket", std::numeric_limits<std::uint64_t>::max(), 5, 5, 1},
                             {"ok.after", 30, 3, 4, 1}});
    EXPECT_THAT(load_baselines(store()),
                UnorderedElementsAre(BaselineRecord{"ok.before", 30, 1, 2, 1}, BaselineRecord{"ok.after", 30, 3, 4, 1}));
    const std::string log = capture.text();
    // The warning gives the column and the value in unsigned form, which tells this refusal apart
    // from an error raised by SQLite.
    EXPECT_THAT(log, HasSubstr("WARN tembrix::store: save_baselines insert failed: median_footprint_bytes 9223372036854775808"));
    EXPECT_THAT(log, HasSubstr("save_baselines insert failed: uptime_bucket_secs 18446744073709551615"));
}

TEST_F(StoreTest, BaselineRowRefusedBySqliteLeavesTheRestOfTheBatch) {
    // The batch shares one statement: a row that SQLite itself refuses must not spoil the rows
    // after it (nor leave its values bound to them).
    own("CREATE TRIGGER refuse BEFORE INSERT ON baselines WHEN NEW.app_group_key = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const log::Capture capture("warn");
    // A refused record comes first, so the shared statement fails before it has succeeded even
    // once; another follows k150 in the middle of the run.
    std::vector<BaselineRecord> batch{{"refused", 30, 7, 8, 9}};
    for (int i = 0; i < 300; ++i) {
        // Bucket, median and p90 vary with i, so a value left bound from a neighbouring row would
        // show. For example, k4 has bucket 30, median 104 and p90 204.
        batch.push_back({"k" + std::to_string(i), static_cast<std::uint64_t>(i % 3) * 30, 100u + i, 200u + i, 1});
        if (i == 150) batch.push_back({"refused", 60, 7, 8, 9});
    }
    save_baselines(store(), batch);

    std::vector<BaselineRecord> without_refused;
    std::copy_if(batch.begin(), batch.end(), std::back_inserter(without_refused),
                 [](const BaselineRecord& r) { return r.app_group_key != "refused"; });
    // Compares whole records and not just their number, as a stale binding would leave the count
    // right and the contents wrong.
    EXPECT_THAT(load_baselines(store()), UnorderedElementsAreArray(without_refused));
    EXPECT_THAT(capture.text(), HasSubstr("save_baselines insert failed: refused by test"));
    // The transaction was closed: a later save works.
    save_baselines(store(), {{"later", 0, 1, 1, 1}});
    EXPECT_EQ(load_baselines_for_key(store(), "later").size(), 1U);
}

TEST_F(StoreTest, EmptyBaselineSaveStillCommits) {
    const log::Capture capture("warn");
    save_baselines(store(), {});
    // An empty batch is a normal case and must not produce a warning.
    EXPECT_EQ(capture.text(), "");
    // The transaction was closed: a later save works.
    save_baselines(store(), {{"k", 0, 0, 0, 0}});
    EXPECT_EQ(load_baselines(store()).size(), 1U);
}

TEST_F(StoreTest, BaselineRowsWithUnreadableValuesAreSkipped) {
    raw("INSERT INTO baselines VALUES ('good', 30, 1, 2, 3)");
    raw("INSERT INTO baselines VALUES ('negative.median', 30, -1, 2, 3)");
    // 4294967296 is one more than a 32-bit run count can hold; the last insert below uses
    // 4294967295, which must still load.
    raw("INSERT INTO baselines VALUES ('run.count.too.big', 30, 1, 2, 4294967296)");
    raw("INSERT INTO baselines VALUES ('negative.run.count', 30, 1, 2, -1)");
    raw("INSERT INTO baselines VALUES ('text.p90', 30, 1, 'lots', 3)");
    // SQLite keeps 30.5 as a real even in an integer column, so the reader has to check the stored
    // type instead of truncating to 30.
    raw("INSERT INTO baselines VALUES ('real.bucket', 30.5, 1, 2, 3)");
    raw("INSERT INTO baselines VALUES (x'6b', 60, 1, 2, 3)");  // key stored as a blob
    raw("INSERT INTO baselines VALUES ('good', 60, 0, 0, 4294967295)");
    EXPECT_THAT(load_baselines(store()),
                UnorderedElementsAre(BaselineRecord{"good", 30, 1, 2, 3}, BaselineRecord{"good", 60, 0, 0, 4294967295U}));
}

// Whatever a row holds, no reader gets a median above its p90: rows stored before the learning
// kept them in order, and groups that no longer learn, come back mended.
TEST_F(StoreTest, ABaselineIsReadWithItsMedianAtMostItsP90) {
    struct Case {
        const char* key;
        std::uint64_t stored_median;
        std::uint64_t p90;
        std::uint64_t read_median;
    };
    // Only "above" and "largest" change when read: 700 against a p90 of 500 becomes 500. A p90 of
    // 0 counts as a real bound, so "no.p90" reads a median of 0.
    const Case cases[] = {
        {"above", 700, 500, 500},
        {"equal", 500, 500, 500},
        {"below", 100, 500, 100},
        {"no.p90", 300, 0, 0},
        {"largest", kI64Max, kI64Max - 1, kI64Max - 1},
    };
    for (const auto& c : cases) {
        // Raw SQL puts the unordered pair in the table without going through save_baselines.
        raw(fmt::format("INSERT INTO baselines VALUES ('{}', 30, {}, {}, 12)", c.key, c.stored_median, c.p90));
    }
    const auto all = index_baselines(load_baselines(store()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const BaselineRecord expected{c.key, 30, c.read_median, c.p90, 12};
        EXPECT_EQ(all.at({c.key, 30}), expected);
        // The lookup by key is checked as well as the full load, since both have to apply the same
        // correction.
        EXPECT_THAT(load_baselines_for_key(store(), c.key), UnorderedElementsAre(expected));
    }
}

TEST(BaselineIndex, LaterRecordWinsAndKeyLookupSkipsMissingPairs) {
    const auto map = index_baselines({{"a", 30, 1, 1, 1}, {"b", 30, 2, 2, 2}, {"a", 30, 9, 9, 9}, {"a", 60, 3, 3, 3}});
    // Four records make three entries because ("a", 30) occurs twice, and the later one with the
    // nines wins.
    ASSERT_EQ(map.size(), 3U);
    EXPECT_EQ(map.at({"a", 30}), (BaselineRecord{"a", 30, 9, 9, 9}));

    // ("a", 90) and ("c", 30) have no record and are passed over without a placeholder, while
    // ("a", 60) is in the map but not requested, so it stays out.
    const BaselineKeySet dirty{{"a", 30}, {"a", 90}, {"c", 30}, {"b", 30}};
    EXPECT_THAT(baseline_records_for_keys(dirty, map),
                UnorderedElementsAre(BaselineRecord{"a", 30, 9, 9, 9}, BaselineRecord{"b", 30, 2, 2, 2}));
    EXPECT_TRUE(baseline_records_for_keys({}, map).empty());
}

}  // namespace
}  // namespace tembrix
