// `tembrix support-bundle` run as a user runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::support_bundle {
namespace {

namespace fs = std::filesystem;
using tembrix::testing::TempDir;

platform::RunResult support_bundle_in(const fs::path& home) {
    platform::SpawnOptions options;
    options.program = TEMBRIX_ENGINE_BIN;
    options.args = {"support-bundle"};
    options.extra_env = {{"HOME", home.string()}, {"TEMBRIX_LOG", "debug"}};
    return platform::run(options, std::chrono::minutes(5));
}

TEST(SupportBundleCommand, PrintsOnlyTheBundleDirectoryOfAFreshHome) {
    const TempDir home;
    const fs::path bundles = home.path() / "Library/Application Support/Tembrix/support-bundles";
    const auto first = support_bundle_in(home.path());
    const auto second = support_bundle_in(home.path());
    for (const auto* run : {&first, &second}) {
        ASSERT_TRUE(run->success()) << run->stderr_data;
        EXPECT_EQ(run->stderr_data, "") << "the command installs no logging";
        ASSERT_TRUE(run->stdout_data.ends_with("\n"));
        const fs::path dir = run->stdout_data.substr(0, run->stdout_data.size() - 1);
        EXPECT_EQ(dir.parent_path(), bundles);
        EXPECT_TRUE(dir.filename().string().starts_with("bundle_"));
        EXPECT_TRUE(fs::is_regular_file(dir / "manifest.json")) << dir;
    }
    EXPECT_NE(first.stdout_data, second.stdout_data) << "each run prints the directory it wrote";
}

TEST(SupportBundleCommand, BundleFolderThatIsAFileFails) {
    const TempDir home;
    const fs::path data = home.path() / "Library/Application Support/Tembrix";
    fs::create_directories(data);
    testing::write_text(data / "support-bundles", "");
    const auto run = support_bundle_in(home.path());
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.stdout_data, "");
    EXPECT_TRUE(run.stderr_data.starts_with("Error: creating bundle dir at " + (data / "support-bundles").string() +
                                            "/bundle_"))
        << run.stderr_data;
    EXPECT_NE(run.stderr_data.find("Not a directory (os error 20)"), std::string::npos) << run.stderr_data;
}

}  // namespace
}  // namespace tembrix::support_bundle
