// A settings change keeps what the person wrote in config.json: every member Tembrix does not know
// (a comment, a note, a key of a later version), at every level, with its value and in its place;
// only the setting that changed is replaced or added. The file keeps its permission bits, less
// any write bit for others, directly and through a dotfiles link.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config_home.hpp"
#include "support/files.hpp"

namespace tembrix {
namespace {
namespace keep_members {

namespace fs = std::filesystem;
using testing::ConfigHome;

constexpr const char* kPersonsFile =
    R"({"_comment": "work laptop, see OPS-42", "denylist_patterns": ["editor"], "enumerate_interval_secs": 3})";

// What the popover's and the Settings window's storage-mode request asks of the file.
void to_low_storage(TembrixConfig& config) {
    config.storage_mode = StorageMode::Low;
    config.storage = storage_budget_for_mode(StorageMode::Low);
}

const std::string kDeepMember = "{\"_deep\": " + std::string(200'000, '[') + std::string(200'000, ']');

TEST(KeepMembers, AChangeReplacesOrAddsOnlyTheChangedSetting) {
    struct Case {
        const char* name;
        std::string before;
        std::function<void(TembrixConfig&)> change;
        std::string after;
    };
    const Case cases[] = {
        {"one line, as the person wrote it", kPersonsFile, to_low_storage,
         R"({"_comment": "work laptop, see OPS-42", "denylist_patterns": ["editor"], "enumerate_interval_secs": 3, "storage_mode": "low"})"},
        // A member of the person's may hold known names ("profiles"): it is no setting, and the
        // change goes to the file's own `storage_mode`. In `storage`, the keys whose values
        // change are replaced, those missing whose preset differs from the balanced value added.
        {"members of the person's at both levels",
         R"({
  "_comment": "work laptop, see OPS-42",
  "denylist_patterns": [
    "editor"
  ],
  "enumerate_interval_secs": 3,
  "profiles": {"storage_mode": "deep_investigation", "storage": {"total_storage_budget_mb": 1}},
  "storage_mode": "balanced",
  "storage": {
    "my_key": ["kept", {"deep": true}],
    "total_storage_budget_mb": 512,
    "logs_retention_days": 7
  },
  "x-later-version": 1.50
})",
         to_low_storage,
         R"({
  "_comment": "work laptop, see OPS-42",
  "denylist_patterns": [
    "editor"
  ],
  "enumerate_interval_secs": 3,
  "profiles": {"storage_mode": "deep_investigation", "storage": {"total_storage_budget_mb": 1}},
  "storage_mode": "low",
  "storage": {
    "my_key": ["kept", {"deep": true}],
    "total_storage_budget_mb": 128,
    "logs_retention_days": 3,
    "artifact_storage_budget_mb": 64,
    "database_storage_budget_mb": 32,
    "logs_storage_budget_mb": 8,
    "exports_storage_budget_mb": 24,
    "artifact_retention_days": 3,
    "history_retention_days": 7,
    "max_auto_captures_per_session": 1,
    "max_auto_captures_per_process_per_day": 1,
    "artifact_soft_cap_mb": 8,
    "auto_prune_interval_minutes": 30
  },
  "x-later-version": 1.50
})"},
        {"a list replaced and one added, laid out as the file is",
         "{\n  \"_comment\": \"work laptop\",\n  \"denylist_patterns\": [\"editor\"]\n}",
         [](TembrixConfig& c) {
             c.denylist_patterns = {"editor", "backup"};
             c.workspace_roots = {"/src"};
         },
         "{\n  \"_comment\": \"work laptop\",\n  \"denylist_patterns\": [\n    \"editor\",\n    \"backup\"\n  ],\n"
         "  \"workspace_roots\": [\n    \"/src\"\n  ]\n}"},
        {"an empty storage object filled, escaped names matched",
         "{\n  \"storage\": {},\n  \"_note\": \"x\",\n  \"auto\\u005fcapture_wrapped\": true\n}",
         [](TembrixConfig& c) {
             c.storage.auto_prune_interval_minutes = 5;
             c.auto_capture_wrapped = false;
         },
         "{\n  \"storage\": {\n    \"auto_prune_interval_minutes\": 5\n  },\n  \"_note\": \"x\",\n"
         "  \"auto\\u005fcapture_wrapped\": false\n}"},
        {"an empty file object", "{}", to_low_storage, "{\n  \"storage_mode\": \"low\"\n}"},
        // Read past without a stack, as loading reads past it.
        {"a member nested without bound", kDeepMember + "}", to_low_storage,
         kDeepMember + ", \"storage_mode\": \"low\"}"},
        // The clamped interval reads the same: nothing changed, nothing is rewritten.
        {"no change at all", "{ \"enumerate_interval_secs\" :25 , \"_x\":[ ] }\n", [](TembrixConfig&) {},
         "{ \"enumerate_interval_secs\" :25 , \"_x\":[ ] }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigHome home;
        home.write_config(c.before);
        auto expected = parse_config(c.before);
        ASSERT_TRUE(expected) << expected.error().to_string();
        c.change(*expected);

        const auto changed = change_config(c.change);
        ASSERT_TRUE(changed) << changed.error().to_string();
        EXPECT_EQ(home.read_config(), c.after);
        EXPECT_EQ(*changed, *expected);
        const ConfigReading reading = read_config();
        EXPECT_FALSE(reading.unreadable);
        EXPECT_EQ(reading.config, *expected);
    }
}

// A whole record saved over the file keeps the person's members the same way.
TEST(KeepMembers, ASaveOfAWholeRecordKeepsThePersonsMembers) {
    const ConfigHome home;
    home.write_config(kPersonsFile);
    TembrixConfig config = load_config();
    config.suspect_threshold = 40;
    ASSERT_TRUE(save_config(config));
    EXPECT_EQ(home.read_config(),
              R"({"_comment": "work laptop, see OPS-42", "denylist_patterns": ["editor"], "enumerate_interval_secs": 3, "suspect_threshold": 40})");
}

class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The mode is set on the new file itself, so no umask widens or narrows it; through a link the
// file at its end is the one replaced, and the link stays.
TEST(KeepMembers, TheFileKeepsItsModeLessWriteBitsForOthers) {
    struct Case {
        const char* name;
        std::optional<mode_t> before;  // nothing: no file yet
        mode_t after;
    };
    const Case cases[] = {
        {"readable by all", 0644, 0644},        {"group may write", 0664, 0644},
        {"anyone may write", 0666, 0644},       {"the group reads", 0640, 0640},
        {"the user's alone", 0600, 0600},       {"no file yet", std::nullopt, 0600},
    };
    for (const bool through_link : {false, true}) {
        for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (through_link ? ", through a link" : "") +
                             (mask != 0 ? ", umask 077" : ", umask 0"));
                const ConfigHome home;
                fs::create_directories(home.config_file().parent_path());
                const fs::path file = through_link ? home.path() / "dotfiles/tembrix.json" : home.config_file();
                if (through_link) {
                    fs::create_directories(file.parent_path());
                    fs::create_symlink("../../dotfiles/tembrix.json", home.config_file());
                }
                if (c.before) {
                    testing::write_text(file, kPersonsFile);
                    ASSERT_EQ(::chmod(file.c_str(), *c.before), 0);
                } else if (through_link) {
                    continue;  // a link to nothing is refused, as it always was
                }

                const Umask umask(mask);
                const auto changed = change_config(to_low_storage);
                ASSERT_TRUE(changed) << changed.error().to_string();
                EXPECT_EQ(mode_of(file), c.after) << std::oct << mode_of(file);
                EXPECT_EQ(fs::is_symlink(home.config_file()), through_link);
                EXPECT_EQ(load_config().storage_mode, StorageMode::Low);
                if (c.before) EXPECT_TRUE(testing::read_text(file).starts_with(R"({"_comment": "work laptop)"));
            }
        }
    }
}

}  // namespace keep_members
}  // namespace
}  // namespace tembrix
