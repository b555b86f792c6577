// A wrapped command that fails at once, before the run could read it, as users meet it (a pasted
// command whose script is not there): the run is a failed one and files no evidence for the
// family, while a command that was read before it failed still leaves its capture.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "support/files.hpp"
#include "wrap_fixture.hpp"

namespace tembrix::session {
namespace {

using namespace wrap_test;

struct FailedCase {
    const char* name;
    std::vector<std::string> command;
    int exit_status;
    std::string said;  // the run's line about the failure
};

class WrapFailedAtOnce : public WrapTest, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(WrapFailedAtOnce, IsAFailedRunWithNoEvidence) {
    const FailedCase& c = GetParam();
    std::vector<std::string> args{"wrap", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto engine = run(args);
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, c.exit_status) << engine->err();

    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Failed);
    EXPECT_TRUE(captures().empty()) << "a failed run is no evidence for the family";
    const std::vector<std::string> lines = progress_lines(engine->err());
    ASSERT_FALSE(lines.empty()) << engine->err();
    EXPECT_EQ(lines.front(), c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapFailedAtOnce,
    ::testing::Values(
        FailedCase{"missing_script",
                   {"sh", "-c", "echo \"can't open file 'devleak.py'\" >&2; exit 2"},
                   2,
                   "[tembrix] the command exited with status 2 before it could be sampled; no evidence was recorded"},
        FailedCase{"exits_with_failure",
                   {"sh", "-c", "exit 7"},
                   7,
                   "[tembrix] the command exited with status 7 before it could be sampled; no evidence was recorded"}),
    [](const auto& info) { return std::string(info.param.name); });

// Read over several sampling cycles before it failed: the run is evidence as before, and its
// session says that it failed and how.
TEST_F(WrapTest, ACommandReadBeforeItFailedStillLeavesItsCapture) {
    const auto engine = run({"wrap", "--", "sh", "-c", "sleep 5; exit 2"});
    ASSERT_TRUE(status_);
    EXPECT_EQ(status_->code, 2) << engine->err();
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, SessionStatus::Failed);
    const auto stored = captures();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].session_id, rows[0].id);
    const std::string dir = rows[0].artifact_dir;
    EXPECT_NE(testing::read_text(std::filesystem::path(dir) / "reasons.txt").find("\nThe command exited with status 2.\n"),
              std::string::npos);
    EXPECT_NE(testing::read_text(std::filesystem::path(dir) / "summary.json").find("\"status\": \"Failed\""),
              std::string::npos);
}

}  // namespace
}  // namespace tembrix::session
