// Python scripts as real processes: each script is a family of its own, and a restart of one
// family leaves every other Python program running.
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

#include "app/group_actions.hpp"
#include "group_actions_fixture.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"
#include "service_state_fixture.hpp"

namespace tembrix::app {
namespace {

using testing::FixedRamMachine;
using testing::ServiceHome;
using testing::MarkedReaper;
using testing::ScopedCwd;
using testing::TestChild;

constexpr const char* kPython = "/usr/bin/python3";

// Holds some memory, says so, then waits to be ended.
constexpr std::string_view kHoldingScript = R"py(import sys, time
held = b"x" * (8 << 20)
print("holding", flush=True)
time.sleep(600)
)py";

std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kHoldingScript;
    return path;
}

const AppGroup* group_of(const std::vector<AppGroup>& groups, platform::Pid pid) {
    for (const AppGroup& group : groups) {
        if (std::ranges::find(group.pids, pid) != group.pids.end()) return &group;
    }
    return nullptr;
}

TEST(ScriptFamilies, TwoScriptsAreTwoFamiliesAndARestartEndsOnlyOne) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    const BackendContext context = home.context({}, machine);
    const auto dir = home.root() / "jobs";
    const auto leaker = write_script(dir, "leaker.py");
    const auto steady = write_script(dir, "steady.py");
    const std::string mark_name = "TEMBRIX_TEST_MARK";
    const std::string mark_value = fmt::format("scripts-{}", ::getpid());
    const MarkedReaper reaper(mark_name + "=" + mark_value);

    // Started from their own directory, outside any project, so no workspace names them.
    std::optional<ScopedCwd> in_dir(std::in_place, dir);
    TestChild leaker_a = TestChild::start(kPython, {leaker.string()}, {}, {{mark_name, mark_value}});
    TestChild leaker_b = TestChild::start(kPython, {leaker.string()}, {}, {{mark_name, mark_value}});
    TestChild other = TestChild::start(kPython, {steady.string()}, {}, {{mark_name, mark_value}});
    in_dir.reset();

    process_meta::ProcessSampler sampler =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(), machine);
    process_meta::sample_processes(sampler, 0);
    const std::vector<AppGroup> groups = scoring::build_app_groups(sampler);

    const AppGroup* leaker_group = group_of(groups, leaker_a.pid());
    const AppGroup* other_group = group_of(groups, other.pid());
    ASSERT_NE(leaker_group, nullptr);
    ASSERT_NE(other_group, nullptr);
    EXPECT_EQ(leaker_group->key, "script:python:" + leaker.string());
    EXPECT_EQ(leaker_group->display_name, "leaker.py \u2014 Python");
    EXPECT_EQ(other_group->key, "script:python:" + steady.string());
    EXPECT_EQ(other_group->display_name, "steady.py \u2014 Python");
    // Two copies of one script are one family.
    EXPECT_EQ(group_of(groups, leaker_b.pid()), leaker_group);
    EXPECT_EQ(leaker_group->pids.size(), 2u);

    const auto record =
        execute_group_action(groups, context.store, context.config, other_group->key, "restart", {.platform = *machine});
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->success) << record->reason;
    ASSERT_TRUE(other.wait_end());
    EXPECT_EQ(other.wait_end()->signal, SIGTERM);
    EXPECT_TRUE(leaker_a.running());
    EXPECT_TRUE(leaker_b.running());

    // The restarted script runs again, as itself.
    std::vector<platform::Pid> relaunched;
    ASSERT_TRUE(testing::wait_until([&] {
        relaunched.clear();
        for (const platform::Pid pid : testing::pids_with_env(mark_name + "=" + mark_value)) {
            if (pid != leaker_a.pid() && pid != leaker_b.pid() && pid != other.pid()) relaunched.push_back(pid);
        }
        return !relaunched.empty();
    }));
    ASSERT_EQ(relaunched.size(), 1u);
    EXPECT_EQ(testing::proc_words(relaunched.front(), "cmdline"), (std::vector<std::string>{kPython, steady.string()}));
}

// A module run with `python3 -m`: holds as many MiB as its argument says, says so and waits.
constexpr std::string_view kModule = R"py(import sys, time
held = b"x" * (int(sys.argv[1]) << 20)
print("holding", flush=True)
time.sleep(600)
)py";

// The Python process of the test's that runs `python3 -m <module>` now, other than `besides`.
std::optional<platform::Pid> module_process(const std::string& mark, const std::string& module,
                                            std::optional<platform::Pid> besides = std::nullopt) {
    for (const platform::Pid pid : testing::pids_with_env(mark)) {
        const auto words = testing::proc_words(pid, "cmdline");
        if (pid != besides && words.size() >= 3 && words[1] == "-m" && words[2] == module) return pid;
    }
    return std::nullopt;
}

// Two programs of one executable in one family (a server and a leaker, as `python3 -m
// http.server` beside `python3 -m leakmod`): Force Quit and Restart of the leaker, the lead,
// end the leaker alone and say the server keeps running; the server keeps its pid.
TEST(ScriptFamilies, AnActionOnOneModuleLeavesTheOtherProgramOfItsFamilyRunning) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    const BackendContext context = home.context({}, machine);
    const auto dir = home.root() / "modules";
    std::filesystem::create_directories(dir);
    for (const char* name : {"servemod.py", "leakmod.py"}) std::ofstream(dir / name, std::ios::binary) << kModule;
    const std::string mark_name = "TEMBRIX_TEST_MARK";
    const std::string mark_value = fmt::format("modules-{}", ::getpid());
    const std::string mark = mark_name + "=" + mark_value;
    const MarkedReaper reaper(mark);
    // Each started in the modules' folder, in place of the shell that went there.
    const auto start = [&](const std::string& module, const std::string& mib) {
        return TestChild::start(kPython, {"-m", module, mib}, {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string()},
                                {{mark_name, mark_value}});
    };

    for (const std::string action : {"force", "restart"}) {
        SCOPED_TRACE(action);
        TestChild server_launcher = start("servemod", "8");
        TestChild leaker_launcher = start("leakmod", "64");
        const auto server = module_process(mark, "servemod");
        const auto leaker = module_process(mark, "leakmod");
        ASSERT_TRUE(server && leaker);

        process_meta::ProcessSampler sampler =
            process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(), machine);
        process_meta::sample_processes(sampler, 0);
        const std::vector<AppGroup> groups = scoring::build_app_groups(sampler);
        const AppGroup* family = group_of(groups, *leaker);
        ASSERT_NE(family, nullptr);
        ASSERT_EQ(group_of(groups, *server), family) << "one family of the executable";
        ASSERT_EQ(family->lead_pid, *leaker);

        const auto record =
            execute_group_action(groups, context.store, context.config, family->key, action, {.platform = *machine});
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->success) << record->reason;
        const std::string verb = action == "force" ? "ended" : "restarted";
        // Python programs of other tests may share the family: the server is named among those kept.
        const std::string scope = fmt::format("; scope: {} python3 -m leakmod (pid {}); ", verb, *leaker);
        const auto at = record->reason.find(scope);
        ASSERT_NE(at, std::string::npos) << record->reason;
        const std::string kept = record->reason.substr(at + scope.size());
        EXPECT_NE(kept.find(fmt::format("python3 -m servemod (pid {})", *server)), std::string::npos) << record->reason;
        EXPECT_TRUE(kept.ends_with(" running")) << record->reason;
        EXPECT_TRUE(testing::wait_until([&] { return module_process(mark, "leakmod") != leaker; })) << "ended";
        EXPECT_EQ(module_process(mark, "servemod"), server) << "the server runs on, the same process";
        if (action == "restart") {
            EXPECT_TRUE(testing::wait_until([&] { return module_process(mark, "leakmod", leaker).has_value(); }))
                << "the leaker came back";
        }
        for (const platform::Pid pid : testing::pids_with_env(mark)) ::kill(pid, SIGKILL);
        (void)server_launcher.wait_end();
        (void)leaker_launcher.wait_end();
    }
}

// A daemon-like script that leaves the directory it was started in before it is first seen.
constexpr std::string_view kWanderingScript = R"py(import os, sys, time
os.chdir("/")
held = b"x" * (8 << 20)
print("holding", flush=True)
time.sleep(600)
)py";

TEST(ScriptFamilies, ScriptsOfOneNameStartedInTwoDirectoriesStayTwoFamiliesAfterTheyLeaveThem) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    const std::string mark_name = "TEMBRIX_TEST_MARK";
    const std::string mark_value = fmt::format("wandering-{}", ::getpid());
    const MarkedReaper reaper(mark_name + "=" + mark_value);

    std::vector<std::filesystem::path> dirs;
    std::vector<TestChild> workers;
    for (const char* name : {"first", "second"}) {
        const auto dir = home.root() / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "worker.py", std::ios::binary | std::ios::trunc) << kWanderingScript;
        // Started by a shell from the script's directory, with the relative path people type.
        workers.push_back(TestChild::start("/bin/sh", {"-c", fmt::format("cd \"$1\" && exec {} worker.py", kPython),
                                                       "sh", dir.string()},
                                           {}, {{mark_name, mark_value}}));
        dirs.push_back(dir);
    }
    for (const TestChild& worker : workers) {
        ASSERT_EQ(std::filesystem::read_symlink(fmt::format("/proc/{}/cwd", worker.pid())), "/")
            << "the script has left its directory before the first pass";
    }

    process_meta::ProcessSampler sampler =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(), machine);
    process_meta::sample_processes(sampler, 0);
    const std::vector<AppGroup> groups = scoring::build_app_groups(sampler);

    const AppGroup* first = group_of(groups, workers[0].pid());
    const AppGroup* second = group_of(groups, workers[1].pid());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "two different scripts share the family " << first->key;
    EXPECT_EQ(first->key, "script:python:" + (dirs[0] / "worker.py").string());
    EXPECT_EQ(second->key, "script:python:" + (dirs[1] / "worker.py").string());
}

}  // namespace
}  // namespace tembrix::app
