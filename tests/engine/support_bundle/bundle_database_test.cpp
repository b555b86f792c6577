// How a bundle reads the history database: beside it, it leaves no file of its own, and it takes
// what a running service has written so far.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/support_bundle/bundle_fixture.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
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

}  // namespace
}  // namespace tembrix::support_bundle
