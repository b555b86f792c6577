// The engine's own processes, which no remediation may touch and the popover never shows.
#include "app/own_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/allocation_tracer.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"
#include "support/files.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::app {
namespace {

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
TEST(OwnProcesses, ExecutablePathKeys) {
    EXPECT_TRUE(is_own_executable_key("/opt/Tembrix.app/Contents/MacOS/TembrixUIApp"));
    EXPECT_TRUE(is_own_executable_key("/usr/local/bin/tembrix"));
    EXPECT_FALSE(is_own_executable_key("script:python:/home/u/tembrix"));
    EXPECT_FALSE(is_own_executable_key("tembrix"));
    EXPECT_FALSE(is_own_executable_key("/home/u/bin/tembrix-helper"));
    EXPECT_TRUE(is_own_executable_key(OwnProcesses::current().executables.front()));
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

// The processes an engine starts for its own work carry its marker; the program a wrapped run
// starts, which carries the session's variable, does not.
TEST(OwnProcesses, TheEnginesMarkerMakesAProcessItsOwn) {
    const OwnProcesses engine{.engine_pid = 4242, .parent_pid = 4200};
    struct Case {
        const char* name;
        std::vector<std::string> env_flags;
        bool own;
    };
    const Case cases[] = {
        {"the engine's marker", {"TEMBRIX_OWN_PROCESS=1"}, true},
        {"a wrapped program", {"TEMBRIX_SESSION_ID=1a2b3c4d-0000-4000-8000-000000000000"}, false},
        {"another value", {"TEMBRIX_OWN_PROCESS=0"}, false},
        {"no flags", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppGroup group = make_group("/usr/bin/zstd");
        group.launch_command = LaunchCommand{.executable = "zstd", .args = {"zstd", "-c"}, .env_flags = c.env_flags};
        EXPECT_EQ(engine.held_by(group), c.own);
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

}  // namespace
}  // namespace tembrix::app
