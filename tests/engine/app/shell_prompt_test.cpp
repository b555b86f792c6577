// When a Restart starts Tembrix's copy beside the shell a program was typed at: only once the
// shell is seen at its prompt, its line editor reading the terminal key by key. A loop paused in a
// builtin (`read -t`, `read -p`) and a prompt without a line editor (dash) leave the terminal
// reading lines: no copy, and an answer that says why. A copy started beside a shell gives way
// when the shell starts the same command too and that copy runs on. Real shells on a terminal
// (`script` gives them a pty), a real Python program.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/group_actions.hpp"
#include "typed_at_a_prompt.hpp"

namespace tembrix::app {
namespace shell_prompt_test {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using platform::ProcessIdentity;
using testing::FixedRamMachine;
using testing::JobRun;
using testing::TerminalShell;
using testing::TypedAtAPrompt;

// The machine as it is, but the first time the engine finds `shell`'s terminal reading keys it
// runs `seen`, as a person who types at the prompt the moment it shows.
class PromptWatcher final : public platform::ProcessPlatform {
public:
    PromptWatcher(std::shared_ptr<FixedRamMachine> real, Pid shell, std::function<void()> seen)
        : real_(std::move(real)), shell_(shell), seen_(std::move(seen)) {}
    [[nodiscard]] std::vector<Pid> list_pids() const override { return real_->list_pids(); }
    [[nodiscard]] std::optional<platform::BsdInfo> bsd_info(Pid pid) const override { return real_->bsd_info(pid); }
    [[nodiscard]] std::optional<platform::UsageInfo> usage(Pid pid) const override { return real_->usage(pid); }
    [[nodiscard]] std::optional<platform::ProcessReading> read_owned_process(Pid pid, platform::Uid owner) const override {
        return real_->read_owned_process(pid, owner);
    }
    [[nodiscard]] std::optional<std::string> exe_path(Pid pid) const override { return real_->exe_path(pid); }
    [[nodiscard]] std::optional<platform::FileIdentity> exe_identity(Pid pid) const override {
        return real_->exe_identity(pid);
    }
    [[nodiscard]] std::optional<std::string> name(Pid pid) const override { return real_->name(pid); }
    [[nodiscard]] std::optional<platform::ArgsEnv> args_env(Pid pid) const override { return real_->args_env(pid); }
    [[nodiscard]] std::optional<std::string> cwd(Pid pid) const override { return real_->cwd(pid); }
    [[nodiscard]] std::optional<platform::TerminalActivity> terminal_activity(Pid pid) const override {
        return real_->terminal_activity(pid);
    }
    [[nodiscard]] std::optional<platform::TerminalInput> terminal_input(Pid pid) const override {
        const auto input = real_->terminal_input(pid);
        if (pid == shell_ && input == platform::TerminalInput::Keys && seen_) std::exchange(seen_, {})();
        return input;
    }
    [[nodiscard]] std::uint64_t total_ram_bytes() const override { return real_->total_ram_bytes(); }
    [[nodiscard]] std::uint64_t available_ram_bytes() const override { return real_->available_ram_bytes(); }
    [[nodiscard]] platform::Uid own_uid() const override { return real_->own_uid(); }
    [[nodiscard]] bool owned(Pid pid) const override { return real_->owned(pid); }
    [[nodiscard]] bool alive(Pid pid) const override { return real_->alive(pid); }
    [[nodiscard]] bool still_running(const ProcessIdentity& p) const override { return real_->still_running(p); }
    [[nodiscard]] platform::SignalResult signal_process(const ProcessIdentity& p, int sig) override {
        return real_->signal_process(p, sig);
    }
    [[nodiscard]] Result<std::string> self_exe() const override { return real_->self_exe(); }

private:
    std::shared_ptr<FixedRamMachine> real_;
    Pid shell_;
    mutable std::function<void()> seen_;
};

class ShellPrompt : public TypedAtAPrompt {};

// `while true; do python3 job.py; read -t 6 x; done`: the loop sits in `read` with the terminal
// reading lines, then starts job.py itself. Tembrix started nothing: the answer, given once the
// loop's copy runs, names it, and 15 s after the Restart that copy still runs alone.
TEST_F(ShellPrompt, ALoopPausedInReadIsLeftToStartItsProgramAgain) {
    TerminalShell shell(jobs, mark);
    const auto typed = type_alone(shell, "while true; do python3 job.py; read -t 6 x; done");
    ASSERT_TRUE(typed);
    const auto& [first, group] = *typed;
    const auto acted = std::chrono::steady_clock::now();

    const auto record = act(group, "restart");
    ASSERT_TRUE(record) << record.error().to_string();
    // The engine answers once it sees the copy run job.py; the copy writes its line a moment later.
    ASSERT_TRUE(runs_reach(2)) << "the loop started no copy";
    ASSERT_EQ(runs().size(), 2u) << "the loop's copy, and no other";
    const JobRun again = runs()[1];
    EXPECT_EQ(again.parent, first.parent);
    EXPECT_EQ(copies(), std::vector{again.pid}) << "one copy when the answer is given";
    EXPECT_TRUE(record->success) << record->reason;
    EXPECT_EQ(record->reason,
              fmt::format("restart app: started again by what started it: bash, pid {}, started job.py again as pid {}; "
                          "Tembrix started no other copy",
                          first.parent, again.pid));
    copies_stay({again.pid}, acted + std::chrono::seconds(15));
    EXPECT_EQ(runs().size(), 2u);
}

// A shell never seen at a line editor's prompt gets no copy beside it: a loop waiting in
// `read -p`, and `sh -i` (dash), whose prompt reads lines. The answer is not a success and names the shell,
// that it runs what was typed at its prompt, and the command Tembrix did not start.
TEST_F(ShellPrompt, AShellNotSeenAtALineEditorsPromptGetsNoCopy) {
    struct Case {
        std::string shell;
        std::string typed;
        std::string name;  // the shell as the answer names it
    };
    const std::vector<Case> cases{
        {"bash --norc -i", "while true; do python3 job.py; read -p 'again? ' x; done", "bash"},
        {"sh -i", "python3 job.py", "sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        TerminalShell shell(jobs, mark, c.shell);
        const auto typed = type_alone(shell, c.typed);
        ASSERT_TRUE(typed);
        const auto& [first, group] = *typed;
        const ProcessIdentity top = identity(first.pid);

        const auto record = act(group, "restart");
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_FALSE(record->success) << record->reason;
        EXPECT_EQ(record->reason,
                  fmt::format("restart app: left to the shell: {}, pid {}, which runs what was typed at its prompt, was "
                              "not seen back at its prompt; Tembrix started no copy of python3 job.py in {}",
                              c.name, first.parent, jobs.string()));
        EXPECT_TRUE(record->started.empty());
        EXPECT_EQ(record->acted_on, std::vector{top});
        EXPECT_TRUE(copies().empty()) << "nothing runs job.py";
        EXPECT_EQ(runs().size(), 1u);
    }
}

// The shell back at its prompt gets Tembrix's copy, and what is typed there from then on is the
// person's next command: `sleep 30`, typed the moment the prompt shows, is not named as what the
// shell runs in the program's place.
TEST_F(ShellPrompt, WhatIsTypedOnceThePromptShowsIsNotTakenForTheProgram) {
    TerminalShell shell(jobs, mark);
    const auto typed = type_alone(shell, "python3 job.py");
    ASSERT_TRUE(typed);
    const auto& [first, group] = *typed;
    bool typed_next = false;
    PromptWatcher watcher(machine, first.parent, [&] {
        shell.type("sleep 30");
        typed_next = true;
    });

    const auto record = execute_group_action(std::vector{group}, context.store, context.config, group.key, "restart",
                                             {.platform = watcher,
                                              .engine_exe = fs::path(TEMBRIX_ENGINE_BIN),
                                              .tracer_search_path = (home.root() / "tracer").string()});
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_TRUE(typed_next) << "the prompt was never seen";
    EXPECT_TRUE(record->success) << record->reason;
    EXPECT_EQ(record->reason, "restart app");
    ASSERT_TRUE(runs_reach(2));
    const JobRun started = runs()[1];
    EXPECT_NE(started.parent, first.parent) << "Tembrix's, not the shell's";
    EXPECT_EQ(copies(), std::vector{started.pid});
    EXPECT_EQ(record->started, std::vector{identity(started.pid)});
}

// A loop whose pause reads a key (`read -n 1`) looks like a prompt, and gets Tembrix's copy; when
// the loop then starts the program too, Tembrix ends its own copy and says so, and one copy runs,
// the loop's. Where the loop's copy exits at once (job.py finding its lock held by Tembrix's),
// Tembrix's is the one that runs on.
TEST_F(ShellPrompt, TembrixsCopyGivesWayToTheSameCommandFromTheShell) {
    struct Case {
        std::string name;
        std::string argument;
        bool loops_copy_runs;
    };
    const std::vector<Case> cases{
        {"the loop's copy runs on", "again", true},
        {"the loop's copy exits at once", "locked", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalShell shell(jobs, mark);
        const auto typed =
            type_alone(shell, fmt::format("while true; do python3 job.py {}; read -n 1 -t 5 x; done", c.argument));
        ASSERT_TRUE(typed);
        const auto& [first, group] = *typed;

        const auto record = act(group, "restart");
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_TRUE(record->success) << record->reason;
        ASSERT_TRUE(runs_reach(2));
        const JobRun tembrixs = runs()[1];
        EXPECT_NE(tembrixs.parent, first.parent) << "Tembrix's copy came first";
        if (c.loops_copy_runs) {
            ASSERT_TRUE(runs_reach(3));
            ASSERT_EQ(runs().size(), 3u);
            const JobRun loops = runs()[2];
            EXPECT_EQ(loops.parent, first.parent);
            EXPECT_EQ(copies(), std::vector{loops.pid});
            EXPECT_EQ(record->reason, fmt::format("restart app: started again by what started it: bash, pid {}, started "
                                                  "job.py again as pid {}; Tembrix ended its own copy, pid {}",
                                                  first.parent, loops.pid, tembrixs.pid));
            EXPECT_EQ(record->started, std::vector{identity(loops.pid)});
        } else {
            EXPECT_EQ(runs().size(), 2u) << "the loop's copies found the lock held";
            // A copy of the loop's may be on its way out.
            EXPECT_TRUE(testing::wait_until([&] { return copies() == std::vector{tembrixs.pid}; })) << copies().size();
            EXPECT_EQ(record->reason, "restart app");
            EXPECT_EQ(record->started, std::vector{identity(tembrixs.pid)});
        }
        end_copies();
    }
}

}  // namespace
}  // namespace shell_prompt_test
}  // namespace tembrix::app
