// `tembrix generate-design-tests` run as a user runs it, and its page opened in a real browser.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::ui::preview {
namespace {

namespace fs = std::filesystem;
using tembrix::testing::read_text;
using tembrix::testing::TempDir;

// The one limit handed to platform::run here, for the engine and for the browser alike.
constexpr std::chrono::minutes kBound{5};

// Runs the engine binary of this build with its working directory set to cwd, which decides where
// a relative output path lands. The home environment points at a temporary directory, so a test
// can look there for stray files afterwards.
platform::RunResult generate(const TempDir& home, std::vector<std::string> args, const fs::path& cwd) {
    platform::SpawnOptions options;
    options.program = TEMBRIX_ENGINE_BIN;
    options.args = {"generate-design-tests"};
    // The subcommand has to stay the first argument, so the caller's options are appended after
    // it.
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.extra_env = ::tembrix::testing::home_environment(home.path());
    options.working_dir = cwd;
    return platform::run(options, kBound);
}

TEST(GenerateDesignTestsCommand, WritesThePageAndPrintsThePathAsGiven) {
    const TempDir home;
    const TempDir work;
    // A space and letters outside ASCII show that the path reaches the engine as one argument and
    // comes back on stdout byte for byte.
    fs::create_directory(work.path() / "with space ü");
    const std::string target = (work.path() / "with space ü" / "design page ä.html").string();
    // The target exists beforehand, so that case also covers replacement: leftover old text would
    // fail the doctype check below.
    testing::write_text(target, "an older page");

    // What is printed and where the page lands are separate expectations. "relative.html" is
    // printed as given, yet the file is found under the working directory.
    const struct {
        std::vector<std::string> args;
        std::string printed;
        fs::path written;
    } cases[] = {
        {{}, "design-tests.html", work.path() / "design-tests.html"},
        {{"--output", target}, target, target},
        {{"--output", "relative.html"}, "relative.html", work.path() / "relative.html"},
    };
    for (const auto& c : cases) {
        const auto run = generate(home, c.args, work.path());
        ASSERT_TRUE(run.success()) << run.stderr_data;
        EXPECT_EQ(run.stdout_data, c.printed + "\n");
        const std::string page = read_text(c.written);
        // Checking both ends shows that the page is neither cut short nor followed by remains of a
        // longer write.
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << c.written;
        EXPECT_TRUE(page.ends_with("</html>\n"));
    }
    // The three runs share this home, so one look after the loop covers them all.
    EXPECT_TRUE(fs::is_empty(home.path())) << "the preview touches no data directory";
}

TEST(GenerateDesignTestsCommand, UnwritablePlacesFailWithTheSystemsText) {
    const TempDir home;
    const TempDir work;
    testing::write_text(work.path() / "a-file", "x");
    // The three paths fail for different reasons: the parent is absent, the parent is a regular
    // file, and the target itself is a directory.
    const struct {
        std::string output;
        std::string error;
    } cases[] = {
        {(work.path() / "missing" / "x.html").string(), "No such file or directory (os error 2)"},
        {(work.path() / "a-file" / "x.html").string(), "Not a directory (os error 20)"},
        {work.path().string(), "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        const auto run = generate(home, {"--output", c.output}, work.path());
        EXPECT_EQ(run.status.code, 1) << c.output;
        EXPECT_EQ(run.stdout_data, "");
        // The error names the file it could not write, with the system's reason under it.
        EXPECT_TRUE(run.stderr_data.starts_with("Error: writing " + c.output + "\n\nCaused by:\n    " + c.error))
            << run.stderr_data;
    }
    // Nothing half-written is left behind, under the final name or beside it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work.path())) left.push_back(entry.path().filename().string());
    // Comparing the whole listing also shows that the "missing" directory was not created to make
    // the first path work.
    EXPECT_EQ(left, std::vector<std::string>{"a-file"});
}

TEST(GenerateDesignTestsCommand, ReadOnlyDirectoryForAnotherUser) {
    // Only root may switch to another user id, and as root itself the engine could write in spite
    // of the mode bits.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine as uid 65534";
    const TempDir home;
    const TempDir work;
    // Others may list and enter the directory but not write, so the failure comes from creating
    // the file and not from reaching it.
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // Home is open to the other user, so it cannot be the cause of the expected error.
    fs::permissions(home.path(), fs::perms::all);
    platform::SpawnOptions options;
    // setpriv changes the ids, drops the extra groups and then becomes the engine, so the exit
    // status and stderr are the engine's own.
    options.program = "setpriv";
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", TEMBRIX_ENGINE_BIN, "generate-design-tests",
                    "--output", (work.path() / "x.html").string()};
    options.extra_env = ::tembrix::testing::home_environment(home.path());
    const auto run = platform::run(options, kBound);
    EXPECT_EQ(run.status.code, 1);
    EXPECT_TRUE(run.stderr_data.starts_with("Error: writing " + (work.path() / "x.html").string() +
                                            "\n\nCaused by:\n    Permission denied (os error 13)"))
        << run.stderr_data;
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// The page as a browser builds it: the rendered DOM holds every scenario title, and a screenshot
// of the first screen lands in the build directory for a look by eye.
TEST(GenerateDesignTestsCommand, ChromiumRendersTheEightScenarios) {
    const auto chromium = platform::find_program_on_path("chromium");
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
    const TempDir home;
    const TempDir work;
    const auto made = generate(home, {"--output", "design-tests.html"}, work.path());
    ASSERT_TRUE(made.success()) << made.stderr_data;
    const fs::path page = work.path() / "design-tests.html";

    // The mode picks what Chromium does with the page: print the DOM or save an image. The profile
    // directory is local to the call, so the two runs share no browser state.
    const auto browse = [&](const std::string& mode) {
        const TempDir profile;
        platform::SpawnOptions options;
        options.program = chromium->string();
        options.args = {"--headless",
                        "--no-sandbox",
                        "--disable-gpu",
                        "--disable-quic",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--user-data-dir=" + profile.path().string(),
                        "--window-size=1440,2400",
                        mode,
                        "file://" + page.string()};
        options.extra_env = ::tembrix::testing::home_environment(home.path());
        return platform::run(options, kBound);
    };

    const auto dom = browse("--dump-dom");
    ASSERT_TRUE(dom.success()) << dom.stderr_data;
    // The search resumes behind the last heading found, so a title that exists but stands too
    // early counts as missing.
    std::size_t at = 0;
    for (const char* title : {"All Clear", "Watch", "Suspects Detected", "Critical Runaway", "Live Capture Active",
                              "Storage Pressure", "Empty / Startup", "Detail Cards"}) {
        const std::string heading = std::string("<h2>") + title + "</h2>";
        const auto found = dom.stdout_data.find(heading, at);
        ASSERT_NE(found, std::string::npos) << heading << " missing or out of order";
        at = found + heading.size();
    }

    const fs::path screenshot = fs::path(TEMBRIX_BUILD_DIR) / "design-preview.png";
    // An image from an earlier run would satisfy the existence check below, so it goes first.
    fs::remove(screenshot);
    const auto shot = browse("--screenshot=" + screenshot.string());
    ASSERT_TRUE(shot.success()) << shot.stderr_data;
    ASSERT_TRUE(fs::exists(screenshot));
    EXPECT_GT(fs::file_size(screenshot), 10'000U);
    // The first eight bytes of a PNG file are a fixed signature, so an error text saved under this
    // name would fail.
    EXPECT_EQ(read_text(screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace tembrix::ui::preview
