#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/file.hpp"
#include "support/ended_pid.hpp"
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

// A file that someone else may have put under the name: only a regular file within the bound is
// read, and nothing else holds the caller up or costs it its memory.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsBoundAndSaysWhyNot) {
    const testing::TempDir tmp;
    const auto& dir = tmp.path();
    std::ofstream(dir / "small.json", std::ios::binary) << "{\"a\": 1}";
    std::ofstream(dir / "at_bound.json", std::ios::binary) << std::string(16, ' ');
    std::ofstream(dir / "large.json", std::ios::binary) << std::string(17, ' ');
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "h\xE9llo";
    std::filesystem::create_symlink(dir / "small.json", dir / "link_to_small");
    std::filesystem::create_symlink("/dev/zero", dir / "link_to_zero");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    std::filesystem::create_directories(dir / "a_directory");
    // No writer ever opens it: an open that waited for one would never return.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string expected;  // the bytes, or the error after "error: "
    };
    for (const Case& c : {Case{"small.json", "{\"a\": 1}"},
                          Case{"link_to_small", "{\"a\": 1}"},
                          Case{"at_bound.json", std::string(16, ' ')},
                          Case{"large.json", "error: it is larger than 16 bytes"},
                          Case{"link_to_zero", "error: it is a character device, not a regular file"},
                          Case{"fifo", "error: it is a FIFO, not a regular file"},
                          Case{"a_directory", "error: Is a directory (os error 21)"},
                          Case{"dangling", "error: No such file or directory (os error 2)"},
                          Case{"latin1.txt", "error: stream did not contain valid UTF-8"}}) {
        const auto result = read_regular_text_file(dir / c.name, 16);
        EXPECT_EQ(result ? *result : "error: " + result.error().to_string(), c.expected) << c.name;
    }
    // Bytes that are not UTF-8 are read as they are where no text is asked for.
    const auto bytes = read_regular_file(dir / "latin1.txt", 16);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, "h\xE9llo");
}

TEST(RemoveStaleTemporaries, RemovesOnlyFilesLeftStillLongEnoughByWritersThatDoNotRunHere) {
    const testing::TempDir tmp;
    const auto& dir = tmp.path();
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    const pid_t ended = testing::ended_pid();
    ASSERT_GT(ended, 0);
    const auto temporary = [](std::string_view name, pid_t pid, int n = 0) {
        return fmt::format(".{}.tmp-{}-{}", name, pid, n);
    };
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        // A pid that runs nothing here may be a writer in another PID namespace, mid-write.
        {temporary("config.json", ended), false, false},
        {temporary("report_20260101_000000.json", ended), true, true},  // a killed writer's
        {temporary("config.json", ::getppid()), false, false},           // a running writer's
        {temporary("config.json", ::getppid(), 1), true, false},
        {temporary("state.json", ::getpid()), false, false},  // this process's own pid: by age alone
        {temporary("state.json", ::getpid(), 1), true, true},
        {".config.json.tmp-x-0", false, false},  // no pid to go by: only its age
        {".config.json.tmp-x-1", true, true},
        {"config.json", true, false},
        {fmt::format("x.tmp-{}-0", ended), true, false},  // not hidden: not one of ours
    };
    for (const Case& c : cases) {
        std::ofstream(dir / c.name) << "x";
        if (c.old) std::filesystem::last_write_time(dir / c.name, old_time);
    }
    const std::string ended_dir = temporary("dir", ended);
    std::filesystem::create_directories(dir / ended_dir);
    std::filesystem::last_write_time(dir / ended_dir, old_time);

    remove_stale_temporaries(dir);
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir / ended_dir)) << "only regular files are removed";
    remove_stale_temporaries(dir / "missing");  // nothing to do, no failure
}

}  // namespace
}  // namespace tembrix
