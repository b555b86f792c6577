#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "platform/unique_fd.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"
#include "store_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unwritable.hpp"
#include "support/wait.hpp"

namespace tembrix {
namespace {

using store_test::StoreTest;
using testing::ScopedHome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names_of(SQLite::Database& db, const char* type) {
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
    q.bind(1, type);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

struct ColumnInfo {
    std::string name;
    std::string type;
    bool not_null;
    std::string default_value;
};

std::vector<ColumnInfo> columns_of(SQLite::Database& db, const std::string& table) {
    SQLite::Statement q(db, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)");
    q.bind(1, table);
    std::vector<ColumnInfo> out;
    while (q.executeStep()) {
        out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt() != 0,
                       q.getColumn(3).isNull() ? "<null>" : q.getColumn(3).getString()});
    }
    return out;
}

std::vector<std::string> column_names(SQLite::Database& db, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& c : columns_of(db, table)) out.push_back(c.name);
    return out;
}

TEST_F(StoreTest, NewDatabaseHasEveryTableAndIndexWithWalMode) {
    EXPECT_TRUE(std::filesystem::exists(db_path()));
    SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
    EXPECT_THAT(names_of(db, "table"),
                ElementsAre("action_log", "artifact_metadata", "baselines", "compact_history", "findings_log",
                            "ignore_rules", "runtime_meta", "sessions"));
    EXPECT_THAT(names_of(db, "index"),
                ElementsAre("idx_action_log_timestamp", "idx_compact_history_group_key",
                            "idx_compact_history_period_end", "idx_findings_log_timestamp", "idx_sessions_status"));
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");

    // The migrations append command_argv after the created columns, with the empty list as
    // default, then the failure's reason and the run's own process, which may be absent.
    EXPECT_THAT(column_names(db, "sessions"),
                ElementsAre("id", "root_pid", "launch_time_ms", "command_line", "env_flags", "artifact_dir", "status",
                            "command_argv", "failure_reason", "run_pid", "run_start_time_us"));
    const auto sessions = columns_of(db, "sessions");
    EXPECT_EQ(sessions[7].type, "TEXT");
    EXPECT_TRUE(sessions[7].not_null);
    EXPECT_EQ(sessions[7].default_value, "'[]'");
    for (std::size_t i = 8; i < sessions.size(); ++i) {
        EXPECT_FALSE(sessions[i].not_null) << sessions[i].name;
        EXPECT_EQ(sessions[i].default_value, "<null>") << sessions[i].name;
    }
    EXPECT_EQ(sessions[8].type, "TEXT");
    EXPECT_EQ(sessions[9].type, "INTEGER");
    EXPECT_EQ(sessions[10].type, "INTEGER");

    EXPECT_THAT(column_names(db, "action_log"),
                ElementsAre("id", "timestamp_ms", "app_group_key", "pid", "action", "reason", "success",
                            "pre_footprint_bytes", "post_footprint_bytes", "pre_pressure_level",
                            "post_pressure_level", "outcome_summary", "acted_processes"));
    EXPECT_THAT(column_names(db, "baselines"),
                ElementsAre("app_group_key", "uptime_bucket_secs", "median_footprint_bytes", "p90_footprint_bytes",
                            "healthy_run_count"));
}

TEST_F(StoreTest, OpeningAgainKeepsDataAndSchema) {
    save_ignore_rule(store(), {"com.example.app", std::nullopt});
    store_.reset();
    auto reopened = open_store();
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    store_.emplace(std::move(*reopened));
    EXPECT_THAT(load_ignore_rules(store()), ElementsAre(IgnoreRule{"com.example.app", std::nullopt}));
    SQLite::Database db(db_path(), SQLite::OPEN_READONLY);
    EXPECT_EQ(column_names(db, "sessions").size(), 11U);
}

// The two tables of an earlier release, without the columns added since, one row in each.
void create_previous_schema(const std::filesystem::path& path) {
    SQLite::Database old(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE action_log (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp_ms INTEGER NOT NULL, "
        "app_group_key TEXT NOT NULL, pid INTEGER, action TEXT NOT NULL, reason TEXT NOT NULL, "
        "success INTEGER NOT NULL);"
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, root_pid INTEGER, launch_time_ms INTEGER NOT NULL, "
        "command_line TEXT NOT NULL, env_flags TEXT NOT NULL, artifact_dir TEXT NOT NULL, status TEXT NOT NULL);"
        "INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, success) "
        "VALUES (1000, 'old.app', 42, '\"TerminateGently\"', 'user request', 1);"
        "INSERT INTO sessions VALUES ('67e55044-10b1-426f-9247-bb680e5fe0c8', 7, 500, 'make test', "
        "'[\"TEMBRIX_X=1\"]', '/tmp/s', '\"Running\"');");
}

TEST(StoreOpen, OlderTablesGainTheMissingColumnsInOrder) {
    ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs());
    const auto path = data_dir() / kDatabaseFileName;
    create_previous_schema(path);
    auto opened = open_store();
    ASSERT_TRUE(opened) << opened.error().to_string();
    {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        EXPECT_THAT(column_names(db, "action_log"),
                    ElementsAre("id", "timestamp_ms", "app_group_key", "pid", "action", "reason", "success",
                                "pre_footprint_bytes", "post_footprint_bytes", "pre_pressure_level",
                                "post_pressure_level", "outcome_summary", "acted_processes"));
        EXPECT_THAT(column_names(db, "sessions"),
                    ElementsAre("id", "root_pid", "launch_time_ms", "command_line", "env_flags", "artifact_dir",
                                "status", "command_argv", "failure_reason", "run_pid", "run_start_time_us"));
    }
    const auto actions = recent_actions(*opened, 25);
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0].action, ActionKind::TerminateGently);
    EXPECT_EQ(actions[0].pre_footprint_bytes, std::nullopt);
    EXPECT_EQ(actions[0].post_pressure_level, std::nullopt);
    EXPECT_EQ(actions[0].outcome_summary, std::nullopt);
    EXPECT_TRUE(actions[0].acted_on.empty());
    EXPECT_TRUE(actions[0].started.empty());

    const auto sessions = load_sessions(*opened);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].command_argv.empty());
    EXPECT_EQ(sessions[0].env_flags, std::vector<std::string>{"TEMBRIX_X=1"});
    EXPECT_EQ(sessions[0].command_line, "make test");
    EXPECT_EQ(sessions[0].failure_reason, std::nullopt);
    EXPECT_EQ(sessions[0].run_pid, std::nullopt);
    EXPECT_EQ(sessions[0].run_start_time_us, std::nullopt);
}

// Engine processes started together (twenty wrapped runs at once) open one database at the same
// moment, new or of an earlier release. Every open succeeds, and each column is added once.
TEST(StoreOpen, ConnectionsOpeningAtOnceAllSucceed) {
    constexpr int kOpeners = 16;
    for (const bool previous_schema : {false, true}) {
        SCOPED_TRACE(previous_schema ? "previous schema" : "new database");
        ScopedHome home;
        ASSERT_TRUE(ensure_data_dirs());
        const auto path = data_dir() / kDatabaseFileName;
        if (previous_schema) create_previous_schema(path);

        std::latch start(kOpeners);
        std::vector<std::string> errors(kOpeners);
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i) {
            openers.emplace_back([&, i] {
                start.arrive_and_wait();
                auto opened = open_store();
                if (!opened) errors[i] = opened.error().to_string();
            });
        }
        for (auto& opener : openers) opener.join();
        for (const std::string& error : errors) EXPECT_EQ(error, "");

        SQLite::Database db(path, SQLite::OPEN_READONLY);
        EXPECT_EQ(column_names(db, "sessions").size(), 11U);
        EXPECT_EQ(column_names(db, "action_log").size(), 13U);
        auto reopened = open_store();
        ASSERT_TRUE(reopened);
        EXPECT_EQ(load_sessions(*reopened).size(), previous_schema ? 1U : 0U);
    }
}

// Whether a process waits for a flock on the file of inode `inode`, as /proc/locks tells it.
bool someone_waits_for_lock_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string needle = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" -> ") != std::string::npos && line.find(needle) != std::string::npos) return true;
    }
    return false;
}

// A hundred wraps started at once on a fresh data directory: the first opener makes the schema
// under the lock of the file beside the database while the others wait for it, and they then
// find it made and change nothing. A database with nothing to change opens without the lock.
TEST(StoreOpen, TheSchemaIsMadeUnderItsLockWhichAnUpToDateDatabaseNeedsNot) {
    ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs());
    const auto path = data_dir() / kDatabaseFileName;
    const auto lock_path = std::filesystem::path(path.string() + "-schema-lock");
    // Another opener is making the schema.
    platform::UniqueFd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    struct stat lock_file {};
    ASSERT_EQ(::fstat(held.get(), &lock_file), 0);

    std::optional<Result<Store>> first;
    std::thread opener([&] { first = open_store(); });
    const bool waited = testing::wait_until([&] { return someone_waits_for_lock_on(lock_file.st_ino); });
    EXPECT_TRUE(waited) << "the open of a new database did not wait for the schema lock";
    if (waited) {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        EXPECT_THAT(names_of(db, "table"), ::testing::IsEmpty()) << "nothing is made while another makes it";
    }
    held.reset();
    opener.join();
    ASSERT_TRUE(first && *first) << (first ? first->error().to_string() : "");
    {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        EXPECT_EQ(names_of(db, "table").size(), 8U);
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    }

    // The database is up to date now: another open goes through while the lock is held.
    held = platform::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    std::atomic<bool> done = false;
    std::optional<Result<Store>> second;
    std::thread reopener([&] {
        second = open_store();
        done = true;
    });
    EXPECT_TRUE(testing::wait_until([&] { return done.load(); })) << "the open waited for the schema lock";
    held.reset();
    reopener.join();
    ASSERT_TRUE(second && *second) << (second ? second->error().to_string() : "");
}

// The schema lock is housekeeping: where it cannot be had, the new database is made all the same,
// and the log says why it went without.
TEST(StoreOpen, ANewDatabaseIsMadeWithoutTheSchemaLockWhereThatCannotBeHad) {
    ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs());
    const auto path = data_dir() / kDatabaseFileName;
    std::filesystem::create_directory(path.string() + "-schema-lock");
    const log::Capture capture("warn");
    auto opened = open_store();
    ASSERT_TRUE(opened) << opened.error().to_string();
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(names_of(db, "table").size(), 8U);
    EXPECT_THAT(capture.text(), HasSubstr("open_store: cannot open " + path.string() +
                                          "-schema-lock: Is a directory (os error 21); the schema is checked "
                                          "without its lock"));
}

TEST(StoreOpen, AFileThatIsNoDatabaseIsAnError) {
    ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs());
    const auto path = data_dir() / kDatabaseFileName;
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(4096, 'x');
    }
    const auto opened = open_store();
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().to_string(), HasSubstr("not a database"));
    const std::string kept = testing::read_text(path);
    EXPECT_EQ(kept, std::string(4096, 'x'));  // the file is not touched
}

TEST(StoreOpen, AMissingDataDirectoryIsAnError) {
    ScopedHome home;
    const auto opened = open_store();
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().to_string(), HasSubstr("unable to open"));
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// Another engine process (a wrap beside the service) may hold the database while this one opens
// it: the open waits for the lock instead of failing with "database is locked". SQLite itself
// refuses the switch to write-ahead logging at once while another connection writes (another
// opener making the schema where the schema lock cannot be had, say).
TEST(StoreOpen, WaitsForAnotherConnectionThatHoldsTheDatabase) {
    for (const char* held : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
        SCOPED_TRACE(held);
        ScopedHome home;
        ASSERT_TRUE(ensure_data_dirs());
        const auto path = data_dir() / kDatabaseFileName;
        SQLite::Database other(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE held (x INTEGER)");
        other.exec(held);
        other.exec("INSERT INTO held VALUES (1)");
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.exec("COMMIT");
        });
        const auto opened = open_store();
        release.join();
        ASSERT_TRUE(opened) << opened.error().to_string();
    }
}

// A hundred wrapped runs started at once each open the database: one whose schema is up to date
// is only read, so an open never waits on another process's write, however long that lasts (a
// wait of its own would end in "database is locked" once the busy timeout ran out). Its temporary
// files stay in memory, not in a shared temporary folder.
TEST(StoreOpen, AnUpToDateDatabaseOpensWhileAnotherConnectionWrites) {
    ScopedHome home;
    ASSERT_TRUE(ensure_data_dirs());
    const auto path = data_dir() / kDatabaseFileName;
    ASSERT_TRUE(open_store());
    SQLite::Database writer(path, SQLite::OPEN_READWRITE);
    writer.exec("BEGIN IMMEDIATE");
    writer.exec("INSERT INTO runtime_meta (key, value_ms) VALUES ('held', 1)");

    auto opened = open_store();
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_TRUE(load_sessions(*opened).empty());
    const int temp_store =
        opened->with_connection([](SQLite::Database& db) { return db.execAndGet("PRAGMA temp_store").getInt(); });
    EXPECT_EQ(temp_store, 2) << "2 is MEMORY";
    writer.exec("COMMIT");
}

// A database the engine may only read is opened without creating journal files beside it, which
// would take its read-only mode and stop every later writable start; characters that mean
// something in a database URI are only part of the name.
TEST(StoreOpen, AReadOnlyDatabaseIsReadWithoutCreatingJournalFiles) {
    const testing::TempDir tmp;
    const auto dir = tmp.path() / "odd ?#%20&=name";
    std::filesystem::create_directories(dir);
    const auto database = dir / kDatabaseFileName;
    {
        auto store = open_store_at(database);
        ASSERT_TRUE(store) << store.error().to_string();
        ASSERT_TRUE(log_action(*store, ActionRecord{.timestamp_ms = 5, .app_group_key = "grower",
                                                     .action = ActionKind::TryRecovery, .success = true}));
    }
    ASSERT_FALSE(std::filesystem::exists(dir / "tembrix.sqlite3-wal"));
    const testing::Unwritable read_only(database);
    if (!read_only.held()) GTEST_SKIP() << "this system cannot make the database read-only";

    auto store = open_store_at(database);
    ASSERT_TRUE(store) << store.error().to_string();
    EXPECT_EQ(store->database(), database.string());
    ASSERT_TRUE(store->write_failure());
    EXPECT_EQ(recent_actions(*store, 25).size(), 1U);
    EXPECT_FALSE(std::filesystem::exists(dir / "tembrix.sqlite3-wal"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tembrix.sqlite3-shm"));
}

TEST_F(StoreTest, FirstRunTimeIsStoredOnceAndKept) {
    EXPECT_EQ(first_run_ms(store(), 1'700'000'000'000), 1'700'000'000'000);
    EXPECT_EQ(first_run_ms(store(), 1'800'000'000'000), 1'700'000'000'000);
    store_.reset();
    auto reopened = open_store();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(first_run_ms(*reopened, 1'900'000'000'000), 1'700'000'000'000);
}

TEST_F(StoreTest, FirstRunTimeFallsBackToNowWhenTheTableIsBroken) {
    own("DROP TABLE runtime_meta");
    const log::Capture capture("warn");
    EXPECT_EQ(first_run_ms(store(), 1234), 1234);
    EXPECT_THAT(capture.text(), HasSubstr("tembrix::store: first_run_ms lookup failed: no such table: runtime_meta"));
}

TEST_F(StoreTest, SharedStoreCopiesUseTheSameConnection) {
    auto opened = open_store();
    ASSERT_TRUE(opened);
    const SharedStore shared(std::move(*opened));
    const SharedStore copy = shared;  // NOLINT(performance-unnecessary-copy-initialization)
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            const auto guard = copy.lock();
            save_ignore_rule(guard.store(), {"key-" + std::to_string(i), i});
        }
    });
    for (int i = 0; i < 50; ++i) {
        const auto guard = shared.lock();
        (void)load_ignore_rules(*guard);
    }
    writer.join();
    const auto guard = shared.lock();
    EXPECT_EQ(load_ignore_rules(*guard).size(), 50U);
}

}  // namespace
}  // namespace tembrix
