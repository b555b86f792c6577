// Programs held stopped when an action reaches them. One stopped with Ctrl-Z at a terminal's
// prompt takes its SIGTERM only once it runs: Restart, Recover and Stop process continue it after
// its SIGTERM, so it ends (Restart then runs one copy), and one whose SIGTERM handler does not
// exit is stopped again before the answer, which says so. One held by its tracer (a debugger at a
// breakpoint) is refused before anything is signalled, naming the tracer; Force Quit ends it, and
// a program merely run under strace is ended as any other. Whatever the answer, no signal Tembrix
// sent is left pending. Real shells on a terminal, real Python programs, a tracer of the test's
// own.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "app/pressure_evidence.hpp"
#include "group_actions_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "script_case_fixture.hpp"
#include "terminal_shell.hpp"

namespace tembrix::app {
namespace stopped_program_test {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using testing::kMarkName;
using testing::ScriptCase;
using testing::TerminalShell;

constexpr const char* kPython = "/usr/bin/python3";

// Holds some memory, records "<pid> <parent pid>" in runs.log beside itself and waits. On SIGTERM
// it records its pid in terms.log and exits, or, run as `job.py stubborn`, goes on.
constexpr std::string_view kJobScript = R"py(#!/usr/bin/python3
import os, signal, sys, time
held = b"x" * (8 << 20)
here = os.path.dirname(os.path.abspath(__file__))
stubborn = sys.argv[1:] == ["stubborn"]
def on_term(signum, frame):
    with open(os.path.join(here, "terms.log"), "a") as log:
        log.write(f"{os.getpid()}\n")
    if not stubborn:
        sys.exit(0)
signal.signal(signal.SIGTERM, on_term)
with open(os.path.join(here, "runs.log"), "a") as log:
    log.write(f"{os.getpid()} {os.getppid()}\n")
while True:
    time.sleep(1)
)py";

// What /proc tells of a process now: its state letter and the signals pending for it, its own and
// its thread group's. None when it has gone (a zombie has gone too).
struct Seen {
    char state = '?';
    std::uint64_t pending = 0;
};
std::optional<Seen> seen(Pid pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    if (!in) return std::nullopt;
    Seen out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        words >> key >> value;
        if (key == "State:" && !value.empty()) out.state = value.front();
        if (key == "SigPnd:" || key == "ShdPnd:") out.pending |= std::stoull(value, nullptr, 16);
    }
    if (out.state == 'Z' || out.state == 'X') return std::nullopt;
    return out;
}

bool gone(Pid pid) { return !seen(pid); }

class StoppedProgram : public ::testing::Test, protected ScriptCase {
protected:
    StoppedProgram() : ScriptCase("stopped") {}

    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        fs::create_directories(jobs);
        const fs::path job = jobs / "job.py";
        tembrix::testing::write_text(job, kJobScript);
        fs::permissions(job, fs::perms::owner_all);
        // Wrap & capture needs a tracer to go as far as ending the program.
        fs::create_directories(home.root() / "tracer");
        tembrix::testing::write_text(home.root() / "tracer" / "heaptrack", "#!/bin/sh\nexit 0\n");
        fs::permissions(home.root() / "tracer" / "heaptrack", fs::perms::owner_all);
    }

    // The pids runs.log holds, oldest first.
    std::vector<Pid> runs() const {
        std::vector<Pid> out;
        std::ifstream in(jobs / "runs.log");
        Pid pid = 0;
        Pid parent = 0;
        while (in >> pid >> parent) out.push_back(pid);
        return out;
    }
    bool runs_reach(std::size_t count) const {
        return testing::wait_until([&] { return runs().size() >= count; });
    }
    // The pids that took a SIGTERM.
    std::vector<Pid> terms() const {
        std::vector<Pid> out;
        std::ifstream in(jobs / "terms.log");
        Pid pid = 0;
        while (in >> pid) out.push_back(pid);
        return out;
    }

    std::vector<Pid> copies() const { return python_runs_of("job.py"); }

    // One turn of auto-manage for the group, scored critical and large, the grace an hour long.
    std::vector<ActionRecord> auto_manage_turn(AppGroup group) {
        group.score.score = 99;
        group.footprint_bytes = std::uint64_t{2} << 30;
        TembrixConfig config;
        config.auto_manage_enabled = true;
        config.critical_hold_secs = 0;
        config.termination_grace_secs = 3600;
        const scoring::PressureState pressure;
        AutomaticActionState state;
        const AutomaticActionTick tick{.config = config,
                                       .pressure = pressure,
                                       .now_ms = 1700000000000,
                                       .total_ram_bytes = machine->total_ram_bytes(),
                                       .store = context.store,
                                       .platform = *machine,
                                       .own = {.engine_pid = ::getpid()}};
        std::vector<ActionRecord> records;
        auto_manage_group(tick, group, state, records);
        return records;
    }

    AppGroup jobs_group() { return sampled_family(machine, "script:python:" + (jobs / "job.py").string()); }

    // Starts `program` with `args` in the job folder, carrying the mark, its output dropped.
    auto start_in_jobs(std::string program, std::vector<std::string> args) const {
        platform::SpawnOptions options{.program = std::move(program), .args = std::move(args)};
        options.output = {.mode = platform::OutputMode::Null, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.extra_env = {{kMarkName, mark}};
        options.working_dir = jobs;
        return platform::spawn(options);
    }

    // Ends what a case left of job.py and forgets its logs.
    void clear() {
        for (const Pid pid : copies()) ::kill(pid, SIGKILL);
        EXPECT_TRUE(testing::wait_until([&] { return copies().empty(); }));
        fs::remove(jobs / "runs.log");
        fs::remove(jobs / "terms.log");
    }
};

// `typed` at a bash prompt, then Ctrl-Z: stopped by job control, SIGTERM of a stopped program
// pending until it runs. Each action continues it; what does not end is stopped again.
TEST_F(StoppedProgram, ActionsContinueAProgramStoppedWithCtrlZAndLeaveNothingPending) {
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    enum class After { Ended, StoppedAgain, Runs };
    struct Case {
        std::string name;
        std::string typed;
        std::string action;
        bool ok;
        After after;
        std::string reason;  // {} stands for the stopped program, as the answer names it
    };
    const std::string again = "; stopped again: {}, was stopped (Ctrl-Z) and did not end; Tembrix stopped it again";
    const std::vector<Case> cases{
        {"Restart", "./job.py", "restart", true, After::Ended, "restart app"},
        {"Recover", "./job.py", "recover", true, After::Ended, "attempt graceful recovery"},
        {"Stop process", "./job.py", "stop", true, After::Ended, "stop process"},
        {"Restart of a program that shrugs off SIGTERM", "./job.py stubborn", "restart", false, After::StoppedAgain,
         "restart app" + again},
        {"Recover of a program that shrugs off SIGTERM", "./job.py stubborn", "recover", false, After::StoppedAgain,
         "attempt graceful recovery" + again},
        {"Wrap & capture of a program that shrugs off SIGTERM", "./job.py stubborn", "wrap", false,
         After::StoppedAgain, "wrap launch failed: target did not exit before relaunch" + again},
        // Its request reached it as it would a running program: it took it, and runs on.
        {"Stop process of a program that shrugs off SIGTERM", "./job.py stubborn", "stop", true, After::Runs,
         "stop process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        TerminalShell shell(jobs, mark);
        ASSERT_TRUE(shell.started());
        shell.type(c.typed);
        ASSERT_TRUE(runs_reach(1));
        const Pid job = runs().front();
        shell.type("\x1a");  // Ctrl-Z
        ASSERT_TRUE(testing::wait_until([&] { return seen(job) && seen(job)->state == 'T'; })) << "never stopped";
        const AppGroup group = jobs_group();
        ASSERT_EQ(group.pids, std::vector<std::int32_t>{job});

        const auto record = act(group, c.action);
        ASSERT_TRUE(record) << record.error().to_string();
        // At the answer: nothing of Tembrix's pending, whatever became of it.
        if (const auto now = seen(job)) {
            EXPECT_EQ(now->pending, 0U) << "pending signals of " << job;
        }
        EXPECT_EQ(record->success, c.ok) << record->reason;
        const std::string named = fmt::format("job.py, pid {}", job);
        EXPECT_EQ(record->reason, fmt::format(fmt::runtime(c.reason), named));
        // Its handler writes its line just after it took the signal, which Stop process does not wait for.
        ASSERT_TRUE(testing::wait_until([&] { return !terms().empty(); })) << "it never took its SIGTERM";
        EXPECT_EQ(terms().front(), job);
        switch (c.after) {
            case After::Ended:
                EXPECT_TRUE(testing::wait_until([&] { return gone(job); }));
                break;
            case After::StoppedAgain: {
                ASSERT_TRUE(seen(job));
                EXPECT_EQ(seen(job)->state, 'T');
                const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
                ASSERT_TRUE(completed.outcome_summary);
                EXPECT_TRUE(completed.outcome_summary->ends_with(
                    fmt::format("; Tembrix kept monitoring. {}, was stopped (Ctrl-Z) and did not end; Tembrix stopped "
                                "it again.",
                                named)))
                    << *completed.outcome_summary;
                break;
            }
            case After::Runs:
                ASSERT_TRUE(seen(job));
                EXPECT_NE(seen(job)->state, 'T');
                break;
        }
        if (c.action == "restart" && c.ok) {
            ASSERT_TRUE(runs_reach(2));
            EXPECT_EQ(copies(), std::vector{runs()[1]}) << "one copy runs, started in place of the stopped one";
        }
    }
    clear();
}

// The tracer of the test's own holds job.py stopped, as a debugger at a breakpoint does; with
// `Hold::OnSigterm`, once job.py gets a SIGTERM, as gdb stops a program on the signal it gets.
class TracedJob {
public:
    enum class Hold { WhenAsked, OnSigterm };
    TracedJob(const fs::path& job, const std::string& mark, Hold hold = Hold::WhenAsked) {
        std::vector<std::string> args{kPython, job.string()};
        if (hold == Hold::OnSigterm) args.insert(args.begin(), "--hold-on-sigterm");
        platform::SpawnOptions options{.program = std::string(TEMBRIX_TEST_HELPER_DIR) + "/tembrix_test_tracer",
                                       .args = std::move(args)};
        options.input = platform::InputMode::Pipe;
        options.output = {.mode = platform::OutputMode::Pipe, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.extra_env = {{kMarkName, mark}};
        options.working_dir = job.parent_path();
        auto child = platform::spawn(options);
        if (child) child_ = std::make_unique<platform::Child>(std::move(*child));
    }
    ~TracedJob() {
        if (!child_) return;
        (void)child_->kill(SIGKILL);
        (void)child_->wait();
    }
    TracedJob(const TracedJob&) = delete;
    TracedJob& operator=(const TracedJob&) = delete;

    [[nodiscard]] Pid pid() const { return child_->pid(); }
    // What it has printed, once `word` is among it, or it was refused or has ended.
    std::string said(std::string_view word) {
        (void)testing::wait_until([&] {
            (void)child_->pump(std::chrono::milliseconds(20));
            const std::string& out = child_->stdout_data();
            const auto ended = child_->try_wait();
            return out.find(word) != std::string::npos || out.find("refused") != std::string::npos || (ended && *ended);
        });
        return child_->stdout_data();
    }
    void hold() { (void)child_->write_input("hold\n"); }
    [[nodiscard]] bool started() const { return child_ != nullptr; }

private:
    std::unique_ptr<platform::Child> child_;
};

// Every action that ends a program by SIGTERM is refused before anything is signalled, naming the
// tracer; Force Quit's SIGKILL ends it all the same.
TEST_F(StoppedProgram, AProgramItsTracerHoldsIsRefusedWithNothingPendingAndForceQuitEndsIt) {
    TracedJob traced(jobs / "job.py", mark);
    ASSERT_TRUE(traced.started());
    const std::string said = traced.said("traced");
    if (said.find("refused") != std::string::npos) GTEST_SKIP() << "this system lets no process trace its child: " << said;
    ASSERT_NE(said.find("traced"), std::string::npos) << said;
    ASSERT_TRUE(runs_reach(1));
    const Pid job = runs().front();
    traced.hold();
    ASSERT_NE(traced.said("held").find("held"), std::string::npos);
    ASSERT_TRUE(testing::wait_until([&] { return seen(job) && seen(job)->state == 't'; })) << "never held";
    const AppGroup group = jobs_group();
    ASSERT_EQ(group.pids, std::vector<std::int32_t>{job});

    const std::string why = fmt::format("job.py, pid {}, is stopped by tembrix_test_tracer, pid {}; nothing was done",
                                        job, traced.pid());
    struct Case {
        std::string action;
        std::string reason;
        std::string label;  // as the outcome names the action
    };
    // The outcome says it was refused and why, and not that the program was left running: it is stopped.
    const std::vector<Case> cases{
        {"stop", "stop process: refused, held stopped: " + why, "Terminate gently"},
        {"recover", "attempt graceful recovery: refused, held stopped: " + why, "Try recovery"},
        {"restart", "restart app: refused, held stopped: " + why, "Restart app"},
        {"wrap", "wrap launch: refused, held stopped: " + why, "Capture stronger evidence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const auto record = act(group, c.action);
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_FALSE(record->success);
        EXPECT_EQ(record->reason, c.reason);
        ASSERT_TRUE(seen(job));
        EXPECT_EQ(seen(job)->state, 't');
        EXPECT_EQ(seen(job)->pending, 0U) << "nothing was sent";
        const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
        EXPECT_EQ(completed.outcome_summary, fmt::format("{} was refused: {}.", c.label, why));
    }
    const std::vector<ActionRecord> automatic = auto_manage_turn(group);
    ASSERT_EQ(automatic.size(), 1U);
    EXPECT_FALSE(automatic.front().success);
    EXPECT_EQ(automatic.front().reason, "auto-manage: critical threshold exceeded: refused, held stopped: " + why);
    EXPECT_EQ(seen(job)->pending, 0U);
    EXPECT_TRUE(terms().empty());

    const auto forced = act(group, "force");
    ASSERT_TRUE(forced) << forced.error().to_string();
    EXPECT_TRUE(forced->success) << forced->reason;
    EXPECT_TRUE(testing::wait_until([&] { return gone(job); }));
}

// A program its tracer stops on the request to end it (gdb does) gets that one request and no
// other, which would wait pending once the answer is given; the answer is not a success and says
// its tracer stopped it.
TEST_F(StoppedProgram, AProgramItsTracerStopsOnTheRequestIsNamedWithNothingPending) {
    TracedJob traced(jobs / "job.py", mark, TracedJob::Hold::OnSigterm);
    ASSERT_TRUE(traced.started());
    const std::string said = traced.said("traced");
    if (said.find("refused") != std::string::npos) GTEST_SKIP() << "this system lets no process trace its child: " << said;
    ASSERT_TRUE(runs_reach(1));
    const Pid job = runs().front();
    const AppGroup group = jobs_group();
    ASSERT_EQ(group.pids, std::vector<std::int32_t>{job});

    const auto record = act(group, "recover");
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_NE(traced.said("held").find("held"), std::string::npos) << "its tracer never stopped it on the request";
    EXPECT_FALSE(record->success);
    const std::string held = fmt::format("job.py, pid {}, was stopped by tembrix_test_tracer, pid {}, after Tembrix "
                                         "asked it to end, and did not end",
                                         job, traced.pid());
    EXPECT_EQ(record->reason, "attempt graceful recovery; stopped again: " + held);
    ASSERT_TRUE(seen(job));
    EXPECT_EQ(seen(job)->state, 't');
    EXPECT_EQ(seen(job)->pending, 0U) << "a second request waits behind the one its tracer holds";
    const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
    EXPECT_EQ(completed.outcome_summary, "Try recovery did not complete; Tembrix kept monitoring. " + held + ".");
}

// A program run under strace stops at each system call for an instant and runs on: not held, it
// is ended as any other.
TEST_F(StoppedProgram, AProgramRunUnderStraceIsEndedAsAnyOther) {
    if (!platform::find_program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
    auto strace = start_in_jobs("strace", {"-f", "-o", "/dev/null", kPython, (jobs / "job.py").string()});
    ASSERT_TRUE(strace) << strace.error().to_string();
    ASSERT_TRUE(testing::wait_until([&] {
        const auto ended = strace->try_wait();
        return !runs().empty() || (ended && *ended);
    }));
    if (runs().empty()) GTEST_SKIP() << "strace could not trace here";
    const Pid job = runs().front();
    const auto record = act(jobs_group(), "recover");
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_TRUE(record->success) << record->reason;
    EXPECT_EQ(terms(), std::vector{job}) << "its SIGTERM reached it through strace";
    EXPECT_TRUE(gone(job));
    (void)strace->wait();
}

// Auto-manage's SIGTERM reaches a stopped program as the person's Stop process does: it ends
// within the grace instead of when someone continues it.
TEST_F(StoppedProgram, AutoManageContinuesAStoppedProgramAfterItsSigterm) {
    auto child = start_in_jobs(kPython, {(jobs / "job.py").string()});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(runs_reach(1));
    const Pid job = runs().front();
    ASSERT_EQ(::kill(job, SIGSTOP), 0);
    ASSERT_TRUE(testing::wait_until([&] { return seen(job) && seen(job)->state == 'T'; }));

    const std::vector<ActionRecord> records = auto_manage_turn(jobs_group());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records.front().success) << records.front().reason;
    EXPECT_TRUE(testing::wait_until([&] { return gone(job); })) << "it ended on its SIGTERM";
    EXPECT_EQ(terms(), std::vector{job});
    (void)child->wait();
}

}  // namespace
}  // namespace stopped_program_test
}  // namespace tembrix::app
