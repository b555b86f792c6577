// The one-time move of an earlier build's ~/Library/Application Support/Tembrix into the XDG
// places, on the first start that makes the data directories.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "config_home.hpp"
#include "support/files.hpp"
#include "support/unwritable.hpp"

namespace tembrix {
namespace {

namespace fs = std::filesystem;
using testing::ConfigHome;
using testing::read_text;
using testing::Unwritable;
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

class LegacyMove : public ::testing::TestWithParam<LegacyMoveMethod> {};

INSTANTIATE_TEST_SUITE_P(Methods, LegacyMove,
                         ::testing::Values(LegacyMoveMethod::RenameWhereAllowed, LegacyMoveMethod::CopyOnly),
                         [](const auto& info) {
                             return info.param == LegacyMoveMethod::CopyOnly ? std::string("Copy")
                                                                             : std::string("Rename");
                         });

TEST_P(LegacyMove, IsMovedOnceWithItsConfigurationToTheConfigPlace) {
    const ConfigHome home;
    const fs::path legacy = make_legacy(home);
    // The pruning goes by the files' ages, so a copy keeps them.
    const auto old_time = fs::last_write_time(legacy / "tembrix.sqlite3") - std::chrono::hours(24 * 40);
    fs::last_write_time(legacy / "artifacts/snapshots/grow_1/vmmap_7.txt", old_time);
    const log::Capture logs("info");

    move_legacy_data_dir(GetParam());
    ASSERT_TRUE(ensure_data_dirs());
    EXPECT_EQ(fs::last_write_time(home.data_dir() / "artifacts/snapshots/grow_1/vmmap_7.txt"), old_time);
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/.tembrix.moving"));
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/.Tembrix.moved"));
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
    // Neither is ignored without a word: one line names both.
    const std::string text = logs.text();
    std::size_t naming_both = 0;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(legacy.string()) != std::string::npos && line.find(home.data_dir().string()) != std::string::npos) {
            ++naming_both;
        }
    }
    EXPECT_EQ(naming_both, 1u) << text;
    EXPECT_EQ(data_dir(), home.data_dir());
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

// Everything the old directory held, with the contents make_legacy gave it.
void expect_legacy_whole(const fs::path& legacy) {
    EXPECT_EQ(read_text(legacy / "config.json"), "{\"suspect_threshold\": 41}");
    EXPECT_EQ(read_text(legacy / "tembrix.sqlite3"), "store bytes");
    EXPECT_EQ(read_text(legacy / "artifacts/snapshots/grow_1/vmmap_7.txt"), "regions");
}

struct FailedMoveCase {
    const char* name;
    LegacyMoveMethod method;
    // Spoils the move; false when this system cannot stage the fault.
    std::function<bool(const ConfigHome&, const fs::path& legacy, std::vector<std::unique_ptr<Unwritable>>&)> spoil;
    const char* logged;  // what the warning names besides the old directory
};

// A move that fails leaves every old file where it was, the configuration included; the run
// uses the old directory in place, so its history and settings stay in view, and says why.
TEST(LegacyDataDir, AFailedMoveLeavesEverythingInPlaceAndIsUsedThere) {
    const FailedMoveCase cases[] = {
        {"a FIFO in the tree", LegacyMoveMethod::CopyOnly,
         [](const ConfigHome&, const fs::path& legacy, auto&) {
             return ::mkfifo((legacy / "artifacts/pipe").c_str(), 0600) == 0;
         },
         "artifacts/pipe: it is a FIFO"},
        {"a data place under a regular file", LegacyMoveMethod::RenameWhereAllowed,
         [](const ConfigHome& home, const fs::path&, auto&) {
             write_text(home.path() / ".local", "not a directory");
             return true;
         },
         "Not a directory"},
        {"an unwritable data place, renamed", LegacyMoveMethod::RenameWhereAllowed,
         [](const ConfigHome& home, const fs::path&, auto& held) {
             fs::create_directories(home.path() / ".local/share");
             held.push_back(std::make_unique<Unwritable>(home.path() / ".local/share"));
             return held.back()->held();
         },
         ".local/share/tembrix"},
        {"an unwritable data place, copied", LegacyMoveMethod::CopyOnly,
         [](const ConfigHome& home, const fs::path&, auto& held) {
             fs::create_directories(home.path() / ".local/share");
             held.push_back(std::make_unique<Unwritable>(home.path() / ".local/share"));
             return held.back()->held();
         },
         ".local/share/.tembrix.moving"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigHome home;
        const fs::path legacy = make_legacy(home);
        std::vector<std::unique_ptr<Unwritable>> held;
        if (!c.spoil(home, legacy, held)) {
            ADD_FAILURE() << "could not stage the fault";
            continue;
        }
        const log::Capture logs("info");
        move_legacy_data_dir(c.method);

        expect_legacy_whole(legacy);
        EXPECT_FALSE(fs::exists(home.config_file()));
        EXPECT_FALSE(fs::exists(home.data_dir()));
        EXPECT_FALSE(fs::exists(home.path() / ".local/share/.tembrix.moving"));
        EXPECT_NE(logs.text().find(legacy.string()), std::string::npos) << logs.text();
        EXPECT_NE(logs.text().find(c.logged), std::string::npos) << logs.text();
        EXPECT_EQ(logs.text().find("moved the data directory"), std::string::npos) << logs.text();

        EXPECT_EQ(data_dir(), legacy);
        EXPECT_EQ(config_path(), legacy / "config.json");
        EXPECT_EQ(load_config().suspect_threshold, 41u);
        ASSERT_TRUE(ensure_data_dirs());
        EXPECT_TRUE(fs::is_directory(legacy / "logs"));
        expect_legacy_whole(legacy);

        // Once the fault is gone, the next start moves it after all.
        held.clear();
        std::error_code ec;
        fs::remove(legacy / "artifacts/pipe", ec);
        fs::remove(home.path() / ".local", ec);
        move_legacy_data_dir(c.method);
        EXPECT_EQ(data_dir(), legacy) << "a run keeps the directories it started with";
    }
}

// A run killed midway leaves the hidden copies at most; the next start throws them away and
// moves the whole tree, so nothing half-copied is ever used.
TEST_P(LegacyMove, ALeftoverPartialCopyIsRemovedAndTheMoveDoneAgain) {
    const ConfigHome home;
    const fs::path legacy = make_legacy(home);
    const fs::path staging = home.path() / ".local/share/.tembrix.moving";
    fs::create_directories(staging / "artifacts");
    write_text(staging / "tembrix.sqlite3", "store");  // cut short
    fs::create_directories(home.config_file().parent_path());
    write_text(home.config_file().parent_path() / ".config.json.moving", "{\"suspect_thr");
    const log::Capture logs("info");

    move_legacy_data_dir(GetParam());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(home.config_file().parent_path() / ".config.json.moving"));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(data_dir(), home.data_dir());
    EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "store bytes");
    EXPECT_EQ(read_text(home.data_dir() / "artifacts/snapshots/grow_1/vmmap_7.txt"), "regions");
    EXPECT_EQ(load_config().suspect_threshold, 41u);
    EXPECT_NE(logs.text().find(staging.string()), std::string::npos) << logs.text();
}

// Killed after the configuration was placed and before the data followed (or while the data was
// being copied): the configuration stays where it is, the data is moved, and the copy of the
// configuration that the old directory still holds does not come along.
TEST_P(LegacyMove, AMoveKilledBetweenConfigurationAndDataIsFinishedWithOneConfiguration) {
    for (const bool copy_under_way : {false, true}) {
        SCOPED_TRACE(copy_under_way ? "killed while copying the data" : "killed before the data");
        const ConfigHome home;
        const fs::path legacy = make_legacy(home);
        home.write_config("{\"suspect_threshold\": 41}");
        if (copy_under_way) {
            const fs::path staging = home.path() / ".local/share/.tembrix.moving";
            fs::create_directories(staging);
            write_text(staging / "tembrix.sqlite3", "sto");
        }

        move_legacy_data_dir(GetParam());
        ASSERT_TRUE(ensure_data_dirs());
        EXPECT_FALSE(fs::exists(legacy));
        EXPECT_EQ(data_dir(), home.data_dir());
        EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "store bytes");
        EXPECT_EQ(read_text(home.data_dir() / "artifacts/snapshots/grow_1/vmmap_7.txt"), "regions");
        EXPECT_FALSE(fs::exists(home.data_dir() / "config.json"));
        EXPECT_EQ(read_text(home.config_file()), "{\"suspect_threshold\": 41}");
        EXPECT_EQ(load_config().suspect_threshold, 41u);
    }
}

// What a copying move killed after its copy took its place, before the old directory went,
// leaves: the old directory whole, the new one holding the same data (the old config.json aside,
// which was placed first in its own place).
void leave_as_killed_after_the_copy(const ConfigHome& home, const fs::path& legacy) {
    home.write_config(read_text(legacy / "config.json"));
    fs::create_directories(home.data_dir().parent_path());
    fs::copy(legacy, home.data_dir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(home.data_dir() / "config.json");
}

TEST(LegacyDataDir, AMoveKilledAfterItsCopyTookItsPlaceIsFinishedByTheNextStart) {
    for (const bool config_gone_since : {false, true}) {
        SCOPED_TRACE(config_gone_since ? "the placed config.json removed since" : "as the kill left it");
        const ConfigHome home;
        const fs::path legacy = make_legacy(home);
        fs::create_symlink("snapshots/grow_1", legacy / "artifacts/latest");
        leave_as_killed_after_the_copy(home, legacy);
        if (config_gone_since) fs::remove(home.config_file());
        const log::Capture logs("info");

        ASSERT_TRUE(ensure_data_dirs());
        EXPECT_FALSE(fs::exists(legacy));
        EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/.Tembrix.moved"));
        EXPECT_EQ(data_dir(), home.data_dir());
        EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "store bytes");
        EXPECT_EQ(read_text(home.data_dir() / "artifacts/latest/vmmap_7.txt"), "regions");
        EXPECT_FALSE(fs::exists(home.data_dir() / "config.json"));
        EXPECT_EQ(load_config().suspect_threshold, 41u);
        EXPECT_EQ(count_of(logs.text(), "finished the interrupted move of the data directory " + legacy.string()), 1u)
            << logs.text();
        EXPECT_EQ(logs.text().find("both"), std::string::npos) << logs.text();
    }
}

// A new directory that is not an exact copy of the old one may hold what the user has only there
// (a start has written to it, or it was made otherwise): both stay as they are.
TEST(LegacyDataDir, ANewDirectoryThatDiffersFromTheOldOneInAnythingLeavesBothAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& data)> change;
    };
    const Case cases[] = {
        {"a file with other bytes of the same size",
         [](const fs::path& data) { write_text(data / "tembrix.sqlite3", "store BYTES"); }},
        {"a file more", [](const fs::path& data) { write_text(data / "logs/tembrix.log", "started"); }},
        {"an empty folder more", [](const fs::path& data) { fs::create_directories(data / "reports"); }},
        {"a file less", [](const fs::path& data) { fs::remove(data / "artifacts/snapshots/grow_1/vmmap_7.txt"); }},
        {"a config.json of its own", [](const fs::path& data) { write_text(data / "config.json", "{}"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigHome home;
        const fs::path legacy = make_legacy(home);
        leave_as_killed_after_the_copy(home, legacy);
        fs::create_directories(home.data_dir() / "logs");
        fs::create_directories(legacy / "logs");
        c.change(home.data_dir());
        const log::Capture logs("info");

        ASSERT_TRUE(ensure_data_dirs());
        expect_legacy_whole(legacy);
        EXPECT_EQ(data_dir(), home.data_dir());
        EXPECT_NE(logs.text().find("leaving " + legacy.string() + " as it is"), std::string::npos) << logs.text();
        EXPECT_EQ(logs.text().find("finished"), std::string::npos) << logs.text();
    }
}

// Another engine holds the old directory: a move in progress is waited for and never repeated;
// a run that uses it in place keeps it there for everyone.
TEST(LegacyDataDir, TwoEnginesNeverMoveAtOnce) {
    {
        const ConfigHome home;
        const fs::path legacy = make_legacy(home);
        const int other = ::open(legacy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        const log::Capture logs("info");
        std::thread second([] { move_legacy_data_dir(LegacyMoveMethod::CopyOnly); });
        // The other engine finishes its move while the second one waits for the lock.
        fs::create_directories(home.data_dir().parent_path());
        fs::rename(legacy, home.data_dir());
        ::close(other);
        second.join();
        EXPECT_EQ(data_dir(), home.data_dir());
        EXPECT_EQ(read_text(home.data_dir() / "tembrix.sqlite3"), "store bytes");
        EXPECT_FALSE(fs::exists(home.path() / ".local/share/.tembrix.moving"));
        EXPECT_EQ(logs.text().find("moved the data directory"), std::string::npos) << logs.text();
    }
    {
        const ConfigHome home;
        const fs::path legacy = make_legacy(home);
        const int in_place = ::open(legacy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(in_place, 0);
        ASSERT_EQ(::flock(in_place, LOCK_SH), 0);
        move_legacy_data_dir();
        EXPECT_EQ(data_dir(), legacy);
        EXPECT_EQ(config_path(), legacy / "config.json");
        expect_legacy_whole(legacy);
        EXPECT_FALSE(fs::exists(home.data_dir()));
        ::close(in_place);
    }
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
