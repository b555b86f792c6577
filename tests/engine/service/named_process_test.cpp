// A request acts only on a process of its key's program, and never on Tembrix: through a real
// `tembrix ui-backend`, with hand-written request lines naming processes the app would never
// name. Each is answered and nothing is signalled. After a Restart, a request naming the process
// the program ran as before is told where the program runs now. Engine and programs run under a
// uid of their own, so that the engine sees these programs alone.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/app/service_state_fixture.hpp"
#include "engine/service/engine_over_scripts.hpp"
#include "platform/fake_platform.hpp"
#include "platform/process_platform.hpp"
#include "service/service_actions.hpp"
#include "store/action_log.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::service::named_process {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nobody;

// Holds 40 MiB, writes its pid to steady.log beside itself and waits.
constexpr std::string_view kLoggedSteady = R"py(import os, time
held = b"x" * (40 << 20)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "steady.log"), "a") as log:
    log.write(f"{os.getpid()}\n")
while True:
    time.sleep(1)
)py";

// Starts the file its first argument names stopped at its exec, under this script's trace: it
// runs that file and nothing of it runs. Writes the stopped pid to the file its second argument
// names, then every stop or end the traced process meets (a signal sent to it) to that file's
// ".signals" companion, never letting it run on.
constexpr std::string_view kStoppedAtExec = R"py(import ctypes, os, sys
program, report = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
child = os.fork()
if child == 0:
    libc.ptrace(0, 0, None, None)
    os.execv(program, [program])
os.waitpid(child, 0)
with open(report + ".tmp", "w") as out:
    out.write(str(child))
os.rename(report + ".tmp", report)
while True:
    _, status = os.waitpid(child, 0)
    with open(report + ".signals", "a") as log:
        if os.WIFSTOPPED(status):
            log.write(f"stopped by {os.WSTOPSIG(status)}\n")
        else:
            log.write(f"ended with status {status}\n")
            break
)py";

json as_instance(const platform::ProcessIdentity& process) {
    return {{"pid", process.pid}, {"startTimeUs", process.start_time_us}};
}

class NamedProcess : public EngineOverScripts {
protected:
    NamedProcess() : EngineOverScripts("65509") {}

    // steady.py, let go by what started it (as from a terminal that closed): nothing waits for it.
    std::string start_steady() {
        write_file(jobs_ / "steady.py", kLoggedSteady);
        const std::string key = "script:python:" + (jobs_ / "steady.py").string();
        start_command(key, {"/bin/sh", "-c", "\"$@\" & exit 0", "sh", kPython, (jobs_ / "steady.py").string()}, jobs_);
        return key;
    }
    platform::ProcessIdentity identity(int pid) const {
        const auto found = platform::current_identity(*machine_, pid);
        if (!found) throw std::runtime_error("no process " + std::to_string(pid));
        return *found;
    }

    // The banner the engine answers a dispatchAction naming `instance` with.
    json answer(const std::string& action, const std::string& key, const json& instance) {
        return request({{"kind", "dispatchAction"}, {"actionId", action}, {"targetKey", key}, {"instance", instance}})
            .at("snapshot");
    }

    std::unique_ptr<platform::ProcessPlatform> machine_ = platform::make_linux_platform();
};

TEST_F(NamedProcess, ARequestNamingAProcessOfNoneOfItsProgramDoesNothingAndSaysSo) {
    const std::string key = start_steady();
    ASSERT_TRUE(wait_for([&] { return !logged_pids(jobs_ / "steady.log").empty(); }, std::chrono::minutes(1)));
    const int program = logged_pids(jobs_ / "steady.log").front();
    start_command("sleep", {"/bin/sleep", "1000"}, jobs_);
    const int unrelated = pid_of("sleep");
    // Another user's process: the test's own.
    platform::SpawnOptions root_sleep;
    root_sleep.program = "/bin/sleep";
    root_sleep.args = {"1000"};
    auto started = platform::spawn(root_sleep);
    ASSERT_TRUE(started) << started.error().to_string();
    Reaped others;
    others.child.emplace(std::move(*started));
    const int others_pid = others.child->pid();
    // A process running the tray app's file, held stopped at its start.
    const fs::path app = fs::path(TEMBRIX_ENGINE_BIN).parent_path().parent_path().parent_path() / "MacOS/TembrixUIApp";
    std::optional<int> tray;
    if (fs::exists(app)) {
        write_file(jobs_ / "stopped.py", kStoppedAtExec);
        start_command("tray", {kPython, (jobs_ / "stopped.py").string(), app.string(), (jobs_ / "tray.pid").string()},
                      jobs_);
        ASSERT_TRUE(wait_for([&] { return fs::exists(jobs_ / "tray.pid"); }, std::chrono::minutes(1)));
        tray = logged_pids(jobs_ / "tray.pid").front();
    }
    start_engine();
    ASSERT_TRUE(wait_for([&] { return shown(key); }, std::chrono::minutes(2))) << "the engine never showed " << key;

    const std::string not_shown = " is no longer shown; nothing was done.";
    const std::string own = "Tembrix does not stop, restart or relaunch itself or the app that runs it";
    const platform::ProcessIdentity lead = identity(program);
    struct Case {
        std::string name;
        json instance;
        std::string told;  // the end of the banner's message
    };
    std::vector<Case> cases{
        {"an unrelated process of the user", as_instance(identity(unrelated)), not_shown},
        {"the engine", as_instance(identity(engine_.child->pid())), own},
        {"another user's process", as_instance(identity(others_pid)), not_shown},
        {"the program's pid with another start time",
         as_instance({.pid = lead.pid, .start_time_us = lead.start_time_us + 1}), " has ended; nothing was done."},
    };
    if (tray) cases.push_back({"the tray app", as_instance(identity(*tray)), own});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string action : {"recover", "restart", "confirm_force_quit", "request_force_quit"}) {
            SCOPED_TRACE(action);
            const json reply = answer(action, key, c.instance);
            EXPECT_TRUE(reply.at("destructiveConfirmation").is_null()) << "no question is asked";
            ASSERT_FALSE(reply.at("actionFeedback").is_null()) << reply.dump(2);
            EXPECT_TRUE(reply.at("actionFeedback").value("message", "").ends_with(c.told))
                << reply.at("actionFeedback").dump(2);
        }
    }

    EXPECT_TRUE(alive(program)) << "the program keeps its pid";
    EXPECT_TRUE(alive(unrelated));
    EXPECT_TRUE(alive(others_pid));
    EXPECT_TRUE(alive(engine_.child->pid()));
    if (tray) {
        EXPECT_TRUE(alive(*tray));
        EXPECT_FALSE(fs::exists(jobs_ / "tray.pid.signals")) << tembrix::testing::read_text(jobs_ / "tray.pid.signals");
    }
    EXPECT_EQ(logged_pids(jobs_ / "steady.log").size(), 1u) << "nothing was started";
    EXPECT_TRUE(logged_actions(home_, key).empty()) << "no action was taken";
    if (tray) ::kill(*tray, SIGKILL);
}

// After a Restart, a button still carrying the process the program ran as before is told where
// the program runs now, and nothing is done.
TEST_F(NamedProcess, ARequestForTheProcessBeforeARestartNamesTheOneItRunsAsNow) {
    const std::string key = start_steady();
    ASSERT_TRUE(wait_for([&] { return !logged_pids(jobs_ / "steady.log").empty(); }, std::chrono::minutes(1)));
    const platform::ProcessIdentity before = identity(logged_pids(jobs_ / "steady.log").front());
    start_engine();
    ASSERT_TRUE(wait_for([&] { return shown(key); }, std::chrono::minutes(2))) << "the engine never showed " << key;

    const json restarted = answer("restart", key, as_instance(before)).at("actionFeedback");
    ASSERT_EQ(restarted.value("title", ""), "Restart completed") << restarted.dump(2);
    ASSERT_TRUE(wait_for([&] { return logged_pids(jobs_ / "steady.log").size() == 2; }, std::chrono::minutes(1)));
    const int now = logged_pids(jobs_ / "steady.log").back();
    ASSERT_TRUE(wait_for([&] { return !alive(before.pid); }, std::chrono::seconds(30)));

    // A copy of the program the person started beside it afterwards, and ended: no action
    // started anything in its place, so the process the Restart started is not where it went.
    start_command("copy", {kPython, (jobs_ / "steady.py").string()}, jobs_);
    ASSERT_TRUE(wait_for([&] { return logged_pids(jobs_ / "steady.log").size() == 3; }, std::chrono::minutes(1)));
    const platform::ProcessIdentity copy = identity(logged_pids(jobs_ / "steady.log").back());
    ::kill(copy.pid, SIGKILL);
    ASSERT_TRUE(wait_for([&] { return !machine_->still_running(copy); }, std::chrono::seconds(30)));

    struct Case {
        const char* name;
        platform::ProcessIdentity button;
        std::string told;  // the end of the banner's message
        bool names_a_process;
    };
    const Case cases[] = {
        {"the process the Restart ended", before,
         fmt::format(" now runs as pid {}; the process this button was for (pid {}) has ended; nothing was done.", now,
                     before.pid),
         true},
        {"a copy no action replaced", copy, " has ended; nothing was done.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string action : {"recover", "request_force_quit"}) {
            SCOPED_TRACE(action);
            const json told = answer(action, key, as_instance(c.button)).at("actionFeedback");
            const std::string message = told.value("message", "");
            EXPECT_TRUE(message.ends_with(c.told)) << told.dump(2);
            EXPECT_EQ(message.find(" now runs as ") != std::string::npos, c.names_a_process) << message;
        }
    }
    EXPECT_TRUE(alive(now)) << "the program runs on";
    EXPECT_EQ(logged_pids(jobs_ / "steady.log").size(), 3u) << "nothing more was started";
    EXPECT_EQ(logged_actions(home_, key).size(), 1u) << "the restart alone was taken";
}

// In process, over records made by hand: the answer names the process an action started in place
// of the button's own process (pid and start time), or in place of one started in its place in
// turn, while it runs. A process started in place of another process of the key, a record that
// knows only a pid, or one written before it kept what its processes replaced, names none.
TEST(StartedInPlace, TheAnswerNamesOnlyTheProcessStartedInPlaceOfTheButtonsOwn) {
    const std::string key = "script:python:/home/u/grow.py";
    const auto at = [](std::uint64_t secs) { return platform::start_time_us(secs, 0); };
    // a and b: two programs under the key (grow.py a, grow.py b); b2 runs now, started in place of b.
    const platform::ProcessIdentity a{.pid = 501, .start_time_us = at(1765950001)};
    const platform::ProcessIdentity b{.pid = 502, .start_time_us = at(1765950002)};
    const platform::ProcessIdentity b1{.pid = 510, .start_time_us = at(1765950010)};  // ended since
    const platform::ProcessIdentity b2{.pid = 503, .start_time_us = at(1765950050)};
    const auto restart = [&](std::vector<platform::ProcessIdentity> started,
                             std::vector<platform::ProcessIdentity> replaced, std::int64_t at_ms) {
        ActionRecord record;
        record.timestamp_ms = at_ms;
        record.app_group_key = key;
        record.action = ActionKind::RestartApp;
        record.reason = "restart";
        record.success = true;
        record.acted_on = {a, b};  // every sampled process of the group
        record.started = std::move(started);
        record.replaced = std::move(replaced);
        return record;
    };
    const std::string runs_now = "grow.py now runs as pid 503; the process this button was for (pid 502) has ended; "
                                 "nothing was done.";
    const std::string ended = " has ended; nothing was done.";
    struct Case {
        const char* name;
        std::vector<ActionRecord> records;
        platform::ProcessIdentity button;
        std::string told;
    };
    const Case cases[] = {
        {"the button's process was replaced", {restart({b2}, {b}, 1000)}, b, runs_now},
        {"the button was for the other program", {restart({b2}, {b}, 1000)}, a, "grow.py" + ended},
        {"started in place of one started in its place",
         {restart({b1}, {b}, 1000), restart({b2}, {b1}, 2000)}, b, runs_now},
        {"the process started in its place has ended too", {restart({b1}, {b}, 1000)}, b,
         "grow.py" + ended},
        {"the record knows only the pid it replaced", {restart({b2}, {{.pid = b.pid, .start_time_us = 0}}, 1000)}, b,
         "grow.py" + ended},
        {"the button knows only its pid", {restart({b2}, {{.pid = b.pid, .start_time_us = 0}}, 1000)},
         {.pid = b.pid, .start_time_us = 0}, "grow.py" + ended},
        {"a record that kept no replaced processes", {restart({b2}, {}, 1000)}, b, "grow.py" + ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::testing::ServiceHome home;
        auto fake = std::make_shared<platform::FakePlatform>();
        platform::FakeProcess running = fake->make_process("python3", 64 * tembrix::testing::kMiB);
        running.bsd->start_secs = 1765950050;
        running.bsd->start_micros = 0;
        fake->set_process(b2.pid, running);
        app::BackendContext context = home.context({}, fake);
        AppGroup group = tembrix::testing::make_group(key);
        group.display_name = "grow.py";
        group.pids = {b2.pid};
        group.lead_pid = b2.pid;
        group.identities = {b2};
        {
            const std::lock_guard lock(context.monitor->mutex);
            context.monitor->state = tembrix::testing::make_monitor_state({group});
        }
        for (const ActionRecord& record : c.records) ASSERT_TRUE(log_action(*home.store().lock(), record));

        show_instance_ended(context, key, c.button);
        const std::lock_guard lock(context.ui_state->mutex);
        ASSERT_TRUE(context.ui_state->state.feedback);
        EXPECT_TRUE(context.ui_state->state.feedback->message.ends_with(c.told))
            << context.ui_state->state.feedback->message;
    }
}

}  // namespace
}  // namespace tembrix::service::named_process
