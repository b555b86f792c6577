// The bundle's copy of config.json: what Tembrix does not read is masked whole, a file that is no
// JSON says so, and one that is no UTF-8 is left out.
#include "support_bundle/bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/support_bundle/bundle_fixture.hpp"
#include "support/files.hpp"

namespace tembrix::support_bundle {
namespace {
namespace config_copy {

namespace fs = std::filesystem;
using fixture::DataDirFixture;
using tembrix::testing::read_text;
using tembrix::testing::write_text;

fs::path bundle_of(const DataDirFixture& data) {
    auto dir = export_support_bundle(data.platform());
    if (!dir) ADD_FAILURE() << dir.error().to_string();
    return dir.value_or(fs::path());
}

// What the person wrote beside the settings (a note, a key of another version) is copied as its
// name only, at both levels of the file, whatever its value holds; the settings keep their values.
TEST(SupportBundle, ConfigurationMembersTembrixDoesNotReadAreMaskedWhole) {
    const DataDirFixture data;
    write_text(data.config_file(), R"({
  "_comment": {"why": "work laptop", "ops": ["OPS-42", 42, true, null]},
  "note": "db password is s3cr3t",
  "enumerate_interval_secs": 2.5,
  "storage_mode": "low",
  "storage": {"total_storage_budget_mb": 100, "my_key": "the s3cr3t again", "empty": ""},
  "later_version_flag": false
})");
    const std::string text = read_text(bundle_of(data) / "config_redacted.json");
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text, R"({
  "_comment": "[REDACTED]",
  "enumerate_interval_secs": 2.5,
  "later_version_flag": "[REDACTED]",
  "note": "[REDACTED]",
  "storage": {
    "empty": "[REDACTED]",
    "my_key": "[REDACTED]",
    "total_storage_budget_mb": 100
  },
  "storage_mode": "low"
})");
    // A document that is no object holds no setting.
    write_text(data.config_file(), R"(["db password is s3cr3t"])");
    EXPECT_EQ(read_text(bundle_of(data) / "config_redacted.json"), "\"[REDACTED]\"");
}

// A setting whose value Tembrix would refuse to read holds only the person's own words, and is
// masked whole as an unknown member is, at both levels of the file; values of their kind stay.
TEST(SupportBundle, ConfigurationSettingsOfAnotherKindAreMaskedWhole) {
    struct Row {
        std::string name;
        std::string config;
        std::string expected;
    };
    const std::string deep = std::string(1000, '[') + "\"pw hunter2\"" + std::string(1000, ']');
    const std::vector<Row> rows{
        {"an object for a number", R"({"suspect_threshold": {"note": "my password is hunter2"}})",
         "{\n  \"suspect_threshold\": \"[REDACTED]\"\n}"},
        {"words for a number", R"({"footprint_floor_mb": "my pin is 4711", "probable_threshold": 70})",
         "{\n  \"footprint_floor_mb\": \"[REDACTED]\",\n  \"probable_threshold\": 70\n}"},
        {"words for a switch", R"({"auto_manage_enabled": "yes, hunter2"})",
         "{\n  \"auto_manage_enabled\": \"[REDACTED]\"\n}"},
        {"a number out of its range", R"({"critical_hold_secs": -1, "suspect_threshold": 5000000000})",
         "{\n  \"critical_hold_secs\": \"[REDACTED]\",\n  \"suspect_threshold\": \"[REDACTED]\"\n}"},
        {"a mode that is no mode", R"({"storage_mode": "hunter2"})", "{\n  \"storage_mode\": \"[REDACTED]\"\n}"},
        {"a list holding more than words", R"({"denylist_patterns": ["chrome", {"pw": "hunter2"}]})",
         "{\n  \"denylist_patterns\": \"[REDACTED]\"\n}"},
        {"a list nested without end", "{\"denylist_patterns\": " + deep + "}",
         "{\n  \"denylist_patterns\": \"[REDACTED]\"\n}"},
        {"storage that is no object", R"({"storage": "pw hunter2"})", "{\n  \"storage\": \"[REDACTED]\"\n}"},
        {"a storage setting of another kind",
         R"({"storage": {"total_storage_budget_mb": "hunter2", "auto_prune_on_start": true}})",
         "{\n  \"storage\": {\n    \"auto_prune_on_start\": true,\n    \"total_storage_budget_mb\": \"[REDACTED]\"\n  }\n}"},
        {"settings of their kind",
         R"({"enumerate_interval_secs": 3, "suspect_threshold": 60, "storage_mode": "low", )"
         R"("denylist_patterns": ["chrome"], "storage": {"logs_retention_days": 7}})",
         "{\n  \"denylist_patterns\": [\n    \"chrome\"\n  ],\n  \"enumerate_interval_secs\": 3,\n"
         "  \"storage\": {\n    \"logs_retention_days\": 7\n  },\n  \"storage_mode\": \"low\",\n"
         "  \"suspect_threshold\": 60\n}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = redacted_config_text(row.config);
        EXPECT_EQ(text, row.expected);
        EXPECT_EQ(text.find("hunter2"), std::string::npos);
        EXPECT_EQ(text.find("4711"), std::string::npos);
    }
}

TEST(SupportBundle, ConfigurationThatIsNoJson) {
    const DataDirFixture data;
    write_text(data.config_file(), "{\"footprint_floor_mb\": 20,");
    EXPECT_EQ(read_text(bundle_of(data) / "config_redacted.json"), "[config not parseable]");
}

TEST(SupportBundle, ConfigurationThatIsNoUtf8IsLeftOut) {
    const DataDirFixture data;
    write_text(data.config_file(), "{\"note\": \"\xff\xfe\"}");
    EXPECT_FALSE(fs::exists(bundle_of(data) / "config_redacted.json"));
}

}  // namespace config_copy
}  // namespace
}  // namespace tembrix::support_bundle
