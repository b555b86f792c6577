#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/file.hpp"
#include "support/temp_dir.hpp"

namespace tembrix {
namespace {

TEST(ReadTextFile, ReadsTextAndReportsEachFailureAsAnError) {
    const testing::TempDir tmp;
    const auto& dir = tmp.path();
    std::filesystem::create_directories(dir / "a_directory");
    std::ofstream(dir / "text.txt", std::ios::binary) << "h\xC3\xA9llo";
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "h\xE9llo";

    const auto text = read_text_file(dir / "text.txt");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "h\xC3\xA9llo");

    struct Case {
        const char* name;
        std::string expected;
    };
    for (const Case& c : {Case{"missing.txt", "No such file or directory (os error 2)"},
                          Case{"a_directory", "Is a directory (os error 21)"},
                          Case{"latin1.txt", "stream did not contain valid UTF-8"}}) {
        const auto result = read_text_file(dir / c.name);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().to_string(), c.expected) << c.name;
    }
}

TEST(ReplaceFile, WritesAPrivateFileAndNamesTheTargetOnFailure) {
    const testing::TempDir tmp;
    const auto target = tmp.path() / "config.json";
    ASSERT_TRUE(replace_file(target, "{}"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto blocked = tmp.path() / "a folder";
    std::filesystem::create_directories(blocked);
    const auto failed = replace_file(blocked, "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "writing " + blocked.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2) << "no temporary is left";
}

TEST(RemoveStaleTemporaries, OnlyOldFilesOfItsOwnNaming) {
    const testing::TempDir tmp;
    const auto& dir = tmp.path();
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    const auto touch = [&](const char* name, bool old) {
        std::ofstream(dir / name) << "x";
        if (old) std::filesystem::last_write_time(dir / name, old_time);
    };
    touch(".config.json.tmp-1-0", true);
    touch(".config.json.tmp-2-0", false);
    touch("config.json", true);
    touch("x.tmp-3-0", true);  // not hidden: not one of ours
    std::filesystem::create_directories(dir / ".dir.tmp-4-0");
    std::filesystem::last_write_time(dir / ".dir.tmp-4-0", old_time);

    remove_stale_temporaries(dir);
    EXPECT_FALSE(std::filesystem::exists(dir / ".config.json.tmp-1-0"));
    for (const char* kept : {".config.json.tmp-2-0", "config.json", "x.tmp-3-0", ".dir.tmp-4-0"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
    }
    remove_stale_temporaries(dir / "missing");  // nothing to do, no failure
}

}  // namespace
}  // namespace tembrix
