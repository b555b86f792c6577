/*
 * Drives group actions such as stop, force, recover, ignore, restart and wrap, and checks what
 * they signal, record and report. The first test uses real child processes and follows one action
 * through a rescan, execute_group_action, record_action_outcome and build_action_feedback to the
 * banner in the UI state, where each stage needs the result of the one before. Later tests swap in
 * a scripted platform to cover pids that must not be signalled, or call the relaunch helpers
 * directly without starting any process. The last one holds the database's write lock from a
 * second connection to see how refused writes are reported. Tests that need a store take it from a
 * ServiceHome, and the context built on it carries the store, config, monitor and UI state the
 * calls share.
 */
#include "app/group_actions.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/rescan.hpp"
#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "config/config.hpp"
#include "group_actions_fixture.hpp"
#include "platform/fake_platform.hpp"
#include "service_state_fixture.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::app {
namespace {

using testing::FixedRamMachine;
using testing::ServiceHome;
using testing::TestChild;

// The clock is frozen at this value in tests that check times, so record timestamps, the banner id
// and the ignore expiry can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kMiB = 1048576;

// Decides how the loop obtains its pid. Grower, IgnoresTerm and Exited start a child; OtherUser
// starts one only when the test runs as root, so later code has to allow for a row without a child
// object.
enum class Target {
    Grower,        // a child of this test
    IgnoresTerm,   // a child of this test that ignores SIGTERM
    OtherUser,     // a process of another user
    Exited,        // a child that has exited and been reaped
};

// What must hold for the process after the action. The first two values require the child to have
// ended by exactly that signal. Untouched requires a live child to be still running; for an exited
// child or init there is nothing to look at, and the row relies on the record instead.
enum class Fate { DiesOfTerm, DiesOfKill, Untouched };

// One row of the table. The fields from success onwards are expectations met at successive stages:
// success, kind and reason in the record as the action returns it, summary once the outcome is
// recorded, title and banner in the feedback shown.
struct Case {
    std::string name;
    Target target;
    std::string action;
    Fate fate;
    bool success;
    ActionKind kind;
    std::string reason;
    // The outcome sentence; "<cleared>" stands for the cleared-tree sentence with the group's
    // footprint before the action, "<kept>" for the no-drop sentence.
    std::string summary;
    std::string title;
    actions::ActionFeedbackKind banner;
};

// Turns a row's summary into the exact sentence to expect. The footprint of a real child is known
// only after the rescan, so the table holds a placeholder and the byte count is formatted here at
// run time; text that is not a placeholder is returned unchanged.
std::string expected_summary(const Case& c, std::uint64_t pre_footprint) {
    const std::string label(actions::action_label(c.kind));
    if (c.summary == "<cleared>") {
        return fmt::format("{} cleared the observed process tree ({}); keep watching next samples.", label,
                           format_bytes(pre_footprint));
    }
    if (c.summary == "<kept>") return fmt::format("No immediate footprint drop after {}; keep watching next samples.", label);
    return c.summary;
}

TEST(GroupActions, SignalsRecordsOutcomesAndBanners) {
    using F = actions::ActionFeedbackKind;
    // Success does not mean that the process ended. Stop on a process that ignores SIGTERM
    // succeeds although it keeps running, because delivering the signal is enough, while recover
    // on the same process fails because it waits for an end that does not come.
    const std::vector<Case> cases{
        {"stop ends a grower with SIGTERM", Target::Grower, "stop", Fate::DiesOfTerm, true, ActionKind::TerminateGently,
         "stop process", "<cleared>", "Terminate gently completed", F::Success},
        {"stop reaches a process that ignores SIGTERM but leaves it running", Target::IgnoresTerm, "stop",
         Fate::Untouched, true, ActionKind::TerminateGently, "stop process", "<kept>", "Terminate gently completed",
         F::Success},
        {"force ends a process that ignores SIGTERM", Target::IgnoresTerm, "force", Fate::DiesOfKill, true,
         ActionKind::ForceTerminate, "force terminate", "<cleared>", "Force termination sent", F::Warning},
        {"recover ends a grower", Target::Grower, "recover", Fate::DiesOfTerm, true, ActionKind::TryRecovery,
         "attempt graceful recovery", "<cleared>", "Recovery completed", F::Success},
        {"recover gives up on a process that ignores SIGTERM", Target::IgnoresTerm, "recover", Fate::Untouched, false,
         ActionKind::TryRecovery, "attempt graceful recovery",
         "Try recovery did not complete; Tembrix kept monitoring.", "Recovery did not complete", F::Error},
        {"ignore for a day touches no process", Target::Grower, "ignore24h", Fate::Untouched, true,
         ActionKind::Ignore24h, "ignore for 24h", "Ignored for 24 hours; Tembrix will still monitor local samples.",
         "Ignored for 24 hours", F::Success},
        {"stop never signals another user's process", Target::OtherUser, "stop", Fate::Untouched, false,
         ActionKind::TerminateGently, "stop process", "Terminate gently did not complete; Tembrix kept monitoring.",
         "Terminate gently failed", F::Error},
        {"force never signals another user's process", Target::OtherUser, "force", Fate::Untouched, false,
         ActionKind::ForceTerminate, "force terminate", "Force terminate did not complete; Tembrix kept monitoring.",
         "Force termination failed", F::Error},
        {"recover never signals another user's process", Target::OtherUser, "recover", Fate::Untouched, false,
         ActionKind::TryRecovery, "attempt graceful recovery",
         "Try recovery did not complete; Tembrix kept monitoring.", "Recovery did not complete", F::Error},
        {"stop of a process that has exited", Target::Exited, "stop", Fate::Untouched, false,
         ActionKind::TerminateGently, "stop process", "Terminate gently did not complete; Tembrix kept monitoring.",
         "Terminate gently failed", F::Error},
        // Nothing can ask a group without a live process of ours to quit on this system.
        {"recover of a group whose processes have exited", Target::Exited, "recover", Fate::Untouched, false,
         ActionKind::TryRecovery, "attempt graceful recovery",
         "Try recovery did not complete; Tembrix kept monitoring.", "Recovery did not complete", F::Error},
    };

    const clock::ScopedTestClock clock(kNow);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A new home for each row gives it an empty store, which is what lets the checks below
        // demand exactly one logged action.
        const ServiceHome home;
        // The same machine goes into the context and into the action's system, so the rescan and
        // the action look at the same set of processes.
        auto machine = std::make_shared<FixedRamMachine>();
        TembrixConfig config;
        config.footprint_floor_mb = 0;  // the grower holds only a few MiB
        const BackendContext context = home.context(config, machine);
        // Another user must be able to run the private copy.
        std::filesystem::permissions(home.root(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
        // The index makes the copy's name unique, as in grower-0 and grower-1, so a row's child is
        // grouped on its own and not with other running growers.
        const auto grower = testing::private_grower(home.root() / "bin",
                                                    "grower-" + std::to_string(i));

        // Empty when init serves as the other user's process. It is declared outside the switch so
        // that a started child stays owned until the end of the row.
        std::optional<TestChild> child;
        platform::Pid pid = 0;
        switch (c.target) {
            case Target::Grower:
                child.emplace(TestChild::start(grower, {"--cap", "4"}));
                break;
            case Target::IgnoresTerm:
                child.emplace(TestChild::start(grower, {"--cap", "4", "--ignore-term"}));
                break;
            case Target::OtherUser:
                // Only root can start a process under another uid, here by putting setpriv in
                // front of the grower. Without root the test borrows a process that already
                // belongs to someone else, and child stays empty.
                if (::getuid() == 0) {
                    child.emplace(TestChild::start(
                        grower, {"--cap", "4"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
                } else {
                    pid = 1;  // init belongs to root
                }
                break;
            case Target::Exited: {
                child.emplace(TestChild::start(grower, {"--cap", "4"}));
                // Kept from before the child is reaped, so the group built below names a pid whose
                // process is gone.
                pid = child->pid();
                (void)child->kill_and_reap();
                break;
            }
        }
        // Covers the live children only: the exited case has stored its pid already, and init has
        // no child object to ask.
        if (child && c.target != Target::Exited) pid = child->pid();

        // The state the action is dispatched against: a real pass that finds the child's group,
        // or, for a process the engine may not see, a group built around its pid.
        MonitorState before = rescan_monitor_state(context);
        const auto found = std::ranges::find_if(before.groups, [&](const AppGroup& g) {
            return std::ranges::find(g.pids, pid) != g.pids.end();
        });
        AppGroup target;
        if (found != before.groups.end()) {
            target = *found;
            // With a single pid in the group, the footprint quoted in the summary and the pid in
            // the record both speak of this child alone.
            ASSERT_EQ(target.pids, std::vector<platform::Pid>{pid}) << "the private copy gives a group of its own";
        } else {
            // Only a foreign or exited process may be absent from the rescan. A live child of this
            // test that was not found fails the row here and is not quietly replaced by a
            // hand-built group.
            ASSERT_TRUE(c.target == Target::OtherUser || c.target == Target::Exited);
            target.key = "unseen.target." + std::to_string(i);
            target.display_name = "Unseen";
            target.pids = {pid};
            target.lead_pid = pid;
            // The action looks its target up by key in the list it is given and answers with an
            // unknown target error when the key is absent, so the hand-built group has to be in
            // that list.
            before.groups.push_back(target);
        }
        // Read before the action runs, since the cleared sentence quotes the size the group had
        // while it was alive.
        const std::uint64_t pre_footprint = target.footprint_bytes;

        const GroupActionSystem system{.platform = *machine};
        // A process that may not or cannot be signalled still yields a record, with success set to
        // false. Rows that expect failure therefore need a record here just like the others.
        auto record = execute_group_action(before.groups, context.store, context.config, target.key, c.action, system);
        ASSERT_TRUE(record) << record.error().to_string();

        switch (c.fate) {
            case Fate::DiesOfTerm:
                // Waiting here also settles the order of events: the process has ended before the
                // outcome is recorded below, so the new pass cannot still count it and the cleared
                // sentence does not depend on timing.
                ASSERT_TRUE(child->wait_end());
                EXPECT_EQ(child->wait_end()->signal, SIGTERM);
                break;
            case Fate::DiesOfKill:
                ASSERT_TRUE(child->wait_end());
                EXPECT_EQ(child->wait_end()->signal, SIGKILL);
                break;
            case Fate::Untouched:
                if (child && c.target != Target::Exited) EXPECT_TRUE(child->running());
                break;
        }

        EXPECT_EQ(record->timestamp_ms, kNow);
        EXPECT_EQ(record->app_group_key, target.key);
        EXPECT_EQ(record->pid, pid);
        EXPECT_EQ(record->action, c.kind);
        EXPECT_EQ(record->reason, c.reason);
        EXPECT_EQ(record->success, c.success);
        // The action itself reports only whether it went through. The summary needs a comparison
        // with a later sample, so it stays unset until record_action_outcome fills it in.
        EXPECT_FALSE(record->outcome_summary);

        // Compares the state from before the action with a fresh one, completes the record, logs
        // it to the store and installs the new state in the monitor. The checks that follow read
        // the result from the return value, the store and the monitor in turn, and the three must
        // agree.
        const ActionRecord completed = record_action_outcome(context, before, *record);
        const std::string summary = expected_summary(c, pre_footprint);
        EXPECT_EQ(completed.outcome_summary, summary);
        EXPECT_EQ(completed.pre_footprint_bytes, found != before.groups.end() ? std::optional(pre_footprint) : std::nullopt);
        EXPECT_EQ(completed.pre_pressure_level, PressureLevel::Normal);
        EXPECT_EQ(completed.post_pressure_level, PressureLevel::Normal);
        {
            // The store lock is confined to this block, because the ignore branch further down
            // locks the store again.
            const auto guard = context.store.lock();
            // Asks for up to five rows although one is expected, so an action logged twice would
            // show up in the size check.
            const auto logged = recent_actions(guard.store(), 5);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].outcome_summary, summary);
            EXPECT_EQ(logged[0].action, c.kind);
            EXPECT_EQ(logged[0].success, c.success);
        }
        const MonitorState held = copy_monitor_state(*context.monitor);
        EXPECT_EQ(held.updated_at_ms, kNow) << "the fresh state is installed";
        ASSERT_EQ(held.latest_actions.size(), 1u);
        EXPECT_EQ(held.latest_actions[0].outcome_summary, summary);
        if (c.action == "ignore24h") {
            const auto guard = context.store.lock();
            // The rule ends 24 * 60 * 60 * 1000 = 86'400'000 ms after the frozen now, at
            // 1'700'086'400'000.
            EXPECT_EQ(load_ignore_rules(guard.store()),
                      (std::vector<IgnoreRule>{{target.key, kNow + 86'400'000}}));
            // The key must be in the held state as well as in the store, so the ignore is visible
            // without waiting for a later pass.
            EXPECT_NE(std::ranges::find(held.ignored_keys, target.key), held.ignored_keys.end());
        }

        // Built from the completed record and not from the one the action returned, since the
        // banner's message is the outcome summary that only the completed one has.
        const actions::FeedbackText banner = actions::build_action_feedback(target.display_name, completed);
        set_action_feedback(*context.ui_state, banner.kind, banner.title, banner.message);
        const auto shown = context.ui_state->state.feedback;
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, c.title);
        EXPECT_EQ(shown->kind, c.banner);
        EXPECT_EQ(shown->message, summary);
        // The id is made from the clock, so under the frozen time it is feedback-1700000000000.
        EXPECT_EQ(shown->id, "feedback-" + std::to_string(kNow));

        if (c.fate == Fate::Untouched && child && c.target != Target::Exited) {
            // Had a SIGTERM reached a grower that does not ignore it, it would have died of it.
            EXPECT_EQ(child->kill_and_reap(), SIGKILL);
        }
    }
}

TEST(GroupActions, UnknownTargetsAndActionsAreErrors) {
    struct Case {
        std::string key;
        std::string action;
        std::string error;
    };
    // The second row is wrong in both key and action and reports the key, which fixes the order:
    // the target is looked up before the action name is parsed. The Stop row shows that action
    // names are case-sensitive.
    const std::vector<Case> cases{
        {"no.such.group", "stop", "unknown target key: no.such.group"},
        {"no.such.group", "explode", "unknown target key: no.such.group"},
        {"the.group", "explode", "unsupported group action: explode"},
        {"the.group", "", "unsupported group action: "},
        {"the.group", "Stop", "unsupported group action: Stop"},
        {"", "stop", "unknown target key: "},
    };
    const ServiceHome home;
    auto fake = std::make_shared<platform::FakePlatform>();
    // A live process behind the known group gives a wrongly accepted action something to signal,
    // so the empty signal list checked after the loop carries meaning.
    fake->set_process(4242, fake->make_process("target", 300 * kMiB));
    const BackendContext context = home.context({}, fake);
    AppGroup group;
    group.key = "the.group";
    group.pids = {4242};
    const std::vector<AppGroup> groups{group};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.action);
        const auto result =
            execute_group_action(groups, context.store, context.config, c.key, c.action, {.platform = *fake});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_TRUE(fake->sent_signals().empty());
    EXPECT_TRUE(fake->has_process(4242));
}

// Pids a damaged row or a scripted table could hand over: none of them is ever signalled.
TEST(GroupActions, SignalsOnlyOwnPositivePids) {
    struct Case {
        std::string name;
        std::vector<platform::Pid> pids;
        std::optional<platform::Pid> lead;
    };
    // For kill, pid 0 means the caller's whole process group and -1 means every process the caller
    // may signal, so passing either through would hit far more than one target. The row without
    // pids checks that an empty group fails cleanly and is not an error.
    const std::vector<Case> cases{
        {"pid zero", {0}, std::nullopt},
        {"negative lead", {-1}, -1},
        {"another user's lead", {777}, 777},
        {"no pids at all", {}, std::nullopt},
    };
    const ServiceHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<platform::FakePlatform>();
        auto foreign = fake->make_process("foreign", kMiB);
        // One above the fake's default uid is enough to make the process someone else's. It exists
        // in all the rows, though only one of them names its pid.
        foreign.bsd->uid = platform::FakePlatform::kDefaultUid + 1;
        fake->set_process(777, foreign);
        const BackendContext context = home.context({}, fake);
        AppGroup group;
        group.key = "odd.group";
        group.pids = c.pids;
        group.lead_pid = c.lead;
        // These names are all supported, so each call returns a record, unlike the unknown names
        // in the test above; the refusal shows only as success being false.
        for (const std::string action : {"stop", "force", "recover", "restart", "wrap"}) {
            const auto record = execute_group_action(std::vector{group}, context.store, context.config, group.key,
                                                     action, {.platform = *fake});
            ASSERT_TRUE(record);
            EXPECT_FALSE(record->success) << action;
        }
        // Signal 0 makes kill check that a process exists and may be signalled without delivering
        // anything, which is why it is tolerated here while any other number fails.
        for (const platform::SentSignal& sent : fake->sent_signals()) {
            EXPECT_EQ(sent.sig, 0) << "only liveness probes, never a signal, to pid " << sent.pid;
        }
        EXPECT_TRUE(fake->has_process(777));
    }
}

// The group was sampled a moment ago, but its process has exited and the system gave the pid to
// another program since: that program is a stranger to every action.
TEST(GroupActions, ASampledPidTakenOverByAnotherProcessIsGone) {
    constexpr platform::Pid kPid = 4300;
    const ServiceHome home;
    const testing::ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/bin/sh");  // a wrap relaunch needs one
    for (const std::string action : {"stop", "force", "recover", "restart", "wrap"}) {
        SCOPED_TRACE(action);
        auto fake = std::make_shared<platform::FakePlatform>();
        auto newcomer = fake->make_process("newcomer", 300 * kMiB);
        // The newcomer starts at second 2'000'000, while the identity sampled below holds
        // 1'000'000 seconds expressed in microseconds. The pid is the same and the start time
        // differs, and that difference is what the whole test rests on.
        newcomer.bsd->start_secs = 2'000'000;
        fake->set_process(kPid, newcomer);
        const BackendContext context = home.context({}, fake);
        AppGroup group;
        group.key = "sampled.group";
        group.pids = {kPid};
        // Pairs the pid with the start time seen when the group was sampled. A pid can be reused,
        // but together with its start time it tells one process from the next.
        group.identities = {{kPid, 1'000'000 * std::uint64_t{1'000'000}}};
        group.lead_pid = kPid;
        // A complete command with an existing program and directory, so restart and wrap are not
        // refused merely for lack of something to launch.
        group.launch_command = LaunchCommand{.executable = "/bin/sh", .args = {"/bin/sh"}, .env_flags = {},
                                             .working_directory = "/"};

        const auto record = execute_group_action(std::vector{group}, context.store, context.config, group.key,
                                                 action, {.platform = *fake, .engine_exe = "/nonexistent/tembrix"});
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->success);
        EXPECT_EQ(record->pid, kPid);
        EXPECT_TRUE(fake->sent_signals().empty());
        EXPECT_TRUE(fake->has_process(kPid));
        // A wrap can fail for several reasons, so success being false would not show which check
        // stopped it; the reason text pins it to the ended processes.
        if (action == "wrap") {
            // The sampled process is gone, and what it ran with with it: nothing is started in
            // its place, and the stranger is never waited on.
            EXPECT_EQ(record->reason, "wrap launch: refused, left running: its processes have ended");
        }
    }
}

// Only the person's settings of the engine reach a relaunched program, never what the engine
// set for its own work: the id and switches of an earlier wrapped run, a wrapped relaunch's log
// budget, the marker of its own helpers. Names are matched whole.
TEST(GroupActions, ARelaunchCarriesThePersonsSettingsAndNothingOfTheEnginesOwnWork) {
    // The last two names merely extend names that are dropped, so matching by prefix would lose
    // them. NOEQUALS and =nameless cannot form a name and value pair and are left out.
    const std::vector<std::string> flags{"TEMBRIX_MODE=a b",
                                         "TEMBRIX_OWN_PROCESS=1",
                                         "LD_PRELOAD=/x.so",
                                         "MallocStackLogging=1",
                                         "MallocStackLoggingNoCompact=1",
                                         "TEMBRIX_SESSION_ID=12345678-1111-2222-3333-444455556666",
                                         "TEMBRIX_WRAP_LOG_LIMIT=4096",
                                         "TEMBRIX_LOG=warn,tembrix::store=debug",
                                         "TEMBRIX_HEAPTRACK=/opt/heaptrack/bin/heaptrack",
                                         "NOEQUALS",
                                         "=nameless",
                                         "TEMBRIX_OWN_PROCESSES=2",
                                         "TEMBRIX_SESSION_ID_NOTE=kept"};
    // The order follows the input. An entry is split at its first equals sign only, so TEMBRIX_LOG
    // keeps the whole of warn,tembrix::store=debug as its value.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"TEMBRIX_MODE", "a b"},
        {"TEMBRIX_LOG", "warn,tembrix::store=debug"},
        {"TEMBRIX_HEAPTRACK", "/opt/heaptrack/bin/heaptrack"},
        {"TEMBRIX_OWN_PROCESSES", "2"},
        {"TEMBRIX_SESSION_ID_NOTE", "kept"}};
    EXPECT_EQ(relaunch_env(flags), expected);
}

TEST(GroupActions, WhereACapturedCommandMayRun) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> working_directory;
        // The word that prevents a relaunch because it is a relative path and no directory is
        // known to resolve it from; none when nothing stands in the way.
        std::optional<std::string> unplaceable;
    };
    // The same app/main.py is refused without a directory and accepted with /srv. The offending
    // word comes back whole, with its option name or quotes still on it. A URL contains slashes
    // but is not a relative path, and plain.txt, having no slash, is not reported either.
    const Case cases[] = {
        {{"/usr/bin/python3", "app/main.py"}, std::nullopt, "app/main.py"},
        {{"/usr/bin/python3", "app/main.py"}, "/srv", std::nullopt},
        {{"/usr/bin/node", "--config=./conf.json", "serve"}, std::nullopt, "--config=./conf.json"},
        {{"/usr/bin/node", "'../up/x.js'"}, std::nullopt, "'../up/x.js'"},
        {{"/usr/bin/curl", "https://example.com/a/b"}, std::nullopt, std::nullopt},
        {{"/usr/bin/cat", "/etc/hosts", "--verbose", "plain.txt"}, std::nullopt, std::nullopt},
        {{"./server"}, std::nullopt, std::nullopt},  // the program itself: see the next test
    };
    for (const Case& c : cases) {
        const LaunchCommand command{.executable = c.args.front(), .args = c.args, .env_flags = {},
                                    .working_directory = c.working_directory};
        EXPECT_EQ(unplaceable_relative_argument(command), c.unplaceable) << c.args.back();
    }

}

// Where a relaunch starts the program, and which file it starts: the folder it was started in
// when its relative files are there (a process may have changed directory before it was first
// read), else the directory first read; a relative program from there.
TEST(GroupActions, ARelaunchStartsWhereTheProgramStarted) {
    const ::tembrix::testing::TempDir dir;
    // Spaces, parentheses and non-ASCII letters in the folder name check that paths pass through
    // as whole words, neither split nor quoted.
    const auto started = dir.path() / "odd dir" / "My App (beta) \u00fcn\u00ef";
    std::filesystem::create_directories(started / "bin");
    const auto server = ::tembrix::testing::write_script(started / "bin", "server", "exit 0");
    const auto script = ::tembrix::testing::write_script(started, "job.sh", "exit 0");
    const std::string elsewhere = (dir.path() / "elsewhere").string();
    std::filesystem::create_directories(elsewhere);

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> working_directory;
        std::optional<std::string> start_directory;
        std::optional<std::string> executable_path;
        std::optional<std::vector<std::string>> words;  // none: cannot be relaunched
        std::optional<std::string> directory;
    };
    // In the first row ./bin/server is not looked for under /, the directory first read, but under
    // the start directory, and comes back as an absolute path. In the third the start directory
    // holds no job.sh, so the directory first read is used. In the fourth neither leads to the
    // program, and the known executable path is still not used in its place.
    const std::vector<Case> cases{
        {"a relative program found where it started", {"./bin/server", "-v"}, "/", started.string(), std::nullopt,
         std::vector<std::string>{server.string(), "-v"}, started.string()},
        {"a bare script name is a relative path too", {"/bin/sh", "job.sh"}, "/", started.string(), std::nullopt,
         std::vector<std::string>{"/bin/sh", script.string()}, started.string()},
        {"a start directory that does not hold the files is not taken", {"/bin/sh", "job.sh"}, started.string(),
         elsewhere, std::nullopt, std::vector<std::string>{"/bin/sh", script.string()}, started.string()},
        // The file the path names is the program (a virtual environment's link); the executable it
        // led to is another.
        {"not the executable that ran where the relative program is not found", {"./bin/server"}, elsewhere,
         std::nullopt, server.string(), std::nullopt, std::nullopt},
        {"a relative program with no directory and no executable", {"./bin/server"}, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppGroup group;
        group.key = "where.test";
        group.executable_path = c.executable_path;
        group.launch_command = LaunchCommand{.executable = c.args.front(), .args = c.args, .env_flags = {},
                                             .working_directory = c.working_directory,
                                             .start_directory = c.start_directory};
        const auto again = actions::relaunch_of(group, {.engine_path = std::nullopt, .search_path = ""});
        // Compared before anything is dereferenced: once both sides agree that there is a result,
        // reading c.words below is valid, and rows that expect none stop here.
        ASSERT_EQ(again.has_value(), c.words.has_value());
        if (!again) continue;
        EXPECT_EQ(again->words, *c.words);
        EXPECT_EQ(again->directory, c.directory);
    }
}

// A store that refuses writes (another process holds the write lock): the ignore is refused
// with the reason, since without its rule nothing is ignored, and an action that went through
// comes back with its record marked unsaved, while the held state learns of the refusal.
TEST(GroupActions, WritesTheStoreRefusesAreReportedNotTakenForDone) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    const BackendContext context = home.context({}, std::make_shared<FixedRamMachine>());
    // With a timeout of zero SQLite reports a locked database at once. Otherwise the refused
    // writes below could wait for a lock that this same thread holds until its ROLLBACK.
    home.store().lock()->with_connection([](SQLite::Database& db) { db.exec("PRAGMA busy_timeout = 0"); });
    const std::string database = home.store().lock()->database();
    SQLite::Database other(database, SQLite::OPEN_READWRITE);
    // IMMEDIATE takes the write lock straight away; a plain BEGIN would take it only at the first
    // write, and the store's own writes would still go through.
    other.exec("BEGIN IMMEDIATE");

    AppGroup group;
    group.key = "held.grower";
    group.display_name = "Grower";
    const std::vector<AppGroup> groups{group};
    // The temporary machine lives until the end of this full expression, which covers the call
    // that uses it.
    const auto ignored = execute_group_action(groups, context.store, context.config, group.key, "ignore24h",
                                              GroupActionSystem{.platform = *std::make_shared<FixedRamMachine>()});
    ASSERT_FALSE(ignored);
    EXPECT_EQ(ignored.error().message(),
              fmt::format("Grower is not ignored: the ignore rule was not saved: writing {}: database is locked",
                          database));

    const MonitorState before;
    // Returns the record and the result of saving it separately, so a failed write does not lose
    // the account of an action that has already happened.
    const SavedAction saved = save_action_outcome(
        context, before, actions::new_action_record(group, ActionKind::OpenArtifactFolder, "open artifact folder", true));
    ASSERT_FALSE(saved.saved);
    EXPECT_EQ(saved.saved.error().to_string(), fmt::format("writing {}: database is locked", database));
    EXPECT_EQ(saved.record.action, ActionKind::OpenArtifactFolder);
    {
        // Held for this block only. The later save updates the same monitor state, and keeping the
        // mutex across that call could block the thread on itself.
        const std::lock_guard lock(context.monitor->mutex);
        ASSERT_TRUE(context.monitor->state.store_write_failure);
        EXPECT_EQ(context.monitor->state.store_write_failure->cause, "database is locked");
    }

    // Releases the write lock with nothing written, so the same save can now succeed.
    other.exec("ROLLBACK");
    const SavedAction later = save_action_outcome(
        context, before, actions::new_action_record(group, ActionKind::OpenArtifactFolder, "open artifact folder", true));
    EXPECT_TRUE(later.saved);
    const std::lock_guard lock(context.monitor->mutex);
    // The remembered failure describes the present condition of the store and is not a history:
    // the next write that succeeds clears it.
    EXPECT_FALSE(context.monitor->state.store_write_failure);
}

}  // namespace
}  // namespace tembrix::app
