#include "process_meta/workspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::process_meta {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kCwd = WorkspaceMatch::kSourceWorkingDirectory;
constexpr std::uint8_t kArg = WorkspaceMatch::kSourceArgumentPath;

// A scratch directory tree, removed at the end of the test.
class ProjectTree : public ::testing::Test {
protected:
    std::string dir(const std::string& rel) {
        const fs::path p = fs::path(base_) / rel;
        fs::create_directories(p);
        return p.string();
    }
    void touch(const std::string& rel) {
        const fs::path p = fs::path(base_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    std::string path(const std::string& rel) const { return (fs::path(base_) / rel).string(); }

    const testing::TempDir tmp_;
    // Resolved so that expected roots match the walk's texts even when /tmp is a link.
    const std::string base_ = fs::canonical(tmp_.path()).string();
    clock::ScopedTestClock clock_{1'700'000'000'000};
};

WorkspaceMatch found(std::optional<std::string> project, std::optional<std::string> configured, std::uint8_t source) {
    WorkspaceMatch m;
    m.project_root = std::move(project);
    m.configured_root = std::move(configured);
    m.kind = WorkspaceMatch::kKindFound;
    m.source = source;
    return m;
}

TEST_F(ProjectTree, NearestMarkerWinsUnderTheConfiguredRoot) {
    const std::string root = dir("code");
    touch("code/shop/package.json");
    dir("code/shop/src/deep");
    touch("code/.git/HEAD");          // the configured root itself holds a marker
    touch("code/mono/Makefile");
    touch("code/mono/pkg/Cargo.toml");
    dir("code/mono/pkg/src");
    dir("code/loose/a");

    WorkspaceResolver resolver({root});
    struct Case {
        std::string from;
        std::string project;
    };
    const std::vector<Case> cases{
        {"code/shop/src/deep", "code/shop"},
        {"code/mono/pkg/src", "code/mono/pkg"},  // nearest level, whatever the marker's place in the list
        {"code/mono", "code/mono"},
        {"code/loose/a", "code"},                // no nearer marker: the configured root's own
        {"code", "code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(workspace_root_for_cwd(resolver, path(c.from), kCwd), found(path(c.project), root, kCwd));
    }
}

TEST_F(ProjectTree, WalkNeverGoesAboveAConfiguredRoot) {
    touch(".git/HEAD");  // above the configured root
    const std::string root = dir("work");
    dir("work/a/b");
    WorkspaceResolver resolver({root});
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("work/a/b"), kCwd), WorkspaceMatch::none());
    EXPECT_EQ(find_project_root(path("work/a/b"), std::vector<std::string>{root}), std::nullopt);
    // Without configured roots the walk goes on up and finds it, with no configured root.
    WorkspaceResolver unconfigured;
    EXPECT_EQ(workspace_root_for_cwd(unconfigured, path("work/a/b"), kArg), found(base_, std::nullopt, kArg));
}

TEST_F(ProjectTree, ProjectOutsideEveryConfiguredRootHasNoConfiguredRoot) {
    touch("elsewhere/go.mod");
    dir("elsewhere/cmd");
    WorkspaceResolver resolver({dir("code"), dir("other")});
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("elsewhere/cmd"), kCwd), found(path("elsewhere"), std::nullopt, kCwd));
}

TEST_F(ProjectTree, FirstConfiguredRootThatContainsTheProjectIsReported) {
    touch("code/app/pyproject.toml");
    // "code-old" shares a text prefix with "code" but not a component prefix.
    const std::vector<std::string> roots{path("code-old"), path("code") + "/", path("code/app")};
    dir("code-old");
    WorkspaceResolver resolver(roots);
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/app"), kCwd), found(path("code/app"), path("code") + "/", kCwd));
}

TEST_F(ProjectTree, MarkerKinds) {
    dir("repo/.git");  // a directory counts
    dir("repo/x");
    dir("broken/x");
    fs::create_symlink(path("missing"), path("broken/package.json"));  // a broken link does not
    touch("linked-target");
    dir("linked/x");
    fs::create_symlink(path("linked-target"), path("linked/justfile"));  // a good link does
    const std::string top = base_;
    WorkspaceResolver resolver({top});
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("repo/x"), kCwd).project_root, path("repo"));
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("broken/x"), kCwd), WorkspaceMatch::none());
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("linked/x"), kCwd).project_root, path("linked"));
}

TEST_F(ProjectTree, MissesAreTrustedForFiveMinutesThenProbedAgain) {
    const std::string root = dir("code");
    dir("code/new/src");
    WorkspaceResolver resolver({root});
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/new/src"), kCwd), WorkspaceMatch::none());
    EXPECT_EQ(resolver.miss_cache_size(), 1u);

    touch("code/new/package.json");
    clock_.advance(299'999);
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/new/src"), kCwd), WorkspaceMatch::none());
    clock_.advance(1);
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/new/src"), kCwd), found(path("code/new"), root, kCwd));
    EXPECT_EQ(resolver.miss_cache_size(), 0u);
    EXPECT_EQ(resolver.root_cache_size(), 1u);
}

TEST_F(ProjectTree, FoundRootsAreReusedWithoutProbing) {
    const std::string root = dir("code");
    touch("code/app/Cargo.toml");
    dir("code/app/src");
    WorkspaceResolver resolver({root});
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/app/src"), kCwd).project_root, path("code/app"));
    fs::remove(path("code/app/Cargo.toml"));
    // The cached answer stands, with the source of this call and the configured root recomputed.
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/app/src"), kArg), found(path("code/app"), root, kArg));
}

TEST_F(ProjectTree, EquivalentSpellingsShareOneCacheEntry) {
    const std::string root = dir("code");
    touch("code/app/pom.xml");
    dir("code/app/src");
    WorkspaceResolver resolver({root + "//"});
    const std::string messy = base_ + "//code/./app//src/";
    EXPECT_EQ(workspace_root_for_cwd(resolver, messy, kCwd), found(path("code/app"), root + "//", kCwd));
    EXPECT_EQ(workspace_root_for_cwd(resolver, path("code/app/src"), kCwd).project_root, path("code/app"));
    EXPECT_EQ(resolver.root_cache_size(), 1u);
}

TEST_F(ProjectTree, ExecutablePathIsSearchedFromItsDirectory) {
    touch("code/tool/go.mod");
    touch("code/tool/bin/tool");
    WorkspaceResolver resolver({path("code")});
    EXPECT_EQ(workspace_root_for_path(resolver, path("code/tool/bin/tool")),
              found(path("code/tool"), path("code"), WorkspaceMatch::kSourceExecutablePath));
    EXPECT_EQ(workspace_root_for_path(resolver, ""), WorkspaceMatch::none());
    EXPECT_EQ(workspace_root_for_path(resolver, "/"), WorkspaceMatch::none());
    EXPECT_EQ(workspace_root_for_path(resolver, "tool"), WorkspaceMatch::none());
    EXPECT_EQ(resolver.miss_cache_size(), 0u);  // nothing was probed for those
}

TEST_F(ProjectTree, HostileDirectoriesGetAnAnswerWithoutStrayProbes) {
    touch("Makefile");
    WorkspaceResolver resolver({base_});
    // Whatever the machine's own root holds decides for the absolute paths outside the tree.
    const auto at_root = find_project_root("/", std::vector<std::string>{});
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"relative/dir", std::nullopt},                          // never resolved against our own directory
        {base_ + std::string("/a\0b", 4), std::nullopt},        // a NUL would cut the path handed to the system
        {"/" + std::string(20000, 'x') + "/y", at_root},
        {std::string(5000, '/'), at_root},
        // A path too long for the system still finds the project it lies in.
        {base_ + "/" + std::string(200, 'd') + "/" + std::string(4000, 'e'), base_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(workspace_root_for_cwd(resolver, c.input, kCwd).project_root, c.expected);
    }
}

TEST_F(ProjectTree, RootTextsAreValidUtf8) {
    const std::string odd = dir("code/\xff" "app");
    touch("code/\xff" "app/package.json");
    WorkspaceResolver resolver({path("code")});
    const WorkspaceMatch m = workspace_root_for_cwd(resolver, odd, kCwd);
    EXPECT_EQ(m.project_root, path("code") + "/\xef\xbf\xbd" "app");
}

TEST_F(ProjectTree, TrimHalvesAnOversizedRootCacheAndForgetsOldMisses) {
    touch("code/.git");
    dir("lonely");
    WorkspaceResolver resolver({path("code"), path("lonely")});
    // Subdirectories need not exist: the walk reaches "code" through their names.
    for (std::size_t i = 0; i < WorkspaceResolver::kCacheLimit; ++i) {
        (void)workspace_root_for_cwd(resolver, path("code/d" + std::to_string(i)), kCwd);
    }
    resolver.trim_caches(clock::now_ms());
    EXPECT_EQ(resolver.root_cache_size(), WorkspaceResolver::kCacheLimit);  // at the limit: kept
    (void)workspace_root_for_cwd(resolver, path("code/one-more"), kCwd);
    resolver.trim_caches(clock::now_ms());
    EXPECT_EQ(resolver.root_cache_size(), WorkspaceResolver::kCacheLimit + 1 - (WorkspaceResolver::kCacheLimit + 1) / 2);

    const std::int64_t t0 = clock::now_ms();
    (void)workspace_root_for_cwd(resolver, path("lonely"), kCwd);
    resolver.trim_caches(t0 + 599'999);
    EXPECT_EQ(resolver.miss_cache_size(), 1u);
    resolver.trim_caches(t0 + 600'000);
    EXPECT_EQ(resolver.miss_cache_size(), 0u);
}

}  // namespace
}  // namespace tembrix::process_meta
