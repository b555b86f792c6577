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
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "prune/artifact_metadata_file.hpp"
#include "session/monitor_sessions.hpp"
#include "session/wrapped_run.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::read_text;
using testing::TempDir;
using testing::wait_until;
using testing::write_text;

const std::string kEngine = TEMBRIX_ENGINE_BIN;
// A private copy of the grower: the wrapped run scores the group of its executable, which must
// hold this test's grower alone while other tests run theirs.
const std::string kGrower = testing::private_helper_copy("tembrix_test_grow").string();

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The engine as a child of the test, its output captured. A run still going when the test ends
// is killed, and with it the command it wraps.
class Engine {
public:
    Engine(const fs::path& home, std::vector<std::string> args, bool own_process_group = false) {
        auto child = platform::spawn(platform::SpawnOptions{
            .program = kEngine,
            .args = std::move(args),
            .extra_env = {{"HOME", home.string()}, {"NO_COLOR", "1"}, {"TEMBRIX_LOG", "info"}},
            .new_session = own_process_group,
        });
        if (child) {
            child_.emplace(std::move(*child));
        } else {
            ADD_FAILURE() << "cannot start the engine: " << child.error().to_string();
        }
    }
    ~Engine() {
        if (child_ && !status_) {
            (void)child_->kill(SIGKILL);
            (void)child_->drain(clock::Deadline(10s));
            (void)child_->wait();
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    [[nodiscard]] platform::Pid pid() const { return child_->pid(); }

    // Reads output until the condition holds on (stdout, stderr) or the bound runs out.
    bool read_until(const std::function<bool(const std::string&, const std::string&)>& condition,
                    std::chrono::seconds bound = 120s) {
        const clock::Deadline deadline(bound);
        while (!condition(child_->stdout_data(), child_->stderr_data())) {
            if (deadline.passed() || !child_->output_open()) return false;
            (void)child_->pump(100ms);
        }
        return true;
    }

    // Waits for the engine to end (within a generous bound) and keeps what it printed.
    std::optional<platform::ExitStatus> finish(std::chrono::seconds bound = 120s) {
        if (!child_) return std::nullopt;
        const clock::Deadline deadline(bound);
        (void)child_->drain(deadline);
        while (!deadline.passed()) {
            auto exited = child_->try_wait();
            if (!exited) return std::nullopt;
            if (*exited) {
                status_ = *exited;
                return status_;
            }
            (void)child_->pump(100ms);
        }
        return std::nullopt;
    }

    [[nodiscard]] const std::string& out() const { return child_->stdout_data(); }
    [[nodiscard]] const std::string& err() const { return child_->stderr_data(); }

private:
    std::optional<platform::Child> child_;
    std::optional<platform::ExitStatus> status_;
};

// The engine's HOME is a fresh directory of the test's; this process's own HOME stays as it is.
class WrapTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path data() const { return home_.path() / "Library/Application Support/Tembrix"; }
    [[nodiscard]] fs::path database() const { return data() / kDatabaseFileName; }

    void write_config(const std::string& text) const {
        fs::create_directories(data());
        write_text(data() / "config.json", text);
    }

    // The sessions on record; none when the engine never made its database.
    [[nodiscard]] std::vector<SessionRecord> sessions() const {
        if (!fs::exists(database())) return {};
        auto store = open_store_at(database());
        EXPECT_TRUE(store) << store.error().to_string();
        return store ? load_sessions(*store) : std::vector<SessionRecord>{};
    }

    // Looks for a session row while the engine runs, without getting in its way: only once the
    // engine has switched the database to write-ahead logging (a reader before that would make
    // the switch fail), and only reading.
    [[nodiscard]] bool session_on_record() const {
        if (!fs::exists(fs::path(database().string() + "-wal"))) return false;
        try {
            SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
            db.setBusyTimeout(kBusyTimeoutMs);
            return db.execAndGet("SELECT COUNT(*) FROM sessions").getInt() > 0;
        } catch (const std::exception&) {
            return false;  // the schema is not there yet
        }
    }

    [[nodiscard]] std::vector<ArtifactMetadata> captures() const {
        auto store = open_store_at(database());
        EXPECT_TRUE(store);
        return store ? load_artifact_metadata(*store) : std::vector<ArtifactMetadata>{};
    }

    // Runs `tembrix <args>` to its end.
    std::unique_ptr<Engine> run(std::vector<std::string> args) {
        auto engine = std::make_unique<Engine>(home_.path(), std::move(args));
        status_ = engine->finish();
        EXPECT_TRUE(status_) << "the engine did not end";
        return engine;
    }

    [[nodiscard]] fs::path session_dir(const SessionRecord& session) const {
        return data() / "artifacts" / "sessions" / session.id.to_string().substr(0, 8);
    }

    const TempDir home_;
    std::optional<platform::ExitStatus> status_;
};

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
    EXPECT_EQ(status->code, 0) << engine.err();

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
    const auto lines = lines_of(engine.err());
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
        } else {
            EXPECT_TRUE(lines[i].starts_with("[tembrix] ")) << lines[i];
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
};

class WrapEndings : public WrapTest, public ::testing::WithParamInterface<EndingCase> {};

// However the command ends, the run ends normally with a final capture that has no score.
TEST_P(WrapEndings, TheSessionIsCompletedWithAFinalCapture) {
    const EndingCase& c = GetParam();
    std::vector<std::string> args{"wrap", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto engine = run(args);
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 0) << engine->err();

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Completed);
    EXPECT_EQ(engine->err(), "[tembrix] session " + rows[0].id.to_string().substr(0, 8) + " complete\n")
        << "no score lines";
    EXPECT_NE(engine->out().find("wrapped process exited"), std::string::npos) << engine->out();

    EXPECT_EQ(read_text(session_dir(rows[0]) / "reasons.txt"), "No score data available.\n");
    const auto stored = captures();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].origin, ArtifactOrigin::Manual);
    EXPECT_EQ(stored[0].score_at_capture, 0u);
    EXPECT_EQ(stored[0].confidence, Confidence::Low);
    EXPECT_EQ(stored[0].app_group_key, c.group_key);
    EXPECT_EQ(stored[0].session_id, rows[0].id);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapEndings,
                         ::testing::Values(EndingCase{"exits_at_once", {"true"}, "true"},
                                           EndingCase{"exits_with_failure", {"sh", "-c", "exit 3"}, "sh"},
                                           EndingCase{"killed", {"sh", "-c", "kill -KILL $$"}, "sh"}),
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

TEST_F(WrapTest, ACommandThatCannotStartIsAClearErrorAndLeavesNoSession) {
    const fs::path not_executable = home_.path() / "script.sh";
    std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
    ::chmod(not_executable.c_str(), 0644);

    struct Case {
        std::string program;
        std::string cause;
    };
    for (const Case& c : {Case{"tembrix-no-such-program", "No such file or directory (os error 2)"},
                          Case{not_executable.string(), "Permission denied (os error 13)"}}) {
        SCOPED_TRACE(c.program);
        const auto engine = run({"wrap", "--", c.program, "--flag"});
        ASSERT_TRUE(status_);
        EXPECT_EQ(status_->code, 1);
        EXPECT_EQ(engine->err(), fmt::format("Error: cannot start \"{}\"\n\nCaused by:\n    {}\n", c.program, c.cause));
        EXPECT_TRUE(sessions().empty()) << "no session, running or otherwise";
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

TEST_F(WrapTest, AStoreOrDataDirectoryThatCannotBeUsedEndsTheRunWithAnError) {
    struct Case {
        const char* name;
        std::function<void()> break_it;
    };
    const Case cases[] = {
        {"database_is_a_directory", [&] { fs::create_directories(database()); }},
        {"data_directory_is_a_file",
         [&] {
             fs::create_directories(data().parent_path());
             std::ofstream(data()) << "x";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.path() / "Library");
        c.break_it();
        const auto engine = run({"wrap", "--", "true"});
        ASSERT_TRUE(status_);
        EXPECT_FALSE(status_->signal) << "no crash";
        EXPECT_EQ(status_->code, 1);
        EXPECT_TRUE(engine->err().starts_with("Error: ")) << engine->err();
    }
}

// The terminal's interrupt reaches the engine and the command alike: the run stops where it is,
// its session still running on record until the monitor finds the root process gone.
TEST_F(WrapTest, AnInterruptLeavesTheSessionForTheMonitorToComplete) {
    Engine engine(home_.path(), {"wrap", "--", "sleep", "60"}, /*own_process_group=*/true);
    ASSERT_TRUE(engine.read_until([&](const std::string&, const std::string&) { return session_on_record(); }));
    ASSERT_EQ(::kill(-engine.pid(), SIGINT), 0);
    const auto status = engine.finish();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGINT);

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Running);
    const auto linux_platform = platform::make_linux_platform();
    ASSERT_TRUE(rows[0].root_pid);
    ASSERT_TRUE(wait_until([&] { return !linux_platform->alive(*rows[0].root_pid); }))
        << "the wrapped command went with the interrupt";

    auto store = open_store_at(database());
    ASSERT_TRUE(store);
    const SharedStore shared(std::move(*store));
    EXPECT_TRUE(reconcile_sessions(shared, {}, *linux_platform).empty());
    rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Completed);
}

}  // namespace
}  // namespace tembrix::session
