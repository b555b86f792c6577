// The bundle's copy of config.json: what Tembrix does not read is masked whole, a file that is no
// JSON says so, and one that is no UTF-8 is left out.
#include "support_bundle/bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
