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

#include "app/monitor_state.hpp"
#include "common/json.hpp"
#include "engine/platform/child_fixture.hpp"
#include "engine/service/engine_session.hpp"
#include "support/helper_programs.hpp"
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

// A group holds the engine by its pid, in the list or as the lead; anything else of Tembrix's the
// grouping pass has found and marked. Nothing is read to answer.
TEST(OwnProcesses, AGroupIsOwnByTheEnginesPidOrByWhatTheGroupingFound) {
    const OwnProcesses engine{.engine_pid = 4242};
    AppGroup holds_engine = make_group("app.local.Tembrix");
    holds_engine.pids.push_back(4242);
    AppGroup led_by_engine = make_group("helpers");
    led_by_engine.lead_pid = 4242;
    AppGroup marked = make_group("TembrixUIApp");
    marked.own = true;
    AppGroup stranger = make_group("com.example.other");
    EXPECT_TRUE(engine.held_by(holds_engine));
    EXPECT_TRUE(engine.held_by(led_by_engine));
    EXPECT_TRUE(engine.held_by(marked));
    EXPECT_FALSE(engine.held_by(stranger));

    // A pid of 0 matches nothing.
    AppGroup zero = make_group("zero");
    zero.pids = {0};
    EXPECT_FALSE((OwnProcesses{.engine_pid = 0}).held_by(zero));

    EXPECT_EQ(OwnProcesses::current().engine_pid, ::getpid());
}

constexpr platform::FileIdentity kEngineFile{.device = 8, .inode = 1001};
constexpr platform::FileIdentity kAppFile{.device = 8, .inode = 1002};
constexpr platform::Pid kEngine = 4242;
const std::string kMarker = "TEMBRIX_OWN_PROCESS=1";
const std::string kEnginePath = "/opt/Tembrix.app/Contents/Resources/Backend/tembrix";
const std::string kAppPath = "/opt/Tembrix.app/Contents/MacOS/TembrixUIApp";

// A scripted process table whose processes run files of their own.
struct ScriptedTable {
    std::shared_ptr<platform::FakePlatform> table = std::make_shared<platform::FakePlatform>();
    OwnProcesses own{.engine_pid = kEngine,
                     .executables = std::make_shared<OwnExecutables>(std::vector{kEnginePath, kAppPath},
                                                                     std::vector{kEngineFile, kAppFile}),
                     .processes = table};

    void add(platform::Pid pid, const std::string& exe, std::optional<platform::FileIdentity> file, platform::Pid parent,
             std::vector<std::string> env = {}) {
        platform::FakeProcess process = table->make_process(fs::path(exe).filename().string(), 64 << 20);
        process.exe_path = exe;
        process.exe_file = file;
        process.bsd->parent_pid = parent;
        env.insert(env.begin(), "PATH=/usr/bin");
        process.args_env = platform::ArgsEnv{{exe}, std::move(env)};
        table->set_process(pid, std::move(process));
    }
    // A file of its own for every other program.
    static platform::FileIdentity file(std::uint64_t inode) { return {.device = 8, .inode = inode}; }
    // The process as the sampler records it.
    [[nodiscard]] ProcessSample sample(platform::Pid pid, std::vector<std::string> env_flags = {}) const {
        ProcessSample sampled;
        sampled.pid = pid;
        sampled.executable_path = table->exe_path(pid).value_or("");
        sampled.env_flags = std::move(env_flags);
        return sampled;
    }
};

// What started the engine is Tembrix's only when it runs the tray app's file of the engine's own
// bundle: a shell, a script or an IDE that runs `tembrix ui-backend` is the user's program, which
// the monitor watches like any other.
TEST(OwnProcesses, TheEnginesParentIsOwnOnlyWhenItRunsTheApp) {
    struct Case {
        const char* name;
        std::string exe;
        std::optional<platform::FileIdentity> file;
        bool own;
    };
    const Case cases[] = {
        {"the tray app of the bundle", kAppPath, kAppFile, true},
        {"the tray app, replaced by an upgrade since it started", kAppPath + " (deleted)", ScriptedTable::file(5), true},
        {"a shell", "/usr/bin/bash", ScriptedTable::file(10), false},
        {"an IDE", "/opt/ide/bin/code", ScriptedTable::file(11), false},
        {"a copy of the app in another bundle", "/home/u/Tembrix.app/Contents/MacOS/TembrixUIApp",
         ScriptedTable::file(12), false},
        {"a parent whose file cannot be read", "/usr/bin/bash", std::nullopt, false},
    };
    constexpr platform::Pid kParent = 4200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTable t;
        t.add(kParent, c.exe, c.file, 1);
        t.add(kEngine, kEnginePath, kEngineFile, kParent);
        auto sampler = process_meta::new_process_sampler({}, nullptr, t.table);
        process_meta::sample_processes(sampler, 0);
        const std::vector<AppGroup> groups = scoring::build_app_groups(sampler, t.own.process_test());
        for (const auto& [pid, own] : {std::pair{kParent, c.own}, std::pair{kEngine, true}}) {
            const auto group = std::ranges::find_if(
                groups, [&](const AppGroup& g) { return std::ranges::find(g.pids, pid) != g.pids.end(); });
            ASSERT_NE(group, groups.end()) << pid;
            EXPECT_EQ(group->own, own) << pid;
            EXPECT_EQ(t.own.held_by(*group), own) << pid;
        }
    }
}

// A process runs one of Tembrix's executables when it runs the very file: wherever that file is
// reached from (a hard link, a path since deleted), and never a copy, whatever it is named.
TEST(OwnProcesses, RecogniseTembrixsExecutablesByTheirFiles) {
    ScriptedTable t;
    struct Case {
        const char* name;
        std::string exe;
        std::optional<platform::FileIdentity> file;
        bool own;
    };
    const std::vector<Case> cases{
        {"the engine in its bundle", "/opt/Tembrix.app/Contents/Resources/Backend/tembrix", kEngineFile, true},
        {"the engine, its file deleted since", "/opt/Tembrix.app/Contents/Resources/Backend/tembrix (deleted)",
         kEngineFile, true},
        {"the app of the bundle", "/opt/Tembrix.app/Contents/MacOS/TembrixUIApp", kAppFile, true},
        {"a hard link to the engine by another name", "/home/u/bin/tb", kEngineFile, true},
        {"an earlier engine replaced at its place", kEnginePath + " (deleted)", ScriptedTable::file(6), true},
        {"a user's program copied as tembrix", "/home/u/bin/tembrix", ScriptedTable::file(7), false},
        {"a user's program named tembrix, deleted since", "/home/u/bin/tembrix (deleted)", ScriptedTable::file(7),
         false},
        {"another program deleted beside the engine",
         "/opt/Tembrix.app/Contents/Resources/Backend/helper (deleted)", ScriptedTable::file(13), false},
        {"a user's program copied as the app", "/home/u/x/Tembrix.app/Contents/MacOS/TembrixUIApp",
         ScriptedTable::file(8), false},
        {"an interpreter", "/usr/bin/python3", ScriptedTable::file(9), false},
        {"a file that cannot be read", "/home/u/bin/tembrix", std::nullopt, false},
    };
    platform::Pid pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.add(++pid, c.exe, c.file, 1);
        EXPECT_EQ(t.own.runs_own_executable(pid), c.own);
        EXPECT_EQ(t.own.holds(t.sample(pid)), c.own);
    }
    // Without a process table, or without the files, only the engine is known.
    OwnProcesses blind = t.own;
    blind.processes = nullptr;
    EXPECT_FALSE(blind.runs_own_executable(101));
    EXPECT_FALSE(blind.holds(t.sample(101)));
    OwnProcesses unknowing = t.own;
    unknowing.executables = nullptr;
    EXPECT_FALSE(unknowing.runs_own_executable(101));
    EXPECT_FALSE(unknowing.holds(t.sample(101)));
}

// Findings stored under the path of a Tembrix executable stay Tembrix's own while that path holds
// the file; a copy of it by the same name, elsewhere or in its place, is the user's program.
TEST(OwnProcesses, ExecutablePathKeys) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const ::tembrix::testing::TempDir dir;
    const fs::path copy = dir.path() / self.filename();
    fs::copy_file(self, copy);
    fs::create_directories(dir.path() / "linked");
    const fs::path link = dir.path() / "linked" / self.filename();
    std::error_code ec;
    fs::create_hard_link(self, link, ec);
    const bool linked = !ec;

    EXPECT_TRUE(is_own_group_key(self.string()));
    EXPECT_TRUE(is_own_group_key(self.string() + " (deleted)"));
    EXPECT_EQ(is_own_group_key(link.string()), linked);
    EXPECT_FALSE(is_own_group_key(copy.string()));
    EXPECT_FALSE(is_own_group_key((dir.path() / "gone" / self.filename()).string()));
    EXPECT_FALSE(is_own_group_key("/usr/local/bin/tembrix"));
    EXPECT_FALSE(is_own_group_key("/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"));
    EXPECT_FALSE(is_own_group_key("script:python:" + self.string()));
    EXPECT_FALSE(is_own_group_key(self.filename().string()));
    EXPECT_FALSE(is_own_group_key("app.local.other"));
}

TEST(OwnProcesses, TheCurrentProcessKnowsItsOwnExecutable) {
    const auto current = OwnProcesses::current();
    const auto self = platform::file_identity("/proc/self/exe");
    ASSERT_TRUE(self);
    ASSERT_TRUE(current.executables);
    EXPECT_TRUE(current.executables->knows(*self));
    EXPECT_TRUE(current.runs_own_executable(::getpid()));
    EXPECT_FALSE(current.runs_own_executable(1));
}

// The marker counts only on a process an engine started for its own work: its parent is the
// engine or runs one of Tembrix's executables, or carries the marker too and was so started
// (the tracer's interpreter under its compressor). Anyone can set the marker, so a marked
// program of the user's (a marked chain the user started, a marked program under a copy of some
// program named like the engine, a program `wrap` runs) is an ordinary program.
TEST(OwnProcesses, TheMarkerCountsOnlyOnWhatAnEngineStartedForItsWork) {
    ScriptedTable t;
    const std::string outer = "TEMBRIX_SESSION_ID=outer";
    const std::string run = "TEMBRIX_SESSION_ID=run";
    const auto file = &ScriptedTable::file;
    t.add(kEngine, "/opt/Tembrix.app/Contents/Resources/Backend/tembrix", kEngineFile, 4200);
    t.add(10, "/bin/bash", file(10), 1);
    t.add(20, "/home/u/leak", file(20), 10, {kMarker});                      // the user's, marked
    t.add(30, "/usr/bin/gdb", file(30), kEngine, {kMarker});                  // this engine's capture tool
    t.add(40, "/opt/Tembrix.app/Contents/Resources/Backend/tembrix", kEngineFile, 10);  // a `wrap` engine
    t.add(41, "/usr/bin/zstd", file(41), 40, {kMarker});                      // its recorder's compressor
    t.add(42, "/usr/lib/heaptrack/libexec/heaptrack_interpret", file(42), 41, {kMarker});  // and interpreter
    t.add(43, "/home/u/leak", file(20), 40, {run});                           // the program it wraps
    t.add(44, "/home/u/leak", file(20), 40, {kMarker, run});                  // which marked itself
    t.add(45, "/home/u/leak", file(20), 44, {kMarker, run});                  // and what that started
    t.add(50, "/bin/sh", file(50), 10, {kMarker});                            // a marked chain of the user's
    t.add(51, "/home/u/leak", file(20), 50, {kMarker});
    t.add(60, "/home/u/leak", file(20), 61, {kMarker});                       // a parent that is gone
    t.add(70, "/bin/sh", file(50), 71, {kMarker});                            // a marked loop
    t.add(71, "/bin/sh", file(50), 70, {kMarker});
    t.add(72, "/home/u/leak", file(20), 70, {kMarker});
    t.add(80, "/home/u/Tembrix.app/Contents/MacOS/TembrixUIApp", kAppFile, 1);  // the app
    t.add(81, "/usr/bin/zstd", file(41), 80, {kMarker});
    t.add(90, "/home/u/bin/tembrix", file(90), 10);                           // a copy named like the engine
    t.add(91, "/usr/bin/zstd", file(41), 90, {kMarker});
    t.add(100, "/opt/Tembrix.app/Contents/Resources/Backend/tembrix", kEngineFile, 10, {outer});  // a wrap in a wrap
    t.add(101, "/usr/bin/zstd", file(41), 100, {kMarker, outer});
    t.add(102, "/home/u/leak", file(20), 100, {kMarker, run});

    struct Case {
        const char* name;
        platform::Pid lead;
        bool own;
    };
    const Case cases[] = {
        {"a marked program started from a shell", 20, false},
        {"the marker and this engine as parent", 30, true},
        {"the marker and another engine as parent", 41, true},
        {"the marker and the engine's recorder as ancestor", 42, true},
        {"an engine's child without the marker (wrap's program)", 43, false},
        {"wrap's program that set the marker itself", 44, false},
        {"a marked child of wrap's marked program", 45, false},
        {"a marked program under a marked shell of the user's", 51, false},
        {"a marked program whose parent is gone", 60, false},
        {"a marked loop", 72, false},
        {"the marker and the app as parent", 81, true},
        {"the marker under a copy named like the engine", 91, false},
        {"the recorder of a wrap run inside a wrapped shell", 101, true},
        {"the program of a wrap run inside a wrapped shell", 102, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = t.table->args_env(c.lead)->env;
        EXPECT_EQ(t.own.holds(t.sample(c.lead, {env.begin() + 1, env.end()})), c.own);
        // The same answer for a process known by its pid alone, as a request names one.
        EXPECT_EQ(t.own.is_own(c.lead), c.own);
    }

    // Another value of the variable is no marker at all, and without a process table to read
    // the parents from, the marker proves nothing.
    EXPECT_FALSE(t.own.holds(t.sample(30, {"TEMBRIX_OWN_PROCESS=0"})));
    OwnProcesses blind = t.own;
    blind.processes = nullptr;
    EXPECT_FALSE(blind.holds(t.sample(30, {kMarker})));
    // The app and an engine are Tembrix's own by their files, marker or not.
    for (const platform::Pid pid : {40, 80}) {
        EXPECT_TRUE(t.own.holds(t.sample(pid))) << pid;
        EXPECT_TRUE(t.own.is_own(pid)) << pid;
    }
    EXPECT_TRUE(t.own.is_own(kEngine));
}

// The monitor groups Tembrix's own processes apart from the user's programs, whatever keys they
// share: the user's `zstd` beside the recorder's, the user's program copied as `tembrix` beside a
// `wrap` engine. The user's groups keep their keys.
TEST(OwnProcesses, TembrixsProcessesNeverShareAGroupWithTheUsers) {
    ScriptedTable t;
    const auto file = &ScriptedTable::file;
    const std::string engine_exe = "/opt/Tembrix/Backend/tembrix";
    t.add(kEngine, engine_exe, kEngineFile, 4200);
    t.add(10, "/bin/bash", file(10), 1);
    t.add(40, engine_exe, kEngineFile, 10);                          // a `wrap` engine
    t.add(41, "/usr/bin/zstd", file(41), 40, {kMarker});             // its recorder's compressor
    t.add(42, "/usr/bin/zstd", file(41), 10);                        // the user's zstd
    t.add(43, engine_exe, file(43), 10);                             // the user's program, copied over
    t.add(44, "/usr/bin/zstd", file(41), 10, {kMarker});             // the user's marked zstd
    // A program of the user's keyed like the own zstd's group would be.
    platform::FakeProcess odd = t.table->make_process(scoring::own_group_key("/usr/bin/zstd"), 64 << 20);
    odd.exe_path.reset();
    t.table->set_process(50, std::move(odd));

    auto sampler = process_meta::new_process_sampler({}, nullptr, t.table);
    process_meta::sample_processes(sampler, 0);
    const std::vector<AppGroup> groups = scoring::build_app_groups(sampler, t.own.process_test());
    const auto group_of = [&](platform::Pid pid) -> const AppGroup& {
        const auto found = std::ranges::find_if(groups, [&](const AppGroup& g) { return std::ranges::find(g.pids, pid) != g.pids.end(); });
        EXPECT_NE(found, groups.end()) << pid;
        return *found;
    };
    EXPECT_EQ(group_of(42).key, "/usr/bin/zstd");
    EXPECT_EQ(group_of(42).pids, (std::vector<platform::Pid>{42, 44}));
    EXPECT_EQ(group_of(43).key, engine_exe);
    EXPECT_EQ(group_of(43).pids, (std::vector<platform::Pid>{43}));
    EXPECT_EQ(group_of(41).pids, (std::vector<platform::Pid>{41}));
    EXPECT_EQ(group_of(40).pids, (std::vector<platform::Pid>{40, kEngine}));
    EXPECT_EQ(group_of(50).key, scoring::own_group_key("/usr/bin/zstd"));
    std::vector<std::string> keys;
    for (const AppGroup& group : groups) keys.push_back(group.key);
    std::ranges::sort(keys);
    EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end()) << ::testing::PrintToString(keys);
    for (const platform::Pid pid : {42, 43, 50}) EXPECT_FALSE(t.own.held_by(group_of(pid))) << pid;
    for (const platform::Pid pid : {40, 41}) EXPECT_TRUE(t.own.held_by(group_of(pid))) << pid;
    std::vector<std::string> own_keys = own_group_keys(groups, t.own);
    std::ranges::sort(own_keys);
    std::vector<std::string> expected{group_of(40).key, group_of(41).key};
    std::ranges::sort(expected);
    EXPECT_EQ(own_keys, expected);
}

// While a real wrapped run records its trace, the tracer's interpreter and compressor, as the
// monitor groups them, are Tembrix's own; the traced program is not, and neither is a compressor
// of the user's running beside them, which is a group of its own.
TEST(OwnProcesses, TheTracersProcessesOfAWrappedRunAreOwn) {
    const auto heaptrack = platform::find_program_on_path("heaptrack");
    if (!heaptrack) GTEST_SKIP() << "heaptrack is not installed (package heaptrack)";
    const auto zstd = platform::find_program_on_path("zstd");
    if (!zstd) GTEST_SKIP() << "zstd is not installed (package zstd)";
    const ::tembrix::testing::TempDir home;
    // The user's compressor waits on its input until the test lets it go.
    auto users_zstd = platform::spawn({.program = zstd->string(), .args = {"-q", "-c"}, .input = platform::InputMode::Pipe});
    ASSERT_TRUE(users_zstd) << users_zstd.error().to_string();
    const std::filesystem::path release = home.path() / "release";
    auto started = platform::spawn(
        {.program = TEMBRIX_ENGINE_BIN,
         .args = {"wrap", "--", ::tembrix::testing::helper_program("tembrix_test_end").string(), "--out", "$$", "--hold",
                  release.string()},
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

    // As the engine that runs `wrap` knows itself.
    OwnProcesses own = OwnProcesses::current();
    own.executables = std::make_shared<OwnExecutables>(std::vector{fs::canonical(TEMBRIX_ENGINE_BIN).string()},
                                                       std::vector{*platform::file_identity(TEMBRIX_ENGINE_BIN)});
    auto sampler = process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0));
    process_meta::sample_processes(sampler, 0);
    const std::vector<AppGroup> groups = scoring::build_app_groups(sampler, own.process_test());
    const auto group_of = [&](platform::Pid pid) -> const AppGroup* {
        for (const AppGroup& group : groups) {
            if (std::ranges::find(group.pids, pid) != group.pids.end()) return &group;
        }
        return nullptr;
    };
    for (const platform::Pid pid : machinery) {
        const AppGroup* group = group_of(pid);
        ASSERT_TRUE(group) << "pid " << pid;
        EXPECT_TRUE(own.held_by(*group)) << group->key;
    }
    for (const platform::Pid pid : {root, users_zstd->pid()}) {
        const AppGroup* group = group_of(pid);
        ASSERT_TRUE(group) << "pid " << pid;
        EXPECT_FALSE(own.held_by(*group)) << group->key;
        for (const platform::Pid mine : machinery) EXPECT_EQ(std::ranges::find(group->pids, mine), group->pids.end());
    }
    // The user's keeps the key a compressor has always had.
    EXPECT_EQ(group_of(users_zstd->pid())->key, fs::canonical(*zstd).string());

    ::tembrix::testing::write_text(release, "");
    (void)engine.drain(clock::Deadline(std::chrono::seconds(60)));
    const auto status = engine.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << engine.stderr_data();
}

// A real `tembrix ui-backend` over the real process table. Two programs of the test's carry the
// marker without an engine behind them: one leaks, one holds still. A third leaks from a copy
// named like the engine. They are the user's like any other: the leaks are logged as findings,
// the steady one teaches its baseline, and an exported report lists all three. So is the
// engine's parent, this test, which runs no file of Tembrix's. The engine itself (keyed by its
// bundle, or by its path outside one) leaves no finding, no baseline and no report entry.
TEST(OwnProcesses, ProgramsOfTheUsersMarkedOrNamedLikeTembrixAreWatchedAndTembrixLeavesNoHistory) {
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
    const auto named_program = ::tembrix::testing::private_helper_copy("tembrix_test_grow", "tembrix");
    ::tembrix::testing::GrowingChild named({"--rate", "2", "--cap", "900"}, named_program);
    ASSERT_TRUE(leak.started()) << leak.start_error();
    ASSERT_TRUE(named.started()) << named.start_error();
    ASSERT_TRUE(steady.wait_holding());
    const std::string leak_key = fs::canonical(leak_program).string();
    const std::string named_key = fs::canonical(named_program).string();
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
            const auto findings = keys_in("SELECT app_group_key FROM findings_log");
            return holds(findings, leak_key) && holds(findings, named_key) &&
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
    EXPECT_TRUE(holds(rows, named_key)) << ::testing::PrintToString(rows);
    EXPECT_TRUE(holds(baselines, steady_key));

    // The engine is in no group of the report, its parent (this test) is, and no group of
    // Tembrix's own (keyed apart from the user's) left anything. The key of the engine's bundle
    // may still name another build of Tembrix running on this machine: a program of the user's.
    bool parent_listed = false;
    for (const auto& group : (*report)["app_groups"]) {
        for (const auto& pid : group["process_tree"]["root_pids"]) {
            EXPECT_NE(pid.get<platform::Pid>(), engine.pid()) << group["key"];
            parent_listed = parent_listed || pid.get<platform::Pid>() == ::getpid();
        }
    }
    EXPECT_TRUE(parent_listed) << ::testing::PrintToString(rows);
    const std::string own_prefix = scoring::own_group_key("");
    EXPECT_FALSE(holds(rows, own_prefix + engine_key));
    for (const char* sql : {"SELECT app_group_key FROM findings_log", "SELECT app_group_key FROM baselines",
                            "SELECT app_group_key FROM compact_history"}) {
        for (const std::string& key : keys_in(sql)) EXPECT_FALSE(key.starts_with(own_prefix)) << sql << ": " << key;
    }
    for (const std::string& key : rows) EXPECT_FALSE(key.starts_with(own_prefix)) << key;
    EXPECT_EQ(engine.finish(), 0) << engine.err();
}

}  // namespace
}  // namespace tembrix::app
