// A program typed at a shell on a terminal, for the cases that Restart it and watch what the shell
// does: job.py, which records each of its runs, in the case's folder, and the copies of it that run.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/group_actions.hpp"
#include "group_actions_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "script_case_fixture.hpp"
#include "support/files.hpp"
#include "terminal_shell.hpp"

namespace tembrix::app::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// Holds some memory, records "<pid> <parent pid> <its argument or ->" in runs.log beside itself
// and waits. With the argument "locked", a run that finds job.lock held by another exits at once,
// recording nothing.
inline constexpr std::string_view kJobScript = R"py(import fcntl, os, sys, time
held = b"x" * (8 << 20)
here = os.path.dirname(os.path.abspath(__file__))
if sys.argv[1:] == ["locked"]:
    lock = open(os.path.join(here, "job.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        sys.exit(1)
with open(os.path.join(here, "runs.log"), "a") as log:
    log.write(f"{os.getpid()} {os.getppid()} {sys.argv[1] if len(sys.argv) > 1 else '-'}\n")
while True:
    time.sleep(1)
)py";

struct JobRun {
    platform::Pid pid = 0;
    platform::Pid parent = 0;
    std::string argument;
};

class TypedAtAPrompt : public ::testing::Test, protected ScriptCase {
protected:
    TypedAtAPrompt() : ScriptCase("typed") {}

    void SetUp() override {
        if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
        std::filesystem::create_directories(jobs);
        tembrix::testing::write_text(jobs / "job.py", kJobScript);
    }

    // The runs job.py recorded, oldest first.
    std::vector<JobRun> runs() const {
        std::vector<JobRun> out;
        std::ifstream in(jobs / "runs.log");
        JobRun run;
        while (in >> run.pid >> run.parent >> run.argument) out.push_back(run);
        return out;
    }
    bool runs_reach(std::size_t count) const {
        return testing::wait_until([&] { return runs().size() >= count; });
    }

    // The processes that run job.py now, whoever started them.
    std::vector<platform::Pid> copies() const { return python_runs_of("job.py"); }

    platform::ProcessIdentity identity(platform::Pid pid) const {
        return platform::current_identity(*machine, pid).value_or(platform::ProcessIdentity{});
    }

    // Types `line` at the shell, where `python3` is the system's, and waits for job.py's first
    // run: that run.
    std::optional<JobRun> type_first_run(TerminalShell& shell, const std::string& line) {
        shell.type("PATH=/usr/bin:/bin");
        shell.type(line);
        if (!runs_reach(1)) {
            ADD_FAILURE() << "job.py never ran";
            return std::nullopt;
        }
        return runs().front();
    }

    AppGroup jobs_family() { return sampled_family(machine, "script:python:" + (jobs / "job.py").string()); }

    // job.py's first run, typed at a shell, and its family, which holds that run alone.
    struct Typed {
        JobRun first;
        AppGroup group;
    };
    // Types `line` at `shell`, with no run recorded before (each case of a table starts afresh),
    // and waits for job.py's first run: that run and its family, once the family holds it alone.
    std::optional<Typed> type_alone(TerminalShell& shell, const std::string& line) {
        EXPECT_TRUE(shell.started());
        if (!shell.started()) return std::nullopt;
        std::filesystem::remove(jobs / "runs.log");
        const auto first = type_first_run(shell, line);
        if (!first) return std::nullopt;
        AppGroup group = jobs_family();
        const std::vector<std::int32_t> alone{first->pid};
        if (group.pids != alone) {
            std::string seen;
            for (const std::int32_t pid : group.pids) {
                seen += fmt::format("\n  pid {}: {}", pid, fmt::join(proc_words(pid, "cmdline"), " "));
            }
            ADD_FAILURE() << "job.py's family holds more than its first run, pid " << first->pid << ":" << seen;
            return std::nullopt;
        }
        return Typed{*first, std::move(group)};
    }

    // Waits until `until` has passed, asserting all along that job.py runs exactly as `expected`.
    void copies_stay(const std::vector<platform::Pid>& expected, std::chrono::steady_clock::time_point until) {
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(copies(), expected);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // Ends what a case left running of job.py.
    void end_copies() const {
        for (const platform::Pid pid : copies()) ::kill(pid, SIGKILL);
    }
};

}  // namespace tembrix::app::testing
