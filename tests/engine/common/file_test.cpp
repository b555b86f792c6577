#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
// read, a link in its place only where the caller follows one, and nothing else holds the caller
// up or costs it its memory.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsBoundAndSaysWhyNot) {
    const testing::TempDir tmp;
    const auto& dir = tmp.path();
    std::ofstream(dir / "small.json", std::ios::binary) << "{\"a\": 1}";
    std::ofstream(dir / "at_bound.json", std::ios::binary) << std::string(16, ' ');
    std::ofstream(dir / "large.json", std::ios::binary) << std::string(17, ' ');
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "h\xE9llo";
    // Huge by its size, nothing on disk: only a read of all of it would cost the memory.
    std::ofstream(dir / "sparse.json", std::ios::binary) << "{}";
    std::filesystem::resize_file(dir / "sparse.json", std::uintmax_t{100} << 20);
    std::filesystem::create_symlink(dir / "small.json", dir / "link_to_small");
    std::filesystem::create_symlink("/dev/zero", dir / "link_to_zero");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    std::filesystem::create_directories(dir / "a_directory");
    // No writer ever opens it: an open that waited for one would never return.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    constexpr auto kRefused = LastLink::Refused;
    constexpr auto kFollowed = LastLink::Followed;
    const std::string kLink = "error: it is a symbolic link, not a regular file";
    struct Case {
        const char* name;
        LastLink last_link;
        std::string expected;  // the bytes, "none", or the error after "error: "
    };
    const Case cases[] = {
        {"small.json", kRefused, "{\"a\": 1}"},
        {"at_bound.json", kRefused, std::string(16, ' ')},
        {"large.json", kRefused, "error: it is larger than 16 bytes"},
        {"sparse.json", kRefused, "error: it is larger than 16 bytes"},
        {"missing.json", kRefused, "none"},
        {"missing.json", kFollowed, "none"},
        {"link_to_small", kFollowed, "{\"a\": 1}"},
        {"link_to_small", kRefused, kLink},
        {"link_to_zero", kFollowed, "error: it is a character device, not a regular file"},
        {"link_to_zero", kRefused, kLink},
        {"dangling", kFollowed, "error: No such file or directory (os error 2)"},
        {"dangling", kRefused, kLink},
        {"fifo", kRefused, "error: it is a FIFO, not a regular file"},
        {"fifo", kFollowed, "error: it is a FIFO, not a regular file"},
        {"a_directory", kRefused, "error: Is a directory (os error 21)"},
        {"latin1.txt", kRefused, "error: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, link {}", c.name, c.last_link == kRefused ? "refused" : "followed"));
        const auto result = read_regular_file(dir / c.name, {.max_bytes = 16, .last_link = c.last_link, .utf8 = true});
        EXPECT_EQ(result ? result->value_or("none") : "error: " + result.error().to_string(), c.expected);
    }
    // Bytes that are not UTF-8 are read as they are where no text is asked for.
    const auto bytes = read_regular_file(dir / "latin1.txt", {.max_bytes = 16});
    ASSERT_TRUE(bytes && *bytes);
    EXPECT_EQ(**bytes, "h\xE9llo");
}

// A file that says less than it holds, or grows once opened, is still read no further than one
// byte past the bound; the tail is taken at the size the file had when opened.
TEST(ReadRegularFile, NeverReadsPastTheBoundAndTakesTheTailAtTheOpenedSize) {
    const testing::TempDir tmp;
    const auto path = tmp.path() / "growing.log";
    std::ofstream(path, std::ios::binary) << "0123456789";
    auto opened = open_regular_file(path, LastLink::Refused);
    ASSERT_TRUE(opened && *opened);
    const RegularFile& file = **opened;
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1 << 20, 'x');

    struct Case {
        const char* name;
        std::function<Result<std::string>()> read;
        std::string expected;
    };
    const Case cases[] = {
        {"whole, over the bound once grown", [&] { return file.read_whole(16); }, "error: it is larger than 16 bytes"},
        {"whole, within a bound that takes the growth", [&] { return file.read_whole(2 << 20); },
         "0123456789" + std::string(1 << 20, 'x')},
        {"tail shorter than the file", [&] { return file.read_tail(4); }, "6789"},
        {"tail longer than the file", [&] { return file.read_tail(64); }, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.read();
        EXPECT_EQ(result ? *result : "error: " + result.error().to_string(), c.expected);
    }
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
