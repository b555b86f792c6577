// How a bundle reads the history database: beside it, it leaves no file of its own, and it takes
// what a running service has written so far.
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/support_bundle/bundle_fixture.hpp"
#include "platform/spawn.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support_bundle/bundle.hpp"

namespace tembrix::support_bundle {
namespace {

namespace fs = std::filesystem;
using fixture::DataDirFixture;
using tembrix::testing::read_text;

// The journal files SQLite keeps beside the database, of those that are there.
std::vector<std::string> journal_files(const fs::path& database) {
    std::vector<std::string> present;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (fs::exists(database.string() + suffix)) present.push_back(database.filename().string() + suffix);
    }
    return present;
}

std::vector<std::string> finding_keys(const fs::path& bundle) {
    const auto context = json::parse_strict_sorted(read_text(bundle / "pressure_context.json"));
    std::vector<std::string> keys;
    if (!context) {
        ADD_FAILURE() << "pressure_context.json is no JSON";
        return keys;
    }
    for (const auto& finding : (*context)["recent_findings"]) {
        keys.push_back(finding["app_group_key"].get<std::string>());
    }
    std::ranges::sort(keys);  // the fixed clock stamps them all alike
    return keys;
}

TEST(SupportBundleDatabase, LeavesNoJournalFileItMade) {
    const DataDirFixture data;
    data.write_database();
    const fs::path database = data.data() / "tembrix.sqlite3";
    ASSERT_EQ(journal_files(database), std::vector<std::string>{}) << "the fixture's store closed as the last one";

    const auto dir = export_support_bundle(data.platform());
    ASSERT_TRUE(dir) << dir.error().to_string();
    EXPECT_EQ(journal_files(database), std::vector<std::string>{});
    EXPECT_EQ(finding_keys(*dir), std::vector<std::string>{"chrome"});
}

// While the service has the database open, its -wal holds its latest writes: the bundle reads
// them, and the journal files stay for the service, which goes on writing.
TEST(SupportBundleDatabase, ReadsWhatARunningServiceWroteAndLeavesItsJournal) {
    const DataDirFixture data;
    data.write_database();
    const fs::path database = data.data() / "tembrix.sqlite3";
    {
        auto store = open_store();
        ASSERT_TRUE(store) << store.error().to_string();
        log_finding(*store, "firefox", 61, Verdict::Watch, Confidence::Medium, {"steady growth"}, {});
        ASSERT_EQ(journal_files(database), (std::vector<std::string>{"tembrix.sqlite3-wal", "tembrix.sqlite3-shm"}));

        const auto dir = export_support_bundle(data.platform());
        ASSERT_TRUE(dir) << dir.error().to_string();
        EXPECT_EQ(finding_keys(*dir), (std::vector<std::string>{"chrome", "firefox"}));
        EXPECT_EQ(journal_files(database), (std::vector<std::string>{"tembrix.sqlite3-wal", "tembrix.sqlite3-shm"}));
        log_finding(*store, "slack", 40, Verdict::Watch, Confidence::Low, {"after the bundle"}, {});
        EXPECT_EQ(store->write_failure(), std::nullopt);
    }
    SQLite::Database check(database.string(), SQLite::OPEN_READONLY);
    SQLite::Statement count(check, "SELECT COUNT(*) FROM findings_log");
    ASSERT_TRUE(count.executeStep());
    EXPECT_EQ(count.getColumn(0).getInt64(), 3);
}

// A database the user may read but not write is opened immutable: it gains no journal file
// either, though the folder around it is the user's, and its rows reach the bundle all the same.
TEST(SupportBundleDatabase, ADatabaseItMayNotWriteGainsNoJournalFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the engine as another user";
    const DataDirFixture data;
    data.write_database();
    const fs::path database = data.data() / "tembrix.sqlite3";
    using fs::perms;
    const perms readable = perms::owner_read | perms::group_read | perms::others_read;
    for (const fs::path& dir : {data.home(), data.home() / ".local", data.home() / ".local/share"}) {
        fs::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                 perms::others_exec);
    }
    // The data directory is uid 65534's; the database in it stays root's, readable to all.
    ASSERT_EQ(::chown(data.data().c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(data.data())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(database.c_str(), 0, 0), 0);
    fs::permissions(database, readable | perms::owner_write);

    platform::SpawnOptions options;
    options.program = "setpriv";
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", TEMBRIX_ENGINE_BIN, "support-bundle"};
    options.extra_env = tembrix::testing::home_environment(data.home());
    const platform::RunResult run = platform::run(options, std::chrono::minutes(5));
    if (run.start_error) GTEST_SKIP() << "setpriv cannot start: " << run.start_error->to_string();
    ASSERT_EQ(run.status.code, 0) << run.stderr_data;

    EXPECT_EQ(journal_files(database), std::vector<std::string>{});
    std::vector<fs::path> bundles;
    for (const auto& entry : fs::directory_iterator(data.data() / "support-bundles")) bundles.push_back(entry.path());
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(finding_keys(bundles.front()), std::vector<std::string>{"chrome"});
}

}  // namespace
}  // namespace tembrix::support_bundle
