// What one run of the engine leaves for the next: a database it could only read, journal files
// left read-only, the temporary files of writers killed in mid-write, and what a file-size limit
// does to a run. Each case runs the built engine as the user would.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_session.hpp"
#include "platform/spawn.hpp"
#include "store/store.hpp"
#include "support/ended_pid.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix {
namespace {

namespace fs = std::filesystem;
using tembrix::testing::TempDir;

constexpr std::chrono::minutes kEngineBound{5};
constexpr uid_t kNobody = 65534;

struct EngineResult {
    platform::RunResult result;
    // The last line of standard output: the commands print their result there, after any warning.
    [[nodiscard]] std::string last_line() const {
        std::istringstream in(result.stdout_data);
        std::string line;
        std::string last;
        while (std::getline(in, line)) {
            if (!line.empty()) last = line;
        }
        return last;
    }
};

// `tembrix <args>` with HOME at `home`; as uid 65534 through setpriv when `as_nobody`, and
// through `prefix` (a program that execs the engine in place) when one is given.
EngineResult run_engine_in(const fs::path& home, std::vector<std::string> args, bool as_nobody = false,
                  std::vector<std::string> prefix = {}) {
    std::vector<std::string> command = std::move(prefix);
    if (as_nobody) {
        command.insert(command.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    command.emplace_back(TEMBRIX_ENGINE_BIN);
    command.insert(command.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.program = command.front();
    options.args.assign(command.begin() + 1, command.end());
    options.extra_env = ::tembrix::testing::home_environment(home);
    return EngineResult{platform::run(options, kEngineBound)};
}

void give_to_nobody(const fs::path& root) {
    ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
}

void insert_actions(SQLite::Database& db, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        db.exec(fmt::format("INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, success) "
                            "VALUES ({}, 'grower.{}', {}, 'capture', 'test', 1)",
                            1'700'000'000'000 + i, i, 1000 + i));
    }
}

// The actions of the report a run of export-report wrote.
std::size_t reported_actions(const EngineResult& run) {
    const auto report = nlohmann::json::parse(tembrix::testing::read_text(run.last_line()));
    return report.at("recent_actions").size();
}

std::string describe(const EngineResult& run) {
    return "status " + platform::exit_status_text(run.result.status) + "\nstdout: " + run.result.stdout_data +
           "\nstderr: " + run.result.stderr_data;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A home of uid 65534 with a database that holds `actions` actions.
struct NobodyHome {
    TempDir home;
    fs::path data = home.path() / ".local/share/tembrix";
    fs::path database = data / kDatabaseFileName;

    explicit NobodyHome(int actions) {
        fs::create_directories(data);
        {
            auto store = open_store_at(database);
            if (!store) throw std::runtime_error(store.error().to_string());
        }
        SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
        insert_actions(db, 0, actions);
    }
};

TEST(NextStart, AReadOnlyRunLeavesNothingThatStopsTheNextWritableStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine as another user";
    const NobodyHome nobody(3);
    give_to_nobody(nobody.home.path());
    ASSERT_EQ(::chmod(nobody.database.c_str(), 0444), 0);

    const EngineResult read_only = run_engine_in(nobody.home.path(), {"export-report"}, true);
    ASSERT_TRUE(read_only.result.success()) << describe(read_only);
    EXPECT_EQ(reported_actions(read_only), 3U);
    EXPECT_FALSE(fs::exists(nobody.data / "tembrix.sqlite3-wal"));
    EXPECT_FALSE(fs::exists(nobody.data / "tembrix.sqlite3-shm"));

    ASSERT_EQ(::chmod(nobody.database.c_str(), 0600), 0);
    for (const char* command : {"export-report", "export-report"}) {
        const EngineResult writable = run_engine_in(nobody.home.path(), {command}, true);
        ASSERT_TRUE(writable.result.success()) << describe(writable);
        EXPECT_EQ(reported_actions(writable), 3U);
    }
}

// What an older run on a read-only database left: a -wal holding the last writes and a -shm,
// both 0444. The next writable start opens, shows those writes too, and can write again.
TEST(NextStart, JournalFilesLeftReadOnlyAreWritableAgainAndTheirWritesKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine as another user";
    const NobodyHome nobody(3);
    // A writer that ends without closing the database leaves its last writes in the -wal only.
    const pid_t writer = ::fork();
    if (writer == 0) {
        try {
            SQLite::Database db(nobody.database.string(), SQLite::OPEN_READWRITE);
            db.exec("PRAGMA wal_autocheckpoint = 0");
            insert_actions(db, 3, 2);
            ::_exit(0);  // with the connection still open
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const fs::path wal = nobody.data / "tembrix.sqlite3-wal";
    const fs::path shm = nobody.data / "tembrix.sqlite3-shm";
    ASSERT_GT(fs::file_size(wal), 0U) << "the last writes are in the -wal";
    give_to_nobody(nobody.home.path());
    ASSERT_EQ(::chmod(wal.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(shm.c_str(), 0444), 0);

    const EngineResult first = run_engine_in(nobody.home.path(), {"export-report"}, true);
    ASSERT_TRUE(first.result.success()) << describe(first);
    EXPECT_EQ(reported_actions(first), 5U);
    // Written again by the engine itself: the record of its first run.
    const EngineResult second = run_engine_in(nobody.home.path(), {"export-report"}, true);
    ASSERT_TRUE(second.result.success()) << describe(second);
    EXPECT_EQ(reported_actions(second), 5U);
    for (const auto& file : {wal, shm}) {
        if (fs::exists(file)) EXPECT_EQ(mode_of(file) & 0200, 0200U) << file;
    }
}

// A writer whose pid runs nothing here may live in another PID namespace (a sandbox, a
// container, another host on a shared home): only what it has left untouched for a minute goes.
TEST(NextStart, RemovesOnlyTheOldTemporaryFilesOfWritersThatDoNotRunHere) {
    const TempDir home;
    const fs::path data = home.path() / ".local/share/tembrix";
    const fs::path config = home.path() / ".config/tembrix";
    fs::create_directories(data / "reports");
    fs::create_directories(config);
    const pid_t ended = tembrix::testing::ended_pid();
    const std::vector<fs::path> left_by_killed_writers{
        data / fmt::format("reports/.report_20261215_101010.json.tmp-{}-0", ended),
        config / fmt::format(".config.json.tmp-{}-1", ended),
    };
    const std::vector<fs::path> in_progress{
        config / fmt::format(".config.json.tmp-{}-2", ended),     // another namespace's, just written
        config / fmt::format(".config.json.tmp-{}-3", ::getpid()),  // a process that runs here
    };
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    for (const auto& path : left_by_killed_writers) {
        tembrix::testing::write_text(path, "{\"cut");
        fs::last_write_time(path, old_time);
    }
    for (const auto& path : in_progress) tembrix::testing::write_text(path, "{\"cut");

    const EngineResult run = run_engine_in(home.path(), {"export-report"});
    ASSERT_TRUE(run.result.success()) << describe(run);
    for (const auto& path : left_by_killed_writers) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : in_progress) EXPECT_TRUE(fs::exists(path)) << path;
}

// Whatever stands in config.json's place, a start neither hangs nor runs out of memory on it: the
// defaults, a warning naming the file and why, and a normal end. The service is stopped by the
// end of its input, as when the tray app goes.
TEST(NextStart, AConfigurationThatIsNoSmallRegularFileGivesTheDefaultsAndAWarning) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string why;
    };
    const Case cases[] = {
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "it is a character device, not a regular file"},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"a directory", [](const fs::path& path) { fs::create_directories(path); }, "Is a directory (os error 21)"},
        {"a file of 2 MiB",
         [](const fs::path& path) { tembrix::testing::write_text(path, "{}" + std::string(2 << 20, ' ')); },
         "it is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"export-report", "ui-backend"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            const TempDir home;
            const fs::path config = home.path() / ".config/tembrix/config.json";
            fs::create_directories(config.parent_path());
            c.plant(config);
            const EngineResult run = run_engine_in(home.path(), {command});
            ASSERT_TRUE(run.result.success()) << describe(run);
            EXPECT_NE(run.result.stderr_data.find("config load failed (reading " + config.string() + ": " + c.why +
                                                  "), using defaults"),
                      std::string::npos)
                << describe(run);
            // The lock of the service went with it: the next start is not refused.
            if (std::string_view(command) == "ui-backend") {
                const EngineResult again = run_engine_in(home.path(), {command});
                EXPECT_TRUE(again.result.success()) << describe(again);
            }
        }
    }
}

// A copying move killed after its copy took its place, before the old directory went: the next
// start sees that the new directory is its own exact copy and finishes the move.
TEST(NextStart, FinishesAMoveKilledAfterItsCopyTookItsPlace) {
    const TempDir home;
    const fs::path legacy = home.path() / "Library/Application Support/Tembrix";
    const fs::path data = home.path() / ".local/share/tembrix";
    const fs::path config = home.path() / ".config/tembrix/config.json";
    fs::create_directories(legacy / "artifacts");
    {
        auto store = open_store_at(legacy / kDatabaseFileName);
        ASSERT_TRUE(store);
    }
    tembrix::testing::write_text(legacy / "config.json", "{\"suspect_threshold\": 41}");
    fs::create_directories(config.parent_path());
    fs::copy_file(legacy / "config.json", config);
    fs::create_directories(data.parent_path());
    fs::copy(legacy, data, fs::copy_options::recursive);
    fs::remove(data / "config.json");

    const EngineResult run = run_engine_in(home.path(), {"export-report"});
    ASSERT_TRUE(run.result.success()) << describe(run);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(data / kDatabaseFileName));
    EXPECT_EQ(tembrix::testing::read_text(config), "{\"suspect_threshold\": 41}");
    EXPECT_TRUE(run.last_line().starts_with(data.string())) << run.last_line();
}

// Under a file-size limit a write fails with "File too large" instead of ending the engine.
TEST(NextStart, ASupportBundleUnderAFileSizeLimitFailsNamingTheFileAndLeavesNothing) {
    const TempDir home;
    std::string roots;
    for (int i = 0; i < 100; ++i) roots += fmt::format("{}\"/home/u/project_{:03}\"", i == 0 ? "" : ", ", i);
    fs::create_directories(home.path() / ".config/tembrix");
    tembrix::testing::write_text(home.path() / ".config/tembrix/config.json",
                                 "{\"workspace_roots\": [" + roots + "]}");

    const EngineResult run = run_engine_in(home.path(), {"support-bundle"}, false, {"prlimit", "--fsize=1024"});
    ASSERT_FALSE(run.result.start_error) << run.result.start_error->to_string();
    EXPECT_EQ(run.result.status.signal, std::nullopt) << describe(run);
    EXPECT_EQ(run.result.status.code, 1) << describe(run);
    EXPECT_NE(run.result.stderr_data.find("config_redacted.json"), std::string::npos) << describe(run);
    EXPECT_NE(run.result.stderr_data.find("File too large"), std::string::npos) << describe(run);
    const fs::path bundles = home.path() / ".local/share/tembrix/support-bundles";
    if (fs::exists(bundles)) EXPECT_TRUE(fs::is_empty(bundles)) << "no bundle and no partial bundle";
}

TEST(NextStart, TheServiceUnderAFileSizeLimitSaysHistoryIsNotSavedAndKeepsAnswering) {
    const TempDir home;
    const fs::path database = home.path() / ".local/share/tembrix" / kDatabaseFileName;
    fs::create_directories(database.parent_path());
    ASSERT_TRUE(open_store_at(database));
    // Room for the database as it is and little more: the history's next writes run into it.
    const auto limit = fs::file_size(database) + 16 * 1024;
    service::testing::EngineSession engine(home.path(), {}, {"prlimit", fmt::format("--fsize={}", limit)});

    const std::string not_saved = "History is not being saved: cannot write " + database.string() + ": ";
    bool said = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!said && std::chrono::steady_clock::now() < until) {
        const auto reply = engine.request(R"({"kind":"getSnapshot"})");
        ASSERT_TRUE(reply) << engine.err();
        const auto parsed = nlohmann::json::parse(*reply);
        const auto& storage = parsed.at("snapshot").at("footerTelemetry").at("storageText");
        said = storage.is_string() && storage.get<std::string>().starts_with(not_saved);
        if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the next tick's writes
    }
    ASSERT_TRUE(said) << engine.err();
    // Still answering after the failed writes.
    EXPECT_TRUE(engine.request(R"({"kind":"getSnapshot"})")) << engine.err();
    EXPECT_EQ(engine.finish(), 0) << engine.err();
}

// Baselines stored before the learning kept the median at or below the p90 (or of groups that no
// longer learn) are shown mended wherever they are read back: the exported report included.
TEST(StoredBaselines, TheReportNeverShowsAMedianAboveItsP90) {
    const TempDir home;
    const fs::path database = home.path() / ".local/share/tembrix" / kDatabaseFileName;
    fs::create_directories(database.parent_path());
    ASSERT_TRUE(open_store_at(database));
    {
        SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO baselines VALUES ('median.above', 30, 734003200, 524288000, 40)");
        db.exec("INSERT INTO baselines VALUES ('median.below', 30, 104857600, 209715200, 40)");
    }
    const EngineResult run = run_engine_in(home.path(), {"export-report"});
    ASSERT_TRUE(run.result.success()) << describe(run);
    const auto report = nlohmann::json::parse(tembrix::testing::read_text(run.last_line()));
    std::map<std::string, std::pair<std::string, std::string>> shown;
    for (const auto& baseline : report.at("baselines_summary")) {
        shown[baseline.at("app_group_key")] = {baseline.at("median_footprint"), baseline.at("p90_footprint")};
    }
    EXPECT_EQ(shown["median.above"], std::make_pair(std::string("500.0 MB"), std::string("500.0 MB")));
    EXPECT_EQ(shown["median.below"], std::make_pair(std::string("100.0 MB"), std::string("200.0 MB")));
}

}  // namespace
}  // namespace tembrix
