// The actions that start processes or write evidence: restart, wrap, artifacts and capture.
#include <signal.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "app/rescan.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "group_actions_fixture.hpp"
#include "service_state_fixture.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::app {
namespace {

using testing::FixedRamMachine;
using testing::ScopedEnv;
using testing::ServiceHome;
using testing::MarkedReaper;
using testing::ScopedCwd;
using testing::TestChild;

// Drives the actions restart, wrap, artifacts and capture through execute_group_action and checks
// what they leave behind: the record, files under the home's data folder, the way a real child
// process ended and what was started in its place. Control takes the same path in nearly all
// tests: a group is built by hand or found by a rescan, the action runs on it, and the record goes
// with the state from before it to record_action_outcome, whose summary build_action_feedback
// turns into a banner. The restart and wrap tests freeze the clock at kNow because log file names
// contain it. Programs are started under a mark in their environment where a relaunch may leave a
// copy running, so that the copy can be found and removed. Scripts that report back rename their
// last file into place, and the tests poll for that name before they read the rest.
constexpr std::int64_t kNow = 1'700'000'000'000;
// Turns megabytes into bytes for footprints and log budgets: 300 * kMiB is what the summaries
// print as 300.0 MB, and a quarter of one kMiB is 262144 bytes.
constexpr std::uint64_t kMiB = 1048576;

// Puts the shebang line before the body and a newline after it, and returns the full path, so that
// callers can use it as a command or take its parent as a search folder. A file already there is
// overwritten.
std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    {
        // The stream lives in a scope of its own so that it is flushed and closed before the path
        // is returned. Linux refuses to execute a file that is still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    // The mode is replaced, not added to: the owner may read, write and execute, and nobody else
    // may do anything.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A line counts once its newline is seen, so text after the last newline is dropped: "a\nb" gives
// one line, "a". Blank lines are kept, so "a\n\n" gives "a" and an empty string. The dumps read
// with it are written with a newline after each entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Reads the link the kernel keeps for the process under /proc. A process that is gone or cannot be
// read gives an empty string instead of an exception, so the comparison in the test fails with a
// readable message.
std::string cwd_of(platform::Pid pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "cwd", ec);
    return ec ? std::string() : target.string();
}

// Runs one real child per row and compares three things that must agree: whether the child was
// ended, whether exactly one marked copy took its place, and what the record and the banner say
// about it.
TEST(GroupActionRestart, RelaunchesFromTheRecordedCommand) {
    // A row has one of three outcomes. With relaunched set, the child is ended and replaced. With
    // refusal set, nothing is signalled. With neither, SIGTERM was sent but the child stayed, so
    // the action fails while the reason stays the plain "restart app".
    struct Case {
        std::string name;
        std::vector<std::string> argv;  // "<grower>" stands for the absolute path of the copy
        bool executable_path;           // the group knows the copy's absolute path
        bool remove_program;            // the program is gone by the time of the restart
        bool ignores_term;
        std::optional<std::vector<std::string>> relaunched;  // the new process's argument vector
        std::string refusal = {};  // why nothing was ended; "<grower>" as above
    };
    // A program file that is gone says all there is to say: no "so it could not be started again".
    const std::vector<Case> cases{
        {"the recorded command with its arguments", {"<grower>", "--cap", "4"}, true, false, false,
         std::vector<std::string>{"<grower>", "--cap", "4"}},
        {"a relative first word falls back to the executable path", {"grower-rel", "--cap", "5"}, true, false, false,
         std::vector<std::string>{"<grower>", "--cap", "5"}},
        {"a relative first word with no folder to take it from is not run", {"./grower-rel", "--cap", "6"}, false,
         false, false, std::nullopt,
         "its program file ./grower-rel cannot be found: the folder it was started in is not known"},
        {"a program that no longer exists", {"<grower>", "--cap", "7"}, true, true, false, std::nullopt,
         "its program file <grower> no longer exists"},
        {"a process that ignores SIGTERM is not relaunched", {"<grower>", "--cap", "8"}, true, false, true,
         std::nullopt},
    };

    // Holds for all rows, which is why the log name restart-1700000000000.log can be expected
    // exactly. Rows do not collide on it because each makes its own home.
    const clock::ScopedTestClock clock(kNow);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        auto machine = std::make_shared<FixedRamMachine>();
        const BackendContext context = home.context({}, machine);
        const auto bin = home.root() / "bin";
        const auto grower = testing::private_grower(bin, "grower");
        std::string refusal = c.refusal;
        // The 8 is the length of "<grower>". One replacement is enough, since a refusal in the
        // table names the program at most once.
        if (const auto at = refusal.find("<grower>"); at != std::string::npos) refusal.replace(at, 8, grower.string());
        (void)testing::private_grower(bin, "grower-rel");
        // The engine's own folder holds a file called grower-rel, so the rows with a relative
        // first word would find a program if they were resolved from here. The row with
        // "./grower-rel" must still be refused: the engine's folder says nothing about where the
        // program was started.
        const ScopedCwd cwd(bin);
        // The process id and the row number keep apart the copies of parallel test runs and of
        // earlier rows, which would otherwise be counted as relaunched.
        const std::string mark = fmt::format("TEMBRIX_TEST_MARK=restart-{}-{}", ::getpid(), i);
        // Declared after home and cwd, so it is destroyed before them: marked processes are dealt
        // with while the folders they run in still exist.
        const MarkedReaper reaper(mark);

        // The child runs with --cap 4 in all rows while the recorded commands carry 4 to 8. In the
        // second row the new process must show --cap 5, which proves that its arguments come from
        // the recorded command and not from the running process.
        std::vector<std::string> start_args{"--cap", "4"};
        if (c.ignores_term) start_args.push_back("--ignore-term");
        // What the program runs with is what it is started again with; the damaged row below
        // plays no part while that can be read.
        const std::size_t eq = mark.find('=');
        TestChild child = TestChild::start(grower, start_args, {},
                                           {{mark.substr(0, eq), mark.substr(eq + 1)}, {"TEMBRIX_LOG", "warn"},
                                            {"MallocStackLogging", "1"}, {"TEMBRIX_SESSION_ID", "earlier-run"}});

        AppGroup group;
        group.key = "restart.target";
        group.display_name = "Grower";
        group.pids = {child.pid()};
        group.lead_pid = child.pid();
        group.footprint_bytes = 300 * kMiB;
        // Left unset in the "./grower-rel" row, so there is no absolute path to fall back to and
        // the relative word is all the action has.
        if (c.executable_path) group.executable_path = grower.string();
        std::vector<std::string> argv = c.argv;
        // The path of the private copy is not known until the row's home exists, so the table
        // carries a placeholder and it is filled in here.
        for (std::string& word : argv) {
            if (word == "<grower>") word = grower.string();
        }
        // As a damaged sessions row might carry them: only the person's settings of the engine may
        // pass, nothing of an earlier wrapped run.
        group.launch_command = LaunchCommand{.executable = argv.front(), .args = argv,
                                             .env_flags = {mark, "LD_PRELOAD=/nonexistent/evil.so", "NOEQUALS",
                                                           "MallocStackLogging=1", "=nameless",
                                                           "TEMBRIX_SESSION_ID=earlier-run", "TEMBRIX_LOG=warn"}};
        // Done after the child has started: Linux lets a running program's file be unlinked, so
        // the child lives on and the refusal can be told apart from a child that ended by itself.
        if (c.remove_program) std::filesystem::remove(grower);

        // Keeps the groups as they were before the action. The same state goes to
        // record_action_outcome below, which needs the earlier footprint to say how much was
        // cleared.
        MonitorState before;
        before.groups = {group};
        // Declared outside the scope below so that the record outlives the changed environment
        // variables, which are put back before the checks run.
        std::optional<ActionRecord> record;
        {
            // The engine's own marker and a wrapped run's id, in its environment and in a damaged
            // row, never reach the program it starts again; nor does the engine's PWD.
            const ScopedEnv own("TEMBRIX_OWN_PROCESS", "1");
            const ScopedEnv session("TEMBRIX_SESSION_ID", "engine-run");
            const ScopedEnv pwd("PWD", "/engine-pwd");
            auto done = execute_group_action(before.groups, context.store, context.config, group.key, "restart",
                                             {.platform = *machine});
            ASSERT_TRUE(done) << done.error().to_string();
            record = std::move(*done);
        }
        EXPECT_EQ(record->action, ActionKind::RestartApp);
        // The row that ignores SIGTERM has no refusal text, so it expects the plain reason here
        // and shows its failure through the success flag on the next line.
        EXPECT_EQ(record->reason, refusal.empty() ? "restart app" : "restart app: refused, not ended: " + refusal);
        EXPECT_EQ(record->success, c.relaunched.has_value());

        // Covers both ways of staying alive: a refusal, where no signal is sent, and an ignored
        // SIGTERM, which must not be followed by SIGKILL.
        if (c.ignores_term || !refusal.empty()) {
            EXPECT_TRUE(child.running()) << "nothing that cannot start again is ended";
        } else {
            ASSERT_TRUE(child.wait_end());
            // The signal matters as well as the end: SIGTERM shows that the program was asked to
            // stop and had the chance to clean up.
            EXPECT_EQ(child.wait_end()->signal, SIGTERM);
        }

        // A relaunch answered before the action returned, so it is there now or never; but it may
        // answer while the kernel is still building its new image, and its environment reads
        // empty until the exec is complete.
        // The program carries the mark too, while it runs.
        const auto started_again = [&] {
            // The child was started with the same mark as its successor, so it is taken out of the
            // list. Otherwise a refused row, whose child still runs, would look relaunched.
            std::vector<platform::Pid> pids = testing::pids_with_env(mark);
            std::erase(pids, child.pid());
            return pids;
        };
        std::vector<platform::Pid> relaunched = started_again();
        if (c.relaunched) {
            testing::wait_until([&] {
                relaunched = started_again();
                return !relaunched.empty();
            });
            // One and no more: two copies would mean that the program was started twice. The
            // assertion also guards the call to front() on the next line.
            ASSERT_EQ(relaunched.size(), 1u);
            const platform::Pid pid = relaunched.front();
            std::vector<std::string> expected = *c.relaunched;
            for (std::string& word : expected) {
                if (word == "<grower>") word = grower.string();
            }
            // Compares the whole argument vector, the first word included, so a relative name that
            // was replaced by the executable path shows up here as the absolute one.
            EXPECT_EQ(testing::proc_words(pid, "cmdline"), expected);
            const auto env = testing::proc_words(pid, "environ");
            EXPECT_NE(std::ranges::find(env, "TEMBRIX_LOG=warn"), env.end());
            EXPECT_EQ(std::ranges::find(env, "LD_PRELOAD=/nonexistent/evil.so"), env.end());
            EXPECT_EQ(std::ranges::find(env, "NOEQUALS"), env.end());
            for (const char* name : {"TEMBRIX_OWN_PROCESS=", "TEMBRIX_SESSION_ID=", "MallocStackLogging=",
                                     "TEMBRIX_WRAP_LOG_LIMIT="}) {
                // The names end in an equals sign and are matched as prefixes, so a variable is
                // caught whatever its value: TEMBRIX_SESSION_ID must be missing both as
                // earlier-run, from the program and the row, and as engine-run, from the engine.
                EXPECT_EQ(std::ranges::find_if(env, [&](const std::string& e) { return e.starts_with(name); }),
                          env.end())
                    << name;
            }
            // Without a captured folder it starts in the engine's, and PWD says so.
            EXPECT_EQ(cwd_of(pid), bin.string());
            EXPECT_NE(std::ranges::find(env, "PWD=" + bin.string()), env.end());
            // With /dev/null as its input the new program reads end of file at once and cannot
            // wait on, or take, what is typed to the engine.
            EXPECT_EQ(testing::fd_target(pid, 0), "/dev/null");
            // Its output goes to the relay of its log, never to the engine's streams.
            for (int fd = 1; fd <= 2; ++fd) EXPECT_TRUE(testing::fd_target(pid, fd).starts_with("pipe:")) << "fd " << fd;
            EXPECT_TRUE(std::filesystem::exists(home.data() / "logs" / fmt::format("restart-{}.log", kNow)));
        } else {
            EXPECT_TRUE(relaunched.empty());
        }

        // The record of the action alone has no summary for the person. This step compares it with
        // the state from before and returns the completed record that the banner is built from.
        const ActionRecord completed = record_action_outcome(context, before, *record);
        const actions::FeedbackText banner = actions::build_action_feedback(group.display_name, completed);
        if (c.relaunched) {
            EXPECT_EQ(completed.outcome_summary,
                      "Restart app cleared the observed process tree (300.0 MB); keep watching for relaunch.");
            EXPECT_EQ(banner.title, "Restart completed");
            EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Success);
        } else if (!refusal.empty()) {
            // The refusal is repeated word for word between a fixed beginning and end, so a change
            // to the wording in the table is enough to change both expectations.
            EXPECT_EQ(completed.outcome_summary, "Restart app was refused: " + refusal + "; it was left running.");
            EXPECT_EQ(banner.title, "Restart did not complete");
        } else {
            EXPECT_EQ(completed.outcome_summary, "Restart app did not complete; Tembrix kept monitoring.");
            EXPECT_EQ(banner.title, "Restart did not complete");
            EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Error);
        }
        // Holds for success, refusal and failure alike: the banner has a title of its own but
        // takes its message from the summary unchanged.
        EXPECT_EQ(banner.message, completed.outcome_summary);
    }
}

// A program that ends within the launch wait has not been started again, unless it ended with
// status 0 and left the program running (a launcher that started a copy and handed over to it):
// the record is a failure that says how it ended, and nothing tells the person to watch for a
// relaunch.
TEST(GroupActionRestart, AProgramThatEndsAtOnceIsNotRelaunched) {
    // Body may hold "<grower>", and reason and summary may hold "<log>"; both are filled in per
    // row, since the home with its paths does not exist when the table is built.
    struct Case {
        std::string name;
        std::string action;
        std::string body;  // of the program started again (for "wrap", of the engine)
        bool success;
        std::string reason;   // empty: the action's usual one
        std::string summary;  // empty: not checked
        bool past_budget = false;  // the log holds the budget and the note of the cut, no more
    };
    // The quoted last line is the last one that is not blank, is escaped first and then cut to 200
    // characters, the ellipsis included. In the "fatal" row the escaped beginning takes 7 + 4 + 4
    // + 3 + 8 = 26 characters, so 173 zeros fit before the ellipsis. In the row of x's it is 199
    // and the ellipsis.
    const std::vector<Case> cases{
        {"exits 2, saying why", "restart", "echo starting\necho 'DATABASE_URL is not set' >&2\necho >&2\nexit 2", false,
         "restart app: ended, not started again: the relaunched program exited at once with status 2, its last line: "
         "\"DATABASE_URL is not set\" (log: <log>)",
         "Restart app ended the program but could not start it again: the relaunched program exited at once with "
         "status 2, its last line: \"DATABASE_URL is not set\" (log: <log>); Tembrix kept monitoring."},
        {"ended by a signal, silent", "restart", "kill -9 $$", false,
         "restart app: ended, not started again: the relaunched program was ended at once by signal 9 (SIGKILL) "
         "without writing a line (log: <log>)",
         "Restart app ended the program but could not start it again: the relaunched program was ended at once by "
         "signal 9 (SIGKILL) without writing a line (log: <log>); Tembrix kept monitoring."},
        {"a last line that would forge another is escaped and cut", "restart",
         "printf 'fatal: \\033[31mred\\342\\200\\256%0300d' 0 >&2\nexit 3", false,
         "restart app: ended, not started again: the relaunched program exited at once with status 3, its last line: "
         "\"fatal: \\x1b[31mred\\u{202e}" + std::string(173, '0') + "\u2026\" (log: <log>)"},
        // The note of the cut is the log's, not the program's: the program's own last line is named.
        {"output past the log budget", "restart", "head -c 3000000 /dev/zero | tr '\\0' x\nexit 4", false,
         "restart app: ended, not started again: the relaunched program exited at once with status 4, its last line: "
         "\"" + std::string(199, 'x') + "\u2026\" (log: <log>)",
         "", true},
        {"hands over to a copy it started and exits 0", "restart", "\"<grower>\" --cap 4 >/dev/null 2>&1 &\nexit 0",
         true, "restart app", "Restart app cleared the observed process tree (300.0 MB); keep watching for relaunch."},
        // A Python reading end of input from /dev/null does just this.
        {"exits 0 and leaves nothing running", "restart", "exit 0", false,
         "restart app: ended, not started again: the relaunched program exited at once with status 0 without writing "
         "a line (log: <log>)",
         "Restart app ended the program but could not start it again: the relaunched program exited at once with "
         "status 0 without writing a line (log: <log>); Tembrix kept monitoring."},
        {"a wrapped run whose command fails at once", "wrap", "exit 3", false,
         "wrap launch failed: ended, not started again: the relaunched program exited at once with status 3 without "
         "writing a line (log: <log>)",
         "Capture stronger evidence ended the program but could not start it again: the relaunched program exited "
         "at once with status 3 without writing a line (log: <log>); Tembrix kept monitoring."},
    };
    const clock::ScopedTestClock clock(kNow);
    TembrixConfig config;
    // A log may take a quarter of the budget, here 262144 bytes, so the 3000000 bytes that one row
    // writes run well past it.
    config.storage.logs_storage_budget_mb = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        auto machine = std::make_shared<FixedRamMachine>();
        const BackendContext context = home.context(config, machine);
        const auto grower = testing::private_grower(home.root() / "bin", "grower");
        std::string body = c.body;
        // Gives the script the absolute path of the copy, as it runs from another folder. The
        // quotes around the placeholder in the body keep a path with spaces in one piece.
        if (const auto at = body.find("<grower>"); at != std::string::npos) body.replace(at, 8, grower.string());
        // The running child is the grower while the recorded command names this script, so the old
        // program ends normally and the body alone decides how the new one ends.
        const auto program = write_script(home.root() / "again", "program", body);
        // What a wrap runs is no shell script (one is refused before anything ends): the same end
        // from a Python program.
        if (c.action == "wrap") tembrix::testing::write_text(program, "#!/usr/bin/python3\nimport sys\nsys.exit(3)\n");
        // A copy the program leaves running carries the mark, and goes with the case.
        const std::string tag = fmt::format("ends-{}-{}", ::getpid(), &c - cases.data());
        const MarkedReaper reaper("TEMBRIX_TEST_MARK=" + tag);
        TestChild child = TestChild::start(grower, {"--cap", "4"}, {}, {{"TEMBRIX_TEST_MARK", tag}});

        AppGroup group;
        group.key = "restart.ends";
        group.display_name = "Grower";
        group.pids = {child.pid()};
        // Read while the child is running, because it describes the live process; after the action
        // there would be nothing to read it from.
        group.identities = {*platform::current_identity(*machine, child.pid())};
        group.lead_pid = child.pid();
        group.footprint_bytes = 300 * kMiB;
        group.launch_command = LaunchCommand{.executable = program.string(), .args = {program.string()},
                                             .env_flags = {}, .working_directory = home.root().string()};
        // A wrap is refused when no tracer can be found, which would hide the end that this row is
        // about. A stub on the search path is enough to get past that check, and a restart is
        // given the same folder without using it in its result.
        const auto tracer = write_script(home.root() / "tracer", "heaptrack", "exit 0");
        const MonitorState before{.groups = {group}};
        // The wrap starts the script as the engine; a restart starts it through the engine's hop.
        std::optional<std::filesystem::path> engine;
        if (c.action == "wrap") engine = program;
        const auto record = execute_group_action(before.groups, context.store, context.config, group.key, c.action,
                                                 {.platform = *machine, .engine_exe = engine,
                                                  .tracer_search_path = tracer.parent_path().string()});
        // The two actions name their logs differently, restart-1700000000000.log and
        // wrap-launch-1700000000000.log, and the path appears inside the expected messages.
        const std::string stem = c.action == "wrap" ? "wrap-launch" : "restart";
        const std::string log = (home.data() / "logs" / fmt::format("{}-{}.log", stem, kNow)).string();
        // Replaces all placeholders, not just the first. The search goes on at the spot just
        // replaced, so the log path must not itself contain "<log>" or the loop would not end.
        const auto placed = [&](std::string text) {
            for (std::size_t at = text.find("<log>"); at != std::string::npos; at = text.find("<log>", at)) {
                text.replace(at, 5, log);
            }
            return text;
        };
        ASSERT_TRUE(record);
        EXPECT_EQ(record->success, c.success);
        // The reason must tell a program that was ended and not brought back from one that was
        // left alone, so it is compared in full with the path of the log in it.
        EXPECT_EQ(record->reason, placed(c.reason));
        ASSERT_TRUE(child.wait_end()) << "the program was stopped before it was started again";

        const ActionRecord completed = record_action_outcome(context, before, *record);
        if (!c.summary.empty()) {
            EXPECT_EQ(completed.outcome_summary, placed(c.summary));
        }
        if (c.past_budget) {
            const std::string kept = testing::read_text(log);
            // A quarter of the logs budget, the note of the cut included: the logs of other runs keep the rest.
            const std::string note =
                "\n[tembrix] output cut to keep the log within its budget of 262144 bytes; the rest is not kept\n";
            // The note takes 94 bytes with its two newlines, so 262144 - 94 = 262050 x's are
            // expected before it and the file ends up at exactly its limit.
            EXPECT_EQ(kept, std::string(kMiB / 4 - note.size(), 'x') + note);
        }
        if (!c.success) {
            ASSERT_TRUE(completed.outcome_summary);
            // The full stop is part of the search. Failure texts speak of "the relaunched
            // program", which must not match; the success text ends in "keep watching for
            // relaunch.", which would.
            EXPECT_EQ(completed.outcome_summary->find("relaunch."), std::string::npos);
            const actions::FeedbackText banner = actions::build_action_feedback(group.display_name, completed);
            EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Error);
            EXPECT_EQ(banner.message, completed.outcome_summary);
        }
    }
}

// A relaunched program that records where it runs and what it was given, then stays up.
constexpr std::string_view kRecordingServer = R"sh(dir="$(dirname "$0")"
pwd > "$dir/server.cwd"
tr '\0' '\n' < /proc/$$/environ | grep '^PWD=' > "$dir/server.pwd"
printf '%s\n' "$@" > "$dir/server.args.tmp"
mv "$dir/server.args.tmp" "$dir/server.args"
exec sleep 60)sh";

// Checks that the recorded start folder decides where the new program runs, and that a missing
// program, a missing folder or an unknown folder is found out before the child gets a signal.
TEST(GroupActionRestart, RelaunchesWhereTheCommandWasCaptured) {
    // The two flags at the end remove files after the child has started. A row that is not
    // relaunched must leave the child running, whatever the cause.
    struct Case {
        std::string name;
        bool directory_known;
        bool relaunched;
        std::string reason;  // "<server>" stands for the program's path
        bool program_gone = false;
        bool folder_gone = false;
    };
    const std::vector<Case> cases{
        {"in the captured directory", true, true, "restart app"},
        {"refused before anything stops when the directory is unknown", false, false,
         "restart app: refused, left running: working directory of the captured command is unknown and it names the "
         "relative path data/site.conf"},
        {"refused before anything stops when the program is gone", true, false,
         "restart app: refused, not ended: its program file <server> no longer exists", true},
        {"refused before anything stops when the start folder is gone", true, false,
         "restart app: refused, left running: the start folder <site> no longer exists", false, true},
    };
    const clock::ScopedTestClock clock(kNow);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        auto machine = std::make_shared<FixedRamMachine>();
        const BackendContext context = home.context({}, machine);
        const auto grower = testing::private_grower(home.root() / "bin", "grower");
        const auto server = write_script(home.root() / "bin", "server", std::string(kRecordingServer));
        const auto site = home.root() / "site";
        // The folder data is made but site.conf is not. The first row still succeeds, so a
        // relative argument needs a known start folder, not an existing file.
        std::filesystem::create_directories(site / "data");
        const std::string mark = fmt::format("TEMBRIX_TEST_MARK=where-{}-{}", ::getpid(), i);
        const MarkedReaper reaper(mark);
        // The child runs the grower and not the server script, so removing the script or the site
        // folder below cannot disturb it.
        TestChild child = TestChild::start(grower, {"--cap", "4"}, {},
                                           {{"TEMBRIX_TEST_MARK", mark.substr(mark.find('=') + 1)}});

        AppGroup group;
        group.key = "restart.where";
        group.pids = {child.pid()};
        group.identities = {*platform::current_identity(*machine, child.pid())};
        group.lead_pid = child.pid();
        group.launch_command = LaunchCommand{.executable = server.string(),
                                             .args = {server.string(), "data/site.conf"},
                                             .env_flags = {mark},
                                             .working_directory = std::nullopt};
        // The working directory stays empty in all rows; the start folder alone makes the relative
        // argument data/site.conf usable. Without either one the restart is refused.
        if (c.directory_known) group.launch_command->start_directory = site.string();
        if (c.program_gone) std::filesystem::remove(server);
        if (c.folder_gone) std::filesystem::remove_all(site);
        std::string reason = c.reason;
        for (const auto& [word, path] : {std::pair{std::string("<server>"), server}, std::pair{std::string("<site>"), site}}) {
            if (const auto at = reason.find(word); at != std::string::npos) reason.replace(at, word.size(), path.string());
        }

        const auto record = execute_group_action(std::vector{group}, context.store, context.config, group.key,
                                                 "restart", {.platform = *machine});
        ASSERT_TRUE(record);
        EXPECT_EQ(record->success, c.relaunched);
        EXPECT_EQ(record->reason, reason);
        if (c.relaunched) {
            ASSERT_TRUE(child.wait_end());
            // The script writes its folder and its PWD first and renames the arguments into place
            // last, so once this file exists the other two are complete and can be read without
            // waiting.
            const auto args = server.parent_path() / "server.args";
            ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(args); }));
            EXPECT_EQ(testing::read_text(server.parent_path() / "server.cwd"), site.string() + "\n");
            EXPECT_EQ(testing::read_text(server.parent_path() / "server.pwd"), "PWD=" + site.string() + "\n")
                << "as a shell's cd leaves it, not the engine's";
            EXPECT_EQ(testing::read_text(args), "data/site.conf\n");
        } else {
            EXPECT_TRUE(child.running()) << "a restart that cannot relaunch must not stop the program";
            // The target carries the mark too, so a list holding just its pid means that no second
            // process was started.
            EXPECT_EQ(testing::pids_with_env(mark), std::vector{child.pid()}) << "nothing was started";
            // The helper reports the signal that ended the child. A SIGTERM delivered earlier
            // would have ended the grower first and would show here instead of SIGKILL.
            EXPECT_EQ(child.kill_and_reap(), SIGKILL) << "no SIGTERM reached the target";
        }
    }
}

// A stand-in for the engine that records how it was started, then leaves the program running
// and ends, as a launcher that hands over does.
constexpr std::string_view kRecordingEngine = R"sh(dir="$(dirname "$0")"
pwd > "$dir/record.cwd"
printf '%s\n' "$@" > "$dir/record.args.tmp"
tr '\0' '\n' < /proc/$$/environ > "$dir/record.env"
tr '\0' '\n' > "$dir/record.stdin"
echo "hello from wrap"
echo "err line" >&2
mv "$dir/record.args.tmp" "$dir/record.args"
shift 2
"$@" > /dev/null 2>&1 &)sh";

// Follows a wrap from a real scan to the banner, with a script as the engine that writes down its
// arguments, folder, environment and input. Its "shift 2" drops "wrap" and "--", so what remains
// is the program's command, which it leaves running before it ends with status 0; that counts as a
// handover and not as a failed start.
TEST(GroupActionWrap, StartsTheEngineOnTheCapturedCommand) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    TembrixConfig config;
    // The test depends on the scan listing its one small process as a group, so no minimum
    // footprint may stand in the way.
    config.footprint_floor_mb = 0;
    const BackendContext context = home.context(config, machine);
    const auto grower = testing::private_grower(home.root() / "bin", "grower");
    const auto engine = write_script(home.root() / "engine", "tembrix", std::string(kRecordingEngine));
    // The copy the stand-in leaves running carries the mark, and goes with the test.
    const std::string mark = fmt::format("wrap-handover-{}", ::getpid());
    // Set in the test's own environment, which the engine script inherits and passes on to the
    // copy it starts. That is how the reaper can find the copy.
    const ScopedEnv marked("TEMBRIX_TEST_MARK", mark);
    const MarkedReaper reaper("TEMBRIX_TEST_MARK=" + mark);
    const auto started_in = home.root() / "started-here";
    std::filesystem::create_directories(started_in);
    // An optional, so that the child can be started inside the scope that changes the folder and
    // still be used after it. By the time of the action the test is back in its old folder, so
    // finding started_in later proves that it was taken from the process.
    std::optional<TestChild> started;
    {
        const ScopedCwd cwd(started_in);
        started.emplace(TestChild::start(grower, {"--cap", "4"}, {}, {{"TEMBRIX_MODE", "a b"}}));
    }
    TestChild& child = *started;

    // Not const, as the groups built by hand are elsewhere, because stray settings are added to
    // the found group further down.
    MonitorState before = rescan_monitor_state(context);
    // Asks for a group whose only process is the child; a group that merely includes it among
    // others does not match.
    const auto it = std::ranges::find_if(before.groups, [&](const AppGroup& g) { return g.pids == std::vector{child.pid()}; });
    ASSERT_NE(it, before.groups.end());
    ASSERT_TRUE(it->launch_command);
    EXPECT_EQ(it->launch_command->args, (std::vector<std::string>{grower.string(), "--cap", "4"}));
    EXPECT_EQ(it->launch_command->working_directory, started_in.string()) << "sampled from the running process";
    // What an earlier wrapped run left in the row and in the engine's environment stays behind:
    // the wrapped run gives the program an id of its own.
    for (const char* flag : {"LD_PRELOAD=/nonexistent/evil.so", "TEMBRIX_SESSION_ID=earlier-run",
                             "MallocStackLoggingNoCompact=1"}) {
        // Added after the scan, so the sampled command above is checked as it was read and the
        // stray settings reach the action alone.
        it->launch_command->env_flags.emplace_back(flag);
    }
    const AppGroup target = *it;

    const auto tracer = write_script(home.root() / "tracer", "heaptrack", "exit 0");
    const ScopedEnv own("TEMBRIX_OWN_PROCESS", "1");  // the engine's own marker stays with the engine
    const ScopedEnv session("TEMBRIX_SESSION_ID", "engine-run");
    const ScopedEnv pwd("PWD", "/engine-pwd");
    const auto record = execute_group_action(before.groups, context.store, context.config, target.key, "wrap",
                                             {.platform = *machine, .engine_exe = engine,
                                              .tracer_search_path = tracer.parent_path().string()});
    ASSERT_TRUE(record);
    const auto log = home.data() / "logs" / fmt::format("wrap-launch-{}.log", kNow);
    EXPECT_TRUE(record->success);
    EXPECT_EQ(record->action, ActionKind::CaptureStrongerEvidence);
    EXPECT_EQ(record->reason,
              "wrapped session launched; artifacts will appear in this detail when captured; logs: " + log.string());
    ASSERT_TRUE(child.wait_end());
    EXPECT_EQ(child.wait_end()->signal, SIGTERM) << "the target is stopped before its wrapped copy starts";

    // The script renames this file after it has read its input to the end, so its appearance shows
    // that the environment dump is complete and that the sending side has closed the input.
    const auto recorded = engine.parent_path() / "record.args";
    ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(recorded); }));
    EXPECT_EQ(lines_of(testing::read_text(recorded)),
              (std::vector<std::string>{"wrap", "--", grower.string(), "--cap", "4"}));
    // The wrapped run keeps the engine's environment, less the engine's own variables; the
    // program's comes on its input, with the group's settings of the engine over it.
    const auto env = lines_of(testing::read_text(engine.parent_path() / "record.env"));
    const auto program_env = lines_of(testing::read_text(engine.parent_path() / "record.stdin"));
    const auto names = [](const std::vector<std::string>& list, const char* name) {
        return std::ranges::any_of(list, [&](const std::string& e) { return e.starts_with(name); });
    };
    EXPECT_NE(std::ranges::find(program_env, "TEMBRIX_MODE=a b"), program_env.end());
    // Goes through both dumps, since a variable could slip through the engine's environment or
    // through the program's list on the input.
    for (const auto* list : {&env, &program_env}) {
        EXPECT_EQ(std::ranges::find(*list, "LD_PRELOAD=/nonexistent/evil.so"), list->end());
        // MallocStackLogging stands without an equals sign so that the prefix also catches
        // MallocStackLoggingNoCompact, which was put into the row above.
        for (const char* name : {"TEMBRIX_OWN_PROCESS=", "TEMBRIX_SESSION_ID=", "MallocStackLogging",
                                 "TEMBRIX_HEAPTRACK=", "TEMBRIX_WRAP_LOG_LIMIT="}) {
            // The path of the tracer and the limit of the log are handed to the engine on purpose
            // and are checked further down. They are forbidden in the program's list alone.
            if (list == &env && std::string_view(name).starts_with("TEMBRIX_HEAPTRACK")) continue;
            if (list == &env && std::string_view(name).starts_with("TEMBRIX_WRAP_LOG_LIMIT")) continue;
            EXPECT_FALSE(names(*list, name)) << name;
        }
    }
    // A list without any PWD passes too; what must not appear is a PWD that names another folder,
    // such as /engine-pwd.
    EXPECT_TRUE(std::ranges::all_of(program_env, [&](const std::string& e) {
        return !e.starts_with("PWD=") || e == "PWD=" + started_in.string();
    })) << "its PWD names where it starts again";
    EXPECT_NE(std::ranges::find(env, "PWD=" + started_in.string()), env.end());
    EXPECT_NE(std::ranges::find(env, "TEMBRIX_WRAP_ENV_ON_STDIN=1"), env.end());
    // The wrapped run traces with the tracer found here and keeps its log within a quarter of the
    // logs budget.
    EXPECT_NE(std::ranges::find(env, "TEMBRIX_HEAPTRACK=" + tracer.string()), env.end());
    // Multiplies before dividing, so a budget that is no multiple of four keeps its fraction: 1 MB
    // gives 262144, while 1 / 4 in whole numbers would give 0.
    EXPECT_NE(std::ranges::find(env, fmt::format("TEMBRIX_WRAP_LOG_LIMIT={}",
                                                 config.storage.logs_storage_budget_mb * kMiB / 4)),
              env.end());
    EXPECT_EQ(testing::read_text(engine.parent_path() / "record.cwd"), started_in.string() + "\n")
        << "the wrapped run starts where the program ran";
    // Polled, because the output can reach the log after the action has returned. Both lines are
    // needed: one was written to standard output and the other to standard error.
    ASSERT_TRUE(testing::wait_until([&] {
        const std::string text = testing::read_text(log);
        return text.find("hello from wrap") != std::string::npos && text.find("err line") != std::string::npos;
    }));

    const ActionRecord completed = record_action_outcome(context, before, *record);
    // Unlike a restart, a wrap claims no cleared memory, although the old process was ended; the
    // summary leaves that to later samples.
    EXPECT_EQ(completed.outcome_summary, "Wrapped probe started; evidence and memory outcome need subsequent samples.");
    const actions::FeedbackText banner = actions::build_action_feedback("Grower", completed);
    EXPECT_EQ(banner.title, "Wrap session started");
    EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Success);
}

// Starts from a group that could be wrapped and spoils one thing per row, so the reason in the
// record can come from that one thing. All rows fail; they differ in whether the child was ended
// and whether a log was made.
TEST(GroupActionWrap, RefusalsLeaveTheTargetAlone) {
    // Most shapes change the group or the path of the engine in the switch below. IgnoresTerm
    // changes how the child is started and NoTracer what the search folder holds, so their
    // branches there are empty.
    enum class Shape { NoCommand, BundleId, Browser, InsideAppBundle, EmptyArgs, MissingProgram, RelativeOnly,
                       RelativeArgumentNowhere, IgnoresTerm, EngineMissing, NoTracer };
    struct Case {
        std::string name;
        Shape shape;
        std::string reason;  // a trailing "*" matches any rest
        bool target_stopped;
        bool log_created;
    };
    const std::vector<Case> cases{
        {"no captured command", Shape::NoCommand, "wrap launch failed: missing captured command line", false, false},
        {"a bundle identifier", Shape::BundleId,
         "wrap launch skipped: OS-managed target requires manual wrap command", false, false},
        {"a browser", Shape::Browser, "wrap launch skipped: OS-managed target requires manual wrap command", false,
         false},
        {"an executable inside an app bundle", Shape::InsideAppBundle,
         "wrap launch skipped: OS-managed target requires manual wrap command", false, false},
        {"an empty argument list", Shape::EmptyArgs, "wrap launch failed: captured command line is empty", false,
         false},
        // Refused as a Restart is, in words that say the program was left running.
        {"a program that is not a file", Shape::MissingProgram,
         "wrap launch: refused, not ended: its program file /no/such/program no longer exists", false, false},
        {"a relative program with no executable path", Shape::RelativeOnly,
         "wrap launch failed: target executable is not a file: grower", false, false},
        {"a relative argument with no known directory", Shape::RelativeArgumentNowhere,
         "wrap launch skipped: working directory of the captured command is unknown and it names the relative path "
         "./fixtures/a.json",
         false, false},
        {"a target that ignores SIGTERM", Shape::IgnoresTerm,
         "wrap launch failed: target did not exit before relaunch", false, false},
        {"an engine that cannot start", Shape::EngineMissing, "wrap launch failed: *", true, true},
        // The relaunch would end the program for evidence a capture in place gives as well.
        {"no allocation tracer", Shape::NoTracer, std::string(kNoTracerRefusal), false, false},
    };
    // Takes the variable out of the environment for the whole test. A tracer named there by the
    // person running the tests could otherwise be found in the row that expects none.
    const ScopedEnv named_tracer("TEMBRIX_HEAPTRACK", std::nullopt);

    const clock::ScopedTestClock clock(kNow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        auto machine = std::make_shared<FixedRamMachine>();
        const BackendContext context = home.context({}, machine);
        const auto bin = home.root() / "bin";
        const auto grower = testing::private_grower(bin, "grower");
        // A file called grower lies in this folder, so the row with the bare name "grower" shows
        // that a relative program is not looked up in the engine's folder.
        const ScopedCwd cwd(bin);
        const auto engine = write_script(home.root() / "engine", "tembrix", std::string(kRecordingEngine));

        std::vector<std::string> start_args{"--cap", "4"};
        if (c.shape == Shape::IgnoresTerm) start_args.push_back("--ignore-term");
        TestChild child = TestChild::start(grower, start_args);

        AppGroup group;
        group.key = "wrap.target";
        group.pids = {child.pid()};
        group.lead_pid = child.pid();
        group.launch_command = LaunchCommand{.executable = grower.string(), .args = {grower.string(), "--cap", "4"},
                                             .env_flags = {}};
        std::optional<std::filesystem::path> engine_exe = engine;
        // In the MissingProgram row the recorded executable still names the real copy and just the
        // first argument is changed, so that first word is what gets checked. EngineMissing leaves
        // the group intact: all checks pass, the child is ended, and the start of the engine is
        // what fails.
        switch (c.shape) {
            case Shape::NoCommand: group.launch_command.reset(); break;
            case Shape::BundleId: group.bundle_id = "com.example.grower"; break;
            case Shape::Browser: group.archetype = Archetype::Browser; break;
            case Shape::InsideAppBundle: group.executable_path = "/Applications/Grower.app/Contents/MacOS/Grower"; break;
            case Shape::EmptyArgs: group.launch_command->args.clear(); break;
            case Shape::MissingProgram: group.launch_command->args.front() = "/no/such/program"; break;
            case Shape::RelativeOnly: group.launch_command->args.front() = "grower"; break;
            case Shape::RelativeArgumentNowhere: group.launch_command->args.push_back("./fixtures/a.json"); break;
            case Shape::IgnoresTerm: break;
            case Shape::EngineMissing: engine_exe = home.root() / "no-engine-here"; break;
            case Shape::NoTracer: break;
        }
        const auto tracer_dir = home.root() / "tracer";
        // The folder exists but is empty in this row, so the search has a place to look and finds
        // nothing. The other rows get a stub to pass this check.
        if (c.shape == Shape::NoTracer) std::filesystem::create_directories(tracer_dir);
        else (void)write_script(tracer_dir, "heaptrack", "exit 0");

        const MonitorState before{.groups = {group}};
        const auto record = execute_group_action(before.groups, context.store, context.config, group.key, "wrap",
                                                 {.platform = *machine, .engine_exe = engine_exe,
                                                  .tracer_search_path = tracer_dir.string()});
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->success);
        if (c.reason.ends_with("*")) {
            EXPECT_TRUE(record->reason.starts_with(c.reason.substr(0, c.reason.size() - 1))) << record->reason;
            // The prefix "wrap launch failed: " has 20 characters and the pattern with its star
            // 21, so at least 22 are needed: the reason must go on to name a cause and not stop at
            // the colon.
            EXPECT_GT(record->reason.size(), c.reason.size());
        } else {
            EXPECT_EQ(record->reason, c.reason);
        }
        if (c.target_stopped) {
            ASSERT_TRUE(child.wait_end());
            EXPECT_EQ(child.wait_end()->signal, SIGTERM);
        } else {
            EXPECT_TRUE(child.running());
        }
        // The script opens this file while it is still reading its input, before its last steps,
        // so even an engine that was started and soon stopped would have left it.
        EXPECT_FALSE(std::filesystem::exists(engine.parent_path() / "record.stdin")) << "the engine never started";
        std::size_t logs = 0;
        // Counts entries instead of looking for one name, so a log under an unexpected name is
        // noticed too. The folder has to exist even where nothing was logged, as the iterator
        // throws otherwise.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.data() / "logs")) ++logs;
        EXPECT_EQ(logs, c.log_created ? 1u : 0u);

        const ActionRecord completed = record_action_outcome(context, before, *record);
        const actions::FeedbackText banner = actions::build_action_feedback("Grower", completed);
        EXPECT_EQ(banner.title, "Wrap session did not start");
        EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Error);
        // The one whose engine did not start has ended the program, and says so.
        constexpr std::string_view kDeclined = "refused, not ended: ";
        // The cause follows "again: " in the reason, and the 7 skips exactly those characters:
        // from "ended, not started again: X" the banner repeats X.
        if (c.target_stopped) {
            EXPECT_EQ(banner.message, "Capture stronger evidence ended the program but could not start it again: " +
                                          record->reason.substr(record->reason.find("again: ") + 7) +
                                          "; Tembrix kept monitoring.");
        } else if (const auto at = record->reason.find(kDeclined); at != std::string::npos) {
            // Reached by the MissingProgram row: its reason holds the phrase, and what comes after
            // it, the path of the missing program included, is what the banner repeats.
            EXPECT_EQ(banner.message, "Capture stronger evidence was refused: " +
                                          record->reason.substr(at + kDeclined.size()) + "; it was left running.");
        } else {
            EXPECT_EQ(banner.message, "Capture stronger evidence did not complete; Tembrix kept monitoring.");
        }

        // The row that ignores SIGTERM is left out because there the signal was sent. For the
        // others, an end by SIGKILL shows that nothing had ended the child before.
        if (!c.target_stopped && c.shape != Shape::IgnoresTerm) {
            EXPECT_EQ(child.kill_and_reap(), SIGKILL) << "no SIGTERM reached the target";
        }
    }
}

// Opens the folder twice, once with a stub opener on the PATH and once with none to be found, and
// checks that the record tells the two apart. The stub reports its arguments and its streams.
TEST(GroupActionArtifacts, OpensTheFolderDetached) {
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    const BackendContext context = home.context({}, machine);
    AppGroup group;
    group.key = "any.group";
    // No process of the test's own is needed, since this action neither signals nor starts the
    // group's program.
    group.pids = {1};
    const MonitorState before{.groups = {group}};

    const auto opener_dir = home.root() / "opener";
    // The stub reads its streams through $$, which is the script's own shell even inside the
    // command substitution; the subshell's standard output would be the substitution's pipe. The
    // rename comes last, so the file "opened" appears when the other two are complete.
    write_script(opener_dir, "xdg-open",
                 "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
                 "echo \"$in\" > \"$(dirname \"$0\")/opened.stdin\"\n"
                 "echo \"$out\" > \"$(dirname \"$0\")/opened.stdout\"\n"
                 "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened.tmp\"\n"
                 "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"");
    {
        // The stub's folder comes first so that it wins over a real xdg-open. The system folders
        // stay on the PATH because the script itself needs readlink, dirname and mv.
        const ScopedEnv path("PATH", opener_dir.string() + ":/usr/bin:/bin");
        const auto record = execute_group_action(before.groups, context.store, context.config, group.key, "artifacts",
                                                 {.platform = *machine});
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->success);
        EXPECT_EQ(record->reason, "open artifact folder");
        // The action does not wait for the opener to finish, so its result has to be polled for.
        ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(opener_dir / "opened"); }));
        EXPECT_EQ(testing::read_text(opener_dir / "opened"), (home.data() / "artifacts").string() + "\n");
        EXPECT_EQ(testing::read_text(opener_dir / "opened.stdin"), "/dev/null\n");
        EXPECT_EQ(testing::read_text(opener_dir / "opened.stdout"), "/dev/null\n");
        const ActionRecord completed = record_action_outcome(context, before, *record);
        EXPECT_EQ(completed.outcome_summary, "Artifact folder opened; no memory action was taken.");
        EXPECT_EQ(actions::build_action_feedback("Any", completed).title, "Open artifact folder completed");
    }
    {
        // This folder is never made, so the lookup of the opener fails and the record must say
        // that nothing was opened.
        const ScopedEnv path("PATH", (home.root() / "empty").string());
        const auto record = execute_group_action(before.groups, context.store, context.config, group.key, "artifacts",
                                                 {.platform = *machine});
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->success);
        const ActionRecord completed = record_action_outcome(context, before, *record);
        const actions::FeedbackText banner = actions::build_action_feedback("Any", completed);
        EXPECT_EQ(banner.title, "Open artifact folder failed");
        EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Error);
    }
}

// Captures the same child three times: normally, with the snapshots folder blocked, and with the
// table for its row gone. The child and the group from the first scan serve all three.
TEST(GroupActionCapture, StoresTheSnapshotAndReloadsTheList) {
    // Started before anything else so that the line about the finished snapshot, which is looked
    // for below, is caught.
    const log::Capture logs("info");
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    TembrixConfig config;
    config.footprint_floor_mb = 0;
    const BackendContext context = home.context(config, machine);
    const auto grower = testing::private_grower(home.root() / "bin", "grower");
    TestChild child = TestChild::start(grower, {"--cap", "4"});
    // Both tools are replaced by echo, so their output is known in advance: the file
    // vmmap_<pid>.txt must hold "regions" and a newline. The pid passed in is ignored, and the
    // time limit keeps a tool that hangs from holding up the test for long.
    const artifacts::SnapshotTools tools{
        .specs = [](platform::Pid) {
            return std::vector<platform::CaptureToolSpec>{{"vmmap", "/bin/echo", {"regions"}},
                                                          {"leaks", "/bin/echo", {"no leaks"}}};
        },
        .time_limit = std::chrono::seconds(30)};

    const MonitorState before = rescan_monitor_state(context);
    const auto it = std::ranges::find_if(before.groups, [&](const AppGroup& g) { return g.pids == std::vector{child.pid()}; });
    ASSERT_NE(it, before.groups.end());

    const auto record = execute_group_action(before.groups, context.store, context.config, it->key, "capture",
                                             {.platform = *machine, .capture_tools = tools});
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->success);
    EXPECT_EQ(record->reason, "capture snapshot");
    EXPECT_TRUE(child.running()) << "a capture leaves the process alone";

    const ActionRecord completed = record_action_outcome(context, before, *record);
    EXPECT_EQ(completed.outcome_summary, "Evidence snapshot captured; memory outcome needs subsequent samples.");
    EXPECT_EQ(actions::build_action_feedback("Grower", completed).title, "Capture snapshot completed");
    // Checked after record_action_outcome because that call is given the context with the list in
    // it, while execute_group_action gets the store and the configuration.
    ASSERT_EQ(context.artifacts->artifacts.size(), 1u);
    const ArtifactMetadata& stored = context.artifacts->artifacts[0];
    EXPECT_EQ(stored.app_group_key, it->key);
    EXPECT_EQ(stored.origin, ArtifactOrigin::Manual);
    EXPECT_EQ(testing::read_text(std::filesystem::path(stored.dir_path) / fmt::format("vmmap_{}.txt", child.pid())),
              "regions\n");
    EXPECT_NE(logs.text().find("captured snapshot at " + stored.dir_path), std::string::npos);

    // A snapshots directory that cannot be made: the capture fails and nothing is stored.
    std::filesystem::remove_all(home.data() / "artifacts" / "snapshots");
    // A plain file takes the folder's name, so the folder cannot be created. The temporary stream
    // is closed at the end of the statement, which puts the file in place before the action runs.
    std::ofstream(home.data() / "artifacts" / "snapshots") << "in the way";
    const auto failed = execute_group_action(before.groups, context.store, context.config, it->key, "capture",
                                             {.platform = *machine, .capture_tools = tools});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->success);
    const ActionRecord failed_completed = record_action_outcome(context, before, *failed);
    const actions::FeedbackText banner = actions::build_action_feedback("Grower", failed_completed);
    EXPECT_EQ(banner.title, "Capture snapshot failed");
    EXPECT_EQ(banner.kind, actions::ActionFeedbackKind::Error);
    // Still the one from the first capture: a failed capture must neither add an entry nor lose
    // the list.
    EXPECT_EQ(context.artifacts->artifacts.size(), 1u);

    // A history that refuses the capture's row, tried again: the capture is made, and the answer
    // says it does not show among the evidence, and why.
    std::filesystem::remove(home.data() / "artifacts" / "snapshots");
    {
        // The lock is held for this scope alone, because the action below works on the same store
        // and has to be able to use it.
        const auto guard = context.store.lock();
        guard.store().with_connection([](SQLite::Database& db) { db.exec("DROP TABLE artifact_metadata"); });
    }
    const auto unsaved = execute_group_action(before.groups, context.store, context.config, it->key, "capture",
                                              {.platform = *machine, .capture_tools = tools});
    ASSERT_TRUE(unsaved);
    // A failure although the files were made: without its row the snapshot cannot be found among
    // the evidence, and the summary has to say so.
    EXPECT_FALSE(unsaved->success);
    const ActionRecord unsaved_completed = record_action_outcome(context, before, *unsaved);
    // The beginning and the end are checked on their own, which leaves the database's error
    // message between them free to differ.
    EXPECT_TRUE(unsaved_completed.outcome_summary->starts_with(
        "Capture snapshot was made but not recorded: its row was not saved after a second try: "))
        << *unsaved_completed.outcome_summary;
    EXPECT_TRUE(unsaved_completed.outcome_summary->ends_with("; it does not show among the evidence."))
        << *unsaved_completed.outcome_summary;
}

}  // namespace
}  // namespace tembrix::app
