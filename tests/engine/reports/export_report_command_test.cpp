// `tembrix export-report` run as the user runs it: a fresh HOME, the real process table.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/platform/child_fixture.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::reports {
namespace {

using tembrix::testing::GrowingChild;
using tembrix::testing::TempDir;

constexpr std::chrono::minutes kEngineBound{5};

// The engine's run; with `as_nobody` under uid 65534 through setpriv (root only).
platform::RunResult export_report_in(const std::filesystem::path& home, bool as_nobody = false) {
    platform::SpawnOptions options;
    options.program = TEMBRIX_ENGINE_BIN;
    options.args = {"export-report"};
    // setpriv becomes the program to start and the engine moves into its arguments. setpriv
    // replaces itself with the engine, so the exit code seen by the caller is the engine's.
    // Clearing the groups keeps root's supplementary groups from granting access that uid 65534
    // would not have.
    if (as_nobody) {
        options.program = "setpriv";
        options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", TEMBRIX_ENGINE_BIN, "export-report"};
    }
    options.extra_env = ::tembrix::testing::home_environment(home);
    return platform::run(options, kEngineBound);
}

// getline drops the line ends and yields no empty line after the last one: "a\n" gives one line,
// "a\n\nb" gives three and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ExportReportCommand, PrintsThePathOfAReportThatHoldsTheMachinesGroups) {
    // A private copy of the grower has an app group of its own.
    GrowingChild child({"--cap", "64"}, tembrix::testing::private_helper_copy("tembrix_test_grow"));
    // The export can report only processes it finds while it runs, so the child must be up and
    // holding before the engine starts. It stays in scope to the end of the test, where its pid is
    // compared.
    ASSERT_TRUE(child.started()) << child.start_error();
    ASSERT_TRUE(child.wait_holding());
    const TempDir home;

    const platform::RunResult run = export_report_in(home.path());
    ASSERT_FALSE(run.start_error.has_value()) << run.start_error->to_string();
    ASSERT_TRUE(run.success()) << run.stderr_data;
    // lines_of gives the same result with or without the final line end, so that is checked on the
    // raw output.
    ASSERT_TRUE(run.stdout_data.ends_with("\n"));

    // The path is the only line: a first run, without config.json yet, has nothing to warn
    // about (the command logs its warnings on standard output).
    const std::vector<std::string> lines = lines_of(run.stdout_data);
    ASSERT_EQ(lines.size(), 1U) << run.stdout_data;
    const std::filesystem::path path = lines.back();
    EXPECT_EQ(path.parent_path(), home.path() / ".local/share/tembrix/reports");
    // regex_match has to cover the whole name: report_12345678_123456.json passes, and the same
    // name with a further suffix fails.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(report_\d{8}_\d{6}\.json)")))
        << path.filename();

    const auto report = json::parse_strict(tembrix::testing::read_text(path));
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
    ASSERT_TRUE(report->contains("app_groups"));
    bool found = false;
    // The real process table brings in groups of other programs too, so the child's pid is
    // searched for among the roots of every group and no position is assumed.
    for (const auto& group : (*report)["app_groups"]) {
        for (const auto& root : group["process_tree"]["root_pids"]) found = found || root == child.pid();
    }
    EXPECT_TRUE(found) << "the grower's group is in the report";
    EXPECT_EQ((*report)["evidence_note"], "all findings are based on passive observation only");
    EXPECT_FALSE((*report)["storage"]["current_usage"].is_null());
}

TEST(ExportReportCommand, AReportsFolderThatIsAFileEndsWithAnError) {
    const TempDir home;
    const auto data = home.path() / ".local/share/tembrix";
    std::filesystem::create_directories(data);
    // A regular file under the folder's name keeps the engine from creating or using a folder
    // there.
    tembrix::testing::write_text(data / "reports", "in the way");

    const platform::RunResult run = export_report_in(home.path());
    // Ruling out a failed start first makes the exit code below the engine's own.
    ASSERT_FALSE(run.start_error.has_value());
    EXPECT_EQ(run.status.code, 1);
    EXPECT_TRUE(run.stderr_data.starts_with("Error: ")) << run.stderr_data;
    // The failed export must neither replace nor change what stood in its way.
    EXPECT_EQ(tembrix::testing::read_text(data / "reports"), "in the way");
}

TEST(ExportReportCommand, AReportsFolderItCannotWriteToEndsWithAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the engine as another user";
    // The data directory is uid 65534's own and the reports folder in it is not, so the export
    // gets as far as writing the report itself.
    const TempDir home;
    const auto data = home.path() / ".local/share/tembrix";
    std::filesystem::create_directories(data / "reports");
    using std::filesystem::perms;
    // These are the home, .local and .local/share. Uid 65534 needs the search right on each of
    // them to reach the data directory; without it the run would fail earlier, with another
    // message.
    for (const auto& dir : {home.path(), home.path() / ".local", data.parent_path()}) {
        std::filesystem::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec |
                                              perms::others_read | perms::others_exec);
    }
    // Changes the owner of the data directory alone; the reports folder inside it stays with root.
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    // Nobody has the write right here, the owner included. Uid 65534 can enter and list the folder
    // but cannot create a file in it.
    std::filesystem::permissions(data / "reports", perms::owner_read | perms::owner_exec | perms::group_read |
                                                       perms::group_exec | perms::others_read | perms::others_exec);

    const platform::RunResult run = export_report_in(home.path(), /*as_nobody=*/true);
    // A machine without a usable setpriv cannot run this case, which says nothing about the
    // engine, so the test is skipped and does not fail.
    if (run.start_error) GTEST_SKIP() << "setpriv cannot start: " << run.start_error->to_string();
    EXPECT_EQ(run.status.code, 1);
    // The expected text stops after "report_" because the rest of the name differs from run to
    // run.
    EXPECT_NE(run.stderr_data.find("Error: writing " + (data / "reports").string() + "/report_"), std::string::npos)
        << run.stderr_data;
    // Error 13 is EACCES on Linux. Checking it separates a refused write from other failures, such
    // as a missing folder.
    EXPECT_NE(run.stderr_data.find("Permission denied (os error 13)"), std::string::npos) << run.stderr_data;
    EXPECT_TRUE(std::filesystem::is_empty(data / "reports")) << "no half-written file is left behind";
}

}  // namespace
}  // namespace tembrix::reports
