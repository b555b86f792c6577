// Auto-manage on real programs: it ends the program shown whole, as the person's Quit and Force
// Quit do. A Python parent whose two workers shrug off SIGTERM: the SIGTERM reaches all three and
// the SIGKILL after the grace reaches the two workers still running. Two copies started from two
// folders: both end, and their launchers (which are not the program) go on to their end. Workers
// a script started and waits for are never taken apart: refused, nothing signalled, and the
// refusal is not repeated before another hold has passed.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/pressure_evidence.hpp"
#include "group_actions_fixture.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"
#include "script_case_fixture.hpp"

// A namespace of its own: the test programs are built in unity batches beside files with names
// like these.
namespace tembrix::app::auto_manage_scope {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using testing::kMarkName;
using testing::ScriptCase;
using testing::TestChild;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::int64_t kT0 = 1700000000000;

// `eater.py <workers> <stubborn|gentle>`: forks that many workers (the same program), each of
// which records "<pid>" in runs.log beside the script, as the parent does; a stubborn worker
// ignores SIGTERM. The parent says "holding" once its workers are started.
constexpr std::string_view kEaterScript = R"py(import os, signal, sys, time
here = os.path.dirname(os.path.abspath(__file__))
def hold():
    held = b"x" * (8 << 20)
    with open(os.path.join(here, "runs.log"), "a") as log:
        log.write(f"{os.getpid()}\n")
    while True:
        time.sleep(1)
for _ in range(int(sys.argv[1])):
    if os.fork() == 0:
        if sys.argv[2] == "stubborn":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
        hold()
print("holding", flush=True)
hold()
)py";

// Starts as many workers as its third argument says, waits for them, then leaves a mark in the
// folder it runs in (read from a pipe, it has no file of its own): as long as the mark is
// missing, it still waits.
constexpr std::string_view kFamilyScript = R"sh(i=0
while [ "$i" -lt "$3" ]; do "$1" "$2" 0 gentle & i=$((i + 1)); done
wait
touch waited
)sh";

// Running, not a zombie its parent has yet to reap.
bool alive(Pid pid) {
    return ::kill(pid, 0) == 0 && testing::read_text(fmt::format("/proc/{}/stat", pid)).find(") Z ") == std::string::npos;
}

Pid parent_of(Pid pid) {
    const std::string stat = testing::read_text(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    Pid parent = 0;
    rest >> state >> parent;
    return parent;
}

class AutoManageScope : public ::testing::Test, protected ScriptCase {
protected:
    AutoManageScope() : ScriptCase("auto-manage") {}

    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        fs::create_directories(jobs);
        std::ofstream(jobs / "eater.py", std::ios::binary) << kEaterScript;
        config.auto_manage_enabled = true;
        config.critical_hold_secs = 0;
        config.termination_grace_secs = 0;
    }

    // A copy of eater.py started from `folder` by a launcher of its own, as from a terminal.
    TestChild copy_in(const std::string& folder, int workers, const std::string& mode) {
        fs::create_directories(jobs / folder);
        return TestChild::start(kPython, {(jobs / "eater.py").string(), std::to_string(workers), mode},
                                {"/bin/sh", "-c", "cd \"$0\" && \"$@\"; exit 0", (jobs / folder).string()},
                                {{kMarkName, mark}});
    }

    std::vector<Pid> runs() const {
        std::vector<Pid> out;
        std::ifstream in(jobs / "runs.log");
        Pid pid = 0;
        while (in >> pid) out.push_back(pid);
        return out;
    }
    bool runs_reach(std::size_t count) const {
        return testing::wait_until([&] { return runs().size() >= count; });
    }

    // The family of eater.py as a sampling pass finds it now, scored critical and large.
    AppGroup eaters() {
        AppGroup group = sampled_family(machine, "script:python:" + (jobs / "eater.py").string());
        group.score.score = 99;
        group.footprint_bytes = std::uint64_t{2} << 30;
        return group;
    }

    std::vector<ActionRecord> turn(const AppGroup& group, std::int64_t at_ms) {
        const AutomaticActionTick tick{.config = config,
                                       .pressure = pressure,
                                       .now_ms = kT0 + at_ms,
                                       .total_ram_bytes = machine->total_ram_bytes(),
                                       .store = context.store,
                                       .platform = *machine,
                                       .own = {.engine_pid = ::getpid()}};
        std::vector<ActionRecord> tick_actions;
        auto_manage_group(tick, group, state, tick_actions);
        return tick_actions;
    }

    TembrixConfig config;
    scoring::PressureState pressure;
    AutomaticActionState state;
};

TEST_F(AutoManageScope, EndsTheProgramShownWholeAndKillsOnlyWhatItsSigtermLeftRunning) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> copies;  // folder, workers
        std::string mode;
        std::size_t processes;
        std::string term_scope;   // what the SIGTERM's reason ends with
        std::size_t left;         // the workers, which outlive the SIGTERM
        std::string kill_reason;  // the SIGKILL's reason; none recorded when empty
    };
    const std::vector<Case> cases{
        {"a parent whose two workers ignore SIGTERM", {{"one", 2}}, "stubborn", 3,
         "auto-manage: critical threshold exceeded", 2,
         "auto-manage: termination grace elapsed; scope: 2 of the 3 processes asked to end were still running and "
         "sent SIGKILL"},
        // The same words in another folder would be another command.
        {"two copies in one folder", {{"north", 0}, {"north", 0}}, "gentle", 2, "; scope: 2 of 2 asked to end", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(jobs / "runs.log");
        state = {};
        std::vector<TestChild> launchers;
        for (const auto& [folder, workers] : c.copies) launchers.push_back(copy_in(folder, workers, c.mode));
        ASSERT_TRUE(runs_reach(c.processes));
        const std::vector<Pid> started = runs();
        // A worker's parent is another process of the program.
        std::vector<Pid> workers;
        for (const Pid pid : started) {
            if (std::ranges::find(started, parent_of(pid)) != started.end()) workers.push_back(pid);
        }
        const AppGroup group = eaters();
        ASSERT_EQ(group.pids.size(), c.processes);

        const auto term = turn(group, 0);
        ASSERT_EQ(term.size(), 1u);
        EXPECT_EQ(term[0].action, ActionKind::TerminateGently);
        EXPECT_TRUE(term[0].success) << term[0].reason;
        EXPECT_TRUE(term[0].reason.ends_with(c.term_scope)) << term[0].reason;
        EXPECT_EQ(term[0].acted_on.size(), c.processes) << "every process of each instance, and no other";
        ASSERT_TRUE(state.termination_requested.contains(group.key));
        std::size_t outlived = 0;
        for (const Pid pid : started) {
            if (std::ranges::find(workers, pid) != workers.end()) {
                EXPECT_TRUE(alive(pid)) << pid << " ignores SIGTERM";
                ++outlived;
            } else {
                EXPECT_TRUE(testing::wait_until([&] { return !alive(pid); })) << pid << " ended";
            }
        }
        EXPECT_EQ(outlived, c.left);

        const auto kill = turn(group, 1000);
        EXPECT_FALSE(state.termination_requested.contains(group.key)) << "nothing is left to escalate";
        if (c.kill_reason.empty()) {
            EXPECT_TRUE(kill.empty()) << "a program the SIGTERM ended needs no SIGKILL";
        } else {
            ASSERT_EQ(kill.size(), 1u);
            EXPECT_EQ(kill[0].action, ActionKind::ForceTerminate);
            EXPECT_TRUE(kill[0].success);
            EXPECT_EQ(kill[0].reason, c.kill_reason);
            EXPECT_EQ(kill[0].acted_on.size(), c.left);
        }
        for (const Pid pid : started) EXPECT_TRUE(testing::wait_until([&] { return !alive(pid); })) << pid;
        // Each launcher was left alone and went on to its end once its copy had gone.
        for (TestChild& launcher : launchers) EXPECT_EQ(launcher.wait_end()->code, 0);
    }
}

// Two workers a script started and waits for: refused before anything is signalled, whatever
// the hold; the refusal is recorded with why, and tried again only after another hold. A script
// a shell reads on its standard input (`sh -s` with the script piped or redirected in) waits for
// its workers just the same.
TEST_F(AutoManageScope, WorkersAScriptWaitsForAreRefusedWithNothingSignalled) {
    std::ofstream(jobs / "family.sh", std::ios::binary) << kFamilyScript;
    struct Runner {
        std::string shell;  // runs the family script from `jobs`, with the words after it
        std::string name;
    };
    for (const Runner& runner : {Runner{"exec /bin/sh family.sh \"$@\"", "family.sh"},
                                 Runner{"exec /bin/sh -s \"$@\" < family.sh", "sh"}}) {
        SCOPED_TRACE(runner.shell);
        state = {};
        fs::remove(jobs / "runs.log");
        config.critical_hold_secs = 90;
        TestChild family = TestChild::start(kPython, {(jobs / "eater.py").string(), "2"},
                                            {"/bin/sh", "-c", "cd \"$0\" && " + runner.shell, jobs.string()},
                                            {{kMarkName, mark}});
        ASSERT_TRUE(runs_reach(2));
        const std::vector<Pid> pids = runs();
        const AppGroup group = eaters();
        ASSERT_EQ(group.pids.size(), 2u);
        const std::string why = fmt::format(
            "refused, left running: its 2 processes were started by {}, pid {}, which waits for them", runner.name,
            family.pid());

        struct Step {
            std::int64_t at_ms;
            bool recorded;
        };
        for (const Step step : {Step{0, false}, Step{90000, true}, Step{100000, false}, Step{179999, false},
                                Step{180000, true}}) {
            SCOPED_TRACE(step.at_ms);
            const auto records = turn(group, step.at_ms);
            ASSERT_EQ(records.size(), step.recorded ? 1u : 0u);
            if (step.recorded) {
                EXPECT_FALSE(records[0].success);
                EXPECT_EQ(records[0].reason, "auto-manage: critical threshold exceeded: " + why);
            }
            EXPECT_FALSE(state.termination_requested.contains(group.key));
            for (const Pid pid : pids) EXPECT_TRUE(alive(pid)) << pid << " was signalled";
            EXPECT_TRUE(family.running());
            EXPECT_FALSE(fs::exists(jobs / "waited")) << "the script still waits";
        }
        for (const Pid pid : pids) ::kill(pid, SIGKILL);
        EXPECT_EQ(family.wait_end()->code, 0);
        fs::remove(jobs / "waited");
    }
}

}  // namespace
}  // namespace tembrix::app::auto_manage_scope
