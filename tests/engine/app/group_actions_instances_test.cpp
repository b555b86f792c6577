// The actions that end a program, on real copies of one Python script: each ends the program
// shown whole or nothing. Two copies started from two folders: Wrap & capture takes the lead's
// copy alone and brings it back under the tracer in its folder while the other runs on; Force
// Quit and Recover end both and count them. Workers a script started and waits for are never
// taken apart, whatever other copy runs elsewhere: every action is refused before anything is
// signalled, naming the script.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "common/format_bytes.hpp"
#include "group_actions_fixture.hpp"
#include "platform/allocation_tracer.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"
#include "session/traced_program.hpp"
#include "script_case_fixture.hpp"

namespace tembrix::app {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using testing::kMarkName;
using testing::ScriptCase;
using testing::ScopedEnv;
using testing::TestChild;

constexpr const char* kPython = "/usr/bin/python3";

// Holds some memory, records "<pid> <folder>" in runs.log beside itself, says so and waits.
constexpr std::string_view kCopyScript = R"py(import os, time
held = b"x" * (8 << 20)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "runs.log"), "a") as log:
    log.write(f"{os.getpid()} {os.getcwd()}\n")
print("holding", flush=True)
while True:
    time.sleep(1)
)py";

// Starts as many workers as its third argument says, waits for them, then leaves a mark: as long
// as the mark is missing, it still waits.
constexpr std::string_view kFamilyScript = R"sh(i=0
while [ "$i" -lt "$3" ]; do "$1" "$2" & i=$((i + 1)); done
wait
touch "$(dirname "$0")/waited"
)sh";

// Forks a worker that ignores SIGTERM, records "<pid> <worker pid>" in stubborn.log beside
// itself, says so and waits; SIGTERM ends the parent alone.
constexpr std::string_view kStubbornScript = R"py(import os, signal, time
worker = os.fork()
if worker == 0:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while True:
        time.sleep(1)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "stubborn.log"), "a") as log:
    log.write(f"{os.getpid()} {worker}\n")
print("holding", flush=True)
while True:
    time.sleep(1)
)py";

// Running, not a zombie its parent has yet to reap.
bool alive(Pid pid) {
    return ::kill(pid, 0) == 0 && testing::read_text(fmt::format("/proc/{}/stat", pid)).find(") Z ") == std::string::npos;
}

class ProgramInstances : public ::testing::Test, protected ScriptCase {
protected:
    ProgramInstances() : ScriptCase("instances") {}

    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        fs::create_directories(jobs);
        std::ofstream(jobs / "eater.py", std::ios::binary) << kCopyScript;
    }

    // A copy of eater.py started in `folder` (a shell goes there and becomes it).
    TestChild copy_in(const std::string& folder) {
        fs::create_directories(jobs / folder);
        return TestChild::start(kPython, {(jobs / "eater.py").string()},
                                {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", (jobs / folder).string()},
                                {{kMarkName, mark}});
    }

    // The pids and folders runs.log holds, oldest first.
    std::vector<std::pair<Pid, std::string>> runs() const {
        std::vector<std::pair<Pid, std::string>> out;
        std::ifstream in(jobs / "runs.log");
        Pid pid = 0;
        std::string folder;
        while (in >> pid >> folder) out.emplace_back(pid, folder);
        return out;
    }
    bool runs_reach(std::size_t count) const {
        return testing::wait_until([&] { return runs().size() >= count; });
    }

    // The family of eater.py as a sampling pass finds it now.
    AppGroup eaters() { return sampled_family(machine, "script:python:" + (jobs / "eater.py").string()); }

    Result<ActionRecord> act(const AppGroup& group, const std::string& action) {
        return execute_group_action(std::vector{group}, context.store, context.config, group.key, action,
                                    {.platform = *machine, .engine_exe = fs::path(TEMBRIX_ENGINE_BIN)});
    }

    const ScopedEnv named_tracer{"TEMBRIX_HEAPTRACK", std::nullopt};
};

TEST_F(ProgramInstances, WrapAndCaptureTakesTheLeadsCopyAloneAndBringsItBackTracedInItsFolder) {
    if (!platform::find_allocation_tracer()) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    // Both in one folder: the same words in another folder are another command.
    TestChild north = copy_in("north");
    TestChild south = copy_in("north");
    ASSERT_TRUE(runs_reach(2));
    const auto before = runs();
    const AppGroup group = eaters();
    ASSERT_EQ(group.pids.size(), 2u);
    ASSERT_TRUE(group.lead_pid);
    const Pid lead = *group.lead_pid;
    const auto lead_run = std::ranges::find(before, lead, &std::pair<Pid, std::string>::first);
    ASSERT_NE(lead_run, before.end());
    const Pid other = before[0].first == lead ? before[1].first : before[0].first;
    const std::string named = fmt::format("one of 2 instances of eater.py \u2014 Python (pid {})", lead);

    // The question says what it ends and what runs on.
    const auto asked = question_scope(*machine, group, "wrap");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text.ends, "ends " + named);
    EXPECT_EQ(asked->text.kept, std::vector<std::string>{"the other keeps running"});

    const auto record = act(group, "wrap");
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_TRUE(record->success) << record->reason;
    EXPECT_TRUE(record->reason.ends_with("; scope: ended " + named + "; the other keeps running")) << record->reason;
    ASSERT_TRUE(testing::wait_until([&] { return !alive(lead); })) << "the lead's copy ended";
    ASSERT_TRUE(runs_reach(3)) << "it came back";
    const auto [again, folder] = runs().back();
    EXPECT_EQ(folder, lead_run->second) << "in its own folder";
    ASSERT_TRUE(testing::wait_until([&] {
        return testing::read_text(fmt::format("/proc/{}/maps", again)).find("heaptrack") != std::string::npos;
    })) << "under the tracer";
    EXPECT_TRUE(alive(other)) << "the other copy runs on";
    EXPECT_EQ(runs().size(), 3u) << "nothing else was started";
    ASSERT_EQ(record->started.size(), 1u);
    EXPECT_EQ(record->started.front().pid, again);

    const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
    EXPECT_TRUE(completed.outcome_summary->starts_with("Ended " + named + "; the other keeps running. "))
        << *completed.outcome_summary;
}

TEST_F(ProgramInstances, ForceQuitRecoverAndStopEndBothCopiesAndCountThem) {
    // Stop sends SIGTERM and waits for nothing: it counts the copies it asked.
    const std::map<std::string, std::string> told{
        {"force", "2 of 2 ended"}, {"recover", "2 of 2 ended"}, {"stop", "2 of 2 asked to stop"}};
    for (const auto& [action, counted] : told) {
        SCOPED_TRACE(action);
        std::filesystem::remove(jobs / "runs.log");
        // Both in one folder: the same words in another folder are another command.
        TestChild north = copy_in("north");
        TestChild south = copy_in("north");
        ASSERT_TRUE(runs_reach(2));
        const auto started = runs();
        const AppGroup group = eaters();
        ASSERT_EQ(group.pids.size(), 2u);
        if (action == "force") {
            const auto asked = question_scope(*machine, group, "force");
            ASSERT_TRUE(asked);
            const auto [low, high] = std::minmax(started[0].first, started[1].first);
            EXPECT_EQ(asked->text.ends, fmt::format("ends 2 instances of eater.py \u2014 Python (pids {} and {})", low, high));
            EXPECT_TRUE(asked->text.kept.empty());
        }

        const auto record = act(group, action);
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_TRUE(record->success) << record->reason;
        EXPECT_TRUE(record->reason.ends_with("; scope: " + counted)) << record->reason;
        EXPECT_TRUE(north.wait_end());
        EXPECT_TRUE(south.wait_end());
        for (const auto& [pid, folder] : started) EXPECT_FALSE(alive(pid)) << folder;

        const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
        EXPECT_TRUE(completed.outcome_summary->starts_with(counted + ". ")) << *completed.outcome_summary;
    }
}

// Workers of a script that waits for them: alone, and with one more copy apart. No action takes
// them apart; nothing is signalled, and the script still waits.
TEST_F(ProgramInstances, WorkersAScriptWaitsForAreNeverTakenApart) {
    std::ofstream(jobs / "family.sh", std::ios::binary) << kFamilyScript;
    struct Case {
        const char* name;
        int workers;
        bool copy_apart;
        std::vector<std::string> actions;
        std::string refusal;  // after "<count> ... were started by family.sh, pid <pid>"
    };
    const std::vector<Case> cases{
        {"three workers", 3, false, {"wrap", "restart", "force", "recover"}, "its 3 processes were"},
        {"two workers and a copy apart", 2, true, {"restart", "force", "recover"}, "2 of its 3 instances were"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(jobs / "runs.log");
        std::filesystem::remove(jobs / "waited");
        // From the jobs folder, as the copies are, so that no project of the test's own folder names them.
        TestChild family = TestChild::start(
            jobs / "family.sh", {kPython, (jobs / "eater.py").string(), std::to_string(c.workers)},
            {"/bin/sh", "-c", "cd \"$0\" && exec /bin/sh \"$@\"", jobs.string()}, {{kMarkName, mark}});
        std::optional<TestChild> apart;
        // Started apart from the script, in its folder: the same command as its workers.
        if (c.copy_apart) apart.emplace(copy_in("."));
        const std::size_t count = static_cast<std::size_t>(c.workers) + (c.copy_apart ? 1 : 0);
        ASSERT_TRUE(runs_reach(count));
        const AppGroup group = eaters();
        ASSERT_EQ(group.pids.size(), count);
        const auto pids = runs();
        for (const std::string& action : c.actions) {
            SCOPED_TRACE(action);
            const auto record = act(group, action);
            ASSERT_TRUE(record) << record.error().to_string();
            EXPECT_FALSE(record->success);
            EXPECT_NE(record->reason.find(fmt::format("refused, left running: {} started by family.sh, pid {}, which "
                                                      "waits for them",
                                                      c.refusal, family.pid())),
                      std::string::npos)
                << record->reason;
            for (const auto& [pid, folder] : pids) EXPECT_TRUE(alive(pid)) << pid << " was signalled";
            EXPECT_TRUE(family.running());
            EXPECT_FALSE(fs::exists(jobs / "waited")) << "the script still waits";
            EXPECT_EQ(runs().size(), count) << "nothing was started";
        }
        for (const auto& [pid, folder] : pids) ::kill(pid, SIGKILL);
        EXPECT_EQ(family.wait_end()->code, 0);
    }
}

// An ending that stops half-way (the top has gone, its worker ignores SIGTERM) is told: what
// ended and what still runs by pid, and for Restart and Wrap & capture that it was not started
// again; nothing is started.
TEST_F(ProgramInstances, AnEndingThatStopsHalfWayNamesWhatStillRuns) {
    std::ofstream(jobs / "stubborn.py", std::ios::binary) << kStubbornScript;
    const bool traced = platform::find_allocation_tracer().has_value();
    for (const std::string action : {"restart", "wrap", "recover"}) {
        SCOPED_TRACE(action);
        if (action == "wrap" && !traced) continue;
        fs::remove(jobs / "stubborn.log");
        TestChild program = TestChild::start(kPython, {(jobs / "stubborn.py").string()},
                                             {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", jobs.string()},
                                             {{kMarkName, mark}});
        Pid top = 0;
        Pid worker = 0;
        std::ifstream(jobs / "stubborn.log") >> top >> worker;
        ASSERT_GT(worker, 0);
        const AppGroup group = sampled_family(machine, "script:python:" + (jobs / "stubborn.py").string());
        ASSERT_EQ(group.pids.size(), 2u);

        const auto record = act(group, action);
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_FALSE(record->success);
        const std::string told = fmt::format("pid {} ended; pid {} still runs", top, worker);
        EXPECT_NE(record->reason.find(told), std::string::npos) << record->reason;
        EXPECT_FALSE(alive(top));
        EXPECT_TRUE(alive(worker));
        EXPECT_FALSE(record->started.size()) << "nothing was started";

        const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
        const std::string said = *completed.outcome_summary;
        EXPECT_NE(said.find("ended the program only in part: " + told), std::string::npos) << said;
        EXPECT_EQ(said.find("it was not started again") != std::string::npos, action != "recover") << said;
        ::kill(worker, SIGKILL);
        ASSERT_TRUE(testing::wait_until([&] { return !alive(worker); }));
    }
}

// Forks, before it grows, a worker (which ignores SIGTERM when the first argument is "stubborn"),
// a child that runs another program and one that starts a session of its own; then holds 40 MiB,
// records "<pid> <worker> <other program> <own session>" in workers.log beside itself, says so and
// waits.
constexpr std::string_view kWorkersScript = R"py(import os, signal, sys, time
def idle():
    while True:
        time.sleep(1)
def settle(done):
    while not done():
        time.sleep(0.01)
worker = os.fork()
if worker == 0:
    if sys.argv[1] == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    idle()
other = os.fork()
if other == 0:
    os.execv("/bin/sleep", ["sleep", "1000"])
settle(lambda: os.readlink(f"/proc/{other}/exe") != os.readlink("/proc/self/exe"))
apart = os.fork()
if apart == 0:
    os.setsid()
    idle()
settle(lambda: os.getsid(apart) == apart)
held = b"x" * (40 << 20)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "workers.log"), "a") as log:
    log.write(f"{os.getpid()} {worker} {other} {apart}\n")
print("holding", flush=True)
idle()
)py";

// The family `key` as a sampling pass with the default footprint floor finds it: a process that
// stays below the floor is not listed.
AppGroup sampled_above_floor(std::shared_ptr<const platform::ProcessPlatform> machine, const std::string& key) {
    constexpr std::uint64_t kDefaultFloor = std::uint64_t{20} << 20;
    process_meta::ProcessSampler sampler =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(), std::move(machine));
    process_meta::sample_processes(sampler, kDefaultFloor);
    for (AppGroup& group : scoring::build_app_groups(sampler)) {
        if (group.key == key) return std::move(group);
    }
    ADD_FAILURE() << "no family " << key;
    return {};
}

// A worker forked before the program grew stays below the footprint floor, unlisted, and is part
// of the program all the same: one that ignores SIGTERM is named as still running by Restart,
// Wrap & capture and Recover, which start nothing; one that ends on SIGTERM is ended and waited
// for. A child that runs another program and one that started a session of its own run on.
TEST_F(ProgramInstances, AnEndingCoversTheWorkersTheFloorLeavesUnlisted) {
    std::ofstream(jobs / "workers.py", std::ios::binary) << kWorkersScript;
    const bool traced = platform::find_allocation_tracer().has_value();
    struct Case {
        std::string action;
        bool stubborn;
    };
    const std::vector<Case> cases{{"restart", true}, {"wrap", true}, {"recover", true}, {"recover", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + (c.stubborn ? ", a worker that ignores SIGTERM" : ", a worker that ends on SIGTERM"));
        if (c.action == "wrap" && !traced) continue;
        fs::remove(jobs / "workers.log");
        // Started and let go, as from a terminal that closed: no launcher waits for it.
        TestChild launcher = TestChild::start(kPython, {(jobs / "workers.py").string(), c.stubborn ? "stubborn" : "gentle"},
                                              {"/bin/sh", "-c", "cd \"$0\" || exit 1; \"$@\" & exit 0", jobs.string()},
                                              {{kMarkName, mark}});
        Pid top = 0;
        Pid worker = 0;
        Pid other = 0;
        Pid apart = 0;
        std::ifstream(jobs / "workers.log") >> top >> worker >> other >> apart;
        ASSERT_GT(apart, 0);
        const AppGroup group = sampled_above_floor(machine, "script:python:" + (jobs / "workers.py").string());
        ASSERT_EQ(group.pids, std::vector<std::int32_t>{top}) << "the worker stays below the floor";

        const auto record = act(group, c.action);
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_FALSE(alive(top));
        EXPECT_TRUE(record->started.empty()) << "nothing was started";
        if (c.stubborn) {
            EXPECT_FALSE(record->success);
            const std::string told = fmt::format("pid {} ended; pid {} still runs", top, worker);
            EXPECT_NE(record->reason.find(told), std::string::npos) << record->reason;
            EXPECT_TRUE(alive(worker));
        } else {
            EXPECT_TRUE(record->success) << record->reason;
            EXPECT_FALSE(alive(worker)) << "ended and waited for";
            EXPECT_NE(record->reason.find(fmt::format("with 1 worker (pid {})", worker)), std::string::npos)
                << record->reason;
        }
        EXPECT_TRUE(alive(other)) << "another program runs on";
        EXPECT_TRUE(alive(apart)) << "a session of its own runs on";
        EXPECT_EQ(testing::read_text(jobs / "workers.log").find('\n') + 1, testing::read_text(jobs / "workers.log").size())
            << "nothing was started again";
        for (const Pid pid : {worker, other, apart}) ::kill(pid, SIGKILL);
        ASSERT_TRUE(testing::wait_until([&] { return !alive(worker) && !alive(other) && !alive(apart); }));
    }
}

// Holds as many MiB as its argument says, says so and waits.
constexpr std::string_view kHolderScript = R"py(import sys, time
held = b"x" * (int(sys.argv[1]) << 20)
print("holding", flush=True)
while True:
    time.sleep(1)
)py";

// Two programs of one script under one key, a holding 30 MiB and b 90 MiB: Restart and Force
// Quit of a are measured on a before and on the process started in its place after, never on b,
// which runs on.
TEST_F(ProgramInstances, AnActionOnOneOfTwoProgramsIsMeasuredOnItAlone) {
    std::ofstream(jobs / "holder.py", std::ios::binary) << kHolderScript;
    const auto index_of = [](const AppGroup& group, Pid pid) {
        return static_cast<std::size_t>(std::ranges::find(group.pids, pid) - group.pids.begin());
    };
    for (const std::string action : {"force", "restart"}) {
        SCOPED_TRACE(action);
        const auto holder = [&](const char* mib) {
            return TestChild::start(kPython, {(jobs / "holder.py").string(), mib},
                                    {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", jobs.string()}, {{kMarkName, mark}});
        };
        TestChild a = holder("30");
        TestChild b = holder("90");
        const AppGroup group = sampled_family(machine, "script:python:" + (jobs / "holder.py").string());
        ASSERT_EQ(group.pids.size(), 2u) << [&] {
            std::string listed;
            for (const Pid pid : group.pids) {
                listed += fmt::format("{}: {}\n", pid, testing::read_text(fmt::format("/proc/{}/cmdline", pid)));
            }
            return fmt::format("{}a is {}, b is {}", listed, a.pid(), b.pid());
        }();
        const std::size_t at = index_of(group, a.pid());
        ASSERT_LT(at, group.footprints.size());

        const auto record = execute_group_action(std::vector{group}, context.store, context.config, group.key, action,
                                                 {.platform = *machine, .engine_exe = fs::path(TEMBRIX_ENGINE_BIN)},
                                                 {.instance = group.identities[at], .listed = std::nullopt});
        ASSERT_TRUE(record) << record.error().to_string();
        ASSERT_TRUE(record->success) << record->reason;
        EXPECT_EQ(record->acted_on, std::vector{group.identities[at]});
        const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
        EXPECT_TRUE(b.running()) << "b runs on";
        EXPECT_EQ(completed.pre_footprint_bytes, group.footprints[at]) << "a's alone";

        if (action == "force") {
            EXPECT_EQ(completed.post_footprint_bytes, std::nullopt) << "a has ended; b is not its outcome";
            EXPECT_TRUE(completed.outcome_summary->ends_with(
                fmt::format("Force terminate cleared the observed process tree ({}); keep watching next samples.",
                            format_bytes(group.footprints[at]))))
                << *completed.outcome_summary;
            continue;
        }
        // After: a′ as the rescan right after the restart read it.
        ASSERT_EQ(completed.started.size(), 1u);
        std::optional<std::uint64_t> a_again;
        {
            const std::lock_guard lock(context.monitor->mutex);
            for (const AppGroup& now : context.monitor->state.groups) {
                const std::size_t again_at = index_of(now, completed.started.front().pid);
                if (now.key == group.key && again_at < now.footprints.size()) a_again = now.footprints[again_at];
            }
        }
        ::kill(completed.started.front().pid, SIGKILL);
        ASSERT_TRUE(a_again) << "a process a restart started is read whatever it holds";
        EXPECT_EQ(completed.post_footprint_bytes, a_again);
    }
}

// A shell script would run untraced under the wrap: Wrap & capture is refused before anything
// ends, saying why.
TEST_F(ProgramInstances, WrapAndCaptureOfAShellScriptIsRefusedBeforeAnythingEnds) {
    if (!platform::find_allocation_tracer()) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    const fs::path script = jobs / "loop.sh";
    std::ofstream(script, std::ios::binary) << "echo holding\nwhile :; do sleep 1; done\n";
    TestChild loop = TestChild::start("/bin/sh", {script.string()}, {}, {{kMarkName, mark}});
    const auto identity = platform::current_identity(*machine, loop.pid());
    ASSERT_TRUE(identity);
    AppGroup group;
    group.key = "script:sh:" + script.string();
    group.display_name = "loop.sh";
    group.pids = {loop.pid()};
    group.identities = {*identity};
    group.lead_pid = loop.pid();
    const std::vector<std::string> words{"/bin/sh", script.string()};
    group.launch_command = LaunchCommand{.executable = "/bin/sh", .args = words, .working_directory = jobs.string()};

    const auto record = act(group, "wrap");
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_FALSE(record->success);
    const auto why = session::untraced_shell_reason(words, "/usr/bin:/bin", jobs.string());
    ASSERT_TRUE(why);
    EXPECT_NE(record->reason.find("refused, left running: " + *why), std::string::npos) << record->reason;
    EXPECT_TRUE(loop.running()) << "nothing was ended";
    EXPECT_TRUE(record->started.empty());
}

}  // namespace
}  // namespace tembrix::app
