// What counts as the program running again after Restart and Wrap & capture have ended it. A
// loop typed at a prompt starts it again by itself: Tembrix then starts no copy beside it, and
// says which process started which. A program typed as a plain command, or two started in the
// background from one prompt, come back once each, from Tembrix. A relaunch that exits 0 at once
// has handed over only to a process of the same program: an unrelated Python started meanwhile is
// not one. Real shells on a terminal (`script` gives `bash --norc -i` a pty), real Python
// programs.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/next_commands.hpp"
#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "group_actions_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "script_case_fixture.hpp"
#include "terminal_shell.hpp"

namespace tembrix::app {
namespace started_again_test {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using platform::ProcessIdentity;
using testing::kMarkName;
using testing::ScriptCase;
using testing::ScopedEnv;
using testing::TerminalShell;
using testing::TestChild;

constexpr const char* kPython = "/usr/bin/python3";

// Holds some memory, records "<pid> <parent pid>" in runs.log beside itself and waits.
constexpr std::string_view kProgScript = R"py(#!/usr/bin/python3
import os, time
held = b"x" * (8 << 20)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "runs.log"), "a") as log:
    log.write(f"{os.getpid()} {os.getppid()}\n")
while True:
    time.sleep(1)
)py";

// Python programs of the user that have nothing to do with the one acted on, as a status bar's
// module runs them: `python3 -c 'import time; time.sleep(1.5)'`, one started every 0.2 s, so
// that one started within any launch wait runs at its end. Ended, with all it started, when the
// case ends.
class UnrelatedPythons {
public:
    UnrelatedPythons() {
        const std::string loop = fmt::format("while :; do {} -c 'import time; time.sleep(1.5)' & sleep 0.2; done", kPython);
        platform::SpawnOptions options{.program = "/bin/sh", .args = {"-c", loop}};
        options.output = {.mode = platform::OutputMode::Null, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.new_session = true;
        auto child = platform::spawn(options);
        if (child) child_ = std::make_unique<platform::Child>(std::move(*child));
    }
    ~UnrelatedPythons() {
        if (!child_) return;
        (void)::kill(-child_->pid(), SIGKILL);
        (void)child_->wait();
    }
    UnrelatedPythons(const UnrelatedPythons&) = delete;
    UnrelatedPythons& operator=(const UnrelatedPythons&) = delete;

    [[nodiscard]] bool started() const { return child_ != nullptr; }

private:
    std::unique_ptr<platform::Child> child_;
};

class StartedAgain : public ::testing::Test, protected ScriptCase {
protected:
    StartedAgain() : ScriptCase("again") {}

    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        fs::create_directories(jobs);
        const fs::path prog = jobs / "prog.py";
        tembrix::testing::write_text(prog, kProgScript);
        fs::permissions(prog, fs::perms::owner_all);
    }

    // The pids runs.log holds with their parents, oldest first.
    std::vector<std::pair<Pid, Pid>> runs() const {
        std::vector<std::pair<Pid, Pid>> out;
        std::ifstream in(jobs / "runs.log");
        Pid pid = 0;
        Pid parent = 0;
        while (in >> pid >> parent) out.emplace_back(pid, parent);
        return out;
    }
    bool runs_reach(std::size_t count) const {
        return testing::wait_until([&] { return runs().size() >= count; });
    }

    // The processes that run prog.py now, by their Python, whoever started them.
    std::vector<Pid> copies() const { return python_runs_of("prog.py"); }

    ProcessIdentity identity(Pid pid) const { return platform::current_identity(*machine, pid).value_or(ProcessIdentity{}); }

    AppGroup progs() { return sampled_family(machine, "script:python:" + (jobs / "prog.py").string()); }

    // A loop typed at the shell's prompt that runs prog.py again whenever it ends, once its first
    // copy runs alone: the shell's pid, the copy's family and the copy.
    struct TypedLoop {
        Pid bash = 0;
        AppGroup group;
        ProcessIdentity top;
    };
    std::optional<TypedLoop> type_loop(TerminalShell& shell) {
        shell.type("while true; do ./prog.py; echo again; sleep 0.5; done");
        if (!runs_reach(1)) {
            ADD_FAILURE() << "the loop never ran prog.py";
            return std::nullopt;
        }
        const auto [ended, bash] = runs().front();
        TypedLoop loop{.bash = bash, .group = progs(), .top = identity(ended)};
        if (loop.group.pids != std::vector<std::int32_t>{ended}) {
            ADD_FAILURE() << "prog.py's family is not its one copy " << ended;
            return std::nullopt;
        }
        return loop;
    }

};

// The loop's copy is the one that runs afterwards, alone; the answer names the shell and the new
// pid, and the record holds the copy in place of the ended top.
TEST_F(StartedAgain, ALoopTypedAtAPromptIsLeftToStartItsProgramAgain) {
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    TerminalShell shell(jobs, mark);
    ASSERT_TRUE(shell.started());
    const std::optional<TypedLoop> loop = type_loop(shell);
    ASSERT_TRUE(loop);
    const auto& [bash, group, top] = *loop;

    const auto record = act(group, "restart");
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_TRUE(runs_reach(2)) << "the loop started it again";
    const Pid again = runs()[1].first;
    EXPECT_EQ(runs()[1].second, bash);
    const std::string told =
        fmt::format("bash, pid {}, started prog.py again as pid {}; Tembrix started no other copy", bash, again);
    EXPECT_TRUE(record->success) << record->reason;
    EXPECT_EQ(record->reason, "restart app: started again by what started it: " + told);
    EXPECT_EQ(record->started, std::vector{identity(again)});
    EXPECT_EQ(record->replaced, std::vector{top});
    EXPECT_EQ(copies(), std::vector{again}) << "one copy runs: the loop's";
    EXPECT_EQ(runs().size(), 2u) << "Tembrix started none";

    const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
    ASSERT_TRUE(completed.outcome_summary);
    EXPECT_TRUE(completed.outcome_summary->starts_with(told + ". ")) << *completed.outcome_summary;
    const actions::FeedbackText banner = actions::build_action_feedback("prog.py", completed);
    EXPECT_EQ(banner.title, "Restart completed");
    EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Success);
    EXPECT_EQ(banner.message, completed.outcome_summary);
}

// Typed and let be: nothing at the prompt starts it again, so Tembrix does, once for each copy,
// each in place of the one it ended.
TEST_F(StartedAgain, ProgramsTypedAtAPromptComeBackOnceEachFromTembrix) {
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    struct Case {
        std::string name;
        std::string shell;
        std::string typed;
        std::size_t count;
        std::string reason;
    };
    // An editor's terminal starts its shell with a start-up file of its own; the shell is still a
    // terminal's, and what was typed there is the person's to restart.
    tembrix::testing::write_text(jobs / "rc.sh", "PS1='$ '\n");
    const std::string one = "restart app";
    const std::string two = "restart app; scope: 2 of 2 restarted";
    const std::vector<Case> cases{
        {"a plain command", "bash --norc -i", "./prog.py", 1, one},
        {"two in the background", "bash --norc -i", "./prog.py & ./prog.py &", 2, two},
        {"at a shell with a start-up file", "bash --init-file rc.sh -i", "./prog.py", 1, one},
        {"at a shell with an rc file", "bash --rcfile rc.sh -i", "./prog.py", 1, one},
        {"at a shell in vi mode", "bash --norc -o vi -i", "./prog.py", 1, one},
        {"two in the background at a shell with a start-up file", "bash --init-file rc.sh -i",
         "./prog.py & ./prog.py &", 2, two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(jobs / "runs.log");
        TerminalShell shell(jobs, mark, c.shell);
        ASSERT_TRUE(shell.started());
        shell.type(c.typed);
        ASSERT_TRUE(runs_reach(c.count));
        std::vector<ProcessIdentity> tops;
        for (const auto& [pid, parent] : runs()) tops.push_back(identity(pid));
        std::ranges::sort(tops, {}, &ProcessIdentity::pid);
        const AppGroup group = progs();
        ASSERT_EQ(group.pids.size(), c.count);

        const auto record = act(group, "restart");
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_TRUE(record->success) << record->reason;
        EXPECT_EQ(record->reason, c.reason);
        ASSERT_TRUE(runs_reach(2 * c.count));
        std::vector<Pid> started;
        for (std::size_t i = c.count; i < runs().size(); ++i) {
            started.push_back(runs()[i].first);
            EXPECT_NE(runs()[i].second, runs().front().second) << "not the shell's";
        }
        std::ranges::sort(started);
        EXPECT_EQ(copies(), started) << "one copy each, Tembrix's";
        ASSERT_EQ(record->started.size(), c.count);
        EXPECT_EQ(record->replaced, tops) << "each in place of the top it ended";
        for (const ProcessIdentity& process : record->started) {
            EXPECT_NE(std::ranges::find(started, process.pid), started.end()) << process.pid;
        }
        for (const Pid pid : started) ::kill(pid, SIGKILL);
    }
}

// Wrap & capture starts no wrapped run beside the loop's copy, and says which command gives one.
TEST_F(StartedAgain, WrapAndCaptureStartsNoWrappedRunBesideTheLoopsCopy) {
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    fs::create_directories(home.root() / "tracer");
    tembrix::testing::write_text(home.root() / "tracer" / "heaptrack", "#!/bin/sh\nexit 0\n");
    fs::permissions(home.root() / "tracer" / "heaptrack", fs::perms::owner_all);
    TerminalShell shell(jobs, mark);
    ASSERT_TRUE(shell.started());
    const std::optional<TypedLoop> loop = type_loop(shell);
    ASSERT_TRUE(loop);
    const auto& [bash, group, top] = *loop;

    const auto record = act(group, "wrap");
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_TRUE(runs_reach(2));
    const Pid again = runs()[1].first;
    EXPECT_FALSE(record->success);
    EXPECT_EQ(copies(), std::vector{again}) << "one copy runs: the loop's";
    EXPECT_EQ(runs().size(), 2u);
    for (const auto& entry : fs::directory_iterator(home.data() / "logs")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("wrap-launch")) << "no wrapped run, no log";
    }
    EXPECT_EQ(record->started, std::vector{identity(again)});
    EXPECT_EQ(record->replaced, std::vector{top});

    const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
    const actions::FeedbackText banner = actions::build_action_feedback("prog.py", completed);
    EXPECT_EQ(banner.title, "Wrap session did not start");
    const std::string told = fmt::format(
        "No wrapped run started because bash, pid {}, started prog.py again as pid {}; to run it under the tracer, "
        "run in its place: ",
        bash, again);
    EXPECT_TRUE(banner.message.starts_with(told)) << banner.message;
    const std::string command = banner.message.substr(std::min(told.size(), banner.message.size()));
    EXPECT_NE(command.find(" wrap -- "), std::string::npos) << command;
    EXPECT_TRUE(command.ends_with(" wrap -- " + actions::shell_quote(kPython) + " " +
                                  actions::shell_quote((jobs / "prog.py").string())))
        << command;
}

// Ends at once with status 0 when started again ("once.py"), or hands over to a copy of itself
// that stays ("handover"): the copy runs the same script with other words.
constexpr std::string_view kOnceScript = R"py(import os, subprocess, sys, time
here = os.path.dirname(os.path.abspath(__file__))
ran = os.path.join(here, "once.ran")
if sys.argv[1] != "stay":
    if os.path.exists(ran):
        if sys.argv[1] == "handover":
            subprocess.Popen([sys.executable, os.path.abspath(__file__), "stay"], start_new_session=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sys.exit(0)
    open(ran, "w").close()
held = b"x" * (8 << 20)
print("holding", flush=True)
while True:
    time.sleep(1)
)py";

// The same end from code given on the command line: a program keyed by the interpreter.
constexpr std::string_view kOnceCode = R"py(import os, sys, time
if os.path.exists(sys.argv[1]):
    sys.exit(0)
open(sys.argv[1], "w").close()
held = b"x" * (8 << 20)
print("holding", flush=True)
while True:
    time.sleep(1)
)py";

// While unrelated Python programs start and run, a relaunch that exits 0 at once has handed over
// only where a process of the same program runs afterwards.
TEST_F(StartedAgain, AHandOverCountsOnlyAProcessOfTheSameProgram) {
    tembrix::testing::write_text(jobs / "once.py", kOnceScript);
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after the interpreter
        bool handed_over;
    };
    const std::string ran = (jobs / "once.ran").string();
    const std::vector<Case> cases{
        {"a script that exits 0", {(jobs / "once.py").string(), "once"}, false},
        {"a script that hands over to a copy of itself", {(jobs / "once.py").string(), "handover"}, true},
        {"code on the command line that exits 0", {"-c", std::string(kOnceCode), ran}, false},
    };
    const UnrelatedPythons unrelated;
    ASSERT_TRUE(unrelated.started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ran);
        TestChild program = TestChild::start(kPython, c.args, {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", jobs.string()},
                                             {{kMarkName, mark}});
        AppGroup group;
        group.key = c.args.front() == "-c" ? std::string(kPython) : "script:python:" + (jobs / "once.py").string();
        group.display_name = "once";
        group.pids = {program.pid()};
        group.identities = {identity(program.pid())};
        group.lead_pid = program.pid();
        group.footprint_bytes = 64 << 20;
        std::vector<std::string> words{kPython};
        words.insert(words.end(), c.args.begin(), c.args.end());
        group.launch_command = LaunchCommand{.executable = kPython, .args = words, .env_flags = {},
                                             .working_directory = jobs.string()};

        const auto record = act(group, "restart");
        ASSERT_TRUE(record) << record.error().to_string();
        ASSERT_TRUE(program.wait_end()) << "it was ended";
        EXPECT_EQ(record->success, c.handed_over) << record->reason;
        const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
        ASSERT_TRUE(completed.outcome_summary);
        if (c.handed_over) {
            EXPECT_EQ(record->reason, "restart app");
            EXPECT_EQ(actions::build_action_feedback("once", completed).title, "Restart completed");
        } else {
            EXPECT_TRUE(completed.outcome_summary->starts_with(
                "Restart app ended the program but could not start it again: the relaunched program exited at once "
                "with status 0"))
                << *completed.outcome_summary;
        }
        for (const Pid pid : testing::pids_with_env(kMarkName + "=" + mark)) ::kill(pid, SIGKILL);
    }
}

}  // namespace
}  // namespace started_again_test
}  // namespace tembrix::app
