// A wrapped run tells the truth about itself: asked to end (SIGTERM, SIGHUP) it passes the request
// on to its command and closes its session once the command has ended; killed outright while its
// program runs on, its session is no longer called running; and a database that is busy when the
// run starts does not keep its session off record.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "engine/session/wrap_fixture.hpp"
#include "platform/process_platform.hpp"
#include "session/monitor_sessions.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace tembrix::session::wrap_test {
namespace {

using ::tembrix::testing::wait_until;

// Whether the process ignores `sig`, as its status in /proc says.
bool ignores(platform::Pid pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1U) != 0;
    }
    return false;
}

// Kills the process when the test ends, however it ends.
class KillAtEnd {
public:
    explicit KillAtEnd(platform::Pid pid) : pid_(pid) {}
    ~KillAtEnd() { (void)::kill(pid_, SIGKILL); }
    KillAtEnd(const KillAtEnd&) = delete;
    KillAtEnd& operator=(const KillAtEnd&) = delete;

private:
    platform::Pid pid_;
};

// A request to end the wrap itself, from `kill` or a service manager (SIGTERM) or a closed
// terminal (SIGHUP), reaches its command; the wrap watches it to its end and closes its session
// as after an interrupt: Completed, with its end line, exiting as the command did.
TEST_F(WrapTest, SigtermAndSighupToTheWrapEndItsCommandAndCloseTheSession) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(sig));
        fs::remove_all(home_.path() / ".local");
        Engine engine(home_.path(), {"wrap", "--", "sleep", "120"});
        ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string&) { return session_on_record(); }));
        const auto rows = sessions();
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0].root_pid);
        KillAtEnd command(*rows[0].root_pid);

        ASSERT_EQ(::kill(engine.pid(), sig), 0);
        const auto status = engine.finish();
        ASSERT_TRUE(status) << engine.err();
        EXPECT_FALSE(status->signal) << "the wrap outlived the signal";
        EXPECT_EQ(status->code, 128 + sig) << "the command was ended by the signal passed on\n" << engine.err();
        const auto after = sessions();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].status, SessionStatus::Completed);
        const auto printed = progress_lines(engine.err());
        ASSERT_FALSE(printed.empty()) << engine.err();
        EXPECT_EQ(printed.back(), "[tembrix] session " + after[0].id.to_string().substr(0, 8) + " complete");
    }
}

// Under `nohup` the hangup is ignored by the wrap and by its command alike: it neither ends the
// command nor reaches it. A SIGTERM still does.
TEST_F(WrapTest, AWrapStartedUnderNohupLeavesTheHangupIgnored) {
    const auto nohup = platform::find_program_on_path("nohup");
    if (!nohup) GTEST_SKIP() << "nohup is not installed (package coreutils)";
    Engine engine(home_.path(), {"wrap", "--", "sleep", "120"}, false, "", {}, {nohup->string()});
    ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string&) { return session_on_record(); }));
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].root_pid);
    const platform::Pid command = *rows[0].root_pid;
    KillAtEnd kill_command(command);
    EXPECT_TRUE(ignores(command, SIGHUP)) << "the command inherits the ignored hangup";

    ASSERT_EQ(::kill(engine.pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(engine.pid(), SIGTERM), 0);
    const auto status = engine.finish();
    ASSERT_TRUE(status) << engine.err();
    EXPECT_EQ(status->code, 128 + SIGTERM) << "the hangup ended nothing; the SIGTERM ended the command\n"
                                           << engine.err();
    EXPECT_EQ(sessions().at(0).status, SessionStatus::Completed);
}

// A wrap killed with SIGKILL while its program runs on: nothing watches the program any more. The
// monitor's next look (what the service's next snapshot is built from) lists no running session
// for it, though its group still holds the program, and fails the session with the reason kept.
TEST_F(WrapTest, AKilledWrapWhoseProgramRunsOnIsNoLongerARunningProbe) {
    // The program keeps none of the run's output open, so the killed run's output ends with it.
    Engine engine(home_.path(), {"wrap", "--", "sh", "-c", "exec sleep 120 >/dev/null 2>&1"},
                  /*own_process_group=*/true);
    ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string&) { return session_on_record(); }));
    const SessionRecord session = sessions().at(0);
    ASSERT_TRUE(session.root_pid && session.run_pid);
    KillAtEnd program(*session.root_pid);
    auto store = open_store_at(database());
    ASSERT_TRUE(store) << store.error().to_string();
    const SharedStore shared(std::move(*store));
    const auto platform = platform::make_linux_platform();
    const auto root = platform::current_identity(*platform, *session.root_pid);
    ASSERT_TRUE(root);
    AppGroup group;
    group.key = "sleep";
    group.pids = {*session.root_pid};
    group.identities = {*root};
    ASSERT_EQ(reconcile_sessions(shared, {group}, *platform).size(), 1u) << "the live run is listed";

    ASSERT_EQ(::kill(engine.pid(), SIGKILL), 0);
    ASSERT_TRUE(engine.finish());
    // The kernel lets go of the run's hold on its folder once the run has gone.
    ASSERT_TRUE(wait_until([&] { return reconcile_sessions(shared, {group}, *platform).empty(); }));
    EXPECT_EQ(::kill(*session.root_pid, 0), 0) << "the program still runs";
    const SessionRecord closed = sessions().at(0);
    EXPECT_EQ(closed.status, SessionStatus::Failed);
    EXPECT_EQ(closed.failure_reason, std::string(kRunEndedReason));
}

// Another connection holds the database's write lock past the busy timeout while a run starts:
// the command runs at once all the same, the run tries the save again while the command goes on,
// and once the other lets go the session is on record, then completed.
TEST_F(WrapTest, ASessionKeptOffRecordByABusyDatabaseIsSavedOnceItIsFree) {
    (void)run({"wrap", "--", "true"});  // the database, made and in write-ahead mode
    ASSERT_TRUE(status_);
    const fs::path go = home_.path() / "go";
    const fs::path started = home_.path() / "started";
    std::optional<SQLite::Database> other(std::in_place, database().string(), SQLite::OPEN_READWRITE);
    other->exec("BEGIN IMMEDIATE");

    Engine engine(home_.path(), {"wrap", "--", "sh", "-c",
                                 R"(: > "$1"; while [ ! -e "$2" ]; do sleep 0.05; done)",
                                 "sh", started.string(), go.string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(started); })) << "the command was held back\n" << engine.err();
    ASSERT_TRUE(engine.read_until([](const std::string&, const std::string& err) {
        return err.find("save_session failed: database is locked") != std::string::npos;
    })) << engine.err();
    EXPECT_EQ(sessions().size(), 1u) << "only the earlier run is on record";

    other->exec("ROLLBACK");
    other.reset();
    std::optional<SessionRecord> saved;
    ASSERT_TRUE(wait_until([&] {
        for (const SessionRecord& row : sessions()) {
            if (!row.command_argv.empty() && row.command_argv.back() == go.string()) saved = row;
        }
        return saved.has_value();
    }, std::chrono::seconds(120))) << engine.err();
    EXPECT_EQ(saved->status, SessionStatus::Running) << "on record while its command still runs";
    EXPECT_TRUE(engine.running());

    ::tembrix::testing::write_text(go, "");
    const auto status = engine.finish();
    ASSERT_TRUE(status) << engine.err();
    EXPECT_EQ(status->code, 0);
    const auto printed = progress_lines(engine.err());
    ASSERT_FALSE(printed.empty()) << engine.err();
    EXPECT_EQ(printed.back(), "[tembrix] session " + saved->id.to_string().substr(0, 8) + " complete");
    for (const SessionRecord& row : sessions()) EXPECT_EQ(row.status, SessionStatus::Completed) << row.command_line;
}

}  // namespace
}  // namespace tembrix::session::wrap_test
