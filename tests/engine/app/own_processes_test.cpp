// The engine's own processes, which no remediation may touch and the popover never shows.
#include "app/own_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "engine/platform/child_fixture.hpp"
#include "engine/service/engine_session.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/desktop.hpp"
#include "platform/fake_platform.hpp"
#include "platform/spawn.hpp"
#include "process_meta/archetype.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::app {
namespace {

namespace fs = std::filesystem;
using tembrix::testing::make_group;

TEST(OwnProcesses, RecogniseTheEngineAndItsParentByPid) {
    const OwnProcesses engine{.engine_pid = 4242, .parent_pid = 4200};
    AppGroup holds_engine = make_group("app.local.Tembrix");
    holds_engine.pids.push_back(4242);
    AppGroup holds_parent = make_group("TembrixUIApp");
    holds_parent.lead_pid = 4200;
    AppGroup stranger = make_group("com.example.other");
    EXPECT_TRUE(engine.held_by(holds_engine));
    EXPECT_TRUE(engine.held_by(holds_parent));
    EXPECT_FALSE(engine.held_by(stranger));

    // A parent pid of 0 (started from outside our pid namespace) matches nothing.
    AppGroup zero = make_group("zero");
    zero.pids = {0};
    EXPECT_FALSE((OwnProcesses{.engine_pid = 1, .parent_pid = 0}).held_by(zero));

    const auto current = OwnProcesses::current();
    EXPECT_EQ(current.engine_pid, ::getpid());
    EXPECT_EQ(current.parent_pid, ::getppid());
}

// Any process running one of Tembrix's executables is Tembrix's own, whoever started it: a
// second copy of the app, an engine of another build, a `wrap` helper.
TEST(OwnProcesses, RecogniseTembrixsExecutablesWhereverTheyRun) {
    const OwnProcesses engine{.engine_pid = 4242,
                              .parent_pid = 4200,
                              .executables = {"/opt/Tembrix.app/Contents/Resources/Backend/tembrix-dev",
                                              "/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"}};
    struct Case {
        std::optional<std::string> executable;
        bool own;
    };
    const std::vector<Case> cases{
        {"/opt/Tembrix.app/Contents/Resources/Backend/tembrix-dev", true},
        {"/opt/Tembrix.app/Contents/Resources/Backend/tembrix-dev (deleted)", true},
        {"/opt/Tembrix.app/Contents/MacOS/TembrixUIApp", true},
        {"/home/u/other-build/Tembrix.app/Contents/MacOS/TembrixUIApp", true},
        {"/usr/local/bin/tembrix", true},
        {"/usr/local/bin/tembrix (deleted)", true},
        {"/home/u/bin/tembrix-dev", false},
        {"/home/u/bin/tembrix-helper", false},
        {"/home/u/bin/mytembrix", false},
        {"/usr/bin/python3", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        AppGroup group = make_group("g");
        group.executable_path = c.executable;
        EXPECT_EQ(engine.held_by(group), c.own) << c.executable.value_or("(none)");
    }
}

// Findings stored under the key of a Tembrix executable stay Tembrix's own after it has gone;
// only path keys are read so, so a script or a bundle that happens to share a name is not.
// (The key of this engine's own bundle is walked with the real engine in its bundle.)
TEST(OwnProcesses, ExecutablePathKeys) {
    EXPECT_TRUE(is_own_group_key("/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"));
    EXPECT_TRUE(is_own_group_key("/usr/local/bin/tembrix"));
    EXPECT_FALSE(is_own_group_key("script:python:/home/u/tembrix"));
    EXPECT_FALSE(is_own_group_key("tembrix"));
    EXPECT_FALSE(is_own_group_key("app.local.other"));
    EXPECT_FALSE(is_own_group_key("/home/u/bin/tembrix-helper"));
    EXPECT_TRUE(is_own_group_key(OwnProcesses::current().executables.front()));
}

TEST(OwnProcesses, TheCurrentProcessKnowsItsOwnExecutable) {
    const auto current = OwnProcesses::current();
    ASSERT_FALSE(current.executables.empty());
    std::error_code ec;
    EXPECT_EQ(current.executables.front(), std::filesystem::read_symlink("/proc/self/exe", ec).string());
    AppGroup me = make_group("this test");
    me.executable_path = current.executables.front();
    EXPECT_TRUE(current.held_by(me));
}

// The marker counts only on a process an engine started for its own work: its parent is the
// engine or runs one of Tembrix's executables, or carries the marker too and was so started
// (the tracer's interpreter under its compressor). Anyone can set the marker, so a marked
// program of the user's (or a marked chain the user started) is an ordinary program.
TEST(OwnProcesses, TheMarkerCountsOnlyOnWhatAnEngineStartedForItsWork) {
    constexpr platform::Pid kEngine = 4242;
    const std::string marker = "TEMBRIX_OWN_PROCESS=1";
    auto table = std::make_shared<platform::FakePlatform>();
    const auto add = [&](platform::Pid pid, const std::string& exe, platform::Pid parent, bool marked) {
        platform::FakeProcess process = table->make_process("p", 0);
        process.exe_path = exe;
        process.bsd->parent_pid = parent;
        process.args_env = platform::ArgsEnv{{exe}, {"PATH=/usr/bin"}};
        if (marked) process.args_env->env.push_back(marker);
        table->set_process(pid, std::move(process));
    };
    add(10, "/bin/bash", 1, false);
    add(20, "/home/u/leak", 10, true);                                      // the user's, marked
    add(30, "/usr/bin/gdb", kEngine, true);                                 // this engine's capture tool
    add(40, "/opt/Tembrix.app/Contents/Resources/Backend/tembrix", 10, false);  // a `wrap` engine
    add(41, "/usr/bin/zstd", 40, true);                                     // its recorder's compressor
    add(42, "/usr/lib/heaptrack/libexec/heaptrack_interpret", 41, true);    // and interpreter
    add(43, "/home/u/leak", 40, false);                                     // the program it wraps
    add(50, "/bin/sh", 10, true);                                           // a marked chain of the user's
    add(51, "/home/u/leak", 50, true);
    add(60, "/home/u/leak", 61, true);                                      // a parent that is gone
    add(70, "/bin/sh", 71, true);                                           // a marked loop
    add(71, "/bin/sh", 70, true);
    add(72, "/home/u/leak", 70, true);
    add(80, "/home/u/Tembrix.app/Contents/MacOS/TembrixUIApp", 1, false);   // the app
    add(81, "/usr/bin/zstd", 80, true);
    add(90, "/home/u/Other.app/Contents/MacOS/tembrix-like", 10, false);
    add(91, "/usr/bin/zstd", 90, true);
    const OwnProcesses engine{.engine_pid = kEngine, .parent_pid = 4200, .processes = table};

    struct Case {
        const char* name;
        platform::Pid lead;
        bool marked;
        bool own;
    };
    const Case cases[] = {
        {"a marked program started from a shell", 20, true, false},
        {"the marker and this engine as parent", 30, true, true},
        {"the marker and another engine as parent", 41, true, true},
        {"the marker and the engine's recorder as ancestor", 42, true, true},
        {"an engine's child without the marker (wrap's program)", 43, false, false},
        {"a marked program under a marked shell of the user's", 51, true, false},
        {"a marked program whose parent is gone", 60, true, false},
        {"a marked loop", 72, true, false},
        {"the marker and the app as parent", 81, true, true},
        {"the marker under a program merely named like Tembrix", 91, true, false},
    };
    const auto led_by = [&](platform::Pid lead, std::vector<std::string> env_flags) {
        AppGroup group = make_group("/usr/bin/x");
        group.pids = {lead};
        group.lead_pid = lead;
        group.executable_path = table->exe_path(lead);
        group.launch_command = LaunchCommand{.executable = "x", .args = {"x"}, .env_flags = std::move(env_flags)};
        return group;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine.held_by(led_by(c.lead, c.marked ? std::vector<std::string>{marker}
                                                         : std::vector<std::string>{})),
                  c.own);
    }

    // Another value of the variable is no marker at all, and without a process table to read
    // the parents from, the marker proves nothing.
    EXPECT_FALSE(engine.held_by(led_by(30, {"TEMBRIX_OWN_PROCESS=0"})));
    OwnProcesses blind = engine;
    blind.processes = nullptr;
    EXPECT_FALSE(blind.held_by(led_by(30, {marker})));
    // The app and an engine are Tembrix's own by their executables, marker or not.
    for (const platform::Pid pid : {40, 80}) {
        AppGroup group = make_group("k");
        group.lead_pid = pid;
        group.executable_path = table->exe_path(pid);
        EXPECT_TRUE(engine.held_by(group)) << *group.executable_path;
    }
}

// While a real wrapped run records its trace, the tracer's interpreter and compressor, as the
// monitor groups them, are Tembrix's own; the traced program is not.
TEST(OwnProcesses, TheTracersProcessesOfAWrappedRunAreOwn) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    const ::tembrix::testing::TempDir home;
    const std::filesystem::path release = home.path() / "release";
    auto started = platform::spawn(
        {.program = TEMBRIX_ENGINE_BIN,
         .args = {"wrap", "--", "sh", "-c",
                  "echo $$; while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done"},
         .extra_env = ::tembrix::testing::home_environment(home.path(), {{"TEMBRIX_HEAPTRACK", heaptrack->string()}})});
    ASSERT_TRUE(started) << started.error().to_string();
    platform::Child& engine = *started;
    ASSERT_TRUE(::tembrix::testing::wait_until([&] {
        (void)engine.pump(std::chrono::milliseconds(50));
        return engine.stdout_data().find('\n') != std::string::npos;
    })) << engine.stderr_data();
    const platform::Pid root = std::stoi(engine.stdout_data());

    const auto platform = platform::make_linux_platform();
    const auto children_of = [&](platform::Pid parent) {
        std::vector<platform::Pid> found;
        for (const platform::Pid pid : platform->list_pids()) {
            const auto info = platform->bsd_info(pid);
            if (info && info->parent_pid == parent) found.push_back(pid);
        }
        return found;
    };
    // The compressor is the engine's other child; the interpreter is the compressor's.
    std::vector<platform::Pid> machinery;
    ASSERT_TRUE(::tembrix::testing::wait_until([&] {
        machinery.clear();
        for (const platform::Pid child : children_of(engine.pid())) {
            if (child == root) continue;
            machinery.push_back(child);
            for (const platform::Pid pid : children_of(child)) machinery.push_back(pid);
        }
        return machinery.size() == 2;
    })) << "the recorder's two processes did not show";

    auto sampler = process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0));
    process_meta::sample_processes(sampler, 0);
    const std::vector<AppGroup> groups = scoring::build_app_groups(sampler);
    const auto group_of = [&](platform::Pid pid) -> const AppGroup* {
        for (const AppGroup& group : groups) {
            if (std::ranges::find(group.pids, pid) != group.pids.end()) return &group;
        }
        return nullptr;
    };
    const OwnProcesses own = OwnProcesses::current();
    for (const platform::Pid pid : machinery) {
        const AppGroup* group = group_of(pid);
        ASSERT_TRUE(group) << "pid " << pid;
        EXPECT_TRUE(own.held_by(*group)) << group->key;
    }
    const AppGroup* program = group_of(root);
    ASSERT_TRUE(program);
    EXPECT_FALSE(own.held_by(*program)) << program->key;

    ::tembrix::testing::write_text(release, "");
    (void)engine.drain(clock::Deadline(std::chrono::seconds(60)));
    const auto status = engine.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << engine.stderr_data();
}

// A real `tembrix ui-backend` over the real process table. Two programs of the test's carry the
// marker without an engine behind them: one leaks, one holds still. They are the user's like any
// other: the leak is logged as a finding, the steady one teaches its baseline, and an exported
// report lists both. The engine itself (keyed by its bundle, or by its path outside one) and its
// parent leave no finding, no baseline and no report entry.
TEST(OwnProcesses, AMarkedProgramOfTheUsersIsWatchedAndTembrixLeavesNoHistory) {
    const ::tembrix::testing::TempDir home;
    // Every process is sampled, the engine whatever its size; a leak counts from its first minute.
    fs::create_directories(home.path() / ".config/tembrix");
    ::tembrix::testing::write_text(home.path() / ".config/tembrix/config.json",
                                   R"({"footprint_floor_mb": 0, "startup_grace_secs": 0, "suspect_hold_secs": 0})");
    const std::vector<std::pair<std::string, std::string>> marked{{"TEMBRIX_OWN_PROCESS", "1"}};
    const auto leak_program = ::tembrix::testing::private_helper_copy("tembrix_test_grow", "marked-leak");
    const auto steady_program = ::tembrix::testing::private_helper_copy("tembrix_test_grow", "marked-steady");
    ::tembrix::testing::GrowingChild leak({"--rate", "2", "--cap", "900"}, leak_program, marked);
    ::tembrix::testing::GrowingChild steady({"--cap", "16"}, steady_program, marked);
    ASSERT_TRUE(leak.started()) << leak.start_error();
    ASSERT_TRUE(steady.wait_holding());
    const std::string leak_key = fs::canonical(leak_program).string();
    const std::string steady_key = fs::canonical(steady_program).string();
    const std::string engine_path = fs::canonical(TEMBRIX_ENGINE_BIN).string();
    const std::string engine_key = process_meta::bundle_identifier_for_path(engine_path).value_or(engine_path);

    service::testing::EngineSession engine(home.path());
    const fs::path data = home.path() / ".local/share/tembrix";
    const auto keys_in = [&](const char* sql) {
        std::vector<std::string> keys;
        try {
            SQLite::Database db((data / "tembrix.sqlite3").string(), SQLite::OPEN_READONLY);
            db.setBusyTimeout(5000);
            SQLite::Statement query(db, sql);
            while (query.executeStep()) keys.push_back(query.getColumn(0).getString());
        } catch (const std::exception&) {
            // Not created yet: nothing kept so far.
        }
        return keys;
    };
    const auto holds = [](const std::vector<std::string>& keys, const std::string& key) {
        return std::ranges::find(keys, key) != keys.end();
    };
    // The engine answers once it runs; its collector then logs and learns on every tick.
    ASSERT_TRUE(engine.request(R"({"kind":"getSnapshot"})")) << engine.err();
    ASSERT_TRUE(::tembrix::testing::wait_until(
        [&] {
            return holds(keys_in("SELECT app_group_key FROM findings_log"), leak_key) &&
                   holds(keys_in("SELECT app_group_key FROM baselines"), steady_key);
        },
        std::chrono::minutes(4)))
        << "findings: " << ::testing::PrintToString(keys_in("SELECT app_group_key FROM findings_log"))
        << "\nengine log:\n" << engine.err();

    const auto reply = engine.request(R"({"kind":"dispatchCommand","commandId":"export_report"})");
    ASSERT_TRUE(reply) << engine.err();
    ASSERT_NE(reply->find("Report exported"), std::string::npos) << *reply;
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(data / "reports")) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    const auto report = json::parse_strict(::tembrix::testing::read_text(reports.front()));
    ASSERT_TRUE(report) << report.error().to_string();
    std::vector<std::string> rows;
    for (const auto& group : (*report)["app_groups"]) rows.push_back(group["key"].get<std::string>());
    std::vector<std::string> baselines;
    for (const auto& row : (*report)["baselines_summary"]) baselines.push_back(row["app_group_key"].get<std::string>());
    EXPECT_TRUE(holds(rows, leak_key)) << ::testing::PrintToString(rows);
    EXPECT_TRUE(holds(rows, steady_key)) << ::testing::PrintToString(rows);
    EXPECT_TRUE(holds(baselines, steady_key));

    EXPECT_FALSE(holds(rows, engine_key));
    EXPECT_FALSE(holds(baselines, engine_key));
    EXPECT_FALSE(holds(keys_in("SELECT app_group_key FROM baselines"), engine_key));
    EXPECT_FALSE(holds(keys_in("SELECT app_group_key FROM findings_log"), engine_key));
    EXPECT_FALSE(holds(keys_in("SELECT app_group_key FROM compact_history"), engine_key));
    EXPECT_EQ(engine.finish(), 0) << engine.err();
}

}  // namespace
}  // namespace tembrix::app
