/*
 * Checks the storage presets and mode words, then where the engine puts its data and configuration
 * and how it prepares the data directory. The path tests rely on data_dir and config_path
 * following the environment, so each builds a ConfigHome before it asks for a path. Several tests
 * then plant a state on disk, such as loose permissions, a foreign owner or old temporaries, call
 * ensure_data_dirs and inspect what is left.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "config_home.hpp"
#include "support/ended_pid.hpp"

namespace tembrix {
namespace {

using testing::ConfigHome;

TEST(StorageBudget, PresetsMatchTheModeTable) {
    const StorageBudget low = storage_budget_for_mode(StorageMode::Low);
    const StorageBudget balanced = storage_budget_for_mode(StorageMode::Balanced);
    const StorageBudget deep = storage_budget_for_mode(StorageMode::DeepInvestigation);
    // Flattens a budget into one row, in the order of its members, so a mismatch prints both rows
    // in full; the two flags appear as 0 or 1.
    const auto column = [](const StorageBudget& b) {
        return std::vector<std::uint64_t>{b.total_storage_budget_mb,
                                          b.artifact_storage_budget_mb,
                                          b.database_storage_budget_mb,
                                          b.logs_storage_budget_mb,
                                          b.exports_storage_budget_mb,
                                          b.artifact_retention_days,
                                          b.logs_retention_days,
                                          b.history_retention_days,
                                          b.max_auto_captures_per_session,
                                          b.max_auto_captures_per_process_per_day,
                                          b.artifact_soft_cap_mb,
                                          b.truncate_large_artifacts,
                                          b.auto_prune_on_start,
                                          b.auto_prune_interval_minutes};
    };
    // Columns two to five share out the first: 64 + 32 + 8 + 24 = 128 here, and the rows below add
    // up to 512 and 2048 likewise.
    EXPECT_EQ(column(low), (std::vector<std::uint64_t>{128, 64, 32, 8, 24, 3, 3, 7, 1, 1, 8, 1, 1, 30}));
    EXPECT_EQ(column(balanced), (std::vector<std::uint64_t>{512, 384, 64, 16, 48, 14, 7, 30, 2, 2, 16, 1, 1, 60}));
    EXPECT_EQ(column(deep), (std::vector<std::uint64_t>{2048, 1536, 256, 64, 192, 30, 14, 90, 5, 5, 64, 0, 1, 120}));
    // The default block is the balanced preset.
    EXPECT_EQ(StorageBudget{}, balanced);
    EXPECT_EQ(TembrixConfig{}.storage, balanced);
}

TEST(StorageMode, WordsAreExactAndCaseSensitive) {
    struct Case {
        json::Ordered value;
        std::optional<StorageMode> mode;
    };
    // The inputs are JSON values, since a number, a null or an object must be turned down as well
    // as a wrong word.
    const std::vector<Case> cases{
        {"low", StorageMode::Low},
        {"balanced", StorageMode::Balanced},
        {"deep_investigation", StorageMode::DeepInvestigation},
        {"Low", std::nullopt},
        {"BALANCED", std::nullopt},
        {"deep-investigation", std::nullopt},
        {" low", std::nullopt},
        {"", std::nullopt},
        {1, std::nullopt},
        {nullptr, std::nullopt},
        {json::Ordered::object({{"low", nullptr}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto mode = storage_mode_from_name(c.value);
        if (c.mode) {
            ASSERT_TRUE(mode) << c.value.dump();
            EXPECT_EQ(*mode, *c.mode);
            EXPECT_EQ(storage_mode_name(*mode), c.value.get<std::string>());
        } else {
            EXPECT_FALSE(mode) << c.value.dump();
        }
    }
}

TEST(StorageBudget, WrongTypeNamesTheExpectedStruct) {
    const auto parsed = parse_storage_budget(json::Ordered::array());
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().to_string().find("struct StorageBudget"), std::string::npos);
}

// Copies pw_dir into a string because a later getpwuid call may overwrite the entry it points
// into. Gives an empty string when the user has no entry or no home.
std::string password_database_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(DataDir, FollowsHomeAndFallsBackToThePasswordDatabase) {
    const ConfigHome home;
    EXPECT_EQ(data_dir(), home.path() / ".local/share/tembrix");
    EXPECT_EQ(config_path(), home.path() / ".config/tembrix/config.json");

    const std::string pw_home = password_database_home();
    // With an empty home the expected path would turn relative and the comparisons below would
    // mean nothing.
    ASSERT_FALSE(pw_home.empty());
    const std::filesystem::path expected = std::filesystem::path(pw_home) / ".local/share/tembrix";
    ::setenv("HOME", "", 1);
    // An empty HOME counts as unset, so both roads lead to the same directory.
    EXPECT_EQ(data_dir(), expected);
    EXPECT_EQ(config_path(), std::filesystem::path(pw_home) / ".config/tembrix/config.json");
    ::unsetenv("HOME");
    EXPECT_EQ(data_dir(), expected);
}

// Only an absolute XDG value counts; a relative or empty one is ignored for the default under
// HOME, as the XDG base directory rules say.
TEST(DataDir, TakesAbsoluteXdgPlacesAndIgnoresOthers) {
    const ConfigHome home;
    struct Case {
        const char* label;
        const char* data_home;    // nullptr: unset
        const char* config_home;  // nullptr: unset
        std::filesystem::path data;
        std::filesystem::path config;
    };
    const Case cases[] = {
        {"both unset", nullptr, nullptr, home.path() / ".local/share/tembrix",
         home.path() / ".config/tembrix/config.json"},
        {"both absolute", "/srv/data", "/srv/conf", "/srv/data/tembrix", "/srv/conf/tembrix/config.json"},
        {"relative values are ignored", "rel/data", "conf", home.path() / ".local/share/tembrix",
         home.path() / ".config/tembrix/config.json"},
        {"empty values are ignored", "", "", home.path() / ".local/share/tembrix",
         home.path() / ".config/tembrix/config.json"},
        {"each on its own", "/srv/data", nullptr, "/srv/data/tembrix", home.path() / ".config/tembrix/config.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A null pointer cannot be made into a std::string, so it becomes nullopt, which stands
        // for unset. Both variables are set up in each round, so a case does not inherit values
        // from the one before.
        const testing::ScopedEnv data_home("XDG_DATA_HOME", c.data_home ? std::optional<std::string>(c.data_home)
                                                                        : std::nullopt);
        const testing::ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home
                                                                    ? std::optional<std::string>(c.config_home)
                                                                    : std::nullopt);
        EXPECT_EQ(data_dir(), c.data);
        EXPECT_EQ(config_path(), c.config);
    }
}

TEST(DataDir, LookingUpCreatesNothingAndEnsureCreatesTheWorkingDirectories) {
    const ConfigHome home;
    (void)data_dir();
    (void)config_path();
    // Must run before ensure_data_dirs, as it shows that merely asking for the paths leaves the
    // disk alone.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));

    ASSERT_TRUE(ensure_data_dirs());
    ASSERT_TRUE(ensure_data_dirs());  // existing directories are fine
    // The empty name stands for the data directory itself, which needs the same mode as its
    // subdirectories.
    for (const char* sub : {"", "logs", "artifacts", "reports"}) {
        const auto path = home.data_dir() / sub;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 0777, 0700U) << path;
    }
}

// A data directory left open by an older version or by hand is closed at start: the database
// and the evidence under it hold the user's command lines and memory maps.
TEST(DataDir, EnsureMakesALooseDataDirectoryPrivate) {
    const ConfigHome home;
    std::filesystem::create_directories(home.data_dir());
    // 0701 gives others nothing but the search bit, and even that must go.
    for (const mode_t loose : {0777, 0755, 0701}) {
        // chmod ignores the umask, so the directory really has the loose mode before the call.
        ASSERT_EQ(::chmod(home.data_dir().c_str(), loose), 0);
        ASSERT_TRUE(ensure_data_dirs());
        struct stat st {};
        ASSERT_EQ(::stat(home.data_dir().c_str(), &st), 0);
        // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits too, so none of
        // them may remain.
        EXPECT_EQ(st.st_mode & 07777, 0700U) << std::oct << loose;
    }
}

TEST(DataDir, EnsureRefusesADirectoryOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a directory to another user needs root";
    const ConfigHome home;
    std::filesystem::create_directories(home.data_dir());
    ASSERT_EQ(::chown(home.data_dir().c_str(), 65534, 65534), 0);
    // Open to everyone, so that the refusal is about the owner and not about access; the final
    // check also shows that the mode was not tightened before refusing.
    ASSERT_EQ(::chmod(home.data_dir().c_str(), 0777), 0);
    const auto made = ensure_data_dirs();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), home.data_dir().string() + " belongs to another user (uid 65534), not to uid 0");
    struct stat st {};
    ASSERT_EQ(::stat(home.data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777U) << "left as it was";
}

// What a write killed halfway leaves behind goes at the next start once it is a minute old; a
// younger one may be a write in progress, and other names are not the engine's temporaries.
TEST(DataDir, EnsureRemovesStaleTemporaries) {
    const ConfigHome home;
    const auto data = home.data_dir();
    std::filesystem::create_directories(data / "reports");
    std::filesystem::create_directories(data / "support-bundles/bundle_20250102_030405");
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    // The names of the temporaries carry a process number. One of a process that has ended marks
    // them as left by a writer that is gone.
    const std::string ended = std::to_string(testing::ended_pid());
    // One at the top, one in reports and one two levels down in a bundle, so a sweep that stops at
    // the first level fails.
    const std::vector<std::filesystem::path> stale{
        data / (".config.json.tmp-" + ended + "-0"),
        data / ("reports/.report_20250102_030405.json.tmp-" + ended + "-3"),
        data / ("support-bundles/bundle_20250102_030405/.manifest.json.tmp-" + ended + "-1"),
    };
    // Each is spared for its own reason: the first is fresh and carries the number of a live
    // process, the other two are old but not named like the engine's temporaries.
    const std::vector<std::filesystem::path> kept{
        data / (".config.json.tmp-" + std::to_string(::getppid()) + "-0"),  // fresh, of a running writer
        data / "reports/report_20250102_030405.json",
        data / "notes.tmp-1",
    };
    for (const auto& path : stale) {
        testing::write_text(path, "{");
        // Dated after writing, since the write itself sets the time to now. Five minutes is well
        // past the one-minute limit.
        std::filesystem::last_write_time(path, old_time);
    }
    for (const auto& path : kept) testing::write_text(path, "{");
    std::filesystem::last_write_time(data / "reports/report_20250102_030405.json", old_time);
    std::filesystem::last_write_time(data / "notes.tmp-1", old_time);

    ASSERT_TRUE(ensure_data_dirs());
    for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Each failure says which path it is about.
TEST(DataDir, EnsureErrorsNameTheirPath) {
    const ConfigHome home;
    // Makes the parent only, so that a plain file can take the place of the data directory.
    std::filesystem::create_directories(home.data_dir().parent_path());
    testing::write_text(home.data_dir(), "x");
    const auto on_file = ensure_data_dirs();
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error().to_string(), "creating " + home.data_dir().string() + ": File exists (os error 17)");

    // The file has to go before the second half, where ensure_data_dirs must succeed and the
    // trouble lies with config.json instead.
    std::filesystem::remove(home.data_dir());
    ASSERT_TRUE(ensure_data_dirs());
    std::filesystem::create_directories(home.config_file());  // a folder in the file's place
    const auto saved = save_config(TembrixConfig{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with(home.config_file().string() + " could not be read ("))
        << saved.error().message();
}

}  // namespace
}  // namespace tembrix
