/*
 * Runs the capture tool table and its runner against scripts whose output is known to the byte.
 * Most tests write a small shell script into a temporary directory, hand it to run_capture_tool as
 * the program and compare both the returned flag and the file it wrote. The flag means only that
 * output was cut at the cap: it is false as well when the tool cannot start, times out or its file
 * cannot be written, so those tests read the file or the log to tell the outcomes apart. One test
 * runs the table's real commands on a live child.
 */
#include "platform/capture_tools.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "platform/spawn.hpp"
#include "child_fixture.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::platform {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_script;

TEST(CaptureToolSpecs, VmmapThenLeaksForThePid) {
    const auto specs = capture_tool_specs(812);
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "vmmap");
    EXPECT_EQ(specs[0].program, "pmap");
    EXPECT_EQ(specs[0].arguments, (std::vector<std::string>{"-x", "812"}));
    EXPECT_EQ(specs[1].name, "leaks");
    EXPECT_EQ(specs[1].program, "grep");
    EXPECT_EQ(specs[1].arguments,
              (std::vector<std::string>{"-E", "^(Rss|Pss|Anonymous|Swap)", "/proc/812/smaps_rollup"}));
}

TEST(CaptureToolSpecs, RealToolsAgainstALiveChild) {
    if (!std::filesystem::exists("/usr/bin/pmap")) GTEST_SKIP() << "pmap (procps) is not installed";
    SpawnOptions options;
    options.program = testing::helper_program("tembrix_test_grow").string();
    options.args = {"--cap", "4", "--step", "1000"};
    options.output.mode = OutputMode::Null;
    auto started = spawn(options);
    ASSERT_TRUE(started);
    // Owns the child for the rest of the test, so it stays alive while both tools look at it and
    // is killed and reaped even if a check fails.
    testing::ScopedChild child(std::move(*started));
    TempDir dir;
    for (const auto& tool : capture_tool_specs(child->pid())) {
        SCOPED_TRACE(tool.name);
        const auto out = dir.path() / (tool.name + ".txt");
        // The 10 MiB cap is there to stay out of the way: false here means that the text checked
        // below was not shortened.
        EXPECT_FALSE(run_capture_tool(tool.program, tool.arguments, out, true, 10 * 1024 * 1024));
        const std::string text = read_text(out);
        if (tool.name == "vmmap") {
            EXPECT_TRUE(text.starts_with(std::to_string(child->pid()) + ":")) << text;
            EXPECT_NE(text.find("total kB"), std::string::npos) << text;
        } else {
            // The kernel's totals for the process, one line each.
            for (const char* field : {"Rss:", "Pss:", "Anonymous:", "Swap:"}) {
                // The added newline lets one search mean "at the start of a line" for the first
                // line too. The colon matters as well: the grep pattern also lets through longer
                // names such as SwapPss, which must not pass for Swap.
                EXPECT_NE(("\n" + text).find(std::string("\n") + field), std::string::npos) << field << "\n" << text;
            }
        }
    }
}

struct RunnerCase {
    const char* label;
    std::string script;  // the fake tool's body
    bool truncate;
    // In bytes, and without effect when truncate is false: the last case prints 20 bytes under a
    // cap of 3 and keeps them all.
    std::uint64_t cap;
    std::string file;    // expected output file content
    // The expected return value of run_capture_tool.
    bool cut;
};

// The text that follows the kept bytes. It is not counted in the cap, so a file cut at 10 holds 10
// bytes of output and then this note.
std::string note(std::uint64_t cap) {
    return "\n--- TRUNCATED: output exceeded " + std::to_string(cap) + " byte soft cap ---\n";
}

TEST(RunCaptureTool, CombinesStreamsAndAppliesTheSoftCap) {
    const std::string ten = "0123456789";
    // The cap applies to the joined text, not to each stream. In the separator case the whole is 5
    // + 16 + 5 = 26 bytes, and the first 10 are "01234" plus the newline, three hyphens and space
    // that open the separator. The cut is by byte, so a cap of 2 splits the two-byte character
    // after "a" and leaves its first byte.
    const RunnerCase cases[] = {
        {"both streams", "printf A; printf B >&2", true, 1000, "A\n--- stderr ---\nB", false},
        {"stderr only has no separator", "printf B >&2", true, 1000, "B", false},
        {"stdout only", "printf A", true, 1000, "A", false},
        {"both empty", "true", true, 1000, "", false},
        {"failure status is ignored", "printf 'no such pid' >&2; exit 1", true, 1000, "no such pid", false},
        {"exactly at the cap stays whole", "printf " + ten, true, 10, ten, false},
        {"one byte over is cut", "printf " + ten + "X", true, 10, ten + note(10), true},
        {"the separator counts towards the cap", "printf 01234; printf 56789 >&2", true, 10,
         "01234\n--- " + note(10), true},
        {"cut inside a character", "printf 'a\\303\\251'", true, 2, "a\xC3" + note(2), true},
        {"cap 0 leaves only the note", "printf A", true, 0, note(0), true},
        {"cap 0 with no output writes nothing", "true", true, 0, "", false},
        {"no truncation without the flag", "printf " + ten + ten, false, 3, ten + ten, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Script and output keep the same names in each round, so every case also has to replace
        // the file of the one before.
        const auto tool = write_script(dir.path(), "tool", c.script);
        const auto out = dir.path() / "vmmap_1.txt";
        EXPECT_EQ(run_capture_tool(tool.string(), {}, out, c.truncate, c.cap), c.cut);
        EXPECT_EQ(read_text(out), c.file);
    }
}

TEST(RunCaptureTool, PassesArgumentsAndReplacesAnEarlierFile) {
    TempDir dir;
    // The shell repeats the format for each argument, so an argument that was split, joined or
    // dropped would move the commas.
    const auto tool = write_script(dir.path(), "tool", "printf '%s,' \"$@\"");
    const auto out = dir.path() / "leaks_1.txt";
    {
        // The temporary stream closes at the end of this statement, so the old text is on disk
        // before the tool runs. It is longer than the new output, so a file that was not emptied
        // would show a leftover tail.
        std::ofstream(out) << "an older and much longer capture output";
    }
    EXPECT_FALSE(run_capture_tool(tool.string(), {"812", "-nostacks"}, out, true, 1000));
    EXPECT_EQ(read_text(out), "812,-nostacks,");
}

TEST(RunCaptureTool, LargeOutputOnBothStreamsIsCollectedWholeThenCut) {
    TempDir dir;
    // Both amounts are far beyond what a pipe holds, so the script can finish only if the runner
    // reads while it runs. Waiting for the exit first would block both sides.
    const auto tool = write_script(dir.path(), "tool", "head -c 3000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2");
    const auto whole = dir.path() / "whole.txt";
    EXPECT_FALSE(run_capture_tool(tool.string(), {}, whole, false, 1));
    const std::string text = read_text(whole);
    EXPECT_EQ(text, std::string(3000000, 'a') + "\n--- stderr ---\n" + std::string(2000000, 'b'));

    const auto cut = dir.path() / "cut.txt";
    // The cut falls within the second stream: 3000000 bytes of "a", 16 of separator, then 999984
    // of "b".
    EXPECT_TRUE(run_capture_tool(tool.string(), {}, cut, true, 4000000));
    EXPECT_EQ(read_text(cut), text.substr(0, 4000000) + note(4000000));
}

TEST(RunCaptureTool, ToolThatCannotStart) {
    TempDir dir;
    const auto out = dir.path() / "leaks_9.txt";
    // The message is much longer than the cap of 10 and still arrives whole: the cap is for tool
    // output, not for the runner's own text.
    EXPECT_FALSE(run_capture_tool("tembrix-no-such-tool", {"9", "-nostacks"}, out, true, 10));
    EXPECT_EQ(read_text(out), "Failed to run 'tembrix-no-such-tool': " + os_error_text(ENOENT));

    // A tool of the table that is not installed names the package that provides it.
    const char* old_path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old_path != nullptr ? old_path : "";
    ::setenv("PATH", dir.path().c_str(), 1);
    const auto vmmap = dir.path() / "vmmap_9.txt";
    // With PATH naming only the temporary directory, pmap is not found even on a machine that has
    // it. The result is kept in a variable so that PATH is restored before anything is checked.
    const bool cut = run_capture_tool("pmap", {"-x", "9"}, vmmap, true, 10);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(cut);
    EXPECT_EQ(read_text(vmmap), "Failed to run 'pmap': " + os_error_text(ENOENT) +
                                    "\n'pmap' is not installed; it comes with the Debian package procps.");
}

TEST(RunCaptureTool, TimeOutWritesOnlyTheTimeOutText) {
    TempDir dir;
    // With exec the sleep takes over the shell's process, so killing the tool ends the sleep too
    // and leaves no descendant with the pipe. The text printed first must not reach the file.
    const auto tool = write_script(dir.path(), "slow", "printf 'partial output'; exec sleep 600");
    const auto out = dir.path() / "vmmap_2.txt";
    EXPECT_FALSE(run_capture_tool(tool.string(), {}, out, true, 1000, std::chrono::seconds(1)));
    EXPECT_EQ(read_text(out), "Command '" + tool.string() + "' timed out after 1s and was killed.");
}

TEST(RunCaptureTool, DescendantHoldingThePipeDoesNotHoldTheCaptureForEver) {
    TempDir dir;
    // The tool exits at once, but a background child keeps its standard output open.
    const auto pid_file = dir.path() / "sleeper.pid";
    // The pid is written before "done" is printed, so the pid file is complete once the tool has
    // exited.
    const auto tool = write_script(dir.path(), "forks", "sleep 120 & echo $! > '" + pid_file.string() + "'; printf done");
    const auto out = dir.path() / "vmmap_3.txt";
    // The limit is both the tool's own and the grace for its output: long enough that the tool
    // itself always finishes, short enough to prove the descendant is not waited for.
    EXPECT_FALSE(run_capture_tool(tool.string(), {}, out, true, 1000, std::chrono::seconds(5)));
    EXPECT_EQ(read_text(out), "done");
    const Pid sleeper = std::stoi(read_text(pid_file));
    // The sleeper lasts 120 seconds against a limit of 5, so finding it alive shows that the
    // capture did not wait for the pipe to close. The check is not fatal, so the kill below still
    // runs.
    EXPECT_TRUE(make_linux_platform()->alive(sleeper)) << "the capture waited for the descendant to end";
    ::kill(sleeper, SIGKILL);
}

TEST(RunCaptureTool, UnwritableOutputIsLoggedNotThrown) {
    TempDir dir;
    const auto tool = write_script(dir.path(), "tool", "printf A");
    const auto out = dir.path() / "missing-dir" / "vmmap_4.txt";
    // Created before both runs, since it has to be in place when they log.
    const log::Capture capture("warn");
    EXPECT_FALSE(run_capture_tool(tool.string(), {}, out, true, 10));
    EXPECT_NE(capture.text().find("failed to write capture output to " + out.string() + ": " + os_error_text(ENOENT)),
              std::string::npos)
        << capture.text();

    // Here the runner has an error message to save rather than output. The log wording differs
    // between the two, so the line left by the first run cannot satisfy this check.
    EXPECT_FALSE(run_capture_tool("tembrix-no-such-tool", {}, out, true, 10));
    EXPECT_NE(capture.text().find("failed to write error to " + out.string() + ": " + os_error_text(ENOENT)),
              std::string::npos)
        << capture.text();
}

TEST(WriteArtifactFile, ReplacesContentAndReturnsTheSystemError) {
    TempDir dir;
    const auto path = dir.path() / "summary.json";
    ASSERT_TRUE(write_artifact_file(path, "a much longer first version"));
    // The length is given because the literal holds a zero byte, at which a plain conversion would
    // stop after "bin". All 7 bytes must be written, and nothing of the longer first version may
    // remain.
    ASSERT_TRUE(write_artifact_file(path, std::string("bin\0ary", 7)));
    EXPECT_EQ(read_text(path), std::string("bin\0ary", 7));
    const auto failed = write_artifact_file(dir.path() / "no" / "file", "x");
    ASSERT_FALSE(failed);
    // The error is the bare system text, without the path.
    EXPECT_EQ(failed.error().to_string(), os_error_text(ENOENT));
}

// The tracer a wrapped run uses: the one the variable names (none when it is empty or names no
// executable file), else heaptrack in the search path.
TEST(AllocationTracer, NamedByTheVariableElseFoundOnTheSearchPath) {
    const TempDir dir;
    for (const char* sub : {"with", "without", "other"}) std::filesystem::create_directories(dir.path() / sub);
    const auto with = dir.path() / "with";
    const auto tracer = write_script(with, "heaptrack", "exit 0");
    const auto without = dir.path() / "without";
    std::filesystem::create_directories(without);
    const auto other = write_script(dir.path() / "other", "tracer", "exit 0");
    const auto plain = dir.path() / "plain-file";
    testing::write_text(plain, "not executable");

    struct Case {
        const char* name;
        // Unset and empty are different cases: nullopt leaves the choice to the search path, while
        // an empty string means no tracer.
        std::optional<std::string> variable;
        std::string search_path;
        std::optional<std::filesystem::path> expected;
    };
    // The last three cases keep a working heaptrack on the search path, so an empty result proves
    // that a variable that is set is never passed over in favour of the search.
    const Case cases[] = {
        {"on the search path", std::nullopt, with.string(), tracer},
        {"not on the search path", std::nullopt, without.string(), std::nullopt},
        {"named by the variable", other.string(), without.string(), other},
        {"the variable empty: none, whatever the path holds", "", with.string(), std::nullopt},
        {"the variable naming no executable", plain.string(), with.string(), std::nullopt},
        {"the variable naming nothing", (dir.path() / "gone").string(), with.string(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scoped to one round, so a case does not inherit the variable of the one before.
        const testing::ScopedEnv variable(std::string(kAllocationTracerEnv), c.variable);
        EXPECT_EQ(find_allocation_tracer(c.search_path), c.expected);
    }
}

}  // namespace
}  // namespace tembrix::platform
