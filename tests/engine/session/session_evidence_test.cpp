// Session captures under a fresh HOME, with a scripted process table and scripted evidence tools.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifacts/metadata_json.hpp"
#include "common/json.hpp"
#include "config/data_dir.hpp"
#include "platform/fake_platform.hpp"
#include "session/session_evidence.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::session {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedHome;

// The one pid in play: the session names it as its root and the fake process table holds it. A
// test takes away one or the other to get a session whose tools have nothing to inspect.
constexpr platform::Pid kRootPid = 4242;

// Tools that print a fixed text instead of inspecting a process.
artifacts::SnapshotTools scripted_tools(std::string vmmap_text = "vmmap says hello",
                                        std::string leaks_text = "leaks says hello") {
    // The texts are captured by value because the callback runs after this function has returned.
    // Its pid is ignored, so both tools print the same for whatever process they are given.
    // Passing the text as an argument to "%s" keeps a percent sign in it literal and adds no
    // newline, so a tool's file can be compared with the text byte for byte.
    return artifacts::SnapshotTools{
        .specs =
            [vmmap_text, leaks_text](platform::Pid) {
                return std::vector<platform::CaptureToolSpec>{
                    {"vmmap", "printf", {"%s", vmmap_text}},
                    {"leaks", "printf", {"%s", leaks_text}},
                };
            },
    };
}

// Two reasons and two tags, so that the tests also pin the order and the line breaks of the lists
// written from them.
ScoreResult tagged_score() {
    ScoreResult score;
    score.score = 77;
    score.verdict = Verdict::ProbableLeak;
    score.confidence = Confidence::High;
    score.reasons = {"Growing 12.0 MB/min over 5 minutes", "Developer probe session active, confidence elevated"};
    score.tags = {Tag::ProbableLeak, Tag::IdleRetention};
    return score;
}

// Each test shapes session_ and fake_, runs capture(), then reads the results back from dir(). The
// captures of one test share that folder, so a second one replaces the files it writes again and
// leaves the others.
class SessionEvidenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs once home_ has replaced HOME, so the folders are made under the temporary home. A
        // failure here is fatal, and gtest then skips the test's body.
        ASSERT_TRUE(ensure_data_dirs());

        // A fixed id lets the expected JSON be spelled out in full. The same id stands in
        // env_flags, and its first eight characters end artifact_dir, so all three change
        // together.
        session_.id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
        session_.root_pid = kRootPid;
        session_.launch_time_ms = 1700000000000;
        session_.command_line = "python3 train.py --epochs 5";
        session_.command_argv = {"python3", "train.py", "--epochs", "5"};
        session_.env_flags = {"MallocStackLogging=1", "TEMBRIX_SESSION_ID=67e55044-10b1-426f-9247-bb680e5fe0c8"};
        session_.artifact_dir = (data_dir() / "artifacts" / "sessions" / "67e55044").string();
        // Gives the root pid a live process, without which the tools are not run.
        fake_.set_process(kRootPid, fake_.make_process("python3", 1 << 20));
    }

    [[nodiscard]] fs::path dir() const { return session_.artifact_dir; }

    // Reads the record back from disk, so it describes the latest capture only. A parse failure is
    // reported and yields a default record: the function returns a value, where a fatal ASSERT
    // cannot be used, and the caller's comparisons still run.
    [[nodiscard]] ArtifactMetadata metadata() const {
        auto parsed = parse_artifact_metadata(read_text(dir() / "metadata.json"));
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().to_string());
        return parsed.value_or(ArtifactMetadata{});
    }

    // The default cap of 1 MiB is far above the scripted texts, so nothing is cut unless a test
    // passes a smaller one.
    Result<std::string> capture(const std::optional<ScoreResult>& score, ArtifactOrigin origin,
                                const artifacts::SnapshotTools& tools = scripted_tools(),
                                std::uint64_t soft_cap = 1 << 20) {
        return capture_session_evidence(fake_, session_, score,
                                        SessionCapture{.origin = origin,
                                                       .tier = ArtifactTier::FullHistoryProbe,
                                                       .truncate = true,
                                                       .soft_cap = soft_cap},
                                        tools);
    }

    ScopedHome home_;
    platform::FakePlatform fake_;
    SessionRecord session_;
};

TEST_F(SessionEvidenceTest, WithoutAScoreTheFilesSaySoAndTheRecordIsLow) {
    session_.root_pid.reset();  // nothing to run the tools on
    const auto path = capture(std::nullopt, ArtifactOrigin::Manual);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(*path, session_.artifact_dir + "/summary.json");

    EXPECT_EQ(read_text(dir() / "reasons.txt"), "No score data available.\n");
    EXPECT_FALSE(fs::exists(dir() / "vmmap.txt"));
    EXPECT_FALSE(fs::exists(dir() / "leaks.txt"));

    const std::string summary = read_text(dir() / "summary.json");
    // The whole text is compared: sorted keys, two-space indent, null for what is absent, and no
    // newline at the end.
    EXPECT_EQ(summary,
              "{\n"
              "  \"command_line\": \"python3 train.py --epochs 5\",\n"
              "  \"env_flags\": [\n"
              "    \"MallocStackLogging=1\",\n"
              "    \"TEMBRIX_SESSION_ID=67e55044-10b1-426f-9247-bb680e5fe0c8\"\n"
              "  ],\n"
              "  \"launch_time_ms\": 1700000000000,\n"
              "  \"root_pid\": null,\n"
              "  \"score\": null,\n"
              "  \"session_id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
              "  \"status\": \"Running\"\n"
              "}");

    // The capture time is not known beforehand, so it is taken from the record and put into the
    // expected timeline. This also checks that both files carry the same time.
    const ArtifactMetadata record = metadata();
    const std::string timeline = read_text(dir() / "timeline.json");
    EXPECT_EQ(timeline, fmt::format("{{\n"
                                    "  \"captured_at_ms\": {},\n"
                                    "  \"launch_time_ms\": 1700000000000,\n"
                                    "  \"note\": \"full timeline data comes from the collector\",\n"
                                    "  \"score\": null,\n"
                                    "  \"session_id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n"
                                    "}}",
                                    record.captured_at_ms));

    EXPECT_EQ(record.origin, ArtifactOrigin::Manual);
    EXPECT_EQ(record.tier, ArtifactTier::FullHistoryProbe);
    // With no score to copy from, the record falls back to low confidence and a score of 0.
    EXPECT_EQ(record.confidence, Confidence::Low);
    EXPECT_EQ(record.score_at_capture, 0u);
    EXPECT_EQ(record.app_group_key, "python3");
    EXPECT_EQ(record.session_id, session_.id);
    EXPECT_EQ(record.dir_path, session_.artifact_dir);
    EXPECT_EQ(record.size_bytes, read_text(dir() / "summary.json").size() + timeline.size() +
                                     read_text(dir() / "reasons.txt").size())
        << "metadata.json itself is not counted";
    EXPECT_FALSE(record.truncated);
    EXPECT_FALSE(record.truncation_note);
}

TEST_F(SessionEvidenceTest, AScoreIsWrittenInWordsWithoutTheGroupLine) {
    ASSERT_TRUE(capture(tagged_score(), ArtifactOrigin::Automatic));
    EXPECT_EQ(read_text(dir() / "reasons.txt"),
              "Score: 77 (probable leak)\n"
              "Confidence: high\n"
              "\n"
              "Reasons:\n"
              "  - Growing 12.0 MB/min over 5 minutes\n"
              "  - Developer probe session active, confidence elevated\n"
              "\n"
              "Tags:\n"
              "  - probable leak\n"
              "  - idle retention\n");
    // The JSON keeps the enum names, such as "ProbableLeak", where reasons.txt has "probable
    // leak".
    const auto summary = json::parse_strict_sorted(read_text(dir() / "summary.json"));
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["root_pid"], kRootPid);
    EXPECT_EQ((*summary)["score"]["score"], 77);
    EXPECT_EQ((*summary)["score"]["tags"], (json::Sorted{"ProbableLeak", "IdleRetention"}));
    const ArtifactMetadata record = metadata();
    EXPECT_EQ(record.confidence, Confidence::High);
    EXPECT_EQ(record.score_at_capture, 77u);
    EXPECT_EQ(read_text(dir() / "vmmap.txt"), "vmmap says hello") << "the root process is alive";
    EXPECT_EQ(read_text(dir() / "leaks.txt"), "leaks says hello");
}

TEST_F(SessionEvidenceTest, ALaterCaptureKeepsToolFilesOfAnEarlierOneWhenTheRootIsGone) {
    ASSERT_TRUE(capture(tagged_score(), ArtifactOrigin::Automatic));
    // Must be read before the next capture, which writes its own metadata.json over this one.
    const ArtifactMetadata first = metadata();

    // The session still names pid 4242, but the process table no longer has it. Had the tools run
    // all the same, their files would now read "never".
    fake_.remove_process(kRootPid);
    ASSERT_TRUE(capture(std::nullopt, ArtifactOrigin::Manual, scripted_tools("never", "never")));
    const ArtifactMetadata second = metadata();

    EXPECT_NE(second.artifact_id, first.artifact_id);
    EXPECT_EQ(second.dir_path, first.dir_path);
    EXPECT_EQ(second.origin, ArtifactOrigin::Manual) << "the directory describes the latest capture";
    EXPECT_EQ(read_text(dir() / "vmmap.txt"), "vmmap says hello");
    EXPECT_EQ(read_text(dir() / "leaks.txt"), "leaks says hello");

    // The tool files and the earlier metadata.json count in the later capture's size.
    const std::string earlier_metadata = artifacts::artifact_metadata_to_json(first);
    const std::uint64_t own_files = read_text(dir() / "summary.json").size() +
                                    read_text(dir() / "timeline.json").size() +
                                    read_text(dir() / "reasons.txt").size();
    // The size covers what the folder holds just before the new metadata.json is written: the
    // three files written afresh, 16 bytes from each tool, and the first capture's metadata.json,
    // whose length comes from serializing its parsed record again.
    EXPECT_EQ(second.size_bytes, own_files + std::string("vmmap says hello").size() +
                                     std::string("leaks says hello").size() + earlier_metadata.size());
}

TEST_F(SessionEvidenceTest, AnOutputCutAtTheSoftCapIsNoted) {
    // 64 bytes against a cap of 10 are cut, while the 5 bytes of "short" fit: one cut output is
    // enough to mark the whole record.
    ASSERT_TRUE(capture(tagged_score(), ArtifactOrigin::Automatic, scripted_tools(std::string(64, 'v'), "short"), 10));
    const ArtifactMetadata record = metadata();
    EXPECT_TRUE(record.truncated);
    EXPECT_EQ(record.truncation_note, "one or more outputs truncated at 10 byte soft cap");
    // Only the ten kept bytes are pinned, not what may follow them in the file.
    EXPECT_TRUE(read_text(dir() / "vmmap.txt").starts_with(std::string(10, 'v')));
}

TEST_F(SessionEvidenceTest, ADirectoryThatCannotBeMadeIsAnErrorAndNothingIsWritten) {
    // A regular file stands where a parent folder is needed, so making the folder below it fails
    // with ENOTDIR, error 20. The temporary stream closes at the end of its statement, so the file
    // is there before the capture starts.
    const fs::path blocker = data_dir() / "artifacts" / "not-a-dir";
    std::ofstream(blocker) << "x";
    session_.artifact_dir = (blocker / "67e55044").string();
    const auto path = capture(tagged_score(), ArtifactOrigin::Automatic);
    ASSERT_FALSE(path);
    // The message names the folder that was asked for, not the file in its way.
    EXPECT_EQ(path.error().to_string(), "creating " + session_.artifact_dir + ": Not a directory (os error 20)");
}

// The name becomes part of the gtest test name, so it must be unique and hold only letters, digits
// and underscores.
struct KeyCase {
    const char* name;
    std::string command_line;
    std::string key;
};

class SessionGroupKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SessionGroupKey, IsTheFirstWordOfTheCommandLine) {
    EXPECT_EQ(session_group_key(GetParam().command_line), GetParam().key);
}

// Blanks include Unicode ones: U+3000 before "deno" is skipped and the no-break space U+00A0 after
// it ends the word, giving "deno" and not "deno run". A line with no word at all gives "unknown",
// so the key is not left empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionGroupKey,
    ::testing::Values(KeyCase{"plain", "python3 train.py --epochs 5", "python3"},
                      KeyCase{"leading_and_repeated_blanks", "  \t node   server.js", "node"},
                      KeyCase{"unicode_white_space", "\u3000deno\u00a0run x.ts", "deno"},
                      KeyCase{"one_word", "make", "make"},
                      KeyCase{"empty", "", "unknown"},
                      KeyCase{"blanks_only", " \u2003 ", "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembrix::session
