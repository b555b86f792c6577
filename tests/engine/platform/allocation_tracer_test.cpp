// The allocation tracer's pieces as the engine runs them: found beside the tracer program, the
// recorder writing a private trace from its FIFO, and its closing statistics read back.
#include "platform/allocation_tracer.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The recorder (an interpreter that copies here) writes what comes through the FIFO into a trace
// only the user can read, and ends once the engine lets go of the FIFO and the program that
// wrote (if one came) has gone.
TEST(TraceRecorder, WritesAPrivateTraceFromItsFifo) {
    const testing::TempDir dir;
    const auto parts = find_tracer_parts(install_tracer(dir.path() / "usr"));
    ASSERT_TRUE(parts);
    const ::mode_t old_mask = ::umask(0);  // the trace's mode must not hang on the umask
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "a program wrote" : "no program came");
        const fs::path fifo = dir.path() / "trace.fifo";
        const fs::path output = dir.path() / "trace.gz";
        const fs::path messages = dir.path() / "trace.log";
        auto recorder = start_trace_recorder(*parts, {.program = "gzip", .suffix = ".gz"}, fifo, output, messages);
        ASSERT_TRUE(recorder) << recorder.error().to_string();
        if (written) {
            const RunResult wrote = run({.program = "sh", .args = {"-c", "printf 'a 1\\n' > \"$0\"", fifo.string()}},
                                        std::chrono::seconds(60));
            ASSERT_TRUE(wrote.success());
        }
        std::optional<ExitStatus> status;
        const clock::Deadline deadline(std::chrono::seconds(60));
        while (!status && !deadline.passed()) {
            let_trace_end(*recorder);
            auto exited = recorder->process.try_wait();
            ASSERT_TRUE(exited);
            if (*exited) status = **exited;
            else (void)recorder->process.pump(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(status) << "the recorder did not end";
        for (const fs::path& file : {fifo, output, messages}) {
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << file.string();
        }
        const RunResult read = run({.program = "gzip", .args = {"-dc", output.string()}}, std::chrono::seconds(60));
        EXPECT_EQ(read.stdout_data, written ? "a 1\n" : "");
        remove_trace_fifos(fifo);
        EXPECT_FALSE(fs::exists(fifo));
    }
    ::umask(old_mask);
}

// How a recording ends: named when the program was traced (or never seen otherwise), removed when
// it ran without the library, named but left to finish when a process the program left behind
// still holds the FIFO; the FIFOs and messages never stay.
TEST(TraceRecording, EndsNamedOnlyWhenItHoldsTheProgramsAllocations) {
    const testing::TempDir dir;
    const fs::path tracer = install_tracer(dir.path() / "usr");
    struct Case {
        const char* name;
        std::optional<bool> follows;
        bool left_behind;
        TraceOutcome outcome;
    };
    const Case cases[] = {
        {"traced", true, false, TraceOutcome::Named},
        {"never seen", std::nullopt, false, TraceOutcome::Named},
        {"ran without the library", false, false, TraceOutcome::NotFollowed},
        {"a process left behind writes on", true, true, TraceOutcome::StillWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        fs::create_directories(folder);
        auto recording = start_trace_recording(tracer, folder, "heaptrack");
        ASSERT_TRUE(recording) << recording.error().to_string();
        std::optional<Child> left;
        if (c.left_behind) {
            auto holder = spawn({.program = "sh", .args = {"-c", "exec sleep 600 > \"$0\"", recording->fifo.string()}});
            ASSERT_TRUE(holder);
            left.emplace(std::move(*holder));
            const fs::path out = "/proc/" + std::to_string(left->pid()) + "/fd/1";
            ASSERT_TRUE(testing::wait_until([&] {
                std::error_code ec;
                return fs::read_symlink(out, ec) == recording->fifo;
            })) << "the process left behind never opened the FIFO";
        }
        const FinishedTrace finished = finish_trace_recording(*recording, c.follows, std::chrono::seconds(2));
        EXPECT_EQ(finished.outcome, c.outcome);
        const bool named = c.outcome == TraceOutcome::Named || c.outcome == TraceOutcome::StillWritten;
        EXPECT_EQ(fs::exists(folder / "heaptrack.gz") || fs::exists(folder / "heaptrack.zst"), named);
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_TRUE(entry.path() == recording->trace) << entry.path().string();
        }
        if (left) {
            (void)left->kill(SIGKILL);
            (void)left->wait();
        }
    }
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

TEST(TraceRecorder, ALibraryIsSeenInTheMapOfTheProcessThatLoadedIt) {
    std::optional<fs::path> libc;
    for (const char* candidate : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                  "/lib/aarch64-linux-gnu/libc.so.6", "/usr/lib/aarch64-linux-gnu/libc.so.6"}) {
        if (fs::exists(candidate)) libc = fs::canonical(candidate);
    }
    if (!libc) GTEST_SKIP() << "no libc where Debian puts it";
    EXPECT_EQ(maps_library(::getpid(), *libc), true);
    EXPECT_EQ(maps_library(::getpid(), "/usr/lib/heaptrack/libheaptrack_preload.so"), false);
    EXPECT_EQ(maps_library(0, *libc), std::nullopt);
}

}  // namespace
}  // namespace tembrix::platform
