// The history of an earlier build's data directory stays in view across a move that fails or is
// cut short: the next start opens a store that holds every record.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/data_dir.hpp"
#include "store/action_log.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"

namespace tembrix {
namespace {

namespace fs = std::filesystem;

fs::path legacy_of(const testing::ScopedHome& home) { return home.path() / "Library/Application Support/Tembrix"; }

// An earlier build's directory whose store holds three actions.
void make_legacy_history(const testing::ScopedHome& home) {
    const fs::path legacy = legacy_of(home);
    fs::create_directories(legacy / "artifacts");
    auto store = open_store_at(legacy / kDatabaseFileName);
    ASSERT_TRUE(store) << store.error().to_string();
    for (std::int64_t at = 1; at <= 3; ++at) {
        ASSERT_TRUE(log_action(*store, ActionRecord{.timestamp_ms = at, .app_group_key = "grower",
                                                   .action = ActionKind::Ignore24h, .reason = "ignore for 24h",
                                                   .success = true}));
    }
}

std::size_t history_at_next_start() {
    if (!ensure_data_dirs()) return 0;
    auto store = open_store();
    if (!store) return 0;
    return recent_actions(*store, 25).size();
}

TEST(LegacyHistory, StaysVisibleWhenTheMoveFails) {
    const testing::ScopedHome home;
    make_legacy_history(home);
    ASSERT_EQ(::mkfifo((legacy_of(home) / "artifacts/pipe").c_str(), 0600), 0);

    move_legacy_data_dir(LegacyMoveMethod::CopyOnly);
    EXPECT_EQ(history_at_next_start(), 3u);
    EXPECT_EQ(data_dir(), legacy_of(home));
}

TEST(LegacyHistory, StaysVisibleAfterAMoveKilledMidway) {
    const testing::ScopedHome home;
    make_legacy_history(home);
    // What a copy cut short leaves: the hidden copy with a database of a few bytes.
    const fs::path partial = home.path() / ".local/share/.tembrix.moving";
    fs::create_directories(partial);
    testing::write_text(partial / kDatabaseFileName, "SQLite format 3");

    move_legacy_data_dir(LegacyMoveMethod::CopyOnly);
    EXPECT_EQ(history_at_next_start(), 3u);
    EXPECT_EQ(data_dir(), home.path() / ".local/share/tembrix");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(legacy_of(home)));
}

}  // namespace
}  // namespace tembrix
