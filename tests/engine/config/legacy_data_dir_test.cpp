// The one-time move of an earlier build's ~/Library/Application Support/Tembrix into the XDG
// places, on the first start that makes the data directories.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "config_home.hpp"
#include "support/files.hpp"

namespace tembrix {
namespace {

namespace fs = std::filesystem;
using testing::ConfigHome;
using testing::read_text;
using testing::write_text;

// An earlier build's directory: the configuration, the store and one evidence file.
fs::path make_legacy(const ConfigHome& home) {
    const fs::path legacy = home.path() / "Library/Application Support/Tembrix";
    fs::create_directories(legacy / "artifacts/snapshots/grow_1");
    write_text(legacy / "config.json", "{\"suspect_threshold\": 41}");
    write_text(legacy / "tembrix.sqlite3", "store bytes");
    write_text(legacy / "artifacts/snapshots/grow_1/vmmap_7.txt", "regions");
    return legacy;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(LegacyDataDir, IsMovedOnceWithItsConfigurationToTheConfigPlace) {
    const ConfigHome home;
    const fs::path legacy = make_legacy(home);
    const log::Capture logs("info");

    ASSERT_TRUE(ensure_data_dirs());
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "store bytes");
    EXPECT_EQ(read_text(home.data_dir() / "artifacts/snapshots/grow_1/vmmap_7.txt"), "regions");
    EXPECT_FALSE(fs::exists(home.data_dir() / "config.json"));
    EXPECT_EQ(load_config().suspect_threshold, 41u);
    for (const char* sub : {"logs", "artifacts", "reports"}) EXPECT_TRUE(fs::is_directory(home.data_dir() / sub));
    EXPECT_EQ(count_of(logs.text(), "moved the data directory"), 1u) << logs.text();
    EXPECT_NE(logs.text().find(home.config_file().string()), std::string::npos) << logs.text();

    // Later starts find nothing left to move.
    ASSERT_TRUE(ensure_data_dirs());
    EXPECT_EQ(count_of(logs.text(), "moved the data directory"), 1u) << logs.text();
}

TEST(LegacyDataDir, StaysWhereItIsWhenTheNewDirectoryExists) {
    const ConfigHome home;
    const fs::path legacy = make_legacy(home);
    fs::create_directories(home.data_dir());
    write_text(home.data_dir() / "tembrix.sqlite3", "newer store");
    const log::Capture logs("info");

    ASSERT_TRUE(ensure_data_dirs());
    EXPECT_EQ(read_text(legacy / "tembrix.sqlite3"), "store bytes");
    EXPECT_EQ(read_text(legacy / "config.json"), "{\"suspect_threshold\": 41}");
    EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "newer store");
    EXPECT_FALSE(fs::exists(home.config_file()));
    EXPECT_EQ(logs.text().find("moved"), std::string::npos) << logs.text();
}

// A configuration already at the new place wins; the old one travels with the data instead of
// being dropped.
TEST(LegacyDataDir, KeepsAnExistingConfigurationAndTheOldOneWithTheData) {
    const ConfigHome home;
    make_legacy(home);
    home.write_config("{\"suspect_threshold\": 60}");

    ASSERT_TRUE(ensure_data_dirs());
    EXPECT_EQ(load_config().suspect_threshold, 60u);
    EXPECT_EQ(read_text(home.data_dir() / "config.json"), "{\"suspect_threshold\": 41}");
    EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "store bytes");
}

TEST(LegacyDataDir, LookingUpThePathsMovesNothing) {
    const ConfigHome home;
    const fs::path legacy = make_legacy(home);
    (void)data_dir();
    (void)config_path();
    (void)load_config();
    EXPECT_TRUE(fs::exists(legacy / "config.json"));
    EXPECT_FALSE(fs::exists(home.data_dir()));
}

}  // namespace
}  // namespace tembrix
