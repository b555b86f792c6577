// `tembrix wrap` in the situations that used to lose runs or misjudge them: many runs started at
// once on one data directory, a command that changes its user, and a command that runs a great
// many short-lived workers of its own kind.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "config/data_dir.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

// The two tables of an earlier release, without the columns added since.
void create_previous_schema(const fs::path& database) {
    SQLite::Database old(database.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE action_log (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp_ms INTEGER NOT NULL, "
        "app_group_key TEXT NOT NULL, pid INTEGER, action TEXT NOT NULL, reason TEXT NOT NULL, "
        "success INTEGER NOT NULL);"
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, root_pid INTEGER, launch_time_ms INTEGER NOT NULL, "
        "command_line TEXT NOT NULL, env_flags TEXT NOT NULL, artifact_dir TEXT NOT NULL, status TEXT NOT NULL);");
}

// Twenty runs started at once, as a test script or a build might: each one opens the same store
// as it is being created (or migrated), and each one records and completes its session.
TEST_F(WrapTest, TwentyRunsStartedAtOnceAllSucceed) {
    constexpr std::size_t kRuns = 20;
    for (const bool previous_schema : {false, true}) {
        SCOPED_TRACE(previous_schema ? "data directory of an earlier release" : "fresh data directory");
        fs::remove_all(home_.path() / ".local");
        if (previous_schema) {
            fs::create_directories(data());
            create_previous_schema(database());
        }

        std::vector<std::unique_ptr<Engine>> engines;
        for (std::size_t i = 0; i < kRuns; ++i) {
            engines.push_back(std::make_unique<Engine>(home_.path(), std::vector<std::string>{"wrap", "--", "true"}));
        }
        for (auto& engine : engines) {
            const auto status = engine->finish(std::chrono::seconds(600));
            ASSERT_TRUE(status) << "a run did not end";
            EXPECT_EQ(status->code, 0) << engine->err();
        }

        const auto rows = sessions();
        EXPECT_EQ(rows.size(), kRuns);
        for (const SessionRecord& row : rows) EXPECT_EQ(row.status, SessionStatus::Completed);
    }
}

// A command that changes its user (through setpriv here, as a setuid program would) is still the
// run's own child: the run watches it to its end, however it looks to the process table.
TEST_F(WrapTest, ACommandThatChangesItsUserIsWatchedToItsEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process under another user";
    const auto engine = run({"wrap", "--", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                             "sleep 5; exit 5"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 5) << "the run ended with the command, not when its user changed\n" << engine->err();
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Failed) << "the session holds how its command ended";
}

// A program that runs many short-lived workers of its own kind, as a build runs its compilers:
// workers that came and went neither add up in its group nor make it look like a leak or a
// respawn storm. Sampling at the shortest interval sees nearly every worker. The run's verdict is
// that of its last cycle, which the final capture records; automatic captures are off so that the
// final capture is always taken (the first cycles may still see the program take its memory).
TEST_F(WrapTest, AForkHeavyCommandGivesNoLeakVerdict) {
    write_config(R"({"active_sample_interval_secs": 0, "auto_capture_wrapped": false})");
    const std::string spawner = testing::private_helper_copy("tembrix_test_spawn").string();
    const auto engine = run({"wrap", "--", spawner, "--hold", "24", "--children", "80", "--child-mib", "0",
                             "--child-ms", "1000", "--parallel", "4"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 0) << engine->err();
    EXPECT_EQ(engine->err().find("respawn storm"), std::string::npos) << engine->err();

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    const std::string reasons = read_text(session_dir(rows[0]) / "reasons.txt");
    EXPECT_TRUE(std::regex_search(reasons, std::regex("^Score: \\d+ \\((normal|watch)\\)\n"))) << reasons;
    EXPECT_EQ(reasons.find("respawn storm"), std::string::npos) << reasons;
}

}  // namespace
}  // namespace tembrix::session
