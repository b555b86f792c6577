// What a wrapped run gives beyond a capture in place: the allocation trace in its session folder,
// an honest last line when its session could not be put on record, and a log that stays within
// its budget when the run is a relaunch.
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "session/session_evidence.hpp"
#include "session/wrapped_run.hpp"
#include "store/sessions.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

TEST(WrapEndLine, CompleteOnlyWhenTheSessionIsOnRecord) {
    const Uuid id = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000000");
    EXPECT_EQ(session_end_line(id, {}), "[tembrix] session 1a2b3c4d complete");
    const Status failed = std::unexpected(
        Error("attempt to write a readonly database").context("saving the session in /d/tembrix.sqlite3"));
    EXPECT_EQ(session_end_line(id, failed),
              "[tembrix] session 1a2b3c4d is not on record: saving the session in /d/tembrix.sqlite3: attempt to "
              "write a readonly database");
    const Status unwritten =
        std::unexpected(Error("No space left on device").context("writing /d/sessions/1a2b3c4d/summary.json"));
    EXPECT_EQ(session_end_line(id, {}, unwritten),
              "[tembrix] session 1a2b3c4d is incomplete: writing /d/sessions/1a2b3c4d/summary.json: No space left on "
              "device");
    EXPECT_TRUE(session_end_line(id, failed, unwritten).starts_with("[tembrix] session 1a2b3c4d is not on record: "))
        << "a session not on record says so first";
    EXPECT_EQ(session_end_line(id, failed, {}, std::nullopt, {}, /*filed_later=*/true),
              "[tembrix] session 1a2b3c4d will be filed at the next start: saving the session in /d/tembrix.sqlite3: "
              "attempt to write a readonly database");
    const Status unclosed = std::unexpected(Error("database is locked").context("closing the session"));
    EXPECT_EQ(session_end_line(id, {}, unclosed, std::nullopt, {}, /*filed_later=*/true),
              "[tembrix] session 1a2b3c4d is incomplete: closing the session: database is locked; it will be closed "
              "at the next start");
}

TEST(SessionReasons, NameTheAllocationTraceWhenTheFolderHoldsOne) {
    const testing::TempDir dir;
    EXPECT_EQ(allocation_trace_file(dir.path()), std::nullopt);
    EXPECT_EQ(session_reasons_text(std::nullopt, allocation_trace_file(dir.path())), "No score data available.\n");
    testing::write_text(dir.path() / "heaptrack.gz", "x");
    testing::write_text(dir.path() / "heaptrack.zst", "x");
    const auto trace = allocation_trace_file(dir.path());
    ASSERT_TRUE(trace);
    EXPECT_EQ(*trace, dir.path() / "heaptrack.zst");
    EXPECT_EQ(session_reasons_text(std::nullopt, trace),
              "No score data available.\n\nAllocation trace: heaptrack.zst (open it with heaptrack --analyze '" +
                  trace->string() + "')\n");
}

// A real short-lived command under heaptrack: the trace lands in the session folder, the evidence
// and the last lines name it, and the session's root process is the command, not the tracer.
TEST_F(WrapTest, UnderHeaptrackTheSessionFolderHoldsItsTrace) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    // A program, not a shell script (which runs untraced).
    const fs::path python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "needs " << python.string();
    // The command keeps a child of its own until it is released, and the release waits until the
    // run has sampled the command: its /proc files are then held open. A look of the run's has
    // then seen the child, whatever the tracer makes of the end.
    const fs::path release = home_.path() / "release";
    Engine engine(home_.path(),
                  {"wrap", "--", python.string(), "-c",
                   "import os, subprocess, sys\nprint(f'root:{os.getpid()}', flush=True)\n"
                   "subprocess.run(sys.argv[1:], check=True)",
                   testing::helper_program("tembrix_test_end").string(), "--hold", release.string()},
                  /*own_process_group=*/false, heaptrack->string());
    ASSERT_TRUE(engine.read_until([](const std::string& out, const std::string&) {
        return out.find("root:") != std::string::npos;
    })) << engine.err();
    std::smatch started;
    const std::string started_out = engine.out();
    ASSERT_TRUE(std::regex_search(started_out, started, std::regex("root:([0-9]+)"))) << started_out;
    const std::string command_files = "/proc/" + started[1].str() + "/";
    const auto sampled = [&] {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(engine.pid()) + "/fd", ec)) {
            if (fs::read_symlink(fd.path(), ec).string().starts_with(command_files)) return true;
        }
        return false;
    };
    ASSERT_TRUE(testing::wait_until(sampled, std::chrono::seconds(60))) << engine.err();
    testing::write_text(release, "");
    status_ = engine.finish();
    ASSERT_TRUE(status_);
    ASSERT_EQ(status_->code, 0) << engine.err();

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    const fs::path dir = session_dir(rows[0]);
    const auto trace = allocation_trace_file(dir);
    ASSERT_TRUE(trace) << "no trace in " << dir.string() << "\n" << engine.err();
    EXPECT_GT(fs::file_size(*trace), 0u);

    std::smatch root;
    const std::string out = engine.out();
    ASSERT_TRUE(std::regex_search(out, root, std::regex("root:([0-9]+)"))) << out;
    EXPECT_EQ(rows[0].root_pid, std::stoi(root[1])) << "the session is about the command, not the tracer";
    ASSERT_FALSE(rows[0].command_argv.empty());
    EXPECT_EQ(rows[0].command_argv.front(), python.string());
    EXPECT_EQ(rows[0].status, SessionStatus::Completed);

    const std::string named = allocation_trace_line(*trace);
    EXPECT_NE(read_text(dir / "reasons.txt").find(named), std::string::npos) << read_text(dir / "reasons.txt");
    // The command ran a program of its own, which the trace does not cover.
    const auto lines = progress_lines(engine.err());
    ASSERT_GE(lines.size(), 4u) << engine.err();
    EXPECT_EQ(lines.front(), "[tembrix] tracing allocations with heaptrack into " + dir.string());
    EXPECT_EQ(lines[lines.size() - 3], "[tembrix] " + named);
    EXPECT_EQ(lines[lines.size() - 2],
              "[tembrix] The allocation trace covers only \"" + python.string() +
                  "\", the program that was started, not the programs it started; wrap one of those itself to trace "
                  "it.");
    EXPECT_EQ(lines.back(), "[tembrix] session " + rows[0].id.to_string().substr(0, 8) + " complete");
}

// A session that cannot be written is not reported as complete: the last line names the
// database and the cause, and the run still exits as its command did.
TEST_F(WrapTest, ASessionThatCannotBeSavedIsNotReportedComplete) {
    (void)run({"wrap", "--", "true"});  // makes the database
    ASSERT_TRUE(status_);
    ASSERT_EQ(status_->code, 0);
    {
        SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions "
                "BEGIN SELECT RAISE(ABORT, 'sessions cannot be written'); END;");
    }

    const auto engine = run({"wrap", "--", "sh", "-c", "exit 3"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 3) << "the exit status stays the command's: " << engine->err();
    const auto lines = progress_lines(engine->err());
    ASSERT_FALSE(lines.empty()) << engine->err();
    EXPECT_TRUE(std::regex_match(lines.back(),
                                 std::regex("\\[tembrix\\] session [0-9a-f]{8} will be filed at the next start: "
                                            "writing .*: "
                                            "sessions cannot be written")))
        << lines.back();
    EXPECT_NE(lines.back().find(database().string()), std::string::npos) << lines.back();
    EXPECT_EQ(engine->err().find(" complete\n"), std::string::npos) << engine->err();
}

// A relaunch writes to a log file; whatever the command prints, the log stays within the limit
// the service gives, and the command never sees that limit.
TEST_F(WrapTest, ARelaunchLogStaysWithinItsLimit) {
    const std::string chatter =
        R"(echo "limit=${TEMBRIX_WRAP_LOG_LIMIT-unset} tracer=${TEMBRIX_HEAPTRACK-unset}"; i=0; )"
        R"(while [ $i -lt 3000 ]; do echo "line $i of the chatter to fill the log"; i=$((i+1)); done)";
    struct Case {
        const char* name;
        std::uint64_t limit;
        bool cut;
    };
    const Case cases[] = {{"over the limit", 4096, true}, {"within the limit", 4u << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = home_.path() / fmt::format("wrap-launch-{}.log", c.limit);
        auto env = testing::home_environment(home_.path(), {{"NO_COLOR", "1"},
                                                            {"TEMBRIX_LOG", "info"},
                                                            {"TEMBRIX_HEAPTRACK", ""},
                                                            {std::string(kWrapLogLimitEnv), std::to_string(c.limit)}});
        const platform::RunResult ran = platform::run(
            {.program = kEngine,
             .args = {"wrap", "--", "sh", "-c", chatter},
             .output = {.mode = platform::OutputMode::File, .file = log},
             .error = {.mode = platform::OutputMode::File, .file = log},
             .extra_env = std::move(env)},
            std::chrono::seconds(120));
        ASSERT_FALSE(ran.start_error);
        ASSERT_FALSE(ran.timed_out);
        EXPECT_EQ(ran.status.code, 0);

        const std::string text = read_text(log);
        EXPECT_NE(text.find("limit=unset tracer=unset\n"), std::string::npos) << text.substr(0, 2000);
        const std::string note =
            fmt::format(
                "\n[tembrix] output cut to keep the log within its budget of {} bytes; the rest is not kept\n", c.limit);
        if (c.cut) {
            EXPECT_EQ(text.size(), c.limit);
            EXPECT_TRUE(text.ends_with(note)) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        } else {
            EXPECT_EQ(text.find("output cut"), std::string::npos);
            EXPECT_NE(text.find("line 2999 of the chatter"), std::string::npos);
            EXPECT_TRUE(text.ends_with(" complete\n")) << text.substr(text.size() - 300);
        }
    }
}

}  // namespace
}  // namespace tembrix::session
