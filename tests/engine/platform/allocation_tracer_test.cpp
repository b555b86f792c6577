// The allocation tracer's pieces as the engine runs them: found beside the tracer program, the
// recorder writing a private trace from its FIFO whatever becomes of its stages, and its closing
// statistics read back.
#include "platform/allocation_tracer.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_script;
using testing::write_text;

// A tracer installation as the package lays it out: bin/heaptrack and lib/heaptrack/....
fs::path install_tracer(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib/heaptrack/libexec");
    write_text(prefix / "lib/heaptrack/libheaptrack_preload.so", "");
    (void)write_script(prefix / "lib/heaptrack/libexec", "heaptrack_interpret", "cat");
    return write_script(prefix / "bin", "heaptrack", "exit 0");
}

// A program started again from a traced program's environment loads nothing of the tracer and
// writes into no FIFO; everything else it ran with, preloads of its own included, stays.
TEST(UntracedEnvironment, TakesOutOnlyWhatTheTracerSet) {
    const std::string library = "/usr/lib/x86_64-linux-gnu/heaptrack/libheaptrack_preload.so";
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"the tracer's library alone and its output",
         {"HOME=/home/u", "LD_PRELOAD=" + library, "DUMP_HEAPTRACK_OUTPUT=/tmp/s/trace.fifo", "MYVAR=1"},
         {"HOME=/home/u", "MYVAR=1"}},
        {"the person's own preloads stay, in order",
         {"LD_PRELOAD=" + library + ":/opt/mine.so /opt/other.so", "DATABASE_URL=postgres://db"},
         {"LD_PRELOAD=/opt/mine.so:/opt/other.so", "DATABASE_URL=postgres://db"}},
        {"a library of another name is not the tracer's",
         {"LD_PRELOAD=/opt/libheaptrack_preload.so.bak", "DUMP_HEAPTRACK_OUTPUT_X=1"},
         {"LD_PRELOAD=/opt/libheaptrack_preload.so.bak", "DUMP_HEAPTRACK_OUTPUT_X=1"}},
        {"an untraced environment is left as it is", {"A=1", "B="}, {"A=1", "B="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(untraced_environment(c.env), c.expected);
    }
}

TEST(TracerParts, FoundBesideTheTracerProgramThroughItsLinks) {
    const testing::TempDir dir;
    const fs::path tracer = install_tracer(dir.path() / "usr");
    fs::create_directories(dir.path() / "links");
    fs::create_symlink(tracer, dir.path() / "links/heaptrack");

    for (const fs::path& named : {tracer, dir.path() / "links/heaptrack"}) {
        SCOPED_TRACE(named.string());
        const auto parts = find_tracer_parts(named);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->preload_library, fs::canonical(dir.path() / "usr/lib/heaptrack/libheaptrack_preload.so"));
        EXPECT_EQ(parts->interpreter, fs::canonical(dir.path() / "usr/lib/heaptrack/libexec/heaptrack_interpret"));
    }

    // The library's path goes into LD_PRELOAD, where blanks and colons separate entries.
    for (const char* prefix : {"with blank", "with:colon"}) {
        SCOPED_TRACE(prefix);
        EXPECT_FALSE(find_tracer_parts(install_tracer(dir.path() / prefix)));
    }
    fs::remove(dir.path() / "usr/lib/heaptrack/libexec/heaptrack_interpret");
    EXPECT_FALSE(find_tracer_parts(tracer)) << "no interpreter";
    EXPECT_FALSE(find_tracer_parts(dir.path() / "nowhere/heaptrack"));
}

TEST(TracerParts, TheProgramsEnvironmentKeepsWhatItPreloadedBehindTheLibrary) {
    const TracerParts parts{.preload_library = "/usr/lib/heaptrack/libheaptrack_preload.so",
                            .interpreter = "/usr/lib/heaptrack/libexec/heaptrack_interpret"};
    using Env = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(traced_environment(parts, "/d/s/heaptrack.fifo", std::nullopt),
              (Env{{"LD_PRELOAD", "/usr/lib/heaptrack/libheaptrack_preload.so"},
                   {"DUMP_HEAPTRACK_OUTPUT", "/d/s/heaptrack.fifo"}}));
    EXPECT_EQ(traced_environment(parts, "/d/s/heaptrack.fifo", "libmine.so")[0].second,
              "/usr/lib/heaptrack/libheaptrack_preload.so:libmine.so");
}

// A tracer installation whose interpreter runs `interpreter` (a shell script body).
TracerParts fake_parts(const fs::path& prefix, const std::string& interpreter) {
    const fs::path tracer = install_tracer(prefix);
    (void)write_script(prefix / "lib/heaptrack/libexec", "heaptrack_interpret", interpreter);
    auto parts = find_tracer_parts(tracer);
    EXPECT_TRUE(parts);
    return parts.value_or(TracerParts{});
}

// A writer that does not ignore SIGPIPE, as a traced program does not: it writes `bytes` bytes
// into the FIFO and exits 0, or dies of SIGPIPE.
RunResult write_into(const fs::path& fifo, std::size_t bytes) {
    return run({.program = "sh",
                .args = {"-c", "head -c \"$1\" /dev/zero > \"$0\"; echo wrote", fifo.string(), std::to_string(bytes)}},
               std::chrono::seconds(120));
}

// The recorder's stages end in every way they can; what a program wrote always goes somewhere,
// the writer is never ended by the recorder's fate, and a trace is named only when both stages
// ended cleanly and the interpreter counted allocations.
TEST(TraceRecording, EndsNamedOnlyWhenBothStagesEndedCleanly) {
    const testing::TempDir dir;
    const ::mode_t old_mask = ::umask(0);  // the files' modes must not hang on the umask
    struct Case {
        const char* name;
        std::string interpreter;
        int kill_stage;  // 0 none, 1 the interpreter, 2 the compressor, before the program writes
        TraceOutcome outcome;
        bool kept;
        std::string why;
    };
    const Case cases[] = {
        {"whole, count unknown", "cat", 0, TraceOutcome::Named, true, ""},
        {"whole, with allocations", "cat; echo '\tallocations: 12' >&2", 0, TraceOutcome::Named, true, ""},
        {"whole, no allocation", "cat; echo '\tallocations: 0' >&2", 0, TraceOutcome::NoAllocations, false, ""},
        {"interpreter killed", "cat", 1, TraceOutcome::Incomplete, true,
         "heaptrack_interpret was ended by signal 9 (SIGKILL)"},
        {"interpreter failed", "cat; exit 3", 0, TraceOutcome::Incomplete, true, "heaptrack_interpret exited with status 3"},
        {"compressor killed", "cat", 2, TraceOutcome::Incomplete, false, "gzip was ended by signal 9 (SIGKILL)"},
    };
    int installed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        fs::create_directories(folder);
        const TracerParts parts = fake_parts(dir.path() / fmt::format("usr{}", ++installed), c.interpreter);
        auto recording = start_trace_recording(parts, {.program = "gzip", .suffix = ".gz"}, folder, "heaptrack");
        ASSERT_TRUE(recording) << recording.error().to_string();
        const TraceFiles files = recording->files();
        EXPECT_EQ(fs::status(files.fifo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        if (c.kill_stage != 0) {
            const Pid stage = c.kill_stage == 1 ? recording->interpreter_pid() : recording->compressor_pid();
            ASSERT_EQ(::kill(stage, SIGKILL), 0);
        }
        // Far more than a pipe holds: a writer whose reader has gone would die of SIGPIPE, one
        // whose reader stopped reading would wait for good.
        const RunResult wrote = write_into(files.fifo, 4 << 20);
        EXPECT_TRUE(wrote.success()) << exit_status_text(wrote.status);
        EXPECT_EQ(wrote.stdout_data, "wrote\n");

        const FinishedTrace finished = finish_trace_recording(*recording, std::chrono::seconds(60));
        EXPECT_EQ(finished.outcome, c.outcome);
        EXPECT_EQ(finished.holds_allocations(), c.kept && c.outcome != TraceOutcome::NoAllocations);
        EXPECT_EQ(finished.why, c.why);
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path());
        const std::optional<fs::path> expected =
            !c.kept                             ? std::nullopt
            : c.outcome == TraceOutcome::Named ? std::optional(files.trace)
                                                : std::optional(files.incomplete);
        EXPECT_EQ(left, expected ? std::vector<fs::path>{*expected} : std::vector<fs::path>{});
        if (expected) {
            EXPECT_EQ(fs::status(*expected).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            const RunResult read = run({.program = "gzip", .args = {"-dc", expected->string()}}, std::chrono::seconds(60));
            EXPECT_TRUE(read.success());
            if (c.outcome == TraceOutcome::Named) {
                EXPECT_EQ(read.stdout_data.size(), std::size_t{4} << 20);
            }
        }
    }
    ::umask(old_mask);
}

// A recording that is never finished takes its stages and files with it.
TEST(TraceRecording, AnAbandonedRecordingLeavesNothing) {
    const testing::TempDir dir;
    const TracerParts parts = fake_parts(dir.path() / "usr", "cat");
    const fs::path folder = dir.path() / "session";
    fs::create_directories(folder);
    Pid interpreter = 0;
    Pid compressor = 0;
    {
        auto recording = start_trace_recording(parts, {.program = "gzip", .suffix = ".gz"}, folder, "t");
        ASSERT_TRUE(recording) << recording.error().to_string();
        interpreter = recording->interpreter_pid();
        compressor = recording->compressor_pid();
        EXPECT_EQ(::kill(interpreter, 0), 0);
    }
    EXPECT_NE(::kill(interpreter, 0), 0);
    EXPECT_NE(::kill(compressor, 0), 0);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(TraceRecorder, AllocationsCountedInItsStatistics) {
    struct Case {
        const char* messages;
        std::optional<std::uint64_t> count;
    };
    const Case cases[] = {
        {"heaptrack stats:\n\tallocations:          \t1244\n\tleaked allocations:   \t23\n", 1244},
        {"heaptrack stats:\n\tleaked allocations:   \t23\n\tallocations:          \t0\n", 0},
        {"warning: something\nheaptrack stats:\n\ttemporary allocations:\t5\n", std::nullopt},
        {"", std::nullopt},
        {"\tallocations: many\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        EXPECT_EQ(recorded_allocations(c.messages), c.count);
    }
}

}  // namespace
}  // namespace tembrix::platform
