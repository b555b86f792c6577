// `tembrix wrap` and the allocation tracer's recorder in the paths that used to lose the program
// or its evidence: short programs on a busy core, a recorder that dies or hits a file-size limit,
// a program that fails after it was read, a launcher in front of the program, a wrap killed while
// its recorder runs, and the marker of the engine's own helpers in the engine's environment.
// Every run is made without the tracer (an empty TEMBRIX_HEAPTRACK) and, where it is installed,
// under heaptrack.
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "session/session_evidence.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/one_core.hpp"
#include "support/wait.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;
using testing::read_text;

constexpr std::string_view kTraceNamed = "[tembrix] Allocation trace: ";
constexpr std::string_view kNoTrace = "[tembrix] no allocation trace of the program was recorded: ";
constexpr std::string_view kCoversOnly = "The allocation trace covers only ";
constexpr std::string_view kIncomplete = "[tembrix] the allocation trace is incomplete: ";

std::string alloc_program() { return testing::helper_program("tembrix_test_alloc").string(); }

bool says(const std::string& err, std::string_view text) { return err.find(text) != std::string::npos; }

// The pids whose /proc/<pid>/<file> satisfies `match`.
std::vector<platform::Pid> processes_where(const std::string& file,
                                           const std::function<bool(const std::string&)>& match) {
    std::vector<platform::Pid> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty() && match(text)) pids.push_back(std::stoi(name));
    }
    return pids;
}

// The engine's own helpers started under `home`: they carry the marker of the engine's own work.
std::vector<platform::Pid> own_helpers_under(const fs::path& home) {
    const std::string home_entry = std::string(1, '\0') + "HOME=" + home.string() + '\0';
    return processes_where("environ", [&](const std::string& environ) {
        const std::string block = '\0' + environ;
        return block.find(home_entry) != std::string::npos &&
               block.find(std::string(1, '\0') + "TEMBRIX_OWN_PROCESS=1" + '\0') != std::string::npos;
    });
}

// The children of `parent` whose command name starts with `name`.
std::vector<platform::Pid> children_named(platform::Pid parent, const std::string& name) {
    return processes_where("stat", [&](const std::string& stat) {
        const std::size_t close = stat.rfind(')');
        const std::size_t open = stat.find('(');
        if (open == std::string::npos || close == std::string::npos) return false;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        platform::Pid ppid = 0;
        rest >> state >> ppid;
        return ppid == parent && stat.substr(open + 1, close - open - 1).starts_with(name);
    });
}

// The one session folder of a run in a fresh data directory.
fs::path only_session_dir(const fs::path& data) {
    const fs::path sessions = data / "artifacts/sessions";
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) dirs.push_back(it->path());
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? fs::path() : dirs.front();
}

// A tiny program that ends at once, run many times on one busy core: every run under the tracer
// names its trace, decided from what the trace holds, however the program and the engine were
// scheduled.
TEST_F(WrapTest, EveryShortTracedRunNamesItsTrace) {
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        SCOPED_TRACE(tracer_name(tracer));
        const int runs = tracer.empty() ? 3 : 50;
        const test::OneCore pinned(/*busy=*/true);
        int named = 0;
        std::string first_miss;
        for (int i = 0; i < runs; ++i) {
            Engine engine(home_.path(), {"wrap", "--", alloc_program(), "10"}, false, tracer);
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            ASSERT_EQ(status->code, 0) << engine.err();
            ASSERT_EQ(engine.out(), "alloc done\n");
            EXPECT_FALSE(says(engine.err(), kCoversOnly)) << engine.err();
            if (says(engine.err(), kTraceNamed) && !says(engine.err(), kNoTrace)) ++named;
            else if (first_miss.empty()) first_miss = engine.err();
        }
        EXPECT_EQ(named, tracer.empty() ? 0 : runs) << first_miss;
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

// Whatever becomes of the recorder, the program runs to its own end with its own output and
// status, and a trace the recorder did not finish is never named whole: an interpreter killed
// while the program still allocates (the part recorded is kept apart), and a file-size limit
// that stops the compressor (the damaged file goes).
TEST_F(WrapTest, TheProgramOutlivesItsRecorder) {
    const fs::path release = home_.path() / "release";
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        SCOPED_TRACE(tracer_name(tracer));
        {
            SCOPED_TRACE("the interpreter is killed");
            fs::remove_all(home_.path() / ".local");
            fs::remove(release);
            Engine engine(home_.path(),
                          {"wrap", "--", alloc_program(), "1000", "--hold", release.string(), "--then", "100000"},
                          false, tracer);
            ASSERT_TRUE(engine.read_until([](const std::string& out, const std::string&) {
                return out.find("ready\n") != std::string::npos;
            })) << engine.err();
            if (!tracer.empty()) {
                std::vector<platform::Pid> interpreter;
                ASSERT_TRUE(testing::wait_until([&] {
                    interpreter = children_named(engine.pid(), "heaptrack_inter");
                    return !interpreter.empty();
                })) << engine.err();
                ASSERT_EQ(::kill(interpreter.front(), SIGKILL), 0);
            }
            testing::write_text(release, "");
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->code, 0) << engine.err();
            EXPECT_EQ(engine.out(), "ready\nalloc done\n") << engine.err();
            EXPECT_FALSE(says(engine.err(), kTraceNamed)) << engine.err();
            const fs::path dir = only_session_dir(data());
            EXPECT_FALSE(allocation_trace_file(dir));
            if (!tracer.empty()) {
                const std::string said = fmt::format(
                    "{}heaptrack_interpret was ended by signal 9 (SIGKILL); the part recorded is kept in ", kIncomplete);
                EXPECT_TRUE(says(engine.err(), said)) << engine.err();
                EXPECT_TRUE(fs::exists(dir / "heaptrack.incomplete.zst") || fs::exists(dir / "heaptrack.incomplete.gz"));
            }
        }
        {
            SCOPED_TRACE("a file-size limit");
            fs::remove_all(home_.path() / ".local");
            rlimit saved{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit limited = saved;
            limited.rlim_cur = 256 * 1024;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            Engine engine(home_.path(), {"wrap", "--", alloc_program(), "200000"}, false, tracer);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->code, 0) << engine.err();
            EXPECT_EQ(engine.out(), "alloc done\n") << engine.err();
            EXPECT_FALSE(says(engine.err(), kTraceNamed)) << engine.err();
            EXPECT_FALSE(allocation_trace_file(only_session_dir(data())));
            if (!tracer.empty()) {
                EXPECT_TRUE(std::regex_search(
                    engine.err(), std::regex(R"(\[tembrix\] the allocation trace is incomplete: .*size limit.*; it was removed\n)")))
                    << engine.err();
            }
        }
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

// A program that made its allocations and then exited 2 before a second sampling cycle: under
// the tracer its trace holds them, so the run is evidence (a final capture) and its session says
// that it failed and how; without the tracer nothing of it was read, so it is a failed run with
// no evidence.
TEST_F(WrapTest, AProgramThatFailedAfterItWasTracedKeepsItsCaptureAndStatus) {
    write_config(R"({"active_sample_interval_secs": 3600})");
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        SCOPED_TRACE(tracer_name(tracer));
        fs::remove_all(home_.path() / ".local");
        Engine engine(home_.path(), {"wrap", "--", alloc_program(), "1000", "--exit", "2"}, false, tracer);
        const auto status = engine.finish();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 2) << engine.err();
        const auto rows = sessions();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, SessionStatus::Failed);
        const bool failed_at_once = says(engine.err(), "before it could be sampled; no evidence was recorded");
        if (tracer.empty()) {
            EXPECT_TRUE(failed_at_once) << engine.err();
            EXPECT_TRUE(captures().empty());
            continue;
        }
        EXPECT_FALSE(failed_at_once) << engine.err();
        ASSERT_EQ(captures().size(), 1u) << engine.err();
        const std::string reasons = read_text(session_dir(rows[0]) / "reasons.txt");
        EXPECT_TRUE(says(reasons, "\nThe command exited with status 2.\n")) << reasons;
        EXPECT_TRUE(says(reasons, "Allocation trace: heaptrack.")) << reasons;
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

// The tracer's library leaves the environment of the programs a traced program runs: behind a
// launcher the trace covers the launcher only, and the run says so, here and in the evidence. A
// launcher that is a shell script is not traced at all, and the run says why.
TEST_F(WrapTest, ALaunchersTraceSaysItCoversOnlyTheLauncher) {
    const fs::path bin = home_.path() / "bin";
    fs::create_directories(bin);
    const std::string alloc = alloc_program();
    const auto bash_script = [&](const std::string& name, const std::string& body) {
        const fs::path path = bin / name;
        testing::write_text(path, "#!/bin/bash\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool launcher;
        bool allocates;  // the launcher allocates through malloc
        bool shell_script;
    };
    const Case cases[] = {
        {"the program itself", {alloc, "300"}, false, true, false},
        {"a program that runs it as its child", {"timeout", "600", alloc, "300"}, true, false, false},
        {"a program that runs it in its place", {"env", alloc, "300"}, true, false, false},
        {"a bash script that runs it, then another", {bash_script("launch.sh", "'" + alloc + "' 300\necho done")}, true,
         true, true},
        {"a sh script that runs it", {testing::write_script(bin, "plain.sh", "'" + alloc + "' 300").string()}, true,
         false, true},
    };
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, tracer_name(tracer)));
            fs::remove_all(home_.path() / ".local");
            std::vector<std::string> args{"wrap", "--"};
            args.insert(args.end(), c.command.begin(), c.command.end());
            Engine engine(home_.path(), args, false, tracer);
            const auto status = engine.finish();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->code, 0) << engine.err();
            EXPECT_TRUE(says(engine.out(), "alloc done\n")) << engine.out();
            const auto rows = sessions();
            ASSERT_EQ(rows.size(), 1u);
            const std::string reasons = read_text(session_dir(rows[0]) / "reasons.txt");
            const bool named = says(engine.err(), kTraceNamed);
            if (tracer.empty()) {
                EXPECT_FALSE(named || says(engine.err(), kNoTrace) || says(engine.err(), kCoversOnly)) << engine.err();
                continue;
            }
            if (c.shell_script) {
                EXPECT_TRUE(says(engine.err(), "[tembrix] " + c.command.front() + " is a shell script run by "))
                    << engine.err();
                EXPECT_FALSE(named || says(engine.err(), kNoTrace) || says(engine.err(), kCoversOnly)) << engine.err();
                continue;
            }
            if (!c.launcher) {
                EXPECT_TRUE(named) << engine.err();
                EXPECT_FALSE(says(engine.err(), kCoversOnly)) << engine.err();
                continue;
            }
            // The interpreter refuses a trace whose program runs another in its place once that
            // one writes too; a shell that allocates nothing through malloc (dash) leaves an
            // empty trace.
            const bool incomplete = says(engine.err(), kIncomplete);
            if (c.allocates) EXPECT_TRUE(named || incomplete) << engine.err();
            if (incomplete) continue;
            if (named) {
                const std::string covers = fmt::format("[tembrix] {}\"{}\", the program that was started, not the "
                                                       "programs it started; wrap one of those itself to trace it.\n",
                                                       kCoversOnly, c.command.front());
                EXPECT_TRUE(says(engine.err(), covers)) << engine.err();
                EXPECT_TRUE(says(reasons, covers.substr(std::string("[tembrix] ").size()))) << reasons;
            } else {
                EXPECT_TRUE(says(engine.err(), "the tracer does not follow the programs it started")) << engine.err();
            }
        }
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

// Files an engine killed while it recorded would leave: the FIFO, the partial recording and its
// messages, and the second FIFO of earlier releases.
void leave_recording_leftovers(const fs::path& dir) {
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "heaptrack.fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "heaptrack.fifo-compressed").c_str(), 0600), 0);
    testing::write_text(dir / "heaptrack.recording.zst", "partial");
    testing::write_text(dir / "heaptrack.recording.log", "");
}

std::vector<std::string> recording_leftovers(const fs::path& sessions) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("heaptrack.fifo") || name.starts_with("heaptrack.recording")) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// A later start removes what recordings of ended engines left behind, and leaves alone the
// folder of a recording still going (locked by its engine) and every named trace.
TEST_F(WrapTest, ALaterStartRemovesWhatAbandonedRecordingsLeft) {
    const fs::path sessions = data() / "artifacts/sessions";
    leave_recording_leftovers(sessions / "0bandon1");
    leave_recording_leftovers(sessions / "11ve0000");
    testing::write_text(sessions / "0bandon1/heaptrack.zst", "a trace");
    const platform::UniqueFd live(::open((sessions / "11ve0000").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(live);
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 0);
    EXPECT_FALSE(fs::exists(sessions / "0bandon1/heaptrack.recording.zst"));
    EXPECT_FALSE(fs::exists(sessions / "0bandon1/heaptrack.fifo"));
    EXPECT_FALSE(fs::exists(sessions / "0bandon1/heaptrack.fifo-compressed"));
    EXPECT_FALSE(fs::exists(sessions / "0bandon1/heaptrack.recording.log"));
    EXPECT_TRUE(fs::exists(sessions / "0bandon1/heaptrack.zst"));
    EXPECT_EQ(recording_leftovers(sessions / "11ve0000").size(), 4u) << "a recording still going was touched";
}

// A wrap killed at any moment while its recorder starts or runs takes the recorder with it, and
// the next start clears what it left.
TEST_F(WrapTest, AKilledWrapLeavesNoRecorderBehind) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    const fs::path never = home_.path() / "never";
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(fmt::format("kill {}", i));
        Engine engine(home_.path(), {"wrap", "--", alloc_program(), "10", "--hold", never.string()},
                      /*own_process_group=*/true, heaptrack->string());
        // Killed at a spread of moments: before the recorder starts, while it starts, and once
        // the program runs.
        if (i % 3 == 1) {
            (void)engine.read_until([](const std::string&, const std::string& err) {
                return err.find("tracing allocations") != std::string::npos;
            });
        } else if (i % 3 == 2) {
            (void)engine.read_until([](const std::string& out, const std::string&) {
                return out.find("ready\n") != std::string::npos;
            });
        } else {
            for (int round = 0; round < i; ++round) (void)engine.running();
        }
        // The engine and the program share a process group; the recorder's stages run in sessions
        // of their own, so only their tie to the engine can end them.
        ASSERT_EQ(::kill(-engine.pid(), SIGKILL), 0);
        (void)engine.finish();
        EXPECT_TRUE(testing::wait_until([&] { return own_helpers_under(home_.path()).empty(); }))
            << "recorder processes left: " << own_helpers_under(home_.path()).size();
    }

    (void)run({"wrap", "--", "true"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(recording_leftovers(data() / "artifacts/sessions"), std::vector<std::string>{});
}

// An engine started with the marker of the engine's own helpers in its environment (by a
// relaunch, a script, anyone) runs its command without it: the command is the user's program.
TEST_F(WrapTest, TheCommandNeverCarriesTheOwnProcessMarker) {
    const auto all_tracers = tracers();
    for (const std::string& tracer : all_tracers) {
        SCOPED_TRACE(tracer_name(tracer));
        // `env` prints the environment it was given.
        Engine engine(home_.path(), {"wrap", "--", "env"}, false, tracer,
                      {{"TEMBRIX_OWN_PROCESS", "1"}});
        const auto status = engine.finish();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << engine.err();
        const auto environ = lines_of(engine.out());
        EXPECT_TRUE(std::ranges::any_of(environ, [](const std::string& e) { return e.starts_with("HOME="); }))
            << engine.out();
        EXPECT_TRUE(std::ranges::none_of(environ, [](const std::string& e) {
            return e.starts_with("TEMBRIX_OWN_PROCESS=");
        })) << engine.out();
    }
    SKIP_UNLESS_TRACED(all_tracers);
}

}  // namespace
}  // namespace tembrix::session
