// What Restart and Wrap & capture do with a program typed at a prompt, by what the shell does once
// the program is ended: the same command coming back from it is the program started again; the
// same script with other words is another command; a shell that goes on to run what was typed
// (the next command of a list, a loop's pause) gets no copy beside it; a shell back at its prompt,
// whatever its prompt runs when drawn, gets Tembrix's copy. Real shells on a terminal (`script`
// gives bash a pty), a real Python program.
#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "app/restart_start.hpp"
#include "group_actions_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "script_case_fixture.hpp"
#include "terminal_shell.hpp"
#include "typed_at_a_prompt.hpp"

namespace tembrix::app {
namespace relaunch_watch_test {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using platform::ProcessIdentity;
using testing::kMarkName;
using testing::ScopedEnv;
using testing::ScriptCase;
using testing::TerminalShell;
using testing::JobRun;
using testing::kPython;
using testing::TypedAtAPrompt;

// `python3 job.py a.dat; python3 job.py b.dat`: the run on b.dat is the list's next command, not
// a.dat's run started again. Nothing is paired with a.dat's process, no copy of a.dat runs beside
// b.dat, and neither action says it completed: each names the shell, what it went on to run and
// the words of the command no copy was started of, every command as the service shows it (with
// its secrets masked; marked here).
TEST_F(TypedAtAPrompt, AListsNextCommandIsNotTheProgramStartedAgain) {
    fs::create_directories(home.root() / "tracer");
    tembrix::testing::write_text(home.root() / "tracer" / "heaptrack", "#!/bin/sh\nexit 0\n");
    fs::permissions(home.root() / "tracer" / "heaptrack", fs::perms::owner_all);
    struct Case {
        std::string action;
        std::string title;
        std::string before;  // what the outcome says before the shell's part
    };
    const std::vector<Case> cases{
        {"restart", "Restart did not complete", "Restart app ended the program: "},
        {"wrap", "Wrap session did not start", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        TerminalShell shell(jobs, mark);
        const auto typed = type_alone(shell, "python3 job.py a.dat; python3 job.py b.dat");
        ASSERT_TRUE(typed);
        const auto& [first, group] = *typed;
        ASSERT_EQ(first.argument, "a.dat");
        const ProcessIdentity top = identity(first.pid);

        const auto marked = [](std::string_view line) { return "<" + std::string(line) + ">"; };
        const auto record = act(group, c.action, marked);
        ASSERT_TRUE(record) << record.error().to_string();
        ASSERT_TRUE(runs_reach(2)) << "the list never ran b.dat";
        ASSERT_EQ(runs().size(), 2u) << "the list ran b.dat; nothing else ran job.py";
        const JobRun next = runs()[1];
        EXPECT_EQ(next.argument, "b.dat");
        EXPECT_EQ(next.parent, first.parent) << "the shell's";
        EXPECT_EQ(copies(), std::vector{next.pid}) << "no copy of a.dat beside b.dat";
        EXPECT_FALSE(record->success) << record->reason;
        EXPECT_TRUE(record->started.empty()) << "b.dat's process is not a.dat's started again";
        EXPECT_TRUE(record->replaced.empty());
        EXPECT_EQ(record->acted_on, std::vector{top}) << "its outcome is measured on what was ended";
        const std::string shell_part = fmt::format(
            "bash, pid {}, went on to run <python3 job.py b.dat>, pid {}, which runs what was typed at its prompt; "
            "Tembrix started no copy of <python3 job.py a.dat> in {}",
            first.parent, next.pid, jobs.string());
        EXPECT_EQ(record->reason.find("started job.py again"), std::string::npos) << record->reason;

        const ActionRecord completed = record_action_outcome(context, {.groups = {group}}, *record);
        const actions::FeedbackText banner = actions::build_action_feedback("job.py", completed);
        EXPECT_EQ(banner.title, c.title);
        EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Error);
        if (c.action == "restart") {
            EXPECT_EQ(record->reason, "restart app: left to the shell: " + shell_part);
            EXPECT_EQ(banner.message, c.before + shell_part + ".");
        } else {
            const std::string told = "no wrapped run started because " + shell_part +
                                     "; to run it under the tracer, run in its place: ";
            EXPECT_TRUE(record->reason.starts_with("wrap launch: left to the shell: " + told)) << record->reason;
            EXPECT_TRUE(banner.message.starts_with("N" + told.substr(1))) << banner.message;
            EXPECT_NE(banner.message.find(" wrap -- "), std::string::npos) << banner.message;
            const std::string reason_start = "wrap launch: left to the shell: " + told;
            EXPECT_TRUE(record->reason.substr(reason_start.size()).starts_with("<")) << record->reason;
            for (const auto& entry : fs::directory_iterator(home.data() / "logs")) {
                EXPECT_FALSE(entry.path().filename().string().starts_with("wrap-launch")) << "no wrapped run, no log";
            }
        }
        end_copies();
    }
}

// A loop typed at a prompt that pauses before it starts its program again is still in its pause
// when the first watch ends: the copy it starts afterwards is taken, the answer names the shell,
// and one copy runs over the next several seconds, the loop's.
TEST_F(TypedAtAPrompt, ALoopThatPausesIsLeftToStartItsProgramAgain) {
    TerminalShell shell(jobs, mark);
    const auto typed = type_alone(shell, "while true; do python3 job.py; echo again; sleep 3; done");
    ASSERT_TRUE(typed);
    const auto& [first, group] = *typed;
    const ProcessIdentity top = identity(first.pid);
    const auto acted = std::chrono::steady_clock::now();

    const auto record = act(group, "restart");
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_TRUE(runs_reach(2));
    const JobRun again = runs()[1];
    EXPECT_EQ(again.parent, first.parent);
    EXPECT_TRUE(record->success) << record->reason;
    EXPECT_EQ(record->reason,
              fmt::format("restart app: started again by what started it: bash, pid {}, started job.py again as pid {}; "
                          "Tembrix started no other copy",
                          first.parent, again.pid));
    EXPECT_EQ(record->started, std::vector{identity(again.pid)});
    EXPECT_EQ(record->replaced, std::vector{top});
    // Watched until 12 s after the Restart: a copy of Tembrix's would show beside the loop's.
    copies_stay({again.pid}, acted + std::chrono::seconds(12));
    EXPECT_EQ(runs().size(), 2u);
}

// Back at its prompt after the ending, whatever the prompt runs when it is drawn: the program was
// typed alone (or before a command that ends), and Tembrix starts it again, once.
TEST_F(TypedAtAPrompt, AShellBackAtItsPromptGetsTembrixsCopy) {
    // A prompt that calls programs when drawn, as themed prompts call git.
    tembrix::testing::write_text(jobs / "rc.sh", "PROMPT_COMMAND='/bin/ls > /dev/null'\nPS1='$(/bin/pwd) \\$ '\n");
    struct Case {
        std::string name;
        std::string shell;
        std::string typed;
    };
    const std::vector<Case> cases{
        {"a command before a short one", "bash --norc -i", "python3 job.py; sleep 1"},
        {"a plain command at a prompt that runs programs", "bash --rcfile rc.sh -i", "python3 job.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalShell shell(jobs, mark, c.shell);
        const auto typed = type_alone(shell, c.typed);
        ASSERT_TRUE(typed);
        const auto& [first, group] = *typed;

        const auto record = act(group, "restart");
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_TRUE(record->success) << record->reason;
        EXPECT_EQ(record->reason, "restart app");
        ASSERT_TRUE(runs_reach(2));
        const JobRun started = runs()[1];
        EXPECT_NE(started.parent, first.parent) << "not the shell's";
        EXPECT_EQ(copies(), std::vector{started.pid}) << "one copy, Tembrix's";
        EXPECT_EQ(record->started, std::vector{identity(started.pid)});
        end_copies();
    }
}

// Which process runs the ended top's command: its program with the same words after the program's
// file, the script resolved from where each started, in the same folder.
TEST_F(TypedAtAPrompt, OnlyTheSameWordsInTheSameFolderAreTheSameCommand) {
    fs::create_directories(jobs / "other");
    std::vector<platform::Child> started;
    // Starts python3 with `words` in `folder` and waits for its run: its pid.
    const auto start = [&](const fs::path& folder, std::vector<std::string> words) -> Pid {
        const std::size_t before = runs().size();
        platform::SpawnOptions options{.program = "/bin/sh", .args = {"-c", "cd \"$0\" && exec \"$@\"", folder.string(), kPython}};
        options.args.insert(options.args.end(), words.begin(), words.end());
        options.output = {.mode = platform::OutputMode::Null, .file = {}};
        options.error = {.mode = platform::OutputMode::Null, .file = {}};
        options.extra_env = {{kMarkName, mark}};
        auto child = platform::spawn(options);
        if (!child) return 0;
        started.push_back(std::move(*child));
        if (!runs_reach(before + 1)) return 0;
        return runs().back().pid;
    };
    const Pid top = start(jobs, {"job.py", "a.dat"});
    ASSERT_NE(top, 0);
    const auto command = start_detail::program_command(*machine, identity(top));
    ASSERT_TRUE(command);
    struct Case {
        std::string name;
        fs::path folder;
        std::vector<std::string> words;
        bool same;
    };
    const std::vector<Case> cases{
        {"the same words in the same folder", jobs, {"job.py", "a.dat"}, true},
        {"its script named by another path", jobs, {(jobs / "job.py").string(), "a.dat"}, true},
        {"other words", jobs, {"job.py", "b.dat"}, false},
        {"no words after the script", jobs, {"job.py"}, false},
        {"the same words in another folder", jobs / "other", {(jobs / "job.py").string(), "a.dat"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pid pid = start(c.folder, c.words);
        ASSERT_NE(pid, 0);
        EXPECT_EQ(start_detail::runs_command(*machine, pid, *command), c.same);
        EXPECT_TRUE(start_detail::runs_program(*machine, pid, command->program)) << "the same program, whatever its words";
    }
    for (platform::Child& child : started) {
        (void)child.kill(SIGKILL);
        (void)child.wait();
    }
}

}  // namespace
}  // namespace relaunch_watch_test
}  // namespace tembrix::app
