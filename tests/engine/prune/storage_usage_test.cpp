/*
 * Measures the size of a data directory laid out by each test and checks the byte sums, the
 * capture count and the lifetime of a cached measurement. The tests write files of known sizes
 * under a temporary home, measure, and compare. The caller owns the cache: measuring fills it, a
 * later cached call may answer from it, and a prune empties it. Ages in the cache tests come from
 * the fixture's clock, which the tests move by hand.
 */
#include "prune/storage_usage.hpp"

#include <gtest/gtest.h>

#include "prune/prune_files.hpp"
#include "prune_fixture.hpp"

namespace tembrix::prune_test {
namespace {

using StorageUsageTest = DataDirTest;

TEST_F(StorageUsageTest, DirectorySizeCountsRegularFilesOnlyAndAddsToTheAccumulator) {
    const fs::path tree = home_.path() / "tree";
    write_bytes(tree / "a", 3);
    write_bytes(tree / "b", 5);
    write_bytes(tree / "sub" / "c", 7);
    write_bytes(home_.path() / "big", 1000);
    // The target lies outside the tree, so following the link would add 1000 bytes to the sum.
    fs::create_symlink(home_.path() / "big", tree / "link_to_big");
    fs::create_directory_symlink(home_.path(), tree / "sub" / "link_to_home");  // a loop if followed

    // Starting at 100 instead of 0 tells adding from assigning: 100 + 3 + 5 + 7 = 115, while a
    // function that overwrote its argument would give 15.
    std::uint64_t accumulator = 100;
    directory_size_bytes(tree, accumulator);
    EXPECT_EQ(accumulator, 115u);

    // A directory that does not exist adds nothing and leaves the earlier sum as it was.
    directory_size_bytes(home_.path() / "missing", accumulator);
    EXPECT_EQ(accumulator, 115u);
}

TEST_F(StorageUsageTest, FreshDataDirectoryMeasuresZero) {
    StorageUsageCache cache;
    const StorageUsage usage = measure_storage_usage(cache);
    EXPECT_EQ(usage.total_bytes, 0u);
    EXPECT_EQ(usage.artifact_count, 0u);
    EXPECT_EQ(usage.measured_at_ms, now_ms_);
    EXPECT_FALSE(usage.last_prune_at_ms.has_value());
    EXPECT_FALSE(usage.last_prune_freed_bytes.has_value());
    // Measuring stores its result in the cache as well as returning it, so the two must be equal.
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(*cache, usage);
}

TEST_F(StorageUsageTest, MeasuresEachPartAndCountsEvidenceCaptures) {
    // The database is read through a link (as SQLite opens it); links inside logs count nothing.
    write_bytes(home_.path() / "real.sqlite3", 40);
    fs::create_symlink(home_.path() / "real.sqlite3", root_ / "tembrix.sqlite3");
    // The write-ahead log and the shared-memory index belong to the database: a running engine's
    // newest history lies in the log.
    write_bytes(root_ / "tembrix.sqlite3-wal", 999);
    write_bytes(root_ / "tembrix.sqlite3-shm", 32);
    write_bytes(root_ / "tembrix.sqlite3-journal.bak", 5000);  // not the database's
    write_bytes(logs() / "wrap-launch-1.log", 11);
    write_bytes(home_.path() / "huge.log", 5000);
    fs::create_symlink(home_.path() / "huge.log", logs() / "linked.log");
    write_bytes(reports() / "report_1.json", 13);

    make_capture("snapshots", "com.a_1", {.payload_bytes = 20});
    make_capture("snapshots", "com.b_2", {.payload_bytes = 20});
    make_capture("sessions", "0a1b2c3d", {.payload_bytes = 20});
    write_bytes(snapshots() / "stray-file", 1);         // not a capture directory
    fs::create_directories(artifacts() / "other");      // not inside a kind directory
    fs::create_directory_symlink(home_.path(), sessions() / "linked");  // a link is not a capture

    StorageUsageCache cache;
    const StorageUsage usage = measure_storage_usage(cache);
    // The expected size is measured with the function tested above, because a capture holds
    // whatever make_capture writes. The three payloads make 60 bytes, and the stray file adds its
    // byte to the size though it is no capture.
    std::uint64_t expected_artifacts = 0;
    directory_size_bytes(artifacts(), expected_artifacts);

    EXPECT_EQ(usage.database_bytes, 40u + 999u + 32u);
    EXPECT_EQ(usage.logs_bytes, 11u);
    EXPECT_EQ(usage.exports_bytes, 13u);
    EXPECT_EQ(usage.artifacts_bytes, expected_artifacts);
    EXPECT_GT(usage.artifacts_bytes, 60u);
    EXPECT_EQ(usage.total_bytes, 40u + 999u + 32u + 11u + 13u + expected_artifacts);
    EXPECT_EQ(usage.artifact_count, 3u);
}

TEST_F(StorageUsageTest, CacheIsReusedForUnderAMinute) {
    struct Case {
        const char* name;
        std::int64_t clock_step_ms;
        bool measures_again;
    };
    const Case cases[] = {
        {"59999 ms later", 59999, false},
        {"60000 ms later", 60000, true},
        {"clock set back", -5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same time and an empty cache, so the clock steps do not add
        // up across cases.
        clock_.set(now_ms_);
        StorageUsageCache cache;
        const StorageUsage first = cached_storage_usage(cache);

        write_bytes(reports() / "grown.json", 7);
        clock_.advance(c.clock_step_ms);
        const StorageUsage second = cached_storage_usage(cache);

        // The 7 new bytes are the probe: they show up only if the directory was measured again. A
        // negative age counts as fresh, just as 59999 ms does.
        if (c.measures_again) {
            EXPECT_EQ(second.exports_bytes, first.exports_bytes + 7);
            EXPECT_EQ(second.measured_at_ms, now_ms_ + c.clock_step_ms);
        } else {
            EXPECT_EQ(second, first);
        }
        // Left in place, the file would already be in the next case's first measurement, and
        // writing it again would change nothing.
        fs::remove(reports() / "grown.json");
    }
}

TEST_F(StorageUsageTest, PruneEmptiesTheCallersCache) {
    StorageUsageCache cache;
    (void)cached_storage_usage(cache);
    write_bytes(reports() / "new.json", 9);  // too young to be pruned

    (void)prune_storage(StorageBudget{}, {}, cache);
    EXPECT_FALSE(cache.has_value());
    // The clock was not advanced, so a kept cache would still answer with the sum from before
    // new.json. Seeing 9 bytes proves a new measurement.
    EXPECT_EQ(cached_storage_usage(cache).exports_bytes, 9u);
}

}  // namespace
}  // namespace tembrix::prune_test
