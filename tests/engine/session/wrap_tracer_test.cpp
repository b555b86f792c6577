// `tembrix wrap` under the allocation tracer as users meet it, and the same runs without it: the
// session is about the program that was asked for, whatever launches it; its output is its own;
// a run ends with its command; the trace is private and named only when it holds the program's
// allocations; the run keeps open only its own session's /proc files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "session/session_evidence.hpp"
#include "session/wrapped_run.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/wait.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

constexpr std::string_view kNoTraceLine = "[tembrix] no allocation trace of the program was recorded: ";

// The command line the tracer recorded for the process it traced: its "X" line.
std::string traced_command(const fs::path& trace) {
    const std::string tool = trace.extension() == ".zst" ? "zstd" : "gzip";
    const platform::RunResult ran = platform::run({.program = tool, .args = {"-dc", trace.string()}},
                                                  std::chrono::seconds(120));
    EXPECT_TRUE(ran.success()) << tool << " could not read " << trace.string();
    for (const std::string& line : lines_of(ran.stdout_data)) {
        if (line.starts_with("X ")) return line.substr(2);
    }
    return {};
}

// A Python program that grows 20 MB a second for three seconds, started directly and through
// the two kinds of launcher: one that runs it as it is, one that clears the tracer's variables
// first (as pyenv's shims do). Under every tracer and launcher the session's root is the pid the
// program reports, the session ends with a score, every evidence file is the user's alone, and a
// trace is named only when it holds the program's allocations. Both launchers are shell scripts,
// which are never traced: the run says so instead.
TEST_F(WrapTest, TheProgramBehindALauncherIsTheSessionRoot) {
    const fs::path python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "needs " << python.string();
    const fs::path bin = home_.path() / "bin";
    fs::create_directories(bin);
    const fs::path script = bin / "grow.py";
    testing::write_text(script,
                        "import os, time\n"
                        "print(os.getpid(), flush=True)\n"
                        "kept = []\n"
                        "for _ in range(30):\n"
                        "    kept.append(b'x' * (2 << 20))\n"
                        "    time.sleep(0.1)\n");
    const fs::path plain = testing::write_script(bin, "plain-launcher", "exec " + python.string() + " \"$@\"");
    const fs::path clearing = testing::write_script(
        bin, "clearing-launcher", "exec env -u LD_PRELOAD -u DUMP_HEAPTRACK_OUTPUT " + python.string() + " \"$@\"");
    struct Launch {
        const char* name;
        fs::path program;
        // Under the tracer: whether the trace must be named; a shell script is run untraced.
        bool traced;
    };
    const Launch launches[] = {
        {"the program itself", python, true},
        {"a launcher that keeps the environment", plain, false},
        {"a launcher that clears the tracer's variables", clearing, false},
    };

    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        for (const Launch& launch : launches) {
            SCOPED_TRACE(fmt::format("{}, {}", launch.name, tracer_name(tracer)));
            fs::remove_all(home_.path() / ".local");
            write_config(R"({"active_sample_interval_secs": 0})");
            Engine engine(home_.path(), {"wrap", "--", launch.program.string(), script.string()}, false, tracer);
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            ASSERT_EQ(status->code, 0) << engine.err();

            const auto rows = sessions();
            ASSERT_EQ(rows.size(), 1u);
            std::smatch reported;
            const std::string out = engine.out();
            ASSERT_TRUE(std::regex_search(out, reported, std::regex("^([0-9]+)\n"))) << out;
            EXPECT_EQ(rows[0].root_pid, std::stoi(reported[1])) << engine.err();

            const fs::path dir = session_dir(rows[0]);
            const std::string summary = read_text(dir / "summary.json");
            EXPECT_TRUE(std::regex_search(summary, std::regex("\"score\": \\{"))) << summary;
            for (const auto& entry : fs::directory_iterator(dir)) {
                EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                    << entry.path().string();
            }

            const auto trace = allocation_trace_file(dir);
            const bool said_none = engine.err().find(kNoTraceLine) != std::string::npos;
            if (tracer.empty()) {
                EXPECT_FALSE(trace);
                EXPECT_FALSE(said_none) << engine.err();
                continue;
            }
            EXPECT_EQ(trace.has_value(), launch.traced) << engine.err();
            const bool said_untraced = engine.err().find("[tembrix] " + launch.program.string() +
                                                         " is a shell script run by ") != std::string::npos;
            EXPECT_EQ(said_untraced, !launch.traced) << engine.err();
            EXPECT_FALSE(said_none) << engine.err();
            if (trace) {
                EXPECT_NE(traced_command(*trace).find(script.string()), std::string::npos)
                    << "the named trace is not the program's: " << traced_command(*trace);
                EXPECT_NE(read_text(dir / "reasons.txt").find(allocation_trace_line(*trace)), std::string::npos);
            } else {
                EXPECT_EQ(read_text(dir / "reasons.txt").find("Allocation trace"), std::string::npos);
            }
            // Nothing of the recording is left behind under another name.
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(!name.starts_with("heaptrack") || (trace && entry.path() == *trace)) << name;
            }
        }
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

// Whatever runs without the tracer runs with it, with the same output (the tracer's own lines go
// elsewhere) and the same exit status.
TEST_F(WrapTest, ACommandRunsUnderTheTracerAsItRunsWithoutIt) {
    struct Case {
        std::vector<std::string> command;
        std::string out;
        int code;
    };
    const Case cases[] = {
        {{"true"}, "", 0},
        {{"echo", "hi"}, "hi\n", 0},
        {{testing::helper_program("tembrix_test_end").string(), "--exit", "3"}, "", 3},
        {{"printf", "a\\nb\\n"}, "a\nb\n", 0},
    };
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", fmt::join(c.command, " "), tracer_name(tracer)));
            std::vector<std::string> args{"wrap", "--"};
            args.insert(args.end(), c.command.begin(), c.command.end());
            Engine engine(home_.path(), args, false, tracer);
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->code, c.code) << engine.err();
            EXPECT_EQ(engine.out(), c.out) << engine.err();
        }
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

// A data directory whose path holds blanks and wildcards gets its trace like any other.
TEST_F(WrapTest, AFolderWithBlanksAndWildcardsGetsItsTrace) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    const fs::path home = home_.path() / "my home [1]*?";
    fs::create_directories(home);
    Engine engine(home, {"wrap", "--", testing::helper_program("tembrix_test_end").string(), "--out", "hi"}, false,
                  heaptrack->string());
    const auto status = engine.finish();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << engine.err();
    EXPECT_EQ(engine.out(), "hi\n");
    const fs::path sessions_dir = home / ".local/share/tembrix/artifacts/sessions";
    ASSERT_TRUE(fs::is_directory(sessions_dir));
    const fs::path dir = fs::directory_iterator(sessions_dir)->path();
    const auto trace = allocation_trace_file(dir);
    ASSERT_TRUE(trace) << engine.err();
    EXPECT_NE(engine.err().find(allocation_trace_line(*trace)), std::string::npos) << engine.err();
}

// A relaunch (its output capped into a log) whose command leaves a process behind that writes on
// and on: the run ends with its command and closes its session, and does not wait for that
// process.
TEST_F(WrapTest, ARelaunchEndsWithItsCommandWhateverItLeftBehind) {
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        SCOPED_TRACE(tracer_name(tracer));
        const fs::path log = home_.path() / "relaunch.log";
        auto started = platform::spawn(
            {.program = kEngine,
             .args = {"wrap", "--", testing::helper_program("tembrix_test_end").string(), "--tick", "50"},
             .output = {.mode = platform::OutputMode::File, .file = log},
             .error = {.mode = platform::OutputMode::File, .file = log},
             .extra_env = testing::home_environment(home_.path(), {{"NO_COLOR", "1"},
                                                                   {"TEMBRIX_HEAPTRACK", tracer},
                                                                   {std::string(kWrapLogLimitEnv), "100000"}}),
             .new_session = true});
        ASSERT_TRUE(started) << started.error().to_string();
        platform::Child& engine = *started;
        std::optional<platform::ExitStatus> status;
        const clock::Deadline deadline(std::chrono::seconds(120));
        while (!status && !deadline.passed()) {
            auto exited = engine.try_wait();
            ASSERT_TRUE(exited);
            if (*exited) status = **exited;
            else (void)engine.pump(std::chrono::milliseconds(100));
        }
        // The ticker stays in the engine's process group.
        ::kill(-engine.pid(), SIGKILL);
        if (!status) (void)engine.wait();
        ASSERT_TRUE(status) << "the run did not end with its command";
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(std::regex_search(read_text(log), std::regex("\\[tembrix\\] session [0-9a-f]{8} complete\n")));
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

std::size_t open_descriptors(platform::Pid pid) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}

bool holds_file(platform::Pid pid, const std::string& target) {
    std::error_code ec;
    for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_error;
        if (fs::read_symlink(it->path(), link_error) == target) return true;
    }
    return false;
}

// With a few hundred other processes running, the run keeps /proc files open for its own
// session's processes only: a few dozen descriptors in all.
TEST_F(WrapTest, ARunKeepsOnlyItsSessionsProcFilesOpen) {
    write_config(R"({"active_sample_interval_secs": 0})");
    std::vector<platform::Child> others;
    for (int i = 0; i < 300; ++i) {
        auto other = platform::spawn({.program = "sleep", .args = {"600"}});
        ASSERT_TRUE(other) << other.error().to_string();
        others.push_back(std::move(*other));
    }
    const fs::path release = home_.path() / "release";
    Engine engine(home_.path(),
                  {"wrap", "--", "sh", "-c",
                   "echo root:$$; while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done"});
    ASSERT_TRUE(engine.read_until([](const std::string& out, const std::string&) {
        return out.find('\n') != std::string::npos;
    })) << engine.err();
    std::smatch root;
    const std::string out = engine.out();
    ASSERT_TRUE(std::regex_search(out, root, std::regex("root:([0-9]+)"))) << out;

    // The root's files are kept once a sampling pass, which reads every process, has read it.
    EXPECT_TRUE(testing::wait_until([&] { return holds_file(engine.pid(), fmt::format("/proc/{}/stat", root[1].str())); }))
        << "the run never kept its root's files";
    EXPECT_LT(open_descriptors(engine.pid()), 64u);

    testing::write_text(release, "");
    const auto status = engine.finish();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << engine.err();
    for (platform::Child& other : others) {
        (void)other.kill(SIGKILL);
        (void)other.wait();
    }
}

// A run without the tracer says why it records no trace: the variable that names the tracer set
// and empty turns tracing off (whether or not heaptrack is installed), a setting that names no
// program is named back, and only without either does the run point to the package.
TEST_F(WrapTest, ARunWithoutTheTracerSaysWhy) {
    const fs::path no_programs = home_.path() / "no-programs";
    fs::create_directories(no_programs);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    struct Case {
        const char* name;
        std::optional<std::string> setting;  // TEMBRIX_HEAPTRACK; none: unset
        std::string search_path;
        std::string said;
    };
    const Case cases[] = {
        {"set and empty", "", path,
         "allocation tracing is turned off (TEMBRIX_HEAPTRACK is set and empty): this run records no allocation "
         "trace"},
        {"naming no program", "/nonexistent/heaptrack", path,
         "TEMBRIX_HEAPTRACK names \"/nonexistent/heaptrack\", which is not an executable file: this run records no "
         "allocation trace"},
        {"unset, nothing on PATH", std::nullopt, no_programs.string(),
         "heaptrack is not installed (package heaptrack): this run records no allocation trace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> env{{"NO_COLOR", "1"}, {"TEMBRIX_LOG", "info"},
                                                             {"PATH", c.search_path}};
        if (c.setting) env.emplace_back("TEMBRIX_HEAPTRACK", *c.setting);
        const platform::RunResult ran = platform::run(
            {.program = kEngine,
             .args = {"wrap", "--", "/bin/true"},
             .extra_env = testing::home_environment(home_.path(), std::move(env)),
             .removed_env = c.setting ? std::vector<std::string>{} : std::vector<std::string>{"TEMBRIX_HEAPTRACK"}},
            std::chrono::seconds(120));
        ASSERT_FALSE(ran.start_error);
        ASSERT_FALSE(ran.timed_out);
        EXPECT_EQ(ran.status.code, 0) << ran.stderr_data;
        EXPECT_NE(ran.stderr_data.find(c.said), std::string::npos) << ran.stderr_data;
        EXPECT_EQ(ran.stderr_data.find("tracing allocations"), std::string::npos) << ran.stderr_data;
        if (c.setting) EXPECT_EQ(ran.stderr_data.find("is not installed"), std::string::npos) << ran.stderr_data;
    }
}

}  // namespace
}  // namespace tembrix::session

