/*
 * Runs capture_group_snapshot against a real child, a fake platform and scripted tools, then reads
 * back the directory it leaves. A capture writes summary.json first, then the reasons and the
 * output of two tools per chosen pid, and metadata.json last, with the size of all the rest. The
 * tests compare whole sets of file names, so a missing file and a stray one both fail. Tool
 * failures must end up as text inside the evidence, while file system failures must come back as
 * errors. The pure helpers that name the directory and write the reasons have tests of their own.
 */
#include "artifacts/group_snapshot.hpp"

#include <unistd.h>

#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "artifacts/metadata_json.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "evidence_fixture.hpp"
#include "platform/fake_platform.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::artifacts {
namespace {

using namespace testing;

// Fills both reasons and tags, so that reasons.txt gets both of its sections. The tests call it
// again for the expected text, so it must return the same values each time.
ScoreResult critical_score() {
    ScoreResult score;
    score.score = 88;
    score.verdict = Verdict::CriticalRunaway;
    score.confidence = Confidence::High;
    score.reasons = {"grew 42.0 MB/min over 15 minutes", "memory was never released"};
    score.tags = {Tag::CriticalRunaway, Tag::GpuHeavy};
    score.features.slope_15m = 42.0;
    return score;
}

// A set, because directory iteration comes in no fixed order.
std::set<std::string> file_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Sum of every file's size except metadata.json: what size_bytes must say.
std::uint64_t evidence_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // metadata.json holds the total itself, so it is left out of the sum.
        if (entry.path().filename() != "metadata.json") total += fs::file_size(entry.path());
    }
    return total;
}

// The tool scripts live under the scoped home, and fake_ starts with no processes: a test must add
// a pid before tools will run for it.
class GroupSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripts_ = home_.path() / "tools";
        fs::create_directories(scripts_);
    }

    // A scripted process of the engine's own user.
    void add_process(platform::Pid pid) { fake_.set_process(pid, fake_.make_process("worker", 64 << 20)); }

    // Each tool prints its own name and the pid it was given, with no line feed. A file that reads
    // "vmmap 12" therefore shows which tool ran and for which process.
    SnapshotTools echo_tools() {
        return scripted_tools(write_script(scripts_, "vmmap", "printf 'vmmap %s' \"$1\""),
                              write_script(scripts_, "leaks", "printf 'leaks %s' \"$1\""));
    }

    // Declared first, so it is set up before the other members and destroyed after them.
    ScopedHome home_;
    fs::path scripts_;
    platform::FakePlatform fake_;
};

TEST_F(GroupSnapshotTest, CapturesARealChildWithTheSystemTools) {
    const HoldingChild child;
    const auto linux_platform = platform::make_linux_platform();
    const std::vector<platform::Pid> pids{child.pid()};
    const ScoreResult score = critical_score();

    // No tools are passed, so the platform's own commands run on the child.
    const auto dir = capture_group_snapshot(*linux_platform, "com.example.grow", pids, score, ArtifactOrigin::Manual,
                                            true, 16u << 20);
    ASSERT_TRUE(dir) << dir.error().to_string();

    const std::string pid = std::to_string(child.pid());
    EXPECT_EQ(dir->parent_path(), data_dir() / "artifacts" / "snapshots");
    // Comparing the full set also catches a temporary file left behind.
    EXPECT_EQ(file_names(*dir), (std::set<std::string>{"summary.json", "reasons.txt", "vmmap_" + pid + ".txt",
                                                       "leaks_" + pid + ".txt", "metadata.json"}));

    // pmap's region listing stands in for vmmap, the kernel's smaps_rollup totals for leaks.
    const std::string vmmap = read_text(*dir / ("vmmap_" + pid + ".txt"));
    EXPECT_TRUE(vmmap.starts_with(pid + ":")) << vmmap;
    EXPECT_NE(vmmap.find("Address"), std::string::npos) << vmmap;
    const std::string leaks = read_text(*dir / ("leaks_" + pid + ".txt"));
    EXPECT_TRUE(leaks.starts_with("Rss:")) << leaks;
    EXPECT_NE(leaks.find("\nSwap:"), std::string::npos) << leaks;

    EXPECT_EQ(read_text(*dir / "reasons.txt"),
              "Group: com.example.grow\n"
              "Score: 88 (critical runaway)\n"
              "Confidence: high\n"
              "\n"
              "Reasons:\n"
              "  - grew 42.0 MB/min over 15 minutes\n"
              "  - memory was never released\n"
              "\n"
              "Tags:\n"
              "  - critical runaway\n"
              "  - GPU-heavy\n");

    const std::string metadata_text = read_text(*dir / "metadata.json");
    EXPECT_TRUE(metadata_text.ends_with("}")) << "no final line feed";
    const auto metadata = read_artifact_metadata(*dir);
    ASSERT_TRUE(metadata) << metadata.error().to_string();
    EXPECT_EQ(metadata->artifact_id.size(), 36u);
    // Index 14 opens the third group of digits (8 digits, a hyphen, 4 digits, a hyphen come before
    // it), where a UUID keeps its version.
    EXPECT_EQ(metadata->artifact_id[14], '4') << "a version 4 UUID";
    EXPECT_EQ(Uuid::parse(metadata->artifact_id)->to_string(), metadata->artifact_id) << "lower-case hyphenated";
    EXPECT_EQ(metadata->origin, ArtifactOrigin::Manual);
    EXPECT_EQ(metadata->tier, ArtifactTier::ExternalToolEvidence);
    EXPECT_EQ(metadata->confidence, Confidence::High);
    EXPECT_EQ(metadata->score_at_capture, 88u);
    EXPECT_EQ(metadata->app_group_key, "com.example.grow");
    EXPECT_EQ(metadata->session_id, std::nullopt);
    EXPECT_EQ(metadata->dir_path, dir->string());
    // The real clock runs here, so the expected name is built from the recorded time. The
    // directory name and the metadata must share one reading of the clock.
    EXPECT_EQ(dir->filename().string(), "com.example.grow_" + std::to_string(metadata->captured_at_ms));
    EXPECT_EQ(metadata->size_bytes, evidence_bytes(*dir));
    EXPECT_FALSE(metadata->truncated);
    EXPECT_EQ(metadata->truncation_note, std::nullopt);

    const std::string summary_text = read_text(*dir / "summary.json");
    EXPECT_TRUE(summary_text.ends_with("}"));
    const auto summary = json::parse_strict_sorted(summary_text);
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ((*summary)["captured_at_ms"], metadata->captured_at_ms);
    EXPECT_EQ((*summary)["group_key"], "com.example.grow");
    EXPECT_EQ((*summary)["pids"], json::Sorted::array({child.pid()}));
    EXPECT_EQ((*summary)["score"], scoring::score_result_to_json(score));
    // Rebuilding the text from the recorded time must give the same bytes, which also fixes key
    // order and spacing that the parsed checks above let pass.
    EXPECT_EQ(summary_text, summary_json(metadata->captured_at_ms, "com.example.grow", pids, score));
}

TEST_F(GroupSnapshotTest, ToolSlotsBelongToTheFirstThreePids) {
    struct Case {
        const char* label;
        std::vector<platform::Pid> pids;
        std::vector<platform::Pid> live;  // set up as the engine user's running processes
        std::vector<platform::Pid> tooled;
    };
    // The first three pids are picked before anyone asks whether they live. Of 11, 12, 13, 14 the
    // slots go to 11, 12 and 13; 11 is dead, so tools run for 12 and 13, and 14 does not move up.
    const Case cases[] = {
        {"a dead first pid is skipped, not replaced", {11, 12, 13, 14}, {12, 13, 14}, {12, 13}},
        {"four live pids: the fourth waits", {12, 13, 14, 15}, {12, 13, 14, 15}, {12, 13, 14}},
        {"fewer than three", {12}, {12}, {12}},
        {"no pids at all", {}, {}, {}},
        {"nothing alive", {11, 12}, {}, {}},
    };
    const SnapshotTools tools = echo_tools();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new platform for each case: pid 12 lives in the earlier cases and would still count as
        // alive in "nothing alive".
        platform::FakePlatform fake;
        for (const auto pid : c.live) fake.set_process(pid, fake.make_process("worker", 1 << 20));
        const auto dir = capture_group_snapshot(fake, "group", c.pids, ScoreResult{}, ArtifactOrigin::Automatic,
                                                true, 1 << 20, tools);
        ASSERT_TRUE(dir) << dir.error().to_string();
        std::set<std::string> expected{"summary.json", "reasons.txt", "metadata.json"};
        for (const auto pid : c.tooled) {
            expected.insert("vmmap_" + std::to_string(pid) + ".txt");
            expected.insert("leaks_" + std::to_string(pid) + ".txt");
            EXPECT_EQ(read_text(*dir / ("vmmap_" + std::to_string(pid) + ".txt")), "vmmap " + std::to_string(pid));
        }
        // Equality also proves the negative side: no file for a dead pid or for the fourth one.
        EXPECT_EQ(file_names(*dir), expected);
        // The summary names the whole group, whichever processes answered.
        const auto summary = json::parse_strict_sorted(read_text(*dir / "summary.json"));
        ASSERT_TRUE(summary);
        EXPECT_EQ((*summary)["pids"].get<std::vector<platform::Pid>>(), c.pids);
        const auto metadata = read_artifact_metadata(*dir);
        ASSERT_TRUE(metadata) << metadata.error().to_string();
        // The tier stays the same even where no tool ran and tooled is empty.
        EXPECT_EQ(metadata->tier, ArtifactTier::ExternalToolEvidence);
        EXPECT_FALSE(metadata->truncated);
        EXPECT_EQ(metadata->size_bytes, evidence_bytes(*dir));
        fs::remove_all(*dir);  // the next case may land on the same millisecond
    }
}

TEST_F(GroupSnapshotTest, AMisbehavingToolLeavesItsExplanationAndTheCaptureGoesOn) {
    // tr turns the zero bytes into x, giving 3000000 bytes of plain text, nearly three times the
    // cap of 1048576.
    const std::string megabytes = "head -c 3000000 /dev/zero | tr '\\000' x";
    const std::string note = "one or more outputs truncated at 1048576 byte soft cap";
    struct Case {
        const char* label;
        std::string vmmap;  // script body, or empty for a program that does not exist
        std::string leaks;
        bool truncate;
        std::string vmmap_file;  // expected content; empty means "check the size only"
        std::optional<std::uint64_t> vmmap_size;
        std::optional<std::string> expected_note;
        // Short only where the tool is meant to hang; the others finish well inside the real limit,
        // however loaded the machine is.
        std::chrono::seconds time_limit = platform::kCaptureTimeLimit;
    };
    const std::string missing = scripts_.string() + "/no-such-tool";
    // A cut file keeps exactly 1048576 bytes and then gains the 58-byte marker, 1048634 in all, so
    // the cap limits the tool's output and not the file. In the hanging case, exec puts sleep in
    // the shell's place, so the process that is timed out is the sleeper itself.
    const Case cases[] = {
        {"missing program", "", "printf ok", true,
         "Failed to run '" + missing + "': No such file or directory (os error 2)",
         std::nullopt, std::nullopt},
        {"hangs past the time limit", "exec sleep 60", "printf ok", true,
         "Command '" + scripts_.string() + "/vmmap' timed out after 1s and was killed.", std::nullopt, std::nullopt,
         std::chrono::seconds(1)},
        {"exits with an error after writing to stderr", "echo 'no such process' >&2; exit 1", "printf ok", true,
         "no such process\n", std::nullopt, std::nullopt},
        {"writes megabytes, cut at the soft cap", megabytes, "printf ok", true, "",
         1048576 + std::string("\n--- TRUNCATED: output exceeded 1048576 byte soft cap ---\n").size(), note},
        {"two outputs cut give one note", megabytes, megabytes, true, "",
         1048576 + std::string("\n--- TRUNCATED: output exceeded 1048576 byte soft cap ---\n").size(), note},
        {"nothing is cut without the flag", megabytes, megabytes, false, "", 3000000, std::nullopt},
    };
    add_process(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case rewrites the script under the same name, so the path quoted in the timeout
        // message is known beforehand.
        const fs::path vmmap = c.vmmap.empty() ? fs::path(missing) : write_script(scripts_, "vmmap", c.vmmap);
        const fs::path leaks = write_script(scripts_, "leaks", c.leaks);
        const auto dir = capture_group_snapshot(fake_, "group", std::vector<platform::Pid>{12}, critical_score(),
                                                ArtifactOrigin::Automatic, c.truncate, 1048576,
                                                scripted_tools(vmmap, leaks, c.time_limit));
        ASSERT_TRUE(dir) << dir.error().to_string();
        // The large outputs are checked by size alone, which keeps megabytes of x out of a failure
        // message.
        if (!c.vmmap_file.empty()) {
            EXPECT_EQ(read_text(*dir / "vmmap_12.txt"), c.vmmap_file);
        }
        if (c.vmmap_size) {
            EXPECT_EQ(fs::file_size(*dir / "vmmap_12.txt"), *c.vmmap_size);
        }
        // leaks runs after vmmap, so its file shows that the first tool's failure did not end the
        // capture.
        EXPECT_TRUE(fs::exists(*dir / "leaks_12.txt"));
        EXPECT_EQ(read_text(*dir / "reasons.txt"), reasons_text("group", critical_score()));
        const auto metadata = read_artifact_metadata(*dir);
        ASSERT_TRUE(metadata) << metadata.error().to_string();
        // The flag and the note go together: a note is present exactly when something was cut, and
        // cutting both outputs still gives a single one.
        EXPECT_EQ(metadata->truncated, c.expected_note.has_value());
        EXPECT_EQ(metadata->truncation_note, c.expected_note);
        EXPECT_EQ(metadata->size_bytes, evidence_bytes(*dir));
        fs::remove_all(*dir);
    }
}

TEST_F(GroupSnapshotTest, DamagedPidsNeverReachATool) {
    // kill(0, 0) and kill(-1, 0) succeed on any system: such pids must never count as alive.
    const auto linux_platform = platform::make_linux_platform();
    const std::vector<platform::Pid> pids{0, -1, std::numeric_limits<platform::Pid>::min()};
    // The echo tools would succeed for any number and leave a file, so a set of only the three
    // fixed files shows that no tool was started.
    const auto dir = capture_group_snapshot(*linux_platform, "damaged", pids, ScoreResult{}, ArtifactOrigin::Manual,
                                            true, 1 << 20, echo_tools());
    ASSERT_TRUE(dir) << dir.error().to_string();
    EXPECT_EQ(file_names(*dir), (std::set<std::string>{"summary.json", "reasons.txt", "metadata.json"}));
}

TEST_F(GroupSnapshotTest, ToolsReadNothingFromTheEnginesStandardInput) {
    add_process(12);
    // readlink reports what the tool's input is connected to, and cat ends at once only if that
    // input is empty. With the engine's own input passed on, cat could wait for data or copy it
    // into the evidence.
    const auto tools = scripted_tools(write_script(scripts_, "vmmap", "readlink /proc/self/fd/0"),
                                      write_script(scripts_, "leaks", "cat"));
    const auto dir = capture_group_snapshot(fake_, "group", std::vector<platform::Pid>{12}, ScoreResult{},
                                            ArtifactOrigin::Manual, true, 1 << 20, tools);
    ASSERT_TRUE(dir) << dir.error().to_string();
    EXPECT_EQ(read_text(*dir / "vmmap_12.txt"), "/dev/null\n");
    EXPECT_EQ(read_text(*dir / "leaks_12.txt"), "");
}

TEST(SnapshotDirName, IsOneSafePathComponent) {
    // All one-byte characters, so the cut falls at exactly 200.
    const std::string long_ascii(300, 'k');
    // 199 ASCII bytes then a two-byte character across the 200-byte mark.
    const std::string straddling = std::string(199, 'a') + "\xC3\xA9" + "tail";
    struct Case {
        const char* label;
        std::string key;
        std::string name;
    };
    // One underscore replaces one bad character, not one byte: the C1 control takes two bytes and
    // gives one, while FF and FE are no character together and give two. The 200-byte limit
    // applies to the key alone, before the time is added. In the straddling key the two-byte
    // character fills bytes 200 and 201, so it is dropped whole and 199 bytes remain. The time
    // suffix also turns ".." into an ordinary name.
    const Case cases[] = {
        {"plain key", "com.example.app", "com.example.app_1700000000123"},
        {"slashes of a workspace key", "workspace:/src/app::vite", "workspace:_src_app::vite_1700000000123"},
        {"control characters", "a\nb\tc\x7f", "a_b_c__1700000000123"},
        {"a C1 control character", "a\xC2\x85z", "a_z_1700000000123"},
        {"bytes that are not UTF-8", "a\xFF\xFEz", "a__z_1700000000123"},
        {"non-ASCII text stays", "Grüße/日本", "Grüße_日本_1700000000123"},
        {"dots cannot climb out", "..", ".._1700000000123"},
        {"empty key", "", "_1700000000123"},
        {"long key cut at 200 bytes", long_ascii, std::string(200, 'k') + "_1700000000123"},
        {"cut on a character boundary", straddling, std::string(199, 'a') + "_1700000000123"},
        {"a key of slashes", std::string(300, '/'), std::string(200, '_') + "_1700000000123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = snapshot_dir_name(c.key, 1700000000123);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(text::is_valid_utf8(name));
        // A separator left in the name would make filename() return only its last part.
        EXPECT_EQ(fs::path(name).filename().string(), name);
    }
}

TEST_F(GroupSnapshotTest, ALongSlashedKeyStillCaptures) {
    // Ten bytes plus 44 repeats of 23 make 1022, and the ending brings the key to 1028, far beyond
    // the 255 bytes Linux file systems commonly allow in one name.
    std::string key = "workspace:";
    while (key.size() < 1000) key += "/very/deep/project/path";
    key += "::vite";
    const auto dir = capture_group_snapshot(fake_, key, {}, ScoreResult{}, ArtifactOrigin::Automatic, true, 1 << 20,
                                            echo_tools());
    ASSERT_TRUE(dir) << dir.error().to_string();
    // The slashes in the key made no nested directories.
    EXPECT_EQ(dir->parent_path(), snapshots_dir());
    const auto summary = json::parse_strict_sorted(read_text(*dir / "summary.json"));
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["group_key"], key) << "the key itself is kept whole";
    EXPECT_TRUE(read_text(*dir / "reasons.txt").starts_with("Group: " + key + "\n"));
    const auto metadata = read_artifact_metadata(*dir);
    ASSERT_TRUE(metadata) << metadata.error().to_string();
    // Only the directory name is shortened and rewritten; the files carry the full key, so the
    // group can still be told from them.
    EXPECT_EQ(metadata->app_group_key, key);
}

TEST_F(GroupSnapshotTest, FileSystemFailuresAreReturnedAndKeepWhatWasWritten) {
    // With the time fixed, the directory's name is known before the capture, so an obstacle can be
    // placed inside it.
    const clock::ScopedTestClock clock(1700000000000);
    const fs::path dir = snapshots_dir() / "group_1700000000000";
    add_process(12);
    const auto capture = [&] {
        return capture_group_snapshot(fake_, "group", std::vector<platform::Pid>{12}, ScoreResult{},
                                      ArtifactOrigin::Automatic, true, 1 << 20, echo_tools());
    };

    {
        SCOPED_TRACE("the artifacts directory is a file");
        fs::create_directories(data_dir());
        // A plain file stands where a directory is needed, so nothing below it can be created.
        write_text(data_dir() / "artifacts", "not a directory");
        const auto result = capture();
        ASSERT_FALSE(result);
        // Only the system's error suffix is checked, not which step reported it.
        EXPECT_NE(result.error().to_string().find("(os error"), std::string::npos) << result.error().to_string();
        // The next block creates directories under this same path and would fail if the file
        // stayed.
        fs::remove(data_dir() / "artifacts");
    }
    {
        SCOPED_TRACE("summary.json cannot be written");
        // A directory under the file's name makes the write fail for any user, whereas permission
        // bits would not stop root.
        fs::create_directories(dir / "summary.json");
        const auto result = capture();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "writing " + (dir / "summary.json").string() + ": Is a directory (os error 21)");
        // summary.json is written first, and its failure ends the capture before the next file.
        EXPECT_FALSE(fs::exists(dir / "reasons.txt"));
        // Clears the obstacle, since the next block uses the same directory name.
        fs::remove_all(dir);
    }
    {
        SCOPED_TRACE("metadata.json cannot be written");
        // metadata.json comes last, so by the time it fails the tool outputs are already on disk,
        // and the capture must leave them there.
        fs::create_directories(dir / "metadata.json");
        const auto result = capture();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "writing " + (dir / "metadata.json").string() + ": Is a directory (os error 21)");
        EXPECT_EQ(read_text(dir / "vmmap_12.txt"), "vmmap 12") << "the evidence stays for pruning";
        EXPECT_TRUE(fs::is_directory(dir / "metadata.json")) << "nothing replaced what stood in the way";
    }
}

TEST(ReasonsText, ListsReasonsAndOnlyPresentTags) {
    ScoreResult quiet;
    // The Reasons heading stays even with nothing under it, while the Tags heading and the blank
    // line before it appear only when there is a tag.
    EXPECT_EQ(reasons_text("g", quiet), "Group: g\nScore: 0 (normal)\nConfidence: low\n\nReasons:\n");

    ScoreResult tagged;
    tagged.score = 55;
    tagged.verdict = Verdict::LeakSuspect;
    tagged.confidence = Confidence::Medium;
    // Tags without reasons: the empty Reasons section must still be followed by a blank line and
    // then the tags, in the order given here.
    tagged.tags = {Tag::MappedFileInflation, Tag::RespawnStorm};
    EXPECT_EQ(reasons_text("g", tagged),
              "Group: g\nScore: 55 (leak suspect)\nConfidence: medium\n\nReasons:\n\nTags:\n"
              "  - mapped-file inflation\n  - respawn storm\n");
}

}  // namespace
}  // namespace tembrix::artifacts
