// `tembrix wrap` as users run it: the built engine under a fresh HOME, wrapping real commands.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "config/config.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "session/wrapped_run.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

// A private copy of the grower: the wrapped run scores the group of its executable, which must
// hold this test's grower alone while other tests run theirs.
const std::string kGrower = testing::private_helper_copy("tembrix_test_grow").string();

// The lines a scored cycle prints, exactly: the header with its em dash, then the reasons and the
// tags, each indented by three spaces after the bracket.
TEST(WrapProgressLines, HeaderReasonsAndTags) {
    struct Case {
        const char* name;
        Verdict verdict;
        std::vector<std::string> reasons;
        std::vector<Tag> tags;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"watch without reasons or tags", Verdict::Watch, {}, {}, {"[tembrix] Grower \u2014 score 42 (watch)"}},
        {"reasons then tags, in order",
         Verdict::ProbableLeak,
         {"Growing 12.0 MB/min over 5 minutes", "Developer probe session active, confidence elevated"},
         {Tag::ProbableLeak, Tag::MappedFileInflation, Tag::GpuHeavy},
         {"[tembrix] Grower \u2014 score 42 (probable leak)", "[tembrix]   Growing 12.0 MB/min over 5 minutes",
          "[tembrix]   Developer probe session active, confidence elevated", "[tembrix]   tag: probable leak",
          "[tembrix]   tag: mapped-file inflation", "[tembrix]   tag: GPU-heavy"}},
        {"leak suspect", Verdict::LeakSuspect, {}, {Tag::RespawnStorm},
         {"[tembrix] Grower \u2014 score 42 (leak suspect)", "[tembrix]   tag: respawn storm"}},
        {"critical runaway", Verdict::CriticalRunaway, {}, {}, {"[tembrix] Grower \u2014 score 42 (critical runaway)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScoreResult score;
        score.score = 42;
        score.verdict = c.verdict;
        score.reasons = c.reasons;
        score.tags = c.tags;
        EXPECT_EQ(score_progress_lines("Grower", score), c.lines);
    }
}

// A process names itself: its name must not forge progress lines or drive the terminal, in the
// header or in a reason that repeats it.
TEST(WrapProgressLines, ControlCharactersInNamesAreEscaped) {
    ScoreResult score;
    score.score = 42;
    score.verdict = Verdict::Watch;
    score.reasons = {"Detected 21 evil\n[tembrix] forged\x1b[2J processes in one group"};
    EXPECT_EQ(score_progress_lines("evil\n[tembrix] forged\x1b[2J", score),
              (std::vector<std::string>{"[tembrix] evil\\n[tembrix] forged\\x1b[2J \u2014 score 42 (watch)",
                                        "[tembrix]   Detected 21 evil\\n[tembrix] forged\\x1b[2J processes in one group"}));
}

// Exit statuses as a shell reports them.
TEST(WrappedExitStatus, TheCommandsOwnOr128PlusTheSignal) {
    struct Case {
        platform::ExitStatus status;
        int expected;
    };
    for (const Case& c : {Case{{.code = 0}, 0}, Case{{.code = 7}, 7}, Case{{.code = 255}, 255},
                          Case{{.signal = SIGKILL}, 137}, Case{{.signal = SIGINT}, 130}}) {
        EXPECT_EQ(wrapped_exit_status(c.status), c.expected);
    }
}

// An interval of 0 in the configuration must not make the run sample without pause.
TEST(WrapCycleInterval, AtLeastHalfASecond) {
    struct Case {
        std::uint64_t secs;
        std::chrono::nanoseconds expected;
    };
    for (const Case& c : {Case{0, 500ms}, Case{1, 1s}, Case{2, 2s},
                          Case{UINT64_MAX, std::chrono::seconds(9'000'000'000)}}) {
        TembrixConfig config;
        config.active_sample_interval_secs = c.secs;
        EXPECT_EQ(wrap_cycle_interval(config), c.expected) << c.secs;
    }
}

TEST_F(WrapTest, AGrowingCommandIsScoredCapturedAndCompleted) {
    // The capture threshold sits below the score a steady 5 MiB/s grower reaches within seconds,
    // so a loaded machine (slower sampling, busier CPU) still sees the capture.
    write_config(R"({"startup_grace_secs": 0, "active_sample_interval_secs": 1, "probable_threshold": 40})");
    Engine engine(home_.path(), {"wrap", "--", kGrower, "--rate", "5", "--cap", "64"});

    // The first automatic capture has been taken once its line is out; then the command ends.
    ASSERT_TRUE(engine.read_until([](const std::string&, const std::string& err) {
        return err.find("[tembrix] artifacts captured: ") != std::string::npos;
    })) << engine.err();
    std::smatch pid_line;
    const std::string out = engine.out();
    ASSERT_TRUE(std::regex_search(out, pid_line, std::regex("pid (\\d+)"))) << out;
    const platform::Pid grower = std::stoi(pid_line[1]);
    ASSERT_EQ(::kill(grower, SIGTERM), 0);

    const auto status = engine.finish();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 128 + SIGTERM) << "wrap exits as its command did";
    for (const std::string& line : lines_of(engine.out())) {
        EXPECT_TRUE(std::regex_match(line, std::regex("(pid|grown|holding) \\d+( MiB)?")))
            << "standard output is the command's alone: " << line;
    }

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    const SessionRecord& session = rows[0];
    const std::string id = session.id.to_string();
    const std::string short_id = id.substr(0, 8);
    EXPECT_EQ(session.status, SessionStatus::Completed);
    EXPECT_EQ(session.root_pid, grower);
    EXPECT_EQ(session.command_argv, (std::vector<std::string>{kGrower, "--rate", "5", "--cap", "64"}));
    EXPECT_EQ(session.command_line, kGrower + " --rate 5 --cap 64");
    EXPECT_EQ(session.env_flags, (std::vector<std::string>{"MallocStackLogging=1", "TEMBRIX_SESSION_ID=" + id}));
    EXPECT_EQ(fs::path(session.artifact_dir), session_dir(session));

    // Every header line reports a score of 30 or more, followed by its reasons and tags.
    const std::regex header("\\[tembrix\\] tembrix_test_grow \u2014 score (\\d+) \\((watch|leak suspect|probable "
                            "leak|critical runaway)\\)");
    const auto lines = progress_lines(engine.err());
    std::size_t headers = 0;
    std::size_t captured = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i], m, header)) {
            ++headers;
            EXPECT_GE(std::stoi(m[1]), 30);
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(lines[i + 1].starts_with("[tembrix]   ")) << "reasons follow the header";
        } else if (lines[i] == "[tembrix] score crossed threshold, capturing artifacts...") {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1], "[tembrix] artifacts captured: " + (session_dir(session) / "summary.json").string());
            ++captured;
        }
    }
    EXPECT_GE(headers, 1u);
    EXPECT_GE(captured, 1u);
    EXPECT_LE(captured, 2u) << "at most max_auto_captures_per_session";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[tembrix] session " + short_id + " complete");

    for (const char* file : {"summary.json", "timeline.json", "reasons.txt", "metadata.json", "vmmap.txt", "leaks.txt"}) {
        EXPECT_TRUE(fs::exists(session_dir(session) / file)) << file;
    }
    EXPECT_TRUE(read_text(session_dir(session) / "reasons.txt").starts_with("Score: "));

    // One stored record per automatic capture and no final capture after them.
    const auto stored = captures();
    EXPECT_EQ(stored.size(), captured);
    for (const auto& record : stored) {
        EXPECT_EQ(record.session_id, session.id);
        EXPECT_EQ(record.origin, ArtifactOrigin::Automatic);
        EXPECT_EQ(record.tier, ArtifactTier::ExternalToolEvidence);
        EXPECT_EQ(record.dir_path, session.artifact_dir);
        EXPECT_EQ(record.app_group_key, kGrower);
    }
}

struct EndingCase {
    const char* name;
    std::vector<std::string> command;
    std::string group_key;
    int exit_status;     // wrap's own: the command's, or 128 plus the signal that ended it
    std::string output;  // all of wrap's standard output: the command's, nothing of the engine's
};

class WrapEndings : public WrapTest, public ::testing::WithParamInterface<EndingCase> {};

// However the command ends (an error status or a crash aside: a failed run, tested on its own),
// the run ends normally with a final capture that has no score, and exits as the command did.
TEST_P(WrapEndings, TheSessionIsCompletedWithAFinalCapture) {
    const EndingCase& c = GetParam();
    std::vector<std::string> args{"wrap", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto engine = run(args);
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, c.exit_status) << engine->err();
    EXPECT_EQ(engine->out(), c.output);

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Completed);
    EXPECT_EQ(progress_lines(engine->err()),
              std::vector<std::string>{"[tembrix] session " + rows[0].id.to_string().substr(0, 8) + " complete"})
        << "no score lines";
    EXPECT_NE(engine->err().find(" INFO tembrix: wrapped process exited root_pid="), std::string::npos)
        << "log lines go to standard error: " << engine->err();

    EXPECT_EQ(read_text(session_dir(rows[0]) / "reasons.txt"), "No score data available.\n");
    const auto stored = captures();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].origin, ArtifactOrigin::Manual);
    EXPECT_EQ(stored[0].score_at_capture, 0u);
    EXPECT_EQ(stored[0].confidence, Confidence::Low);
    EXPECT_EQ(stored[0].app_group_key, c.group_key);
    EXPECT_EQ(stored[0].session_id, rows[0].id);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapEndings,
    ::testing::Values(EndingCase{"exits_at_once", {"true"}, "true", 0, ""},
                      // A request to end it; a crash or a SIGKILL fails the run (wrap_endings_test).
                      EndingCase{"asked_to_end", {"sh", "-c", "kill -TERM $$"}, "sh", 128 + SIGTERM, ""},
                      // `wrap -- tool > out.json` leaves exactly what the tool wrote.
                      EndingCase{"prints_a_document", {"sh", "-c", "printf '{}'"}, "sh", 0, "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HistoryCase {
    const char* name;
    bool full_history;
    std::string no_compact;  // the value the child sees
    ArtifactTier tier;
};

class WrapEnvironment : public WrapTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(WrapEnvironment, TheChildSeesTheSwitchesAndTheSessionId) {
    const HistoryCase& c = GetParam();
    std::vector<std::string> args{"wrap"};
    if (c.full_history) args.emplace_back("--full-history");
    args.insert(args.end(), {"--", "sh", "-c",
                             R"(printf 'env:%s|%s|%s\n' "$MallocStackLogging" "${MallocStackLoggingNoCompact-unset}" "$TEMBRIX_SESSION_ID")"});
    const auto engine = run(args);
    ASSERT_TRUE(status_);
    ASSERT_EQ(status_->code, 0) << engine->err();

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    const std::string id = rows[0].id.to_string();
    EXPECT_NE(engine->out().find(fmt::format("env:1|{}|{}\n", c.no_compact, id)), std::string::npos) << engine->out();

    std::vector<std::string> flags{"MallocStackLogging=1"};
    if (c.full_history) flags.emplace_back("MallocStackLoggingNoCompact=1");
    flags.push_back("TEMBRIX_SESSION_ID=" + id);
    EXPECT_EQ(rows[0].env_flags, flags);

    const auto stored = captures();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].tier, c.tier);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapEnvironment,
    ::testing::Values(HistoryCase{"plain", false, "unset", ArtifactTier::ExternalToolEvidence},
                      HistoryCase{"full_history", true, "1", ArtifactTier::FullHistoryProbe}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrapTest, ACommandThatCannotStartIsNamedAndLeavesNoSession) {
    const fs::path not_executable = home_.path() / "script.sh";
    std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
    ::chmod(not_executable.c_str(), 0644);

    struct Case {
        std::string program;
        std::string error;
    };
    const Case cases[] = {
        {"tembrix-no-such-program", "\"tembrix-no-such-program\" was not found on PATH"},
        {"/no/such/program", "cannot run \"/no/such/program\": No such file or directory (os error 2)"},
        // No word of blanks or wildcards for a path that has them, either.
        {"/no/such dir/pro*gram", "cannot run \"/no/such dir/pro*gram\": No such file or directory (os error 2)"},
        {not_executable.string(),
         "cannot run " + json::quote(not_executable.string()) + ": Permission denied (os error 13)"},
    };
    // Under the tracer as without it: the tracer is never started for a program that cannot be.
    std::vector<std::string> tracers{""};
    if (const auto heaptrack = platform::find_program_on_path("heaptrack")) tracers.push_back(heaptrack->string());
    for (const std::string& tracer : tracers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.program + (tracer.empty() ? "" : " under " + tracer));
            Engine engine(home_.path(), {"wrap", "--", c.program, "--flag"}, false, tracer);
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->code, 1);
            const auto lines = lines_of(engine.err());
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "Error: " + c.error) << engine.err();
            EXPECT_EQ(engine.err().find("heaptrack"), std::string::npos) << engine.err();
            EXPECT_EQ(engine.out(), "");
            EXPECT_TRUE(sessions().empty()) << "no session, running or otherwise";
            EXPECT_FALSE(fs::exists(data() / "artifacts" / "sessions")) << "no session folder either";
        }
    }
}

TEST_F(WrapTest, WrapWithoutACommandIsAUsageError) {
    for (const auto& args : {std::vector<std::string>{"wrap", "--"}, std::vector<std::string>{"wrap"},
                             std::vector<std::string>{"wrap", "true"}}) {
        const auto engine = run(args);
        ASSERT_TRUE(status_);
        EXPECT_EQ(status_->code, 2) << engine->err();
        EXPECT_FALSE(fs::exists(data())) << "nothing is created before the refusal";
    }
}

// Everything that can fail is tried before the command starts: a run that cannot record its
// session never leaves a command running unwatched, nor an empty session folder. Each error names
// the path it is about.
TEST_F(WrapTest, AStoreOrDataDirectoryThatCannotBeUsedFailsBeforeTheCommandStarts) {
    const fs::path started = home_.path() / "the command started";
    struct Case {
        const char* name;
        std::function<void()> break_it;
        std::string error;  // the outermost message
        std::string cause;  // the system's error under it, or empty for the database library's own
    };
    const Case cases[] = {
        {"database_is_a_directory", [&] { fs::create_directories(database()); },
         "opening database at " + database().string(), ""},
        {"data_directory_is_a_file",
         [&] {
             fs::create_directories(data().parent_path());
             std::ofstream(data()) << "x";
         },
         "creating " + data().string(), "File exists (os error 17)"},
        // As a recursive directory creation reports a file in the middle of the path.
        {"home_holds_a_file_in_the_way", [&] { std::ofstream(home_.path() / ".local") << "x"; },
         "creating " + (home_.path() / ".local/share").string(), "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.path() / ".local");
        c.break_it();
        const auto engine = run({"wrap", "--", "touch", started.string()});
        ASSERT_TRUE(status_);
        EXPECT_FALSE(status_->signal) << "no crash";
        EXPECT_EQ(status_->code, 1);
        EXPECT_NE(engine->err().find("Error: " + c.error + "\n\nCaused by:\n    " + c.cause), std::string::npos)
            << engine->err();
        EXPECT_FALSE(fs::exists(started)) << "the command never started";
        const fs::path sessions_dir = data() / "artifacts" / "sessions";
        EXPECT_TRUE(!fs::exists(sessions_dir) || fs::is_empty(sessions_dir)) << "no session folder is left";
    }
}

// The terminal's interrupt reaches the engine and the command alike. The command decides what it
// means; the run outlives it, closes the session and exits as the command did.
TEST_F(WrapTest, AnInterruptIsTheCommandsToHandle) {
    struct Case {
        const char* name;
        std::string script;
        bool ends_on_interrupt;
    };
    for (const Case& c : {Case{"command_stops", "exec sleep 60", true},
                          Case{"command_carries_on", "trap '' INT; exec sleep 60", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.path() / ".local");
        Engine engine(home_.path(), {"wrap", "--", "sh", "-c", c.script}, /*own_process_group=*/true);
        ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string&) { return session_on_record(); }));
        const auto rows = sessions();
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0].root_pid);
        ASSERT_EQ(::kill(-engine.pid(), SIGINT), 0);
        // A command that carries on is still watched: the run ends when the command does.
        if (!c.ends_on_interrupt) {
            ASSERT_EQ(::kill(*rows[0].root_pid, SIGTERM), 0);
        }

        const auto status = engine.finish();
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->signal) << "the engine outlived the interrupt";
        EXPECT_EQ(status->code, 128 + (c.ends_on_interrupt ? SIGINT : SIGTERM));
        const auto after = sessions();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].status, SessionStatus::Completed);
        const auto printed = progress_lines(engine.err());
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back(), "[tembrix] session " + after[0].id.to_string().substr(0, 8) + " complete");
    }
}

}  // namespace
}  // namespace tembrix::session
