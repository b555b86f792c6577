/*
 * Starts real child processes and compares what they did with what the spawn interface reports.
 * Tests that need just the outcome call run(), which starts the program, collects its output and
 * returns one result; tests about a single step call spawn() and drive the returned handle through
 * writing, closing, draining and waiting themselves. spawn_detached() gives back a pid and no
 * handle, so those tests watch /proc or a file the child writes. Most children are short sh
 * scripts built by shell(), and several of them inspect their own /proc entries, which ties the
 * tests to Linux.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/open_proc_files.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::platform {
namespace {

using testing::helper_program;
using testing::read_text;
using testing::TempDir;
using testing::wait_until;

// The whole script travels as one argument after -c, so sh does the parsing and no quoting is
// needed here. Arguments a test appends afterwards reach the script as $0, $1 and so on.
SpawnOptions shell(std::string script) {
    SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", std::move(script)};
    return options;
}

// Generous: only a deadlock would get near it.
constexpr auto kNoDeadlock = std::chrono::seconds(120);

// A pipe holds a limited amount, 64 KiB by default on Linux, and a child that fills one blocks
// until somebody reads it. A parent that read stdout to its end before touching stderr would hang
// on a child stuck writing stderr, and the other way round. Both orders and a mix are tried, with
// megabytes on each stream.
TEST(Spawn, DrainsBothPipesWhileTheChildWrites) {
    struct Case {
        const char* label;
        const char* script;
        std::size_t out_bytes;
        std::size_t err_bytes;
    };
    // The interleaved script makes 40 rounds of 100000 and 70000 bytes, hence 4000000 on stdout
    // and 2800000 on stderr.
    const Case cases[] = {
        {"stdout first", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2", 3000000, 2000000},
        {"stderr first", "head -c 2000000 /dev/zero >&2; head -c 3000000 /dev/zero", 3000000, 2000000},
        {"interleaved",
         "i=0; while [ $i -lt 40 ]; do head -c 100000 /dev/zero; head -c 70000 /dev/zero >&2; i=$((i+1)); done",
         4000000, 2800000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = run(shell(c.script), kNoDeadlock);
        // Fatal, because the sizes and flags below mean nothing for a child that was not started.
        ASSERT_FALSE(result.start_error);
        EXPECT_FALSE(result.timed_out);
        EXPECT_FALSE(result.io_error);
        EXPECT_TRUE(result.success());
        EXPECT_EQ(result.stdout_data.size(), c.out_bytes);
        EXPECT_EQ(result.stderr_data.size(), c.err_bytes);
    }
}

// A child ends either by exiting or by a signal, so each case fills one of the two optionals and
// expects the other to be empty. In the last script $$ is the shell's own pid: the shell itself
// dies of SIGKILL and has no exit code to give.
TEST(Spawn, ReportsExitCodeOrSignal) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
        bool success;
    };
    const Case cases[] = {
        {"printf ok", 0, std::nullopt, true},
        {"echo failing >&2; exit 3", 3, std::nullopt, false},
        {"kill -KILL $$", std::nullopt, SIGKILL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = run(shell(c.script));
        EXPECT_EQ(result.status.code, c.code);
        EXPECT_EQ(result.status.signal, c.signal);
        EXPECT_EQ(result.success(), c.success);
        EXPECT_FALSE(result.timed_out);
    }
    // The two streams are captured separately and unaltered: printf adds no line feed, echo does.
    EXPECT_EQ(run(shell("printf ok")).stdout_data, "ok");
    EXPECT_EQ(run(shell("echo failing >&2; exit 3")).stderr_data, "failing\n");
}

// Each status sets just the members it needs and leaves the rest at their defaults, so the text
// follows from whichever of code and signal is present. The numbers 9, 15 and 11 are the Linux
// values of the three signals.
TEST(Spawn, ExitStatusText) {
    struct Case {
        ExitStatus status;
        const char* text;
    };
    const Case cases[] = {
        {{.code = 0}, "exit status: 0"},
        {{.code = 3}, "exit status: 3"},
        {{.signal = SIGKILL}, "signal: 9 (SIGKILL)"},
        {{.signal = SIGTERM}, "signal: 15 (SIGTERM)"},
        {{.signal = SIGSEGV, .core_dumped = true}, "signal: 11 (SIGSEGV) (core dumped)"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text);
}

// The order of calls matters. cat and wc go on reading until their input ends, so close_input()
// has to come before drain(), which would otherwise wait for output ends that stay open until the
// deadline. The long text goes to wc for the same reason of order: cat would echo 200000 bytes
// into an output pipe nobody reads yet, stop reading, and leave write_input() blocked as well.
TEST(Spawn, PipedInputReachesTheChild) {
    struct Case {
        const char* script;
        std::string input;
        std::string output;
    };
    // wc answers with a few bytes only, so a text larger than a pipe holds can be written whole
    // before anything is read back.
    const Case cases[] = {
        {"cat", "one line\n", "one line\n"},
        {"cat", "", ""},
        {"wc -c", std::string(200000, 'z'), "200000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        SpawnOptions options = shell(c.script);
        options.input = InputMode::Pipe;
        auto child = spawn(options);
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->write_input(c.input));
        child->close_input();
        ASSERT_TRUE(child->drain(clock::Deadline(kNoDeadlock)));
        const auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success());
        EXPECT_EQ(child->stdout_data(), c.output);
    }
}

// The child exits without reading. One MiB is more than a default pipe buffers, so the write
// cannot succeed by merely parking its bytes there before the child is gone. The default action of
// SIGPIPE would end the whole test program, so the failure has to arrive as an EPIPE error value.
TEST(Spawn, WritingToAChildThatStoppedReadingIsAnErrorNotASignal) {
    SpawnOptions options = shell("exit 0");
    options.input = InputMode::Pipe;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    const auto written = child->write_input(std::string(1 << 20, 'q'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), os_error_text(EPIPE));
    // A SIGPIPE that was blocked during the write but not consumed would stay pending and strike
    // once unblocked, so its absence is checked too.
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the write left a SIGPIPE behind";
    EXPECT_TRUE(child->wait());
}

// exec makes sleep take over the shell's process, so the signal hits the sleeper itself. A sleep
// left as the shell's child could outlive it and hold the output pipes open. That the status names
// SIGKILL shows the child was waited for after the kill.
TEST(Spawn, TimeLimitKillsAndReaps) {
    const auto result = run(shell("exec sleep 600"), std::chrono::milliseconds(200));
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status.signal, SIGKILL);
    EXPECT_FALSE(result.success());
}

// Each case goes through both run() and spawn(), which must report the same text. Failures that
// happen on the child's side, such as a missing program or folder, have to travel back to the
// caller instead of looking like an ordinary exit code.
TEST(Spawn, StartFailuresCarryTheSystemError) {
    TempDir dir;
    struct Case {
        const char* label;
        SpawnOptions options;
        std::string error;
    };
    SpawnOptions missing;
    missing.program = "tembrix-no-such-program";
    SpawnOptions not_executable;
    not_executable.program = (dir.path() / "plain.txt").string();
    {
        // A file made this way has no execute permission, so the system finds it and refuses to
        // run it: EACCES, where a missing one gives ENOENT.
        std::ofstream(dir.path() / "plain.txt") << "data";
    }
    SpawnOptions bad_dir = shell("true");
    bad_dir.working_dir = dir.path() / "nowhere";
    SpawnOptions bad_file = shell("true");
    // The script itself is fine here; the log's parent folder does not exist. This message carries
    // the path in front of the system's text, unlike the other three.
    bad_file.output = {OutputMode::File, dir.path() / "nowhere" / "out.log"};
    const Case cases[] = {
        {"missing program", missing, os_error_text(ENOENT)},
        {"not executable", not_executable, os_error_text(EACCES)},
        {"missing working directory", bad_dir, os_error_text(ENOENT)},
        {"output file in a missing directory", bad_file,
         "opening " + (dir.path() / "nowhere" / "out.log").string() + ": " + os_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = run(c.options);
        ASSERT_TRUE(result.start_error);
        EXPECT_EQ(result.start_error->to_string(), c.error);
        EXPECT_FALSE(result.success());
        const auto started = spawn(c.options);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().to_string(), c.error);
    }
}

TEST(Spawn, StandardInputIsDevNull) {
    // readlink names what descriptor 0 refers to. cat then ends at once because /dev/null reports
    // end of file; on an inherited terminal or open pipe it could wait for input.
    const auto result = run(shell("readlink /proc/self/fd/0; cat"));
    EXPECT_EQ(result.stdout_data, "/dev/null\n");  // and cat finds nothing to read
}

TEST(Spawn, ChildInheritsOnlyItsStandardStreams) {
    // Descriptors opened the careless way, without close-on-exec, at a low and a high number.
    const int low = ::open("/dev/null", O_RDONLY);
    // A number below 3 would mean a standard stream was closed in the test program, and the script
    // would then report the child's own stream as a leak.
    ASSERT_GE(low, 3);
    // dup2 gives the new descriptor no close-on-exec flag, so 200 would survive exec unless the
    // spawning code deals with it.
    const int high = ::dup2(low, 200);
    ASSERT_EQ(high, 200);
    // The shell looks at its own descriptor table through $$. A leak adds a "leaked" line, and the
    // closing test prints "std ok" if 0, 1 and 2 are all there, so the exact output covers both
    // directions.
    const std::string script = "for fd in " + std::to_string(low) +
                               " 200; do [ -e /proc/$$/fd/$fd ] && echo leaked $fd; done; "
                               "[ -e /proc/$$/fd/0 ] && [ -e /proc/$$/fd/1 ] && [ -e /proc/$$/fd/2 ] && echo std ok";
    const auto result = run(shell(script));
    ::close(low);
    ::close(high);
    EXPECT_EQ(result.stdout_data, "std ok\n");
}

// The engine ignores SIGPIPE and SIGXFSZ for its own writes; its children get their default
// actions back, so a program run under a file-size limit ends as it would outside Tembrix.
TEST(Spawn, ChildStartsWithDefaultSignalActionsAndNoBlockedSignals) {
    // exec resets caught signals to their defaults but keeps ignored ones ignored, and the blocked
    // mask is kept as well. The test therefore sets both up in the parent, where a plain fork and
    // exec would hand them on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_pipe {};
    struct sigaction previous_xfsz {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_pipe), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous_xfsz), 0);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigset_t old_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

    // grep prints its own status, having inherited the settings from sh. The parent's settings are
    // put back right after, before the result is examined.
    const auto result = run(shell("grep -E '^(SigIgn|SigBlk):' /proc/self/status"));

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    ::sigaction(SIGXFSZ, &previous_xfsz, nullptr);

    // Starting with every bit set makes the checks fail if a line is absent from the output;
    // starting at 0 would let them pass unseen.
    std::uint64_t ignored = ~0ull;
    std::uint64_t blocked = ~0ull;
    std::istringstream lines(result.stdout_data);
    for (std::string key, hex; lines >> key >> hex;) {
        const std::uint64_t mask = std::stoull(hex, nullptr, 16);
        if (key == "SigIgn:") ignored = mask;
        if (key == "SigBlk:") blocked = mask;
    }
    // Signal n is bit n - 1 of these masks: SIGPIPE is 13, so bit 12, or 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.stdout_data;
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << result.stdout_data;
    EXPECT_EQ(blocked, 0u) << result.stdout_data;
}

// The engine raises its own soft limit on open files; a child starts with the one the engine was
// started with (programs using select() break on descriptors above 1023), its hard limit untouched.
TEST(Spawn, ChildStartsWithTheOpenFileLimitTheEngineWasStartedWith) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // With no starting limit recorded yet in this process, the test plays the caller: it lowers
    // the soft limit to 1000 and raises it again, which records 1000. A hard limit of 1000 or less
    // leaves nothing to raise to, hence the skip.
    if (!started_open_file_limit()) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1000) GTEST_SKIP() << "no room to raise the limit";
        rlimit lowered = limit;
        lowered.rlim_cur = 1000;  // as a caller with a small limit would start the engine
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        raise_open_file_limit();
    }
    const auto started = started_open_file_limit();
    ASSERT_TRUE(started);
    // Read again because raising has changed the soft limit. The strict comparison matters: with
    // equal limits the child's answer could not show which of the two it was given.
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GT(limit.rlim_cur, *started) << "the engine runs with the raised limit";

    const auto result = run(shell("ulimit -Sn; ulimit -Hn"));
    const std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
    EXPECT_EQ(result.stdout_data, std::to_string(*started) + "\n" + hard + "\n");
    // A detached child (a relaunch, an opener) too.
    TempDir dir;
    // $0 is the first argument after the script, here the path appended on the next line, so the
    // path needs no quoting inside the script text.
    auto detached = shell("ulimit -Sn > \"$0\"");
    detached.args.push_back((dir.path() / "limit").string());
    ASSERT_TRUE(spawn_detached(detached));
    // There is no handle to wait on. The shell creates the file empty before ulimit writes to it,
    // so existence alone would be too early; the line feed marks a complete answer.
    ASSERT_TRUE(wait_until([&] {
        return std::filesystem::exists(dir.path() / "limit") && read_text(dir.path() / "limit").ends_with("\n");
    }));
    EXPECT_EQ(read_text(dir.path() / "limit"), std::to_string(*started) + "\n");
}

TEST(Spawn, ExtraEnvironmentAndWorkingDirectory) {
    TempDir dir;
    // The printf ends without a line feed, so the count from grep lands on the same line. That
    // count must be 1: the new HOME takes the place of the inherited one and does not stand beside
    // it.
    auto options = shell("printf '%s|%s|' \"$TEMBRIX_EXTRA\" \"$HOME\"; env | grep -c '^HOME='; pwd");
    options.extra_env = {{"TEMBRIX_EXTRA", "1"}, {"HOME", "/nonexistent-home"}};
    options.working_dir = dir.path();
    const auto result = run(options);
    EXPECT_EQ(result.stdout_data, "1|/nonexistent-home|1\n" + dir.path().string() + "\n");
}

// A base environment stands in for the engine's whole: nothing of the engine's own comes along,
// and the added, removed and PWD entries still apply over it.
TEST(Spawn, ABaseEnvironmentReplacesTheEngines) {
    TempDir dir;
    const testing::ScopedEnv engine_only("TEMBRIX_ENGINE_ONLY", "1");
    // The pattern names the variables that must be there and those that must not, and leaves out
    // whatever else the shell sets. LC_ALL=C fixes the sort order whatever the locale.
    auto options = shell("env | grep -E '^(ADDED|MYVAR|PATH|PWD|DROP_ME|TEMBRIX_ENGINE_ONLY|HOME)=' | LC_ALL=C sort");
    // DROP_ME has to vanish through removed_env, and the stale PWD has to give way to the working
    // folder.
    options.base_env = std::vector<std::string>{"PATH=/usr/bin:/bin", "MYVAR=from the program", "DROP_ME=x",
                                                "PWD=/stale"};
    options.extra_env = {{"ADDED", "1"}};
    options.removed_env = {"DROP_ME"};
    options.working_dir = dir.path();
    const auto result = run(options);
    EXPECT_EQ(result.stdout_data, "ADDED=1\nMYVAR=from the program\nPATH=/usr/bin:/bin\nPWD=" + dir.path().string() +
                                      "\n");
}

// A child started in a folder is told so by PWD, as after a shell's `cd`: a program (and the
// sampler, once the program has moved) reads PWD as where it was started. printenv shows the
// variable as given; a shell would mend a wrong one itself.
TEST(Spawn, AChildStartedInAFolderHasPwdNamingIt) {
    TempDir dir;
    const auto sub = dir.path() / "sub dir";
    std::filesystem::create_directories(sub);
    // May be null when the tests run without PWD; printenv then prints nothing, which the last
    // case expects as an empty string.
    const char* engine_pwd = std::getenv("PWD");
    struct Case {
        const char* label;
        std::optional<std::filesystem::path> working_dir;
        std::vector<std::pair<std::string, std::string>> extra_env;
        std::string pwd;  // printed by the child, line feed included
    };
    const Case cases[] = {
        {"an absolute folder", sub, {}, sub.string() + "\n"},
        {"dots and a trailing slash resolved by name", dir.path() / "sub dir" / "." / ".." / "sub dir" / "", {},
         sub.string() + "\n"},
        {"a relative folder taken from the engine's own", std::filesystem::relative(sub), {}, sub.string() + "\n"},
        {"an explicit PWD wins", sub, {{"PWD", "/elsewhere"}}, "/elsewhere\n"},
        {"no folder: the engine's own PWD", std::nullopt, {{"TEMBRIX_EXTRA", "1"}},
         engine_pwd != nullptr ? std::string(engine_pwd) + "\n" : ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SpawnOptions options;
        options.program = "printenv";
        options.args = {"PWD"};
        options.working_dir = c.working_dir;
        options.extra_env = c.extra_env;
        const auto result = run(options);
        EXPECT_EQ(result.stdout_data, c.pwd);
    }
}

TEST(Spawn, OutputRedirectedToFiles) {
    TempDir dir;
    const auto both = dir.path() / "both.log";
    const auto out = dir.path() / "out.log";
    const auto err = dir.path() / "err.log";
    {
        // The old text is longer than the eight new bytes, so a file opened without truncation
        // would show its tail.
        std::ofstream(both) << "stale content that is longer than the new one\n";
    }
    // Both streams name the same file and must not overwrite each other. With two separate write
    // positions starting at 0, "err" would land on top of "out" and the file would hold one line.
    auto shared = shell("echo out; echo err >&2");
    shared.output = {OutputMode::File, both};
    shared.error = {OutputMode::File, both};
    const auto first = run(shared);
    EXPECT_TRUE(first.success());
    EXPECT_EQ(read_text(both), "out\nerr\n");
    EXPECT_EQ(first.stdout_data, "");

    auto split = shell("echo out; echo err >&2");
    split.output = {OutputMode::File, out};
    split.error = {OutputMode::File, err};
    EXPECT_TRUE(run(split).success());
    EXPECT_EQ(read_text(out), "out\n");
    EXPECT_EQ(read_text(err), "err\n");

    auto quiet = shell("echo out; echo err >&2");
    // Changing the mode of stdout leaves stderr at its default, which is to be captured.
    quiet.output.mode = OutputMode::Null;
    const auto partly = run(quiet);
    EXPECT_EQ(partly.stdout_data, "");
    EXPECT_EQ(partly.stderr_data, "err\n");
}

// A zombie keeps its /proc entry until its parent waits for it, so a missing entry means dead and
// reaped. kill(pid, 0) could not tell, as it still succeeds on a zombie.
bool process_entry_gone(Pid pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// A session leader's session id equals its own pid, and its process group differs from the test's,
// so signals sent to the test's group do not reach it. Nothing here waits for the children; the
// entries disappear only if the spawning side reaps them.
TEST(Spawn, DetachedChildRunsInItsOwnSessionAndLeavesNoZombie) {
    SpawnOptions options;
    options.program = "sleep";
    options.args = {"600"};
    const auto pid = spawn_detached(options);
    ASSERT_TRUE(pid) << pid.error().to_string();
    EXPECT_EQ(::getsid(*pid), *pid);
    EXPECT_NE(::getpgid(*pid), ::getpgid(0));
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return process_entry_gone(*pid); })) << "the detached child was not reaped";

    // This child exits by itself, possibly before spawn_detached() has returned, and still has to
    // be reaped.
    SpawnOptions quick;
    quick.program = helper_program("tembrix_test_exit").string();
    const auto quick_pid = spawn_detached(quick);
    ASSERT_TRUE(quick_pid);
    EXPECT_TRUE(wait_until([&] { return process_entry_gone(*quick_pid); }));

    // Detaching does not hide a failed start: the caller still gets the error.
    SpawnOptions missing;
    missing.program = "tembrix-no-such-program";
    EXPECT_FALSE(spawn_detached(missing));
}

TEST(Spawn, DroppedHandleLeavesTheChildRunningAndReapsItLater) {
    // Kept outside the block because the handle is gone when the pid is needed.
    Pid pid = 0;
    {
        auto child = spawn(shell("exec sleep 600"));
        ASSERT_TRUE(child);
        pid = child->pid();
        // Two layers: the outer value says the query worked, the empty inner one that the child is
        // still running.
        const auto running = child->try_wait();
        ASSERT_TRUE(running);
        EXPECT_FALSE(running->has_value());
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "dropping the handle must not kill the child";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return process_entry_gone(pid); }));
}

// Once a child is reaped, the system may give its pid to an unrelated process. kill() on the
// handle therefore has to answer ESRCH from what it knows and send nothing.
TEST(Spawn, ReapedChildIsNeverSignalledAgain) {
    auto child = spawn(shell("exit 0"));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    const auto sent = child->kill(SIGKILL);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), os_error_text(ESRCH));
}

}  // namespace
}  // namespace tembrix::platform
