// How a wrapped run ends, and what its record says of it: a program ended by a crash or a SIGKILL
// from outside is a failed run, a request to end it is not; a traced wrap killed at any moment of
// its start leaves no program of its own waiting for a tracer that will not come, and one asked
// to end while it starts still puts its session on record; a capture whose row the database kept
// refusing for a while is in the history once the database lets go.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ranges>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/session/wrap_fixture.hpp"
#include "session/run_record.hpp"
#include "session/session_evidence.hpp"
#include "session/start_record.hpp"
#include "session/wrapped_run.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/wait.hpp"

namespace tembrix::session::wrap_test {
namespace {

using ::tembrix::testing::wait_until;

std::string end_program() { return testing::helper_program("tembrix_test_end").string(); }

// The processes whose environment carries `home` as HOME: whatever a run under that home
// started, the run itself included.
std::vector<platform::Pid> processes_under(const fs::path& home) {
    const std::string entry = std::string(1, '\0') + "HOME=" + home.string() + '\0';
    std::vector<platform::Pid> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environ = '\0' + testing::read_text(it->path() / "environ");
        if (environ.find(entry) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// Whether the process has a handler of its own for `sig`, as its status in /proc says.
bool catches(platform::Pid pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1U) != 0;
    }
    return false;
}

std::string short_id(const SessionRecord& session) { return session.id.to_string().substr(0, 8); }

TEST_F(WrapTest, ACrashOrAKillFromOutsideFailsTheRunAndARequestToEndDoesNot) {
    struct Case {
        const char* name;
        std::vector<std::string> how;  // the program's words after its name
        bool killed_from_outside;
        int exit_code;  // the wrap's
        std::optional<std::string> reason;
    };
    const fs::path never = home_.path() / "never";
    const Case cases[] = {
        {"exit 0", {"--exit", "0"}, false, 0, std::nullopt},
        {"exit 7", {"--exit", "7"}, false, 7, "The command exited with status 7."},
        {"SIGSEGV", {"--raise", std::to_string(SIGSEGV)}, false, 128 + SIGSEGV,
         "The command was ended by signal 11 (SIGSEGV)."},
        {"SIGABRT", {"--raise", std::to_string(SIGABRT)}, false, 128 + SIGABRT,
         "The command was ended by signal 6 (SIGABRT)."},
        {"SIGKILL from outside", {"--hold", never.string()}, true, 128 + SIGKILL,
         "The command was ended by signal 9 (SIGKILL)."},
        {"SIGTERM", {"--raise", std::to_string(SIGTERM)}, false, 128 + SIGTERM, std::nullopt},
        {"SIGINT", {"--raise", std::to_string(SIGINT)}, false, 128 + SIGINT, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.path() / ".local");
        std::vector<std::string> args{"wrap", "--", end_program()};
        args.insert(args.end(), c.how.begin(), c.how.end());
        Engine engine(home_.path(), args);
        if (c.killed_from_outside) {
            ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string&) { return session_on_record(); }));
            const auto rows = sessions();
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_TRUE(rows[0].root_pid);
            ASSERT_EQ(::kill(*rows[0].root_pid, SIGKILL), 0);
        }
        const auto status = engine.finish();
        ASSERT_TRUE(status) << engine.err();
        EXPECT_EQ(status->code, c.exit_code) << engine.err();

        const auto rows = sessions();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, c.reason ? SessionStatus::Failed : SessionStatus::Completed);
        EXPECT_EQ(rows[0].failure_reason, c.reason);
        const auto printed = progress_lines(engine.err());
        ASSERT_FALSE(printed.empty()) << engine.err();
        std::string end = "[tembrix] session " + short_id(rows[0]);
        if (c.reason) {
            std::string why = *c.reason;
            why.front() = 't';
            why.pop_back();
            end += " failed: " + why;
        } else {
            end += " complete";
        }
        EXPECT_EQ(printed.back(), end);
    }
}

// Traced wraps killed at a spread of moments of their start: by SIGKILL, which nothing holds, and
// by SIGTERM and SIGHUP, which wait until the command runs and are passed on to it. Afterwards no
// process of theirs is left (the program never waits for a reader of its trace that is gone), and
// every run asked to end has its session, closed.
TEST_F(WrapTest, ATracedWrapEndedAtAnyMomentOfItsStartLeavesNoProgramBehind) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    (void)run({"wrap", "--", "true"});  // the database, made once
    ASSERT_TRUE(status_);
    const fs::path never = home_.path() / "never";
    for (const int sig : {SIGKILL, SIGTERM, SIGHUP}) {
        for (int moment = 0; moment <= 200; moment += 25) {
            SCOPED_TRACE(fmt::format("{} after {} ms", ::sigabbrev_np(sig), moment));
            const std::size_t before = sessions().size();
            Engine engine(home_.path(), {"wrap", "--", end_program(), "--hold", never.string()},
                          /*own_process_group=*/true, heaptrack->string());
            if (sig != SIGKILL) {
                // A request that comes before the run has begun at all ends a process that has
                // started nothing; the moments are counted from there.
                ASSERT_TRUE(wait_until([&] { return catches(engine.pid(), sig); })) << engine.err();
            }
            // The moment is picked, not waited for: whatever it hits must end cleanly.
            std::this_thread::sleep_for(std::chrono::milliseconds(moment));
            ASSERT_EQ(::kill(engine.pid(), sig), 0);
            const auto status = engine.finish();
            ASSERT_TRUE(status) << engine.err();
            EXPECT_TRUE(wait_until([&] { return processes_under(home_.path()).empty(); }))
                << processes_under(home_.path()).size() << " processes left\n" << engine.err();
            if (sig == SIGKILL) continue;
            EXPECT_EQ(status->code, 128 + sig) << engine.err();
            // The run also files the runs killed earlier in this loop that left their folder's
            // record, so its own session is told by the id its end line names.
            const auto rows = sessions();
            ASSERT_GE(rows.size(), before + 1) << engine.err();
            const auto printed = progress_lines(engine.err());
            const auto end = std::ranges::find_if(printed | std::views::reverse, [](const std::string& line) {
                return line.starts_with("[tembrix] session ");
            });
            ASSERT_NE(end, (printed | std::views::reverse).end()) << engine.err();
            const std::string id = end->substr(std::string_view("[tembrix] session ").size(), 8);
            EXPECT_TRUE(std::ranges::any_of(rows, [&](const SessionRecord& row) { return short_id(row) == id; }))
                << "the run's session is on record\n" << engine.err();
            for (const SessionRecord& row : rows) {
                EXPECT_NE(row.status, SessionStatus::Running) << row.command_line;
            }
        }
    }
}

// Another connection holds the database's write lock past the busy timeout while the run files its
// final capture: the row is refused, tried again, and in the history once the other lets go.
TEST_F(WrapTest, ACaptureRefusedByABusyDatabaseIsInTheHistoryOnceItIsFree) {
    (void)run({"wrap", "--", "true"});  // the database, made and in write-ahead mode
    ASSERT_TRUE(status_);
    write_config(R"({"auto_capture_wrapped": false})");
    const fs::path go = home_.path() / "go";
    Engine engine(home_.path(), {"wrap", "--", end_program(), "--hold", go.string()});
    std::optional<SessionRecord> session;
    ASSERT_TRUE(wait_until([&] {
        for (const SessionRecord& row : sessions()) {
            if (!row.command_argv.empty() && row.command_argv.back() == go.string()) session = row;
        }
        return session.has_value();
    })) << engine.err();

    std::optional<SQLite::Database> other(std::in_place, database().string(), SQLite::OPEN_READWRITE);
    other->exec("BEGIN IMMEDIATE");
    testing::write_text(go, "");
    ASSERT_TRUE(engine.read_until([](const std::string&, const std::string& err) {
        return err.find("save_artifact_metadata failed: database is locked") != std::string::npos;
    })) << engine.err();
    EXPECT_TRUE(fs::exists(session_dir(*session) / "metadata.json")) << "the capture is on disk";
    other->exec("ROLLBACK");
    other.reset();

    const auto status = engine.finish();
    ASSERT_TRUE(status) << engine.err();
    EXPECT_EQ(status->code, 0);
    std::size_t listed = 0;
    for (const ArtifactMetadata& capture : captures()) {
        if (capture.session_id == session->id) ++listed;
    }
    EXPECT_EQ(listed, 1u) << engine.err();
    const auto printed = progress_lines(engine.err());
    ASSERT_FALSE(printed.empty()) << engine.err();
    EXPECT_EQ(printed.back(), "[tembrix] session " + short_id(*session) + " complete");
}

// The database refuses the final capture's row for the whole end of the run while it takes the
// session's closing: the run's records stay in its folder with the capture, and the next start
// files that row, once.
TEST_F(WrapTest, ACaptureStillRefusedAtTheEndStaysInTheFolderForTheNextStart) {
    (void)run({"wrap", "--", "true"});  // the database, made and in write-ahead mode
    ASSERT_TRUE(status_);
    write_config(R"({"auto_capture_wrapped": false})");
    const auto raw = [&](const char* sql) {
        SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    };
    raw("CREATE TRIGGER refuse BEFORE INSERT ON artifact_metadata BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto ended = run({"wrap", "--", "sh", "-c", "exit 0"});
    ASSERT_TRUE(status_ && status_->success()) << ended->err();
    std::optional<SessionRecord> session;
    for (const SessionRecord& row : sessions()) {
        if (row.command_line == "sh -c exit 0") session = row;
    }
    ASSERT_TRUE(session) << ended->err();
    EXPECT_EQ(session->status, SessionStatus::Completed);
    const auto printed = progress_lines(ended->err());
    ASSERT_FALSE(printed.empty()) << ended->err();
    EXPECT_EQ(printed.back(), "[tembrix] session " + short_id(*session) +
                                  " complete; 1 capture will be filed at the next start: writing " +
                                  database().string() + ": refused");
    const auto listed = [&] {
        return std::ranges::count_if(captures(), [&](const ArtifactMetadata& c) { return c.session_id == session->id; });
    };
    EXPECT_EQ(listed(), 0);
    EXPECT_TRUE(fs::exists(session_dir(*session) / kStartRecordName)) << ended->err();
    EXPECT_TRUE(fs::exists(session_dir(*session) / kClosingRecordName)) << ended->err();

    raw("DROP TRIGGER refuse");
    (void)run({"wrap", "--", "true"});
    EXPECT_EQ(listed(), 1);
    EXPECT_FALSE(fs::exists(session_dir(*session) / kStartRecordName));
    EXPECT_FALSE(fs::exists(session_dir(*session) / kClosingRecordName));
    const auto rows = sessions();
    EXPECT_EQ(std::ranges::count_if(rows, [&](const SessionRecord& row) { return row.id == session->id; }), 1);
}

// A shell script under the tracer, by its "#!" line, through env, or a shell's -c: run untraced
// every time, ending with its own status, with the line that says why and what to wrap instead.
TEST_F(WrapTest, AShellScriptRunsUntracedWithItsOwnStatus) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    const fs::path bin = home_.path() / "bin";
    fs::create_directories(bin);
    const auto script = [&](const std::string& name, const std::string& text) {
        const fs::path path = bin / name;
        testing::write_text(path, text);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    // Subshells are what once hung under the tracer's library.
    const std::string rows = script("rows.sh", "#!/bin/bash\nfor i in 1 2 3; do x=$(echo $i); done\nexit 5\n");
    const std::string by_env = script("env.sh", "#!/usr/bin/env bash\nx=$(echo 1)\nexit 6\n");
    const std::string by_split = script("split.sh", "#!/usr/bin/env -S bash -e\nx=$(echo 1)\nexit 7\n");
    struct Case {
        std::vector<std::string> command;
        int code;
        std::string said;  // how the line starts
    };
    const Case cases[] = {
        {{rows}, 5, rows + " is a shell script run by "},
        {{by_env}, 6, by_env + " is a shell script run by "},
        {{by_split}, 7, by_split + " is a shell script run by "},
        {{"sh", "-c", "x=$(echo 1); exit 3"}, 3, "sh runs a shell script"},
        {{"bash", "-c", "x=$(echo 1); exit 4"}, 4, "bash runs a shell script"},
    };
    const std::string tail =
        ", so it runs untraced: a trace would cover the shell alone; wrapping the program the script starts traces it";
    for (const Case& c : cases) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(fmt::format("{}, run {}", c.command.front(), run));
            fs::remove_all(home_.path() / ".local");
            std::vector<std::string> args{"wrap", "--"};
            args.insert(args.end(), c.command.begin(), c.command.end());
            Engine engine(home_.path(), args, false, heaptrack->string());
            const auto status = engine.finish();
            ASSERT_TRUE(status) << engine.err();
            EXPECT_EQ(status->code, c.code) << engine.err();
            const auto printed = progress_lines(engine.err());
            ASSERT_FALSE(printed.empty()) << engine.err();
            EXPECT_TRUE(printed.front().starts_with("[tembrix] " + c.said)) << printed.front();
            EXPECT_TRUE(printed.front().ends_with(tail)) << printed.front();
            EXPECT_EQ(engine.err().find("tracing allocations"), std::string::npos) << engine.err();
            const auto rows_on_record = sessions();
            ASSERT_EQ(rows_on_record.size(), 1u);
            EXPECT_FALSE(allocation_trace_file(session_dir(rows_on_record[0]))) << engine.err();
        }
    }
}

TEST(WrapEndLine, SaysHowTheCommandFailedAndWhichCapturesAreNotInTheHistory) {
    const Uuid id = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000000");
    EXPECT_EQ(session_end_line(id, {}, {}, "The command was ended by signal 11 (SIGSEGV)."),
              "[tembrix] session 1a2b3c4d failed: the command was ended by signal 11 (SIGSEGV)");
    const Status unfiled =
        std::unexpected(Error("database is locked").context("writing /d/tembrix.sqlite3").context("2 captures are not "
                                                                                                  "in the history"));
    EXPECT_EQ(session_end_line(id, {}, {}, std::nullopt, unfiled),
              "[tembrix] session 1a2b3c4d complete; 2 captures are not in the history: writing /d/tembrix.sqlite3: "
              "database is locked");
}

TEST(CommandFailure, NamesEverySignalButARequestToEnd) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        EXPECT_EQ(command_failure(platform::ExitStatus{.signal = sig}), std::nullopt) << sig;
    }
    struct Case {
        int sig;
        const char* reason;
    };
    for (const Case c : {Case{SIGKILL, "The command was ended by signal 9 (SIGKILL)."},
                         Case{SIGSEGV, "The command was ended by signal 11 (SIGSEGV)."},
                         Case{SIGBUS, "The command was ended by signal 7 (SIGBUS)."},
                         Case{SIGILL, "The command was ended by signal 4 (SIGILL)."},
                         Case{SIGFPE, "The command was ended by signal 8 (SIGFPE)."},
                         Case{SIGPIPE, "The command was ended by signal 13 (SIGPIPE)."}}) {
        EXPECT_EQ(command_failure(platform::ExitStatus{.signal = c.sig}), c.reason);
    }
    EXPECT_EQ(command_failure(platform::ExitStatus{.code = 0}), std::nullopt);
    EXPECT_EQ(command_failure(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tembrix::session::wrap_test
