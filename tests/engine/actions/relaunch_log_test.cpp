// A restarted program's log: created private in the data directory under a name of its own, kept
// within its limit by the relay, held by its writers (so that the pruning leaves it), waited on
// until nothing writes to it any more, and its last line read back safe to show.
#include "actions/relaunch_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "config/data_dir.hpp"
#include "config/storage_budget.hpp"
#include "platform/desktop.hpp"
#include "platform/writer_hold.hpp"
#include "prune/prune_files.hpp"
#include "session/wrapped_run.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::actions {
namespace {

namespace fs = std::filesystem;

using platform::OutputMode;

// A script started as a restart starts a program: through the hop of this very binary, with its
// output going to `output` through the relay that keeps it within `limit`; its standard input is
// the test's, so that it can be held running.
Result<platform::Child> start_through_hop(const platform::OutputSetup& output, std::uint64_t limit,
                                          std::string script) {
    platform::SpawnOptions options;
    options.program = fs::read_symlink("/proc/self/exe").string();
    options.args = {std::string(kLoggedRelaunchCommand), "--", "/bin/sh", "-c", std::move(script)};
    options.input = platform::InputMode::Pipe;
    options.output = output;
    options.error = output;
    options.extra_env = {{std::string(session::kWrapLogLimitEnv), std::to_string(limit)}};
    options.new_session = true;
    return platform::spawn(options);
}

std::string cut_note(std::uint64_t limit) {
    return fmt::format("\n[tembrix] output cut to keep the log within its budget of {} bytes; the rest is not kept\n",
                       limit);
}

std::uint64_t size_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

TEST(RelaunchLog, TheLastLineIsTheLastWithTextEscapedAndCut) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> line;
    };
    const std::string long_line(250, 'y');
    const std::vector<Case> cases{
        {"the last of several", "starting\nDATABASE_URL is not set\n", "DATABASE_URL is not set"},
        {"blank lines and blanks around it", "config missing  \n\n \t\n", "config missing"},
        {"no line feed at the end", "first\nlast words", "last words"},
        {"controls and reordering characters escaped", "\x1b[2Jfake\rline \u202eevil\n",
         "\\x1b[2Jfake\\rline \\u{202e}evil"},
        {"at most 200 characters", long_line + "\n", std::string(199, 'y') + "\u2026"},
        {"exactly 200 characters stay whole", std::string(200, 'z'), std::string(200, 'z')},
        {"only the end of a large log is read", std::string(100 * 1024, '\n') + "end\n", "end"},
        {"a log without text", "\n \n", std::nullopt},
        {"an empty log", "", std::nullopt},
        // What a wrapped relaunch writes after its program has ended.
        {"the wrap's own lines and log events are passed over",
         "config /etc/app.toml missing\n"
         "2026-12-17T02:01:02.345678Z INFO tembrix: wrapped process exited root_pid=42\n"
         "2026-12-17T02:01:02.345999Z WARN tembrix::store: save_session failed: database is locked\n"
         "[tembrix] the command exited with status 4 before it could be sampled; no evidence was recorded\n"
         "[tembrix] session d6c2d979 complete\n",
         "config /etc/app.toml missing"},
        {"the tracer's statistics are passed over as a block",
         "config missing\nheaptrack stats:\n\tallocations:          \t1244\n\tleaked allocations:   \t23\n"
         "\ttemporary allocations:\t5\n[tembrix] session d6c2d979 complete\n",
         "config missing"},
        {"a count without the tracer's header is the program's", "summary:\n\tallocations: 12\n",
         "allocations: 12"},
        {"a line naming the engine in its own words is the program's", "tembrix: cannot start /x: denied\n",
         "tembrix: cannot start /x: denied"},
        {"a log of nothing but the wrap's lines", "[tembrix] session d6c2d979 complete\n", std::nullopt},
    };
    const testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path() / "restart.log";
        testing::write_text(log, c.text);
        EXPECT_EQ(last_log_line(log), c.line);
    }
    EXPECT_EQ(last_log_line(dir.path() / "missing.log"), std::nullopt);
}

TEST(RelaunchLog, TheFailureNamesStatusLastLineAndLog) {
    const fs::path log = "/home/u/.local/share/tembrix/logs/restart-1.log";
    EXPECT_EQ(relaunch_failure_text({.code = 78}, "DATABASE_URL is not set", log),
              "the relaunched program exited at once with status 78, its last line: \"DATABASE_URL is not set\" "
              "(log: /home/u/.local/share/tembrix/logs/restart-1.log)");
    EXPECT_EQ(relaunch_failure_text({.code = std::nullopt, .signal = 9}, std::nullopt, "/d/logs/restart\n2.log"),
              "the relaunched program was ended at once by signal 9 (SIGKILL) without writing a line "
              "(log: /d/logs/restart\\n2.log)");
}

// A wrapped relaunch writes into the log after its program has ended: its log events, the
// tracer's statistics and its own closing lines. A program that exits at once is still named by
// what it wrote itself, with the tracer and without it.
TEST(RelaunchLog, AWrappedRelaunchThatFailsAtOnceIsNamedByItsOwnLastLine) {
    std::vector<std::string> tracers{""};
    if (const auto heaptrack = platform::find_program_on_path("heaptrack")) tracers.push_back(heaptrack->string());
    for (const std::string& tracer : tracers) {
        SCOPED_TRACE(tracer.empty() ? "without the tracer" : tracer);
        const testing::TempDir home;
        const fs::path log = home.path() / "wrap-launch.log";
        platform::SpawnOptions options;
        options.program = TEMBRIX_ENGINE_BIN;
        // A program, not a shell script, which would run untraced.
        options.args = {"wrap",  "--",    testing::helper_program("tembrix_test_end").string(),
                        "--out", "starting", "--err", "config /etc/app.toml missing", "--exit", "4"};
        // One descriptor for both, as a relaunch hands its log over.
        const platform::UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(log_fd.valid());
        options.output = {.mode = OutputMode::Descriptor, .file = {}, .descriptor = log_fd.get()};
        options.error = options.output;
        options.extra_env = testing::home_environment(
            home.path(), {{"TEMBRIX_LOG", "info"},
                          {"TEMBRIX_HEAPTRACK", tracer},
                          {std::string(session::kWrapLogLimitEnv), "1048576"}});
        auto wrap = platform::spawn(options);
        ASSERT_TRUE(wrap) << wrap.error().to_string();
        const auto ended = wrap->wait();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(wait_for_log_writers(log, testing::kGenerousBound));
        const std::string text = testing::read_text(log);
        EXPECT_EQ(ended->code, 4) << text;
        // What the program's line is followed by: the run's own words, with the tracer its
        // statistics too.
        EXPECT_NE(text.find("INFO tembrix: wrapped process exited"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(" failed: the command exited with status 4\n")) << text;
        if (!tracer.empty()) EXPECT_NE(text.find("heaptrack stats:\n"), std::string::npos) << text;

        const auto last = last_log_line(log);
        EXPECT_EQ(last, "config /etc/app.toml missing") << text;
        EXPECT_EQ(relaunch_failure_text(*ended, last, log),
                  "the relaunched program exited at once with status 4, its last line: \"config /etc/app.toml "
                  "missing\" (log: " + log.string() + ")");
    }
}

// The log is the user's alone, and the wait for its last words lasts exactly as long as someone
// still writes to it: the program, and whoever it left holding its output.
TEST(RelaunchLog, WaitsUntilTheLastWriterHasClosedIt) {
    const testing::ScopedHome home;
    auto log = create_relaunch_log("restart");
    ASSERT_TRUE(log) << log.error().to_string();
    EXPECT_EQ(log->path.parent_path(), home.path() / ".local/share/tembrix/logs");
    EXPECT_TRUE(log->path.filename().string().starts_with("restart-"));
    struct stat st {};
    ASSERT_EQ(::stat(log->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    platform::SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", "echo started; read line; echo \"$line\""};
    options.input = platform::InputMode::Pipe;
    options.output = {.mode = platform::OutputMode::Descriptor, .file = {}, .descriptor = log->fd.get()};
    options.error = options.output;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().to_string();
    log->fd.reset();

    EXPECT_FALSE(wait_for_log_writers(log->path, std::chrono::milliseconds(100))) << "the child still writes";
    ASSERT_TRUE(child->write_input("goodbye\n"));
    child->close_input();
    EXPECT_TRUE(wait_for_log_writers(log->path, std::chrono::seconds(60)));
    EXPECT_EQ(last_log_line(log->path), "goodbye");
    (void)child->wait();
}

// Relaunches started in one millisecond (the clock held still) each get a new file: none is
// truncated into another's, and whatever lies at a name already is left as it is, a link too.
TEST(RelaunchLog, RelaunchesOfOneMillisecondEachGetTheirOwnLog) {
    constexpr std::int64_t kNow = 1'700'000'000'123;
    const clock::ScopedTestClock clock(kNow);
    const testing::ScopedHome home;
    const fs::path logs = data_dir() / "logs";

    auto first = create_relaunch_log("restart");
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_EQ(::write(first->fd.get(), "first\n", 6), 6);
    const fs::path elsewhere = home.path() / "not-a-log.txt";
    testing::write_text(elsewhere, "keep me");
    fs::create_symlink(elsewhere, logs / fmt::format("restart-{}-3.log", kNow));

    std::vector<fs::path> names;
    for (const char* stem : {"restart", "restart", "wrap-launch"}) {
        auto log = create_relaunch_log(stem);
        ASSERT_TRUE(log) << log.error().to_string();
        names.push_back(log->path);
    }
    EXPECT_EQ(first->path, logs / fmt::format("restart-{}.log", kNow));
    EXPECT_EQ(names, (std::vector<fs::path>{logs / fmt::format("restart-{}-2.log", kNow),
                                            logs / fmt::format("restart-{}-4.log", kNow),
                                            logs / fmt::format("wrap-launch-{}.log", kNow)}));
    EXPECT_EQ(testing::read_text(first->path), "first\n");
    EXPECT_EQ(testing::read_text(elsewhere), "keep me");
}

// The log never passes its limit: the note that says where the output was cut counts within it.
TEST(RelaunchLog, TheRelayKeepsTheLogWithinItsLimitNoteIncluded) {
    constexpr std::uint64_t kLimit = 4096;
    const std::string note = cut_note(kLimit);
    const std::uint64_t room = kLimit - note.size();
    struct Case {
        std::string name;
        std::uint64_t limit;
        std::uint64_t output;
        std::string kept;
    };
    const std::vector<Case> cases{
        {"output that fits whole", kLimit, room, std::string(room, 'x')},
        {"one byte more is cut", kLimit, room + 1, std::string(room, 'x') + note},
        {"far more is cut at the same place", kLimit, 200'000, std::string(room, 'x') + note},
        {"a limit shorter than the note keeps its start", 10, 100, cut_note(10).substr(0, 10)},
    };
    const testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path() / "restart.log";
        auto child = start_through_hop({.mode = OutputMode::File, .file = log}, c.limit,
                                       fmt::format("head -c {} /dev/zero | tr '\\0' x", c.output));
        ASSERT_TRUE(child) << child.error().to_string();
        child->close_input();
        const auto status = child->wait();
        ASSERT_TRUE(status && status->success());
        ASSERT_TRUE(wait_for_log_writers(log, testing::kGenerousBound));
        EXPECT_EQ(testing::read_text(log), c.kept);
    }
}

// A wrapped run's log reaches the relay write-only and held by no one else (the run opened it
// itself): the relay holds it for as long as it may write, and only then lets it go.
TEST(RelaunchLog, TheRelayHoldsTheLogWhileItWrites) {
    const testing::TempDir dir;
    const fs::path log = dir.path() / "wrap-launch-1.log";
    auto child = start_through_hop({.mode = OutputMode::File, .file = log}, 1 << 20,
                                   "echo started; read line; echo \"$line\"");
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_text(log) == "started\n"; }));
    EXPECT_EQ(platform::writers_hold(log), true);

    ASSERT_TRUE(child->write_input("goodbye\n"));
    child->close_input();
    EXPECT_TRUE(wait_for_log_writers(log, testing::kGenerousBound));
    EXPECT_EQ(last_log_line(log), "goodbye");
    (void)child->wait();
}

// A noisy program relaunched beside the logs of three earlier relaunches that were as noisy: its
// log stops at its quarter of the logs budget, so all four fit, and the pruning that runs while
// it still writes leaves the earlier logs and its own in place.
TEST(RelaunchLog, ANoisyRelaunchKeepsToItsShareAndTheOtherLogsStay) {
    const testing::ScopedHome home;
    StorageBudget budget;
    budget.logs_storage_budget_mb = 1;
    const std::uint64_t share = mib_to_bytes(budget.logs_storage_budget_mb) / 4;
    const fs::path logs = data_dir() / "logs";
    ASSERT_TRUE(create_private_dirs(logs));
    std::vector<fs::path> earlier;
    for (int i = 0; i < 3; ++i) {
        const fs::path path = logs / fmt::format("{}-{}.log", i == 1 ? "wrap-launch" : "restart", i + 1);
        testing::write_text(path, std::string(share - cut_note(share).size(), 'e') + cut_note(share));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(3 - i));
        earlier.push_back(path);
    }

    auto log = create_relaunch_log("restart");
    ASSERT_TRUE(log) << log.error().to_string();
    auto child = start_through_hop({.mode = OutputMode::Descriptor, .file = {}, .descriptor = log->fd.get()}, share,
                                   "head -c 3000000 /dev/zero | tr '\\0' x; read line");
    ASSERT_TRUE(child) << child.error().to_string();
    log->fd.reset();  // as a restart does: the program and its relay hold the log from here on
    // Full: the relay drops the rest from here on.
    ASSERT_TRUE(testing::wait_until([&] { return size_of(log->path) >= share; })) << size_of(log->path);

    prune_log_files(budget);
    for (const fs::path& path : earlier) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(platform::writers_hold(log->path), true) << "the log written is no longer the one at its name";

    ASSERT_TRUE(child->write_input("\n"));
    child->close_input();
    EXPECT_TRUE(wait_for_log_writers(log->path, testing::kGenerousBound));
    EXPECT_EQ(size_of(log->path), share);
    EXPECT_TRUE(testing::read_text(log->path).ends_with(cut_note(share)));
    (void)child->wait();
}

}  // namespace
}  // namespace tembrix::actions
