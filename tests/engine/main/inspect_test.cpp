// `tembrix inspect`: the report's lines and words, the sleep between passes, and the engine run
// against pids that no group holds and against a growing child.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "engine/platform/child_fixture.hpp"
#include "main/inspect.hpp"
#include "support/helper_programs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/scoped_home.hpp"

namespace tembrix {
namespace {

using namespace std::chrono_literals;

AppGroup sample_group() {
    AppGroup group;
    group.key = "/opt/bin/server";
    group.display_name = "server";
    group.pids = {41, 42, 43};
    group.footprint_bytes = 1536;
    return group;
}

TEST(InspectReport, ScoreLineEndsAReportWithoutReasonsOrTags) {
    ScoreResult score;
    score.score = 12;
    const std::vector<std::string> expected{
        "Process: server (pid 42)", "Group: /opt/bin/server", "Footprint: 2 KB", "Children: 3", "",
        "Score: 12 (normal, low confidence)"};
    EXPECT_EQ(inspect_report_lines(sample_group(), 42, score), expected);
}

TEST(InspectReport, ReasonsBlockPrecedesTagsBlock) {
    ScoreResult score;
    score.score = 91;
    score.verdict = Verdict::CriticalRunaway;
    score.confidence = Confidence::High;
    score.reasons = {"first reason", "second reason"};
    score.tags = {Tag::CriticalRunaway, Tag::MappedFileInflation};
    const std::vector<std::string> expected{
        "Process: server (pid 41)",
        "Group: /opt/bin/server",
        "Footprint: 2 KB",
        "Children: 3",
        "",
        "Score: 91 (critical runaway, high confidence)",
        "",
        "Reasons:",
        "  - first reason",
        "  - second reason",
        "",
        "Tags:",
        "  - critical runaway",
        "  - mapped-file inflation",
    };
    EXPECT_EQ(inspect_report_lines(sample_group(), 41, score), expected);

    score.reasons.clear();
    const auto tags_only = inspect_report_lines(sample_group(), 41, score);
    ASSERT_EQ(tags_only.size(), 10u);
    EXPECT_EQ(tags_only[6], "");
    EXPECT_EQ(tags_only[7], "Tags:");
}

TEST(InspectReport, Words) {
    const std::pair<Verdict, std::string_view> verdicts[] = {
        {Verdict::Normal, "normal"},
        {Verdict::Watch, "watch"},
        {Verdict::LeakSuspect, "leak suspect"},
        {Verdict::ProbableLeak, "probable leak"},
        {Verdict::CriticalRunaway, "critical runaway"},
    };
    for (const auto& [verdict, word] : verdicts) EXPECT_EQ(verdict_word(verdict), word);
    EXPECT_EQ(confidence_word(Confidence::Low), "low");
    EXPECT_EQ(confidence_word(Confidence::Medium), "medium");
    EXPECT_EQ(confidence_word(Confidence::High), "high");
    const std::pair<Tag, std::string_view> tags[] = {
        {Tag::LeakSuspect, "leak suspect"},
        {Tag::ProbableLeak, "probable leak"},
        {Tag::CriticalRunaway, "critical runaway"},
        {Tag::CacheBloat, "cache bloat"},
        {Tag::HiddenHog, "hidden hog"},
        {Tag::RestartCandidate, "restart candidate"},
        {Tag::RespawnStorm, "respawn storm"},
        {Tag::IdleRetention, "idle retention"},
        {Tag::MappedFileInflation, "mapped-file inflation"},
        {Tag::GpuHeavy, "GPU-heavy"},
    };
    for (const auto& [tag, word] : tags) EXPECT_EQ(tag_word(tag), word);
}

// Signals keep arriving during the sleep; it still lasts its whole length.
TEST(InspectSleep, ResumesAfterInterruptions) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    const pthread_t sleeper = ::pthread_self();
    std::thread interrupter([&] {
        while (!done.load()) {
            ::pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    sleep_full(300ms);
    const auto slept = std::chrono::steady_clock::now() - start;
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, 300ms);
}

// ---- the engine itself ----------------------------------------------------------------------

// The engine runs with a fresh directory of the test's as its HOME.
class EngineInspect : public ::testing::Test {
protected:
    Result<platform::Child> start_inspect(const std::string& pid) const {
        return platform::spawn(platform::SpawnOptions{
            .program = TEMBRIX_ENGINE_BIN,
            .args = {"inspect", "--pid", pid},
            .extra_env = ::tembrix::testing::home_environment(home_.path(), {{"NO_COLOR", "1"}}),
        });
    }

    struct Finished {
        platform::ExitStatus status;
        std::string out;
        std::string err;
    };
    static Finished finish(platform::Child& child) {
        EXPECT_TRUE(child.drain().has_value());
        const auto status = child.wait();
        EXPECT_TRUE(status.has_value());
        return {status.value_or(platform::ExitStatus{}), child.stdout_data(), child.stderr_data()};
    }

    const testing::TempDir home_;
};

TEST_F(EngineInspect, PidsThatNoGroupHoldsAreNotFound) {
    // Never a pid (above every pid_max), the kernel's pid 0, and a negative number. The runs
    // share the machine, so they go side by side.
    const std::vector<std::string> pids{"2147483647", "0", "-5"};
    std::vector<platform::Child> children;
    for (const std::string& pid : pids) {
        auto child = start_inspect(pid);
        ASSERT_TRUE(child.has_value()) << child.error().to_string();
        children.push_back(std::move(*child));
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Finished run = finish(children[i]);
        EXPECT_EQ(run.status.code, 1) << pids[i];
        // A fresh data directory is a first run, with nothing to warn about: the not-found line
        // is all there is.
        EXPECT_EQ(run.err, "pid " + pids[i] + " not found (only same-user processes are visible)\n");
        EXPECT_EQ(run.out, "") << pids[i];
    }
    EXPECT_TRUE(std::filesystem::is_directory(home_.path() / ".local/share/tembrix"))
        << "the data directories are created before the passes";
}

TEST_F(EngineInspect, ReportsAGrowingChild) {
    // A private copy of the grower: its app group is this test's alone.
    testing::GrowingChild grower({"--rate", "0", "--cap", "96"}, testing::private_helper_copy("tembrix_test_grow"));
    ASSERT_TRUE(grower.started()) << grower.start_error();
    // Ready once it holds its memory (well above the default floor of 20 MB).
    ASSERT_TRUE(grower.wait_holding()) << "the grower never reached its cap";

    const std::string pid = std::to_string(grower.pid());
    auto inspect = start_inspect(pid);
    ASSERT_TRUE(inspect.has_value());
    const Finished run = finish(*inspect);
    ASSERT_EQ(run.status.code, 0) << run.err;

    // Standard output is the report alone; a fresh data directory is a first run, without a
    // warning about the configuration it does not have yet.
    std::istringstream out(run.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    EXPECT_EQ(run.err.find("config load failed"), std::string::npos) << run.err;
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], "Process: tembrix_test_grow (pid " + pid + ")");
    EXPECT_TRUE(lines[1].starts_with("Group: /") && lines[1].ends_with("/tembrix_test_grow")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Footprint: ") && lines[2].ends_with(" MB")) << lines[2];
    EXPECT_EQ(lines[3], "Children: 1");
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(lines[5].starts_with("Score: ") && lines[5].ends_with(" confidence)")) << lines[5];
    EXPECT_TRUE(run.out.ends_with("\n"));
}

// A process names itself, and its name and path reach the report: a line break or an escape
// sequence in them is shown escaped, so it can neither forge report lines nor drive the terminal.
TEST_F(EngineInspect, NamesThatHoldControlCharactersArePrintedEscaped) {
    const std::string file_name = "evil\nGroup: forged\x1b[2J";
    const auto program = testing::private_helper_copy("tembrix_test_grow", file_name);
    testing::GrowingChild grower({"--rate", "0", "--cap", "96"}, program);
    ASSERT_TRUE(grower.started()) << grower.start_error();
    ASSERT_TRUE(grower.wait_holding()) << "the grower never reached its cap";

    const std::string pid = std::to_string(grower.pid());
    auto inspect = start_inspect(pid);
    ASSERT_TRUE(inspect.has_value());
    const Finished run = finish(*inspect);
    ASSERT_EQ(run.status.code, 0) << run.err;

    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    std::istringstream out(run.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 6u) << run.out;
    const std::string shown = "evil\\nGroup: forged\\x1b[2J";
    EXPECT_EQ(lines[0], "Process: " + shown + " (pid " + pid + ")");
    EXPECT_EQ(lines[1], "Group: " + text::escape_control(program.string()));
    EXPECT_TRUE(lines[1].ends_with("/" + shown)) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Footprint: ")) << lines[2];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Group: "); }),
              1)
        << "no forged line";
}

}  // namespace
}  // namespace tembrix
