// Housekeeping never stops the person's command: a wrap on a filesystem that refuses folder
// locks, a hundred wraps started at once on one core, and a relaunch's log relay on a system
// without close_range all run their commands to their own ends. A wrap that is killed leaves a
// session that failed, with the reason kept, not one that completed.
//
// The system's own refusals are made with strace's fault injection, the way NFS and sandboxes
// give them, on the real engine.
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_session.hpp"
#include "engine/session/wrap_fixture.hpp"
#include "session/monitor_sessions.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/one_core.hpp"
#include "support/wait.hpp"

namespace tembrix::session::wrap_test {
namespace {

// strace with the words that make every call of `syscall` fail with `error`; its own output goes
// nowhere.
std::vector<std::string> refusing(const std::string& strace, const std::string& syscall, const std::string& error) {
    return {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall,
            "-e", "inject=" + syscall + ":error=" + error};
}

// The leak checker of a sanitized engine cannot work under a tracer, and would fail its exit.
const std::pair<std::string, std::string> kNoLeakCheck{"ASAN_OPTIONS", "detect_leaks=0"};

// strace where it is installed and may trace here; otherwise why not.
struct Strace {
    std::string program;
    std::string missing;
};

Strace find_strace() {
    const auto strace = platform::find_program_on_path("strace");
    if (!strace) return {.program = "", .missing = "strace is not installed (package strace)"};
    auto probe = platform::spawn(platform::SpawnOptions{
        .program = strace->string(), .args = {"-f", "-qq", "-o", "/dev/null", "true"}});
    if (!probe) return {.program = "", .missing = "strace cannot start: " + probe.error().to_string()};
    (void)probe->drain(clock::Deadline(60s));
    const auto status = probe->wait();
    if (!status || !status->success()) return {.program = "", .missing = "strace may not trace here"};
    return {.program = strace->string(), .missing = ""};
}

class WrapHousekeeping : public WrapTest {
protected:
    void SetUp() override { strace_ = find_strace(); }

    // The session whose command line names `marker`.
    [[nodiscard]] std::optional<SessionRecord> session_naming(const std::string& marker) const {
        for (SessionRecord& row : sessions()) {
            if (row.command_line.find(marker) != std::string::npos) return row;
        }
        return std::nullopt;
    }

    // Kills the wrap that printed its command's pid, then the command, and waits for the one
    // session on record to be closed by the running service; the closed record.
    [[nodiscard]] std::optional<SessionRecord> kill_wrap_and_wait_closed(Engine& engine,
                                                                        service::testing::EngineSession& backend) const {
        std::smatch pid_line;
        const std::string out = engine.out();
        EXPECT_TRUE(std::regex_search(out, pid_line, std::regex("pid (\\d+)"))) << out;
        if (pid_line.empty()) return std::nullopt;
        const platform::Pid command = std::stoi(pid_line[1]);
        EXPECT_EQ(::kill(engine.pid(), SIGKILL), 0);
        EXPECT_TRUE(engine.finish());
        (void)::kill(command, SIGKILL);

        std::optional<SessionRecord> closed;
        EXPECT_TRUE(::tembrix::testing::wait_until([&] {
            const auto rows = sessions();
            if (rows.size() == 1 && rows[0].status != SessionStatus::Running) closed = rows[0];
            return closed.has_value();
        })) << backend.err();
        return closed;
    }

    // Starts a hundred wraps at once on one core, each of a command that leaves its marker and
    // exits with status 7: every one runs its command, ends with that status, and has its session
    // on record as failed with the reason.
    void hundred_wraps_at_once() {
        constexpr int kRuns = 100;
        const auto marker = [&](int i) { return home_.path() / ("ran-" + std::to_string(i)); };
        const std::size_t earlier = sessions().size();
        std::vector<std::unique_ptr<Engine>> engines;
        {
            // The engines inherit the single core; this process gets its own back once they run.
            test::OneCore one_core;
            ASSERT_TRUE(one_core.pinned());
            for (int i = 0; i < kRuns; ++i) {
                engines.push_back(std::make_unique<Engine>(
                    home_.path(),
                    std::vector<std::string>{"wrap", "--", "sh", "-c", "echo ran > '" + marker(i).string() + "'; exit 7"}));
            }
            one_core.unpin_self();
            for (int i = 0; i < kRuns; ++i) {
                Engine& engine = *engines[static_cast<std::size_t>(i)];
                const auto status = engine.finish(std::chrono::seconds(600));
                ASSERT_TRUE(status) << "run " << i << " did not end";
                EXPECT_EQ(status->code, 7) << "run " << i << ": " << engine.err();
                EXPECT_TRUE(fs::exists(marker(i))) << "run " << i << ": " << engine.err();
                // A busy database may refuse a save; the run tries again until its session is on record.
                EXPECT_EQ(engine.err().find("is not on record"), std::string::npos)
                    << "run " << i << ": " << engine.err();
                EXPECT_EQ(engine.err().find("Error:"), std::string::npos) << "run " << i << ": " << engine.err();
            }
        }

        const std::vector<SessionRecord> rows = sessions();
        for (int i = 0; i < kRuns; ++i) {
            const auto row = std::ranges::find_if(rows, [&](const SessionRecord& session) {
                return session.command_line.find(marker(i).string() + "'") != std::string::npos;
            });
            ASSERT_NE(row, rows.end()) << "run " << i << " is not on record: "
                                       << engines[static_cast<std::size_t>(i)]->err();
            EXPECT_EQ(row->status, SessionStatus::Failed) << "run " << i;
            EXPECT_EQ(row->failure_reason, "The command exited with status 7.") << "run " << i;
        }
        EXPECT_EQ(rows.size(), earlier + kRuns) << "one session for each run";
    }

    Strace strace_;
};

// NFS refuses a lock taken alone on a folder opened for reading (EBADF); a filesystem without a
// lock manager gives ENOLCK, one without locks EOPNOTSUPP. The command runs all the same, ends
// with its own status, and its session is closed as any other.
TEST_F(WrapHousekeeping, RunsTheCommandWhereFolderLocksFail) {
    if (!strace_.missing.empty()) GTEST_SKIP() << strace_.missing;
    struct Case {
        const char* error;
        int status;
    };
    for (const Case& c : {Case{"EBADF", 0}, Case{"ENOLCK", 3}, Case{"EOPNOTSUPP", 0}}) {
        SCOPED_TRACE(c.error);
        const fs::path marker = home_.path() / (std::string("ran-") + c.error);
        Engine engine(home_.path(),
                      {"wrap", "--", "sh", "-c", "echo ran > '" + marker.string() + "'; exit " + std::to_string(c.status)},
                      false, "", {kNoLeakCheck}, refusing(strace_.program, "flock", c.error));
        const auto status = engine.finish();
        ASSERT_TRUE(status) << engine.err();
        EXPECT_EQ(status->code, c.status) << engine.err();
        EXPECT_EQ(testing::read_text(marker), "ran\n") << engine.err();
        EXPECT_EQ(engine.err().find("Error:"), std::string::npos) << engine.err();

        const auto session = session_naming(marker.string());
        ASSERT_TRUE(session) << engine.err();
        if (c.status == 0) {
            EXPECT_EQ(session->status, SessionStatus::Completed) << engine.err();
        } else {
            EXPECT_EQ(session->status, SessionStatus::Failed) << engine.err();
            EXPECT_EQ(session->failure_reason, "The command exited with status 3.");
        }
        EXPECT_TRUE(session->run_pid) << "the run's own process tells where locks fail";
    }
}

// Where folder locks fail, a run killed before it closed its session is told by its wrap process,
// recorded with the session: the next run fails that session with the reason, and leaves alone
// the session of a run that still goes.
TEST_F(WrapHousekeeping, WhereLocksFailTheNextRunFailsTheSessionOfAKilledOne) {
    if (!strace_.missing.empty()) GTEST_SKIP() << strace_.missing;
    const auto launcher = refusing(strace_.program, "flock", "EBADF");
    // One after the other: two first opens of a fresh database at once, with no lock to order
    // them, are the busy timeout's to settle, which is not what this run is about.
    Engine killed(home_.path(), {"wrap", "--", "sleep", "600"}, false, "", {kNoLeakCheck}, launcher);
    std::optional<SessionRecord> victim;
    ASSERT_TRUE(killed.read_until([&](const std::string&, const std::string&) {
        return (victim = session_naming("sleep 600")).has_value();
    })) << killed.err();
    Engine going(home_.path(), {"wrap", "--", "sleep", "601"}, false, "", {kNoLeakCheck}, launcher);
    std::optional<SessionRecord> survivor;
    ASSERT_TRUE(going.read_until([&](const std::string&, const std::string&) {
        return (survivor = session_naming("sleep 601")).has_value();
    })) << going.err();
    ASSERT_TRUE(victim->run_pid && victim->root_pid);
    // The wrap first, then what it ran, as a crash of the terminal would leave them.
    ASSERT_EQ(::kill(*victim->run_pid, SIGKILL), 0);
    ASSERT_EQ(::kill(*victim->root_pid, SIGKILL), 0);
    ASSERT_TRUE(killed.finish());

    Engine next(home_.path(), {"wrap", "--", "true"}, false, "", {kNoLeakCheck}, launcher);
    const auto status = next.finish();
    ASSERT_TRUE(status) << next.err();
    EXPECT_EQ(status->code, 0) << next.err();
    const auto swept = session_naming("sleep 600");
    ASSERT_TRUE(swept);
    EXPECT_EQ(swept->status, SessionStatus::Failed);
    EXPECT_EQ(swept->failure_reason, std::string(kRunEndedReason));
    EXPECT_EQ(session_naming("sleep 601")->status, SessionStatus::Running) << "its run still goes";

    ASSERT_EQ(::kill(*survivor->root_pid, SIGTERM), 0);
    const auto ended = going.finish();
    ASSERT_TRUE(ended);
    EXPECT_EQ(session_naming("sleep 601")->status, SessionStatus::Completed) << going.err();
}

// A hundred wraps started at once on one core, on a database in use: every one runs its command
// and ends with its status. None gives up on the database before its command has started.
TEST_F(WrapHousekeeping, AHundredWrapsStartedAtOnceAllRunTheirCommands) {
    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_ && status_->success());
    hundred_wraps_at_once();
}

// The same hundred on a data directory that has no database yet: the first to open it makes the
// schema while the others wait for it, and no run loses its session to a locked database.
TEST_F(WrapHousekeeping, AHundredWrapsStartedAtOnceOnAFreshDataDirectoryAreAllOnRecord) {
    ASSERT_FALSE(fs::exists(data()));
    hundred_wraps_at_once();
}

// A relaunch's log goes through a relay that must let go of every descriptor it was forked with:
// one that kept the pipe's write end would never see its last writer go, and would hold the log
// (here the test's pipe) for good. Where close_range is missing, it closes them one by one.
TEST_F(WrapHousekeeping, TheLogRelayWithoutCloseRangeEndsWithItsLastWriter) {
    if (!strace_.missing.empty()) GTEST_SKIP() << strace_.missing;
    Engine engine(home_.path(), {"wrap", "--", "sh", "-c", "echo hello from the command"}, false, "",
                  {{"TEMBRIX_WRAP_LOG_LIMIT", "65536"}, kNoLeakCheck},
                  refusing(strace_.program, "close_range", "ENOSYS"));
    const auto status = engine.finish(std::chrono::seconds(120));
    ASSERT_TRUE(status) << "the log was never let go: " << engine.out();
    EXPECT_EQ(status->code, 0);
    EXPECT_NE(engine.out().find("hello from the command"), std::string::npos) << engine.out();
}

// With the app's service running, a wrap killed with SIGKILL (and then its command) leaves its
// session to the service's check, which fails it with the reason kept: in the record, among the
// failed runs of the history the service replies with, and in the history of the program the run
// captured.
TEST_F(WrapHousekeeping, AKilledWrapFailsWithItsReasonWhileTheServiceRuns) {
    write_config(R"({"startup_grace_secs": 0, "active_sample_interval_secs": 1, "probable_threshold": 40})");
    const fs::path grower = ::tembrix::testing::private_helper_copy("tembrix_test_grow");
    service::testing::EngineSession backend(home_.path());
    ASSERT_TRUE(backend.request(R"({"kind":"getSnapshot"})")) << backend.err();

    Engine engine(home_.path(), {"wrap", "--", grower.string(), "--rate", "5", "--cap", "256"});
    ASSERT_TRUE(engine.read_until([](const std::string&, const std::string& err) {
        return err.find("[tembrix] artifacts captured: ") != std::string::npos;
    })) << engine.err();
    // The capture is filed in the store right after its line.
    ASSERT_TRUE(::tembrix::testing::wait_until([&] { return !captures().empty(); }));

    const std::optional<SessionRecord> closed = kill_wrap_and_wait_closed(engine, backend);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, SessionStatus::Failed);
    EXPECT_EQ(closed->failure_reason, std::string(kRunEndedReason));

    const auto captured = captures();
    const nlohmann::json request = {{"kind", "getAdvancedHistory"}, {"selectedKey", captured.front().app_group_key}};
    const auto reply = backend.request(request.dump());
    ASSERT_TRUE(reply) << backend.err();
    const nlohmann::json detail = nlohmann::json::parse(*reply).at("advancedHistory").at("selectedDetail");
    ASSERT_TRUE(detail.is_object()) << *reply;
    const nlohmann::json failed = nlohmann::json::parse(*reply).at("advancedHistory").at("failedSessions");
    ASSERT_EQ(failed.size(), 1u) << failed.dump(2);
    EXPECT_EQ(failed[0].at("failureReason"), std::string(kRunEndedReason));
    const std::string expected = "A wrapped run failed: " + std::string(kRunEndedReason);
    EXPECT_NE(std::ranges::find(detail.at("insightLines"), nlohmann::json(expected)), detail.at("insightLines").end())
        << detail.dump(2);
    EXPECT_EQ(backend.finish(), 0);
}

// The same kill before the run filed any capture: the run belongs to no program's history, yet
// the history the service replies with still lists it, with the reason kept in its record.
TEST_F(WrapHousekeeping, AKilledWrapWithoutCapturesShowsItsReasonInTheHistoryReply) {
    write_config(R"({"startup_grace_secs": 0, "active_sample_interval_secs": 1})");
    const std::string name = "quiet holder";
    const fs::path holder = ::tembrix::testing::private_helper_copy("tembrix_test_grow", name);
    service::testing::EngineSession backend(home_.path());
    ASSERT_TRUE(backend.request(R"({"kind":"getSnapshot"})")) << backend.err();

    // One MiB taken at once and held: nothing that a capture would be taken for.
    Engine engine(home_.path(), {"wrap", "--", holder.string(), "--cap", "1"});
    ASSERT_TRUE(engine.read_until([](const std::string& out, const std::string&) {
        return out.find("holding ") != std::string::npos;
    })) << engine.err();
    ASSERT_TRUE(::tembrix::testing::wait_until([&] { return session_on_record(); })) << engine.err();

    const std::optional<SessionRecord> closed = kill_wrap_and_wait_closed(engine, backend);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, SessionStatus::Failed);
    EXPECT_EQ(closed->failure_reason, std::string(kRunEndedReason));
    ASSERT_TRUE(captures().empty()) << "the run was to end before its first capture";

    const auto reply = backend.request(R"({"kind":"getAdvancedHistory"})");
    ASSERT_TRUE(reply) << backend.err();
    const nlohmann::json history = nlohmann::json::parse(*reply).at("advancedHistory");
    ASSERT_TRUE(history.contains("failedSessions")) << history.dump(2);
    const nlohmann::json& failed = history.at("failedSessions");
    ASSERT_EQ(failed.size(), 1u) << failed.dump(2);
    EXPECT_EQ(failed[0].at("id"), closed->id.to_string());
    EXPECT_EQ(failed[0].at("title"), name);
    EXPECT_EQ(failed[0].at("launchTimeMs"), closed->launch_time_ms);
    EXPECT_EQ(failed[0].at("failureReason"), std::string(kRunEndedReason));
    EXPECT_EQ(backend.finish(), 0);
}

}  // namespace
}  // namespace tembrix::session::wrap_test
