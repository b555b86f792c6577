/*
 * Checks which files and capture directories the pruning code deletes, by running it on real trees
 * in a throw-away data directory. The tests give files and directories ages relative to the
 * fixture's fixed clock, call prune_storage, prune_log_files or the capture helpers, then look at
 * what is left on disk and often at the freed byte count. Expected sizes are taken before the
 * prune, because the trees they describe may be gone afterwards. Ages and sizes sit on both sides
 * of a limit, so a changed comparison shows up as a failure.
 */
#include "prune/prune_files.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "platform/writer_hold.hpp"
#include "prune_fixture.hpp"

namespace tembrix::prune_test {
namespace {

// The first eight characters, "9c4e2f1a", serve as the session directory name. They contain
// letters, which the upper-case check on directory names relies on.
const Uuid kRunning = *Uuid::parse("9c4e2f1a-7b3d-4e5f-8a6b-1c2d3e4f5a6b");

// Measures through directory_size_bytes instead of a fixed number, since metadata.json contains
// the directory's path and so varies in length from one place to another.
std::uint64_t tree_size(const fs::path& dir) {
    std::uint64_t size = 0;
    directory_size_bytes(dir, size);
    return size;
}

class PruneFilesTest : public DataDirTest {
protected:
    // SetUp runs once per test, not per table row, so loops call this to keep one row's captures
    // from counting towards the next row's budget.
    void reset_artifacts() {
        fs::remove_all(artifacts());
        fs::create_directories(snapshots());
        fs::create_directories(sessions());
    }

    // Starts from a new cache on each call, so a usage total measured before the test changed its
    // files cannot reach this prune.
    PruneOutcome prune(const StorageBudget& budget, std::span<const Uuid> protected_ids = {}) {
        StorageUsageCache cache;
        return prune_storage(budget, protected_ids, cache);
    }
};

TEST_F(PruneFilesTest, ReportsAndLogsGoByAgeAsFilesOnly) {
    const StorageBudget budget;  // reports and captures 14 days, logs 7 days
    write_bytes(reports() / "exactly_14_days.json", 10);
    // An age equal to the retention still stays; the file one second past it goes.
    set_age(reports() / "exactly_14_days.json", 14 * kDayMs);
    write_bytes(reports() / "a_second_older.json", 123);
    set_age(reports() / "a_second_older.json", 14 * kDayMs + kSecondMs);
    write_bytes(reports() / "from_the_future.json", 10);
    // A negative age puts the modification time a day ahead of the clock. The file must count as
    // young, not wrap round to a huge age.
    set_age(reports() / "from_the_future.json", -kDayMs);
    fs::create_directories(reports() / "old_empty_dir");
    set_age(reports() / "old_empty_dir", 90 * kDayMs);
    write_bytes(logs() / "exactly_7_days.log", 10);
    set_age(logs() / "exactly_7_days.log", 7 * kDayMs);
    write_bytes(logs() / "old.log", 45);
    set_age(logs() / "old.log", 7 * kDayMs + kSecondMs);

    const PruneOutcome outcome = prune(budget);

    EXPECT_EQ(outcome.pruned_at_ms, now_ms_);
    // The two files that go have sizes unlike the 10 bytes of the others, so a sum of 168 shows
    // that just these two were counted.
    EXPECT_EQ(outcome.total_freed_bytes, 123u + 45u);
    EXPECT_TRUE(fs::exists(reports() / "exactly_14_days.json"));
    EXPECT_FALSE(fs::exists(reports() / "a_second_older.json"));
    EXPECT_TRUE(fs::exists(reports() / "from_the_future.json"));
    EXPECT_TRUE(fs::exists(reports() / "old_empty_dir"));  // never removed as a file
    EXPECT_TRUE(fs::exists(logs() / "exactly_7_days.log"));
    EXPECT_FALSE(fs::exists(logs() / "old.log"));
}

// The directories are newly made, so retention spares them although their captured_at_ms values
// lie near 1970. Whatever goes here goes because of the artifact budget, in the order of
// captured_at_ms.
TEST_F(PruneFilesTest, LowConfidenceAutomaticEvidenceGoesOldestFirstWhileAtOrOverItsBudget) {
    StorageBudget budget;
    budget.artifact_storage_budget_mb = 1;

    struct Case {
        const char* name;
        bool oldest_goes;
        bool next_goes;
    };
    const Case cases[] = {
        {"one byte under the budget", false, false},
        {"exactly at the budget", true, false},
        {"still at the budget after the oldest went", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_artifacts();
        const fs::path oldest = make_capture("snapshots", "com.a_1000", {.captured_at_ms = 1000, .payload_bytes = 300000});
        const fs::path next = make_capture("sessions", "11111111", {.captured_at_ms = 2000, .payload_bytes = 300000});
        // This capture and the manual one are older than the two candidates. If confidence or
        // origin were ignored, they would be the first to go.
        const fs::path high = make_capture("snapshots", "com.b_500",
                                           {.confidence = Confidence::High, .captured_at_ms = 500, .payload_bytes = 300000});
        const fs::path filler = make_capture("snapshots", "com.c_100",
                                             {.origin = ArtifactOrigin::Manual, .captured_at_ms = 100, .payload_bytes = 1});

        // Pad the manual capture so that the evidence totals exactly the case's size.
        std::uint64_t target = mib_to_bytes(1);
        // 1048575 bytes, the largest total that removes nothing.
        if (!c.oldest_goes) target -= 1;
        // With the oldest capture's size on top, its removal leaves exactly 1048576 bytes. That is
        // still at the budget, so the next one has to go too.
        if (c.next_goes) target += tree_size(oldest);
        // The file already holds 1 byte, which tree_size has counted, and rewriting replaces it;
        // hence the 1 added to the gap. If the tree measures 900700 bytes and the target is
        // 1048576, the new size is 1 + 147876 = 147877.
        write_bytes(filler / "reasons.txt", 1 + (target - tree_size(artifacts())));
        ASSERT_EQ(tree_size(artifacts()), target);

        // Measured while both trees still exist; after the prune the removed ones would add
        // nothing.
        const std::uint64_t expected_freed = (c.oldest_goes ? tree_size(oldest) : 0) + (c.next_goes ? tree_size(next) : 0);
        const PruneOutcome outcome = prune(budget);

        EXPECT_EQ(fs::exists(oldest), !c.oldest_goes);
        EXPECT_EQ(fs::exists(next), !c.next_goes);
        EXPECT_TRUE(fs::exists(high));
        EXPECT_TRUE(fs::exists(filler));
        EXPECT_EQ(outcome.total_freed_bytes, expected_freed);
    }
}

TEST_F(PruneFilesTest, AutomaticEvidenceGoesPastItsRetentionExceptARunningSessions) {
    const StorageBudget budget;  // 14 days
    const std::int64_t old_age = 20 * kDayMs;
    const auto automatic = [](Confidence confidence, std::int64_t age) {
        return CaptureLayout{.confidence = confidence, .age_ms = age};
    };
    // Session directories carry just the first eight characters of the id, while snapshot names
    // may contain the whole id.
    const std::string running_prefix = kRunning.to_string().substr(0, 8);

    std::map<std::string, bool> kept_by_name;  // capture path relative to artifacts -> expected to stay
    // Creates the capture and notes its expected fate together, so the freed total and the final
    // checks are driven by one map.
    const auto capture = [&](std::string_view kind, const std::string& name, const CaptureLayout& layout, bool kept) {
        make_capture(kind, name, layout);
        kept_by_name[std::string(kind) + "/" + name] = kept;
    };
    capture("snapshots", "exactly_14_days_1", automatic(Confidence::High, 14 * kDayMs), true);
    // High confidence protects against the artifact budget, not against retention.
    capture("snapshots", "a_second_older_2", automatic(Confidence::High, 14 * kDayMs + kSecondMs), false);
    capture("sessions", "22222222", automatic(Confidence::Medium, old_age), false);
    capture("sessions", running_prefix, automatic(Confidence::Low, old_age), true);
    // Protection also covers a snapshot that has the running session's full id inside its name.
    capture("snapshots", "wrap_" + kRunning.to_string() + "_3", automatic(Confidence::Low, old_age), true);
    // Age alone does not remove a manual capture: at 90 days it stays, because total storage is
    // below its budget.
    capture("snapshots", "manual_4", {.origin = ArtifactOrigin::Manual, .age_ms = 90 * kDayMs}, true);

    // Without readable metadata a capture is judged only by whether it holds anything usable.
    const fs::path broken = snapshots() / "broken_5";
    write_bytes(broken / "reasons.txt", 9);
    // Three opening braces, which do not parse as JSON.
    write_bytes(broken / "metadata.json", 3, '{');
    // Has to follow the writes, because creating files in a directory updates its modification
    // time and would make it look new.
    set_age(broken, old_age);
    kept_by_name["snapshots/broken_5"] = true;

    std::uint64_t expected_freed = 0;
    for (const auto& [name, kept] : kept_by_name) {
        if (!kept) expected_freed += tree_size(artifacts() / name);
    }
    const Uuid protected_ids[] = {kRunning};
    const PruneOutcome outcome = prune(budget, protected_ids);

    for (const auto& [name, kept] : kept_by_name) {
        EXPECT_EQ(fs::exists(artifacts() / name), kept) << name;
    }
    EXPECT_EQ(outcome.total_freed_bytes, expected_freed);
}

TEST_F(PruneFilesTest, CaptureDirectoriesWithoutAUsableFileAreRemoved) {
    const std::string running_prefix = kRunning.to_string().substr(0, 8);
    // Reached through a link below. Were the target's 500 bytes counted as freed, the expected
    // total of 30 would not match.
    write_bytes(home_.path() / "outside.txt", 500);

    // Each entry fails to count as usable for its own reason: an empty file, a hidden name, a .tmp
    // ending, a leading tilde and a symbolic link. Together they must not keep the directory
    // alive.
    const fs::path unusable = snapshots() / "unusable_1";
    write_bytes(unusable / "summary.json", 0);
    write_bytes(unusable / ".hidden", 10);
    write_bytes(unusable / "vmmap_1.txt.tmp", 10);
    write_bytes(unusable / "~lock", 10);
    fs::create_symlink(home_.path() / "outside.txt", unusable / "leaks_1.txt");
    fs::create_directories(snapshots() / "empty_2");
    write_bytes(snapshots() / "with_reasons_3" / "reasons.txt", 5);
    // A subdirectory is enough to keep a capture, even when it is empty itself.
    fs::create_directories(snapshots() / "with_subdir_4" / "nested");
    fs::create_directories(sessions() / "33333333");
    // As empty as its neighbour 33333333, but it belongs to a protected session, which may not
    // have written its files yet.
    fs::create_directories(sessions() / running_prefix);
    // Empty as well, yet it lies beside snapshots and sessions rather than inside one of them, so
    // it is not treated as a capture.
    fs::create_directories(artifacts() / "not_a_kind_dir");

    const Uuid protected_ids[] = {kRunning};
    const PruneOutcome outcome = prune(StorageBudget{}, protected_ids);

    EXPECT_FALSE(fs::exists(unusable));
    EXPECT_FALSE(fs::exists(snapshots() / "empty_2"));
    EXPECT_TRUE(fs::exists(snapshots() / "with_reasons_3"));
    EXPECT_TRUE(fs::exists(snapshots() / "with_subdir_4"));
    EXPECT_FALSE(fs::exists(sessions() / "33333333"));
    EXPECT_TRUE(fs::exists(sessions() / running_prefix));
    EXPECT_TRUE(fs::exists(artifacts() / "not_a_kind_dir"));
    EXPECT_TRUE(fs::exists(home_.path() / "outside.txt"));  // a link is removed, never its target
    // Three files of 10 bytes; the empty file and the link add nothing.
    EXPECT_EQ(outcome.total_freed_bytes, 30u);
}

// Both conditions are needed. The first row has captures that are old enough but storage below the
// budget; the second has a budget of 0, which any usage reaches.
TEST_F(PruneFilesTest, ManualEvidenceGoesOnlyOverTheTotalBudgetAndPastTwiceTheRetention) {
    struct Case {
        const char* name;
        std::uint64_t total_budget_mb;
        bool old_ones_go;
    };
    const Case cases[] = {
        {"under the total budget", 512, false},
        {"at or over the total budget", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_artifacts();
        StorageBudget budget;  // 14 days: manual captures may go after 28
        budget.total_storage_budget_mb = c.total_budget_mb;
        const fs::path old_snapshot = make_capture("snapshots", "m_1", {.origin = ArtifactOrigin::Manual, .age_ms = 28 * kDayMs + kSecondMs});
        const fs::path old_session = make_capture("sessions", "44444444", {.origin = ArtifactOrigin::Manual, .age_ms = 60 * kDayMs});
        const fs::path exactly_28 = make_capture("snapshots", "m_2", {.origin = ArtifactOrigin::Manual, .age_ms = 28 * kDayMs});

        // Created inside the loop, so each row sees just its own warnings.
        const log::Capture log_lines("warn");
        (void)prune(budget);

        EXPECT_EQ(fs::exists(old_snapshot), !c.old_ones_go);
        EXPECT_EQ(fs::exists(old_session), !c.old_ones_go);
        // Twice 14 days is the limit itself, and a capture of exactly that age stays even over the
        // budget.
        EXPECT_TRUE(fs::exists(exactly_28));
        // The count of 2 leaves out the capture at exactly 28 days, so the warning must agree with
        // what is really deleted.
        const bool warned = log_lines.text().find(
            "pruning 2 manual artifacts older than 28 days because storage is over budget") != std::string::npos;
        EXPECT_EQ(warned, c.old_ones_go) << log_lines.text();
    }
}

TEST_F(PruneFilesTest, CaptureDirectoryThatVanishesBeforeItsDeletion) {
    make_capture("snapshots", "keep_1", {.age_ms = 30 * kDayMs});
    make_capture("sessions", "55555555", {.age_ms = 30 * kDayMs});
    // The listing is a snapshot of paths, with snapshots before sessions; nothing ties it to the
    // disk afterwards.
    const auto listed = list_capture_dirs(artifacts(), {});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path.parent_path(), snapshots());
    EXPECT_EQ(listed[1].path.parent_path(), sessions());

    // Another engine process removes the session capture between our listing and our deletion.
    fs::remove_all(listed[1].path);
    const log::Capture log_lines("warn");
    // A directory that is already gone is an ordinary outcome: zero bytes freed and no warning.
    EXPECT_EQ(delete_artifact_dir(listed[1].path), 0u);
    EXPECT_EQ(log_lines.text(), "");

    const std::uint64_t remaining = tree_size(listed[0].path);
    // The full prune then removes the remaining capture, 30 days old against a retention of 14,
    // and frees that tree alone.
    EXPECT_EQ(prune(StorageBudget{}).total_freed_bytes, remaining);
    EXPECT_FALSE(fs::exists(listed[0].path));
    EXPECT_EQ(log_lines.text(), "");
}

TEST_F(PruneFilesTest, DeletingALinkToADirectoryRemovesOnlyTheLink) {
    write_bytes(home_.path() / "elsewhere" / "precious.txt", 50);
    fs::create_directory_symlink(home_.path() / "elsewhere", snapshots() / "link_1");
    // Zero, although 50 bytes lie behind the link: what it points to is neither deleted nor
    // counted.
    EXPECT_EQ(delete_artifact_dir(snapshots() / "link_1"), 0u);
    // symlink_status looks at the link itself. Plain fs::exists would follow it and would also
    // report false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(snapshots() / "link_1")));
    EXPECT_TRUE(fs::exists(home_.path() / "elsewhere" / "precious.txt"));
}

TEST_F(PruneFilesTest, LinkedKindDirectoryIsNeverWalked) {
    // Evidence reached through a link in place of "snapshots" lies outside the data directory.
    const fs::path outside = home_.path() / "outside_snapshots";
    // The fixture has already made a real directory here, and the link cannot be created until the
    // name is free.
    fs::remove_all(snapshots());
    // An empty capture directory is removed on sight when the walk reaches it, so its survival
    // proves that the link was not followed.
    fs::create_directories(outside / "empty_1");
    fs::create_directory_symlink(outside, snapshots());
    (void)prune(StorageBudget{});
    EXPECT_TRUE(fs::exists(outside / "empty_1"));
}

// Works on names alone; none of these paths has to exist.
TEST(ProtectedArtifactDir, MatchesAWholeIdOrASessionDirectoryName) {
    const std::string id = kRunning.to_string();
    const Uuid ids[] = {kRunning};
    struct Case {
        std::string name;
        bool is_protected;
    };
    // A full id matches anywhere in the name, but the short form must be the whole name:
    // "9c4e2f1a" is protected, "9c4e2f1" and "9c4e2f1a_1" are not. Matching is case-sensitive. The
    // name ending in the byte 0xff is not valid UTF-8 and counts as unprotected, although it
    // contains the id.
    const Case cases[] = {
        {id, true},
        {"wrap_" + id + "_1700000000000", true},
        {id.substr(0, 8), true},
        {id.substr(0, 7), false},
        {id.substr(0, 8) + "_1", false},
        {"9C4E2F1A", false},
        {"other_1700000000000", false},
        {id + "\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_protected_artifact_dir(fs::path("/data/artifacts/sessions") / c.name, ids), c.is_protected) << c.name;
    }
    // With no ids to protect, even an exact match is unprotected.
    EXPECT_FALSE(is_protected_artifact_dir(fs::path("/data/artifacts/sessions") / id, {}));
    // A trailing slash makes the path's filename empty, so there is no name to compare.
    EXPECT_FALSE(is_protected_artifact_dir(fs::path("/data/artifacts/sessions/"), ids));
}

TEST_F(PruneFilesTest, LogFilesKeepTheirRetentionAndThenTheirBudgetOldestFirst) {
    StorageBudget budget;  // 7 days
    budget.logs_storage_budget_mb = 1;
    const auto log_file = [&](const std::string& name, std::size_t size, std::int64_t age_ms) {
        write_bytes(logs() / name, size);
        set_age(logs() / name, age_ms);
    };
    // Goes in the retention step, before any size is compared with the budget.
    log_file("past_retention.log", 100, 7 * kDayMs + kSecondMs);
    log_file("exactly_7_days.log", 600000, 7 * kDayMs);
    log_file("three_days.log", 500000, 3 * kDayMs);
    log_file("one_day.log", 10000, kDayMs);
    log_file("future.log", 5, -kDayMs);
    fs::create_directories(logs() / "archive");
    set_age(logs() / "archive", 30 * kDayMs);

    prune_log_files(budget);

    // 1110005 bytes are left after the retention step; dropping the oldest brings it under 1 MiB.
    EXPECT_FALSE(fs::exists(logs() / "past_retention.log"));
    // Retention spared this file; the budget took it. Without its 600000 bytes 510005 remain, so
    // the removal stops there.
    EXPECT_FALSE(fs::exists(logs() / "exactly_7_days.log"));
    EXPECT_TRUE(fs::exists(logs() / "three_days.log"));
    EXPECT_TRUE(fs::exists(logs() / "one_day.log"));
    EXPECT_TRUE(fs::exists(logs() / "future.log"));
    EXPECT_TRUE(fs::exists(logs() / "archive"));

    // The same name and age under a roomy budget stays, which confirms that the earlier removal
    // was due to size.
    budget.logs_storage_budget_mb = 512;
    log_file("exactly_7_days.log", 10, 7 * kDayMs);
    prune_log_files(budget);
    EXPECT_TRUE(fs::exists(logs() / "exactly_7_days.log"));
}

// A log that a program still writes stays past its retention and over the budget, while the
// logs nobody holds go by the same rules as before: younger ones in its place.
TEST_F(PruneFilesTest, ALogStillWrittenStaysAndTheOthersGoInItsPlace) {
    StorageBudget budget;  // 7 days
    budget.logs_storage_budget_mb = 1;
    // Owns the descriptors. The holds must last through both prunes below, so this vector has to
    // outlive them.
    std::vector<platform::UniqueFd> writers;
    const auto log_file = [&](const std::string& name, std::size_t size, std::int64_t age_ms, bool held) {
        const fs::path path = logs() / name;
        write_bytes(path, size);
        set_age(path, age_ms);
        if (!held) return;
        platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        // A failed ASSERT returns from the lambda, not from the test, and works here because the
        // lambda returns void.
        ASSERT_TRUE(platform::hold_for_writers(fd.get())) << path;
        // Without the move the descriptor would close at the end of the lambda, and the log would
        // no longer be held.
        writers.push_back(std::move(fd));
    };
    log_file("held_past_retention.log", 100, 8 * kDayMs, true);
    log_file("past_retention.log", 100, 8 * kDayMs, false);
    log_file("oldest.log", 600000, 3 * kDayMs, false);
    log_file("held.log", 600000, 2 * kDayMs, true);
    log_file("young.log", 600000, kDayMs, false);
    const auto present = [&] {
        std::map<std::string, bool> out;
        for (const char* name :
             {"held_past_retention.log", "past_retention.log", "oldest.log", "held.log", "young.log"}) {
            out[name] = fs::exists(logs() / name);
        }
        return out;
    };

    prune(budget);  // retention only
    EXPECT_TRUE(fs::exists(logs() / "held_past_retention.log"));
    EXPECT_FALSE(fs::exists(logs() / "past_retention.log"));

    // 1800100 bytes: the oldest goes, the held one keeps its room, so the young one goes as well.
    prune_log_files(budget);
    // 1800100 less oldest.log is 1200100, still over 1048576. held.log cannot go, so young.log
    // follows and 600100 bytes remain.
    EXPECT_EQ(present(), (std::map<std::string, bool>{{"held_past_retention.log", true},
                                                      {"past_retention.log", false},
                                                      {"oldest.log", false},
                                                      {"held.log", true},
                                                      {"young.log", false}}));

    // Once its writers have closed it, a log is pruned as any other.
    writers.clear();
    prune_log_files(budget);
    // Now unheld, it falls to its age of 8 days. held.log is 2 days old and, at 600000 bytes, fits
    // the budget by itself.
    EXPECT_FALSE(fs::exists(logs() / "held_past_retention.log"));
    EXPECT_TRUE(fs::exists(logs() / "held.log"));
}

TEST_F(PruneFilesTest, MissingDirectoriesPruneNothing) {
    // Removes the data directory but not the home around it.
    fs::remove_all(root_);
    StorageUsageCache cache;
    const PruneOutcome outcome = prune_storage(StorageBudget{}, {}, cache);
    EXPECT_EQ(outcome.total_freed_bytes, 0u);
    prune_log_files(StorageBudget{});
    // Pruning must not create the directories it fails to find.
    EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace tembrix::prune_test
