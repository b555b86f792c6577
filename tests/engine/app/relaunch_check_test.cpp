// A relaunch that could not start the program again is refused before anything is signalled:
// Restart and Wrap & capture of a real program whose file or start folder can no longer be used
// leave it running with its pid, start nothing and make no log. And the relaunch log can be made
// before the program is ended.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "actions/outcome.hpp"
#include "app/group_actions.hpp"
#include "app/restart_start.hpp"
#include "common/clock.hpp"
#include "group_actions_fixture.hpp"
#include "service_state_fixture.hpp"
#include "support/files.hpp"
#include "support/ordinary_user.hpp"

namespace tembrix::app::relaunch_check_test {
namespace {

namespace fs = std::filesystem;

using testing::FixedRamMachine;
using testing::MarkedReaper;
using testing::ServiceHome;
using testing::TestChild;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The uid the cases that need an ordinary user run as when the test runs as root (root reads and
// enters whatever it likes). No engine of another test watches it while it is held.
constexpr uid_t kOrdinaryUser = 65509;

std::expected<std::string, std::string> as_ordinary_user(const std::function<std::string()>& body) {
    return tembrix::test::as_ordinary_user(kOrdinaryUser, body);
}

// What became of the program's file or folder after it started.
enum class Damage {
    NotExecutable,       // chmod 644 on the running program's own file
    ProgramGone,         // its file deleted
    FolderGone,          // its start folder deleted
    UnreadableScript,    // the script its interpreter runs cannot be read
    UnreadableHashbang,  // its "#!" file can be run but not read
    FolderShut,          // its start folder cannot be entered
    LogsBlocked,         // the relaunch log cannot be made
};

// A stand-in for the engine that would leave a trace if it were ever started.
constexpr std::string_view kTracingEngine = R"sh(touch "$(dirname "$0")/started")sh";

std::string mode_bits(const fs::path& path, fs::perms mode) {
    std::error_code ec;
    fs::permissions(path, mode, fs::perm_options::replace, ec);
    return ec ? path.string() + ": " + ec.message() + "\n" : std::string();
}

// Restart and Wrap & capture of a grower whose file or folder was damaged `damage`'s way; the
// mismatches, one per line.
std::string refused_untouched(Damage damage, const std::string& action) {
    const std::string name = fmt::format("{} after damage {}", action, static_cast<int>(damage));
    std::string out;
    const auto check = [&](bool holds, const std::string& what) {
        if (!holds) out += name + ": " + what + "\n";
    };
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    const BackendContext context = home.context({}, machine);
    const fs::path bin = home.root() / "bin";
    const fs::path grower = testing::private_grower(bin, "grower");
    const fs::path site = home.root() / "site";
    fs::create_directories(site);
    const std::string tag = fmt::format("check-{}-{}-{}", ::getpid(), action, static_cast<int>(damage));
    const std::string mark = "TEMBRIX_TEST_MARK=" + tag;
    const MarkedReaper reaper(mark);
    TestChild child = TestChild::start(grower, {"--cap", "4"}, {}, {{"TEMBRIX_TEST_MARK", tag}});

    AppGroup group;
    group.key = "relaunch.check";
    group.display_name = "Grower";
    group.pids = {child.pid()};
    group.identities = {*platform::current_identity(*machine, child.pid())};
    group.lead_pid = child.pid();
    group.executable_path = grower.string();
    std::vector<std::string> args{grower.string(), "--cap", "4"};
    const fs::path script = tembrix::testing::write_script(bin, "job.sh", "exec sleep 60");

    std::string why;
    // A program file that cannot run is told whole, without "so it could not be started again".
    bool whole = false;
    switch (damage) {
        case Damage::NotExecutable:
            out += mode_bits(grower, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
            why = "its program file " + grower.string() + " cannot be run: permission denied";
            whole = true;
            break;
        case Damage::ProgramGone:
            fs::remove(grower);
            why = "its program file " + grower.string() + " no longer exists";
            whole = true;
            break;
        case Damage::FolderGone:
            fs::remove_all(site);
            why = "the start folder " + site.string() + " no longer exists";
            break;
        case Damage::UnreadableScript:
            args = {"/bin/sh", script.string()};
            out += mode_bits(script, fs::perms::owner_write);
            why = "the script " + script.string() + " cannot be read: permission denied";
            break;
        case Damage::UnreadableHashbang:
            args = {script.string()};
            out += mode_bits(script, fs::perms::owner_write | fs::perms::owner_exec);
            why = "the program " + script.string() + " cannot be read: permission denied";
            break;
        case Damage::LogsBlocked:
            fs::remove_all(home.data() / "logs");
            tembrix::testing::write_text(home.data() / "logs", "in the way");
            why = "the relaunch log could not be made: *";
            break;
        case Damage::FolderShut:
            out += mode_bits(site, fs::perms::owner_read | fs::perms::owner_write);
            why = "the start folder " + site.string() + " cannot be entered: permission denied";
            break;
    }
    group.launch_command = LaunchCommand{.executable = args.front(), .args = args, .env_flags = {},
                                         .working_directory = std::nullopt, .start_directory = site.string()};

    fs::create_directories(home.root() / "engine");
    fs::create_directories(home.root() / "tracer");
    const fs::path engine = tembrix::testing::write_script(home.root() / "engine", "tembrix", kTracingEngine);
    const fs::path tracer = tembrix::testing::write_script(home.root() / "tracer", "heaptrack", "exit 0");
    const MonitorState before{.groups = {group}};
    const auto record = execute_group_action(before.groups, context.store, context.config, group.key, action,
                                             {.platform = *machine, .engine_exe = engine,
                                              .tracer_search_path = tracer.parent_path().string()});
    (void)mode_bits(site, fs::perms::owner_all);  // so that it can be removed
    if (!record) return out + name + ": " + record.error().to_string() + "\n";

    const bool restarting = action == "restart";
    std::string reason = (restarting ? "restart app" : "wrap launch") +
                         std::string(whole ? ": refused, not ended: " : ": refused, left running: ") + why;
    check(!record->success, "the record is no failure");
    const bool open_end = reason.ends_with("*");
    if (open_end) reason.pop_back();
    check(open_end ? record->reason.starts_with(reason) : record->reason == reason,
          "reason \"" + record->reason + "\", wanted \"" + reason + "\"");
    check(child.running(), "the program was ended");
    check(testing::pids_with_env(mark) == std::vector{child.pid()}, "another process carries the program's mark");
    check(!fs::exists(engine.parent_path() / "started"), "the engine was started");
    check(damage == Damage::LogsBlocked || fs::is_empty(home.data() / "logs"), "a relaunch log was made");

    const ActionRecord completed = record_action_outcome(context, before, *record);
    if (!open_end) {
        const std::string summary = std::string(restarting ? "Restart app" : "Capture stronger evidence") +
                                    " was refused: " + why +
                                    (whole ? "" : ", so it could not be started again") + "; it was left running.";
        check(completed.outcome_summary == summary,
              "summary \"" + completed.outcome_summary.value_or("none") + "\", wanted \"" + summary + "\"");
    }
    check(child.kill_and_reap() == SIGKILL, "a signal other than the test's own reached the program");
    return out;
}

std::string refused_untouched(std::span<const Damage> damages) {
    std::string out;
    for (const Damage damage : damages) {
        for (const std::string action : {"restart", "wrap"}) out += refused_untouched(damage, action);
    }
    return out;
}

// What no user can run from: a file without its execute bits, a file or folder that is gone.
TEST(RelaunchCheck, WhatNoUserCanRunFromIsRefusedBeforeAnySignal) {
    const std::vector damages{Damage::NotExecutable, Damage::ProgramGone, Damage::FolderGone, Damage::LogsBlocked};
    EXPECT_EQ(refused_untouched(damages), "");
}

// What an ordinary user cannot read or enter: root could, so the cases run as another user.
TEST(RelaunchCheck, WhatTheUserCannotReadOrEnterIsRefusedBeforeAnySignal) {
    const std::vector damages{Damage::UnreadableScript, Damage::UnreadableHashbang, Damage::FolderShut};
    const auto run = as_ordinary_user([&] { return refused_untouched(damages); });
    if (!run) GTEST_SKIP() << "needs an ordinary user, and this root test " << run.error();
    EXPECT_EQ(*run, "");
}

// The relaunch log is made before anything is ended: one that cannot be made says why while the
// program still runs; one that no start took leaves nothing behind; the start that takes it
// writes the program's output there, and no second start can take it.
TEST(RelaunchCheck, TheRelaunchLogIsMadeBeforeTheStart) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    const start_detail::RestartStart how{.engine = "/bin/sh", .log_limit = 1 << 20};
    const fs::path logs = home.data() / "logs";

    fs::remove_all(logs);
    tembrix::testing::write_text(logs, "in the way");
    {
        const auto blocked = start_detail::prepare_relaunch_log(how);
        ASSERT_FALSE(blocked);
        EXPECT_TRUE(blocked.error().starts_with("the relaunch log could not be made: ")) << blocked.error();
        EXPECT_NE(blocked.error().find(logs.string()), std::string::npos) << blocked.error();
    }
    fs::remove(logs);

    fs::path unused;
    {
        auto prepared = start_detail::prepare_relaunch_log(how);
        ASSERT_TRUE(prepared) << prepared.error();
        unused = prepared->path();
        EXPECT_EQ(unused, logs / fmt::format("restart-{}.log", kNow));
        EXPECT_TRUE(fs::exists(unused));
        // Nothing to start: the log stays for another start.
        const auto nothing = start_detail::logged_executable(how, *prepared, "relative/program", std::nullopt);
        EXPECT_FALSE(nothing.started);
        EXPECT_TRUE(nothing.failure.empty());
    }
    EXPECT_FALSE(fs::exists(unused)) << "a log no start took is removed";

    auto prepared = start_detail::prepare_relaunch_log(how);
    ASSERT_TRUE(prepared) << prepared.error();
    // The stand-in engine runs its arguments as a shell would run a script's: the hop's
    // "relaunch-logged --" then the program; it prints a line and fails at once.
    fs::create_directories(home.root() / "bin");
    fs::create_directories(home.root() / "engine");
    const fs::path program =
        tembrix::testing::write_script(home.root() / "bin", "program", "echo 'config is missing'\nexit 4");
    const fs::path engine = tembrix::testing::write_script(home.root() / "engine", "tembrix",
                                                  "shift 2\nexec \"$@\"");
    start_detail::RestartStart hop = how;
    hop.engine = engine.string();
    const auto failed = start_detail::start_logged(hop, *prepared, {program.string()}, {}, home.root());
    EXPECT_FALSE(failed.started);
    EXPECT_EQ(failed.log, prepared->path());
    EXPECT_NE(failed.failure.find("status 4, its last line: \"config is missing\""), std::string::npos)
        << failed.failure;
    EXPECT_EQ(testing::read_text(prepared->path()), "config is missing\n");
    const auto again = start_detail::start_logged(hop, *prepared, {program.string()}, {}, home.root());
    EXPECT_FALSE(again.started);
    EXPECT_FALSE(again.failure.empty());
    EXPECT_EQ(testing::read_text(prepared->path()), "config is missing\n") << "a taken log is written by one start";
    const fs::path kept = prepared->path();
    prepared = start_detail::prepare_relaunch_log(how);  // the used one goes
    EXPECT_TRUE(fs::exists(kept)) << "a log a start took stays";
}

}  // namespace
}  // namespace tembrix::app::relaunch_check_test
