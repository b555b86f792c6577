/*
 * Checks that save_config turns a TembrixConfig into one fixed JSON text and that a save either
 * takes full effect or leaves the former file whole. Each test builds a ConfigHome before it saves
 * and finds the written file through that object. The result is looked at from two sides: the raw
 * text shows layout, key names and number formats, while load_config shows whether the values
 * survive. Some tests also list the directory, where a leftover temporary file would show.
 */
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "config/config.hpp"
#include "config_home.hpp"

namespace tembrix {
namespace {

using testing::ConfigHome;

// Compared byte for byte, so the two-space indent, the [] for an empty list, the decimal point in
// 1.0 and the lack of a newline after the last brace all count. A changed default or a moved key
// must be carried over here as well.
constexpr const char* kDefaultFile = R"({
  "enumerate_interval_secs": 1.0,
  "active_sample_interval_secs": 2,
  "background_sample_interval_secs": 10,
  "startup_grace_secs": 120,
  "footprint_floor_mb": 20,
  "suspect_threshold": 50,
  "probable_threshold": 70,
  "critical_threshold": 85,
  "suspect_hold_secs": 10,
  "auto_manage_enabled": false,
  "auto_capture_wrapped": true,
  "termination_grace_secs": 10,
  "critical_hold_secs": 90,
  "denylist_patterns": [],
  "storage_mode": "balanced",
  "storage": {
    "total_storage_budget_mb": 512,
    "artifact_storage_budget_mb": 384,
    "database_storage_budget_mb": 64,
    "logs_storage_budget_mb": 16,
    "exports_storage_budget_mb": 48,
    "artifact_retention_days": 14,
    "logs_retention_days": 7,
    "history_retention_days": 30,
    "max_auto_captures_per_session": 2,
    "max_auto_captures_per_process_per_day": 2,
    "artifact_soft_cap_mb": 16,
    "truncate_large_artifacts": true,
    "auto_prune_on_start": true,
    "auto_prune_interval_minutes": 60
  },
  "workspace_roots": []
})";

// Every member away from its default, so that a key written under the wrong name or read into
// the wrong member shows.
TembrixConfig every_member_changed() {
    TembrixConfig c;
    // Exact in binary and inside the 0.5 to 10.0 range that a save clamps to, so the value can be
    // compared with == after the round trip.
    c.enumerate_interval_secs = 2.25;
    c.active_sample_interval_secs = 3;
    c.background_sample_interval_secs = 11;
    c.startup_grace_secs = 121;
    c.footprint_floor_mb = 21;
    c.suspect_threshold = 51;
    c.probable_threshold = 71;
    c.critical_threshold = 86;
    c.suspect_hold_secs = 12;
    c.auto_manage_enabled = true;
    c.auto_capture_wrapped = false;
    c.termination_grace_secs = 13;
    c.critical_hold_secs = 91;
    // A quote, a backslash, a tab, a newline and a control byte must be escaped in JSON; the
    // two-byte and three-byte UTF-8 characters must pass through as they are.
    c.denylist_patterns = {"Safari", "quote\" back\\slash", "tab\tnew\nline\x01", "caf\xC3\xA9 \xE2\x9C\x93"};
    c.storage_mode = StorageMode::DeepInvestigation;
    // These numbers fit no preset, so a reader that rebuilt the budget from storage_mode would
    // fail the round trip. The largest 64-bit value also catches a detour through double, which
    // cannot hold it exactly.
    c.storage = StorageBudget{
        .total_storage_budget_mb = 1001,
        .artifact_storage_budget_mb = 1002,
        .database_storage_budget_mb = 1003,
        .logs_storage_budget_mb = 1004,
        .exports_storage_budget_mb = 1005,
        .artifact_retention_days = 1006,
        .logs_retention_days = 1007,
        .history_retention_days = 1008,
        .max_auto_captures_per_session = 1009,
        .max_auto_captures_per_process_per_day = 1010,
        .artifact_soft_cap_mb = std::numeric_limits<std::uint64_t>::max(),
        .truncate_large_artifacts = false,
        .auto_prune_on_start = false,
        .auto_prune_interval_minutes = 1012,
    };
    c.workspace_roots = {"/home/me/src"};
    return c;
}

std::vector<std::string> keys_of(const json::Ordered& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a hidden
// temporary left in the directory shows up in the comparison.
std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveConfig, DefaultsGiveTheExactFileLayout) {
    const ConfigHome home;
    ASSERT_TRUE(save_config(TembrixConfig{}));
    EXPECT_EQ(home.read_config(), kDefaultFile);
}

// Reading back alone would not notice a key misspelt the same way by writer and reader, so the
// test also spells out the keys and their order.
TEST(SaveConfig, RoundTripKeepsEveryMemberAndKeyOrder) {
    const ConfigHome home;
    const TembrixConfig original = every_member_changed();
    ASSERT_TRUE(save_config(original));
    EXPECT_EQ(load_config(), original);

    const std::string text = home.read_config();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    const auto document = json::parse_strict(text);
    ASSERT_TRUE(document);
    EXPECT_EQ(keys_of(*document),
              (std::vector<std::string>{"enumerate_interval_secs", "active_sample_interval_secs",
                                        "background_sample_interval_secs", "startup_grace_secs", "footprint_floor_mb",
                                        "suspect_threshold", "probable_threshold", "critical_threshold",
                                        "suspect_hold_secs", "auto_manage_enabled", "auto_capture_wrapped",
                                        "termination_grace_secs", "critical_hold_secs", "denylist_patterns",
                                        "storage_mode", "storage", "workspace_roots"}));
    EXPECT_EQ(keys_of((*document)["storage"]),
              (std::vector<std::string>{"total_storage_budget_mb", "artifact_storage_budget_mb",
                                        "database_storage_budget_mb", "logs_storage_budget_mb",
                                        "exports_storage_budget_mb", "artifact_retention_days", "logs_retention_days",
                                        "history_retention_days", "max_auto_captures_per_session",
                                        "max_auto_captures_per_process_per_day", "artifact_soft_cap_mb",
                                        "truncate_large_artifacts", "auto_prune_on_start",
                                        "auto_prune_interval_minutes"}));
    // Lists put one element per line; strings keep UTF-8 and escape only what JSON needs.
    EXPECT_NE(text.find("  \"denylist_patterns\": [\n    \"Safari\",\n    \"quote\\\" back\\\\slash\",\n"
                        "    \"tab\\tnew\\nline\\u0001\",\n    \"caf\xC3\xA9 \xE2\x9C\x93\"\n  ],\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"enumerate_interval_secs\": 2.25,"), std::string::npos);
    EXPECT_NE(text.find("\"storage_mode\": \"deep_investigation\","), std::string::npos);
    EXPECT_NE(text.find("\"artifact_soft_cap_mb\": 18446744073709551615,"), std::string::npos);
}

TEST(SaveConfig, IntervalIsClampedOnACopy) {
    struct Case {
        double given;
        const char* written;
    };
    // Infinity falls back to the default 1.0 just as NaN does, not to the upper bound. Finite
    // values go to the bound they cross: 0.1 rises to 0.5, 25.0 drops to 10.0, and 0.75 stays.
    for (const Case& c : {Case{std::numeric_limits<double>::quiet_NaN(), "1.0"},
                          Case{std::numeric_limits<double>::infinity(), "1.0"}, Case{0.1, "0.5"}, Case{25.0, "10.0"},
                          Case{0.75, "0.75"}}) {
        const ConfigHome home;
        TembrixConfig config;
        config.enumerate_interval_secs = c.given;
        ASSERT_TRUE(save_config(config));
        // The key before and the comma and newline after pin the whole number, so 1.0 cannot match
        // the start of a longer one.
        EXPECT_NE(home.read_config().find(std::string("\"enumerate_interval_secs\": ") + c.written + ",\n"),
                  std::string::npos)
            << c.written;
        // The caller's record stays as it was.
        if (std::isnan(c.given)) {
            // NaN is unequal to itself, so EXPECT_EQ would fail here even on an untouched record.
            EXPECT_TRUE(std::isnan(config.enumerate_interval_secs));
        } else {
            EXPECT_EQ(config.enumerate_interval_secs, c.given);
        }
    }
}

TEST(SaveConfig, CreatesAMissingConfigurationDirectoryPrivateToTheUser) {
    const ConfigHome home;
    ASSERT_FALSE(std::filesystem::exists(home.config_file().parent_path()));
    ASSERT_TRUE(save_config(TembrixConfig{}));
    EXPECT_TRUE(std::filesystem::is_regular_file(home.config_file()));
    struct stat st {};
    ASSERT_EQ(::stat(home.config_file().parent_path().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. A directory made with mode 0777 under a
    // umask of 022 would show 0755 here and fail.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    // The data directory is not the configuration's: a save leaves it alone.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(SaveConfig, BlockedConfigurationDirectoryIsAnErrorAndWritesNothing) {
    const ConfigHome home;
    // A regular file where the ".config" directory should be.
    { std::ofstream(home.path() / ".config") << "not a directory"; }
    const auto status = save_config(TembrixConfig{});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(),
              "creating " + (home.path() / ".config/tembrix").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{".config"});
}

// Saving goes through a new file renamed over config.json: the file that was there is never
// opened for writing, so a save that fails half-way leaves it whole.
TEST(SaveConfig, ReplacesTheFileInsteadOfRewritingItInPlace) {
    const ConfigHome home;
    ASSERT_TRUE(save_config(TembrixConfig{}));
    const auto old_copy = home.path() / "old-config-link";
    // Both names now refer to one inode. Writing in place would change the text seen through
    // old-config-link too, whereas a rename gives config.json a new inode and leaves the link on
    // the old one.
    std::filesystem::create_hard_link(home.config_file(), old_copy);

    ASSERT_TRUE(save_config(every_member_changed()));
    const std::string old_text = testing::read_text(old_copy);
    EXPECT_EQ(old_text, kDefaultFile);
    EXPECT_EQ(load_config(), every_member_changed());
    EXPECT_EQ(entries_of(home.config_file().parent_path()), std::vector<std::string>{"config.json"});
}

TEST(SaveConfig, FailedWriteKeepsThePreviousFileWhole) {
    const ConfigHome home;
    TembrixConfig previous;
    // Differs from the default 50 and from the 51 in every_member_changed, so a later read tells
    // which record the file holds.
    previous.suspect_threshold = 42;
    ASSERT_TRUE(save_config(previous));
    const std::string previous_text = home.read_config();

    // Let no file grow beyond 64 bytes, as a full disk would: the write fails part-way.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write call fails with EFBIG instead and save_config can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the result is only stored here and checked once
    // limit and handler are back; an ASSERT that returned in between would leave later tests under
    // the 64-byte limit.
    const auto status = save_config(every_member_changed());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(status);
    EXPECT_NE(status.error().to_string().find("(os error 27)"), std::string::npos) << status.error().to_string();
    EXPECT_EQ(home.read_config(), previous_text);
    EXPECT_EQ(load_config(), previous);
    EXPECT_EQ(entries_of(home.config_file().parent_path()), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace tembrix
