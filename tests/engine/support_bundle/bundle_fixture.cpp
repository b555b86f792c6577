/*
 * Fills a data directory with a known configuration, logs and history rows for the support bundle
 * tests, and reads a finished directory back for comparison. The constructor makes the directories
 * first, and each writer can then be called alone or together with the others. Home paths,
 * credentials and an e-mail address are planted among ordinary values, so a test can check what
 * becomes of them in a bundle. Setup errors that are checked here are thrown.
 */
#include "engine/support_bundle/bundle_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "support/files.hpp"

namespace tembrix::support_bundle::fixture {

// Throws because GoogleTest's fatal assertions cannot be used in a constructor, and a test must
// not go on without its directories.
DataDirFixture::DataDirFixture() {
    platform_.set_ram(kTotalRam, 9'663'676'416);
    const auto made = ensure_data_dirs();
    if (!made) throw std::runtime_error(made.error().to_string());
    // config.json lives in its own directory, which a save would make.
    std::filesystem::create_directories(config_path().parent_path());
}

std::filesystem::path DataDirFixture::data() const { return data_dir(); }

std::filesystem::path DataDirFixture::config_file() const { return config_path(); }

// Paths appear as whole list entries and also in the middle of a sentence in the note, so a check
// that only compares complete values would miss the latter.
void DataDirFixture::write_config() const {
    testing::write_text(config_file(), R"({
  "enumerate_interval_secs": 1.0,
  "footprint_floor_mb": 20,
  "workspace_roots": ["/Users/fennick/dev", "/home/fennick/src"],
  "denylist_patterns": ["backup-agent", "/home/fennick/bin/sync"],
  "github_token": "sk-live-0123456789",
  "notify_email": "fennick@example.org",
  "note": "build cache lives in /home/fennick/.cache/tembrix",
  "storage_mode": "balanced"
})");
}

void DataDirFixture::write_logs() const {
    const auto logs = data() / "logs";
    testing::write_text(logs / "wrap-launch-1735780000000.log", "an older run\n");
    // Both logs are written moments apart, so the older one's modification time is set back two
    // hours to make their order certain and in line with the numbers in their names.
    std::filesystem::last_write_time(logs / "wrap-launch-1735780000000.log",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    // Line endings are mixed on purpose: two lines end in CRLF, two in LF, and the last has none,
    // so code that splits or rewrites lines meets each case.
    testing::write_text(logs / "wrap-launch-1735787000000.log",
                        "[tembrix] starting cargo run --bin glimmerd in /home/fennick/dev/glimmerd\r\n"
                        "connecting with password='hunter2' as fennick@example.org\r\n"
                        "Authorization: Bearer sk-live-abcdef\n"
                        "allocated 512 MB\n"
                        "done");
}

// The store is local, so it closes on return. Tests that expect no journal files beside the
// database afterwards depend on that.
void DataDirFixture::write_database() const {
    auto store = open_store();
    if (!store) throw std::runtime_error(store.error().to_string());
    log_finding(*store, "chrome", 76, Verdict::ProbableLeak, Confidence::High, {"15m growth remains strongly monotonic"},
                {Tag::ProbableLeak});
    // Dated one minute before the fixed time, and the artifact below 30 seconds before it, so the
    // action comes first. The free-text reason carries a home path too.
    log_action(*store, ActionRecord{.timestamp_ms = kNowMs - 60'000,
                                    .app_group_key = "chrome",
                                    .pid = 4200,
                                    .action = ActionKind::RestartApp,
                                    .reason = "user asked from /Users/fennick/dev",
                                    .success = true,
                                    .pre_footprint_bytes = 4'404'019'200,
                                    .post_footprint_bytes = 412'000'000,
                                    .pre_pressure_level = PressureLevel::High,
                                    .post_pressure_level = PressureLevel::Normal,
                                    .outcome_summary = "footprint dropped"});
    // Only the row is stored: this function does not create the directory that the path names.
    save_artifact_metadata(*store, ArtifactMetadata{
                                       .artifact_id = "2f1c9a3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b",
                                       .captured_at_ms = kNowMs - 30'000,
                                       .origin = ArtifactOrigin::Manual,
                                       .tier = ArtifactTier::ExternalToolEvidence,
                                       .confidence = Confidence::High,
                                       .score_at_capture = 76,
                                       .app_group_key = "chrome",
                                       .dir_path = (data() / "artifacts/snapshots/chrome_1735787015123").string(),
                                       .size_bytes = 25'165'824,
                                   });
}

void DataDirFixture::write_everything() const {
    write_config();
    write_logs();
    write_database();
}

// Expects a directory of plain files, as every entry is read as text and subdirectories are not
// entered.
std::vector<std::pair<std::string, std::string>> files_of(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.emplace_back(entry.path().filename().string(), testing::read_text(entry.path()));
    }
    // Directory iteration has no specified order. Pairs compare by file name first, which makes
    // the result stable enough to compare between two bundles.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace tembrix::support_bundle::fixture
