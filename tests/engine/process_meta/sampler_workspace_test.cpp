// Where a sampled process's workspace comes from (working directory, argument paths,
// executable, parent) and how it shapes the group key. Real project directories in a temporary
// tree; the processes are scripted.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "platform/fake_platform.hpp"
#include "process_meta/sampler.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::process_meta {
namespace {

using platform::ArgsEnv;
using platform::FakeProcess;

constexpr std::uint64_t kMiB = 1024 * 1024;

class SamplerWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = (root_ / "app").string();
        std::filesystem::create_directories(root_ / "app" / "src" / "deep");
        std::filesystem::create_directories(root_ / "app" / "bin");
        std::ofstream(root_ / "app" / "Cargo.toml") << "[package]\n";
        std::ofstream(root_ / "app" / "src" / "main.rs") << "fn main() {}\n";
        std::filesystem::create_directories(root_ / "plain");
        // The configured root bounds every walk up from the temporary tree.
        sampler = new_process_sampler({root_.string()}, make_frontmost_pid_cell(), fake);
    }
    FakeProcess proc(const std::string& name, const std::string& exe, std::vector<std::string> args,
                     std::optional<std::string> cwd, std::int32_t parent = 1) const {
        FakeProcess p = fake->make_process(name, 100 * kMiB);
        p.exe_path = exe;
        p.args_env = ArgsEnv{std::move(args), {}};
        p.cwd = std::move(cwd);
        p.bsd->parent_pid = parent;
        return p;
    }
    const ProcessSample& tracked(std::int32_t pid) const { return sampler.process_table.at(pid); }

    clock::ScopedTestClock clock{1'700'000'000'000};
    std::shared_ptr<platform::FakePlatform> fake = std::make_shared<platform::FakePlatform>();
    const testing::TempDir tmp_;
    const std::filesystem::path root_ = tmp_.path();
    std::string app_;
    ProcessSampler sampler = new_process_sampler({}, make_frontmost_pid_cell(), fake);
};

TEST_F(SamplerWorkspace, SearchOrderForDeveloperProcesses) {
    // Working directory first.
    fake->set_process(10, proc("cargo", "/usr/bin/cargo", {"cargo", "build"}, app_ + "/src/deep"));
    // Working directory without a project: the argument paths (a file gives its directory).
    fake->set_process(11, proc("goland", "/opt/goland/bin/goland",
                               {"goland", "--wait", "file://" + app_ + "/src/main.rs"}, "/"));
    // Neither: the executable's directory.
    fake->set_process(12, proc("rustc", app_ + "/bin/rustc", {"rustc"}, std::nullopt));
    sample_processes(sampler, 0);

    struct Expect {
        std::int32_t pid;
        std::uint8_t source;
    };
    for (const Expect e : {Expect{10, WorkspaceMatch::kSourceWorkingDirectory},
                           Expect{11, WorkspaceMatch::kSourceArgumentPath},
                           Expect{12, WorkspaceMatch::kSourceExecutablePath}}) {
        const ProcessSample& p = tracked(e.pid);
        EXPECT_EQ(p.workspace.kind, WorkspaceMatch::kKindFound) << e.pid;
        EXPECT_EQ(p.workspace.source, e.source) << e.pid;
        EXPECT_EQ(p.workspace.project_root, app_) << e.pid;
        EXPECT_EQ(p.workspace.configured_root, root_.string()) << e.pid;
        EXPECT_TRUE(p.app_group_key.starts_with("workspace:" + app_ + "::")) << p.app_group_key;
    }
}

TEST_F(SamplerWorkspace, OtherArchetypesLookOnlyAtTheirExecutable) {
    // A terminal sitting in the project is no workspace process.
    fake->set_process(10, proc("tmux", "/usr/bin/tmux", {"tmux"}, app_));
    // ... but its executable inside the project still finds the project.
    fake->set_process(11, proc("notes", app_ + "/bin/notes", {"notes"}, std::nullopt));
    sample_processes(sampler, 0);
    EXPECT_EQ(tracked(10).workspace, WorkspaceMatch::none());
    EXPECT_EQ(tracked(10).app_group_key, "/usr/bin/tmux");
    EXPECT_EQ(tracked(11).workspace.project_root, app_);
    EXPECT_EQ(tracked(11).app_group_key, app_ + "/bin/notes") << "only developer archetypes get workspace keys";
}

TEST_F(SamplerWorkspace, ArgumentPathsAreLimitedAndUnquoted) {
    const std::vector<std::string> args{
        "ide",
        "--flag",                            // option without a value: skipped, not counted
        "plainword",                         // no '/': skipped, not counted
        "'--project=" + app_ + "/src'",      // quoted option value
        "/nonexistent/a", "/nonexistent/b", "/nonexistent/c", "/nonexistent/d",
        app_ + "/src/deep",                  // the sixth path-like argument: never looked at
    };
    EXPECT_EQ(argument_directories(args), std::vector<std::string>{app_ + "/src"});

    const std::vector<std::string> late{"ide", "/nonexistent/a", "/nonexistent/b", "/nonexistent/c",
                                        "/nonexistent/d", "/nonexistent/e", app_};
    EXPECT_TRUE(argument_directories(late).empty());
    EXPECT_EQ(argument_directories(std::vector<std::string>{"\"file://" + app_ + "/src/main.rs\""}),
              std::vector<std::string>{app_ + "/src"});
}

// A helper that no tool names joins the workspace group of its parent of the same archetype.
TEST_F(SamplerWorkspace, ChildInheritsItsParentsWorkspaceGroup) {
    fake->set_process(100, proc("cargo", "/usr/bin/cargo", {"cargo", "build"}, app_));
    fake->set_process(200, proc("make", "/usr/bin/make", {"make"}, std::nullopt, 100));
    // A child under a plain directory with no parent in the table keeps its own key.
    fake->set_process(300, proc("make", "/usr/bin/make", {"make"}, std::nullopt, 999));
    sample_processes(sampler, 0);

    const ProcessSample& parent = tracked(100);
    const ProcessSample& child = tracked(200);
    ASSERT_TRUE(parent.app_group_key.starts_with("workspace:" + app_ + "::"));
    EXPECT_EQ(child.app_group_key, parent.app_group_key);
    EXPECT_EQ(child.workspace.kind, WorkspaceMatch::kKindInherited);
    EXPECT_EQ(child.workspace.source, WorkspaceMatch::kSourceParent);
    EXPECT_EQ(child.workspace.project_root, app_);
    EXPECT_EQ(sampler.group_registry.at(parent.app_group_key).pids, (std::vector<std::int32_t>{100, 200}));
    EXPECT_EQ(tracked(300).app_group_key, "/usr/bin/make");
}

}  // namespace
}  // namespace tembrix::process_meta
