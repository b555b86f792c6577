/*
 * Checks the lock that keeps a second service from starting. Ownership is decided by flock on the
 * lock file; the JSON record inside names the holder, and a refused start reads it to say who is
 * running, provided the recorded pid and start time match a live process. Taking a free lock
 * replaces whatever the file held, and releasing it removes the file if the path still leads to
 * the one that was locked. The later tests cover the parts this rests on: the process start time
 * and the writing and parsing of the record.
 */
#include "service/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// What a lock taken by this process should record. The start time goes with the pid because a pid
// can be reused; the pair tells this process from a later one with the same number.
LockMetadata own_metadata() {
    const auto started = query_process_start_time(own_pid());
    EXPECT_TRUE(started);
    return LockMetadata{.pid = own_pid(),
                        .process_start_secs = started ? started->secs : 0,
                        .process_start_micros = started ? started->micros : 0,
                        .executable_path = fs::read_symlink("/proc/self/exe").string()};
}

// The pid of a process that has exited and been reaped.
std::uint32_t dead_pid() {
    platform::SpawnOptions options;
    options.program = "true";
    auto child = platform::spawn(options);
    EXPECT_TRUE(child);
    // Waiting reaps the child. Until then it would remain as a zombie whose pid still exists.
    EXPECT_TRUE(child->wait());
    return static_cast<std::uint32_t>(child->pid());
}

// Another holder of the lock, as a second service would be: a separate open file description
// with the lock taken, and the file content it wrote.
class ForeignHolder {
public:
    // An flock belongs to the open file description, not to the process, so a second open within
    // this test conflicts just as another program's would. The lock is advisory, so the content
    // can be written through a separate descriptor.
    ForeignHolder(const fs::path& path, std::string_view content) {
        write_text(path, content);
        fd_.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_TRUE(fd_);
        // LOCK_NB makes a setup mistake fail the test at once instead of hanging it.
        EXPECT_EQ(::flock(fd_.get(), LOCK_EX | LOCK_NB), 0);
    }

private:
    // Keeps the lock for the holder's lifetime; closing the descriptor lets it go.
    UniqueFd fd_;
};

TEST(InstanceLock, FirstStartCreatesTheDirectoryAndRecordsTheHolderCompactly) {
    TempDir dir;
    // None of these parent directories exist in the fresh temporary one, so taking the lock has to
    // create them.
    const fs::path path = dir.path() / ".local/share/tembrix" / kLockFileName;
    auto lock = acquire_instance_lock(path);
    ASSERT_TRUE(lock) << lock.error().to_string();
    EXPECT_TRUE(lock->held());
    const LockMetadata expected = own_metadata();
    // Compared as exact text, so member order and the absence of white space and of a final
    // newline are part of the check. The doubled braces are fmt's escape for single ones.
    EXPECT_EQ(read_text(path), fmt::format(R"({{"pid":{},"process_start_secs":{},"process_start_micros":{},)"
                                           R"("executable_path":"{}"}})",
                                           expected.pid, expected.process_start_secs, expected.process_start_micros,
                                           expected.executable_path));
    // The microseconds are the part beyond the whole seconds, so they stay below one million.
    EXPECT_LT(expected.process_start_micros, 1'000'000U);
}

TEST(InstanceLock, DescriptorIsCloseOnExecAndNoStandardStream) {
    TempDir dir;
    auto lock = acquire_instance_lock(dir.path() / kLockFileName);
    ASSERT_TRUE(lock);
    const int flags = ::fcntl(lock->fd(), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "a relaunched app or tool would keep the lock";
    // Descriptors 0 to 2 are the standard streams: a lock there could receive stray output or be
    // replaced when a stream is redirected.
    EXPECT_GT(lock->fd(), 2);
}

TEST(InstanceLock, SecondLockerIsRefusedNamingTheRunningHolder) {
    TempDir dir;
    const fs::path path = dir.path() / kLockFileName;
    auto first = acquire_instance_lock(path);
    ASSERT_TRUE(first);
    const std::string written = read_text(path);

    // The record names this very process, which is alive with the recorded start time, so the
    // refusal can give its pid and executable.
    const auto second = acquire_instance_lock(path);
    ASSERT_FALSE(second);
    const LockMetadata holder = own_metadata();
    EXPECT_EQ(second.error().to_string(),
              fmt::format("acquiring instance lock: Tembrix is already running (pid {}, executable {})", holder.pid,
                          holder.executable_path));
    // This rules out truncating the file on open, before the lock has been won.
    EXPECT_EQ(read_text(path), written) << "a refused locker must leave the holder's record alone";
    EXPECT_TRUE(first->held());
}

// The lock is held in each case, so each start is refused; the file's content decides just the
// wording. A readable record that matches no live process gives the plain text, a matching one
// names the holder, and an unreadable one gives the read or parse error.
TEST(InstanceLock, HeldLockWithAnUnrecognisedRecordGivesThePlainRefusal) {
    const LockMetadata me = own_metadata();
    struct Case {
        const char* label;
        std::string content;
        std::string error;  // after "acquiring instance lock: "; {path} stands for the lock file
    };
    const std::string plain = "Tembrix is already running";
    // Two neighbours show where parsing ends: pid 4294967295 still fits 32 bits and gives the
    // plain refusal, while 4294967296 is a parse error. A start 7 s off marks a reused pid. In the
    // reordered record pid and start match, so /opt/t is reported as recorded, although this test
    // runs from another path.
    const Case cases[] = {
        {"empty file", "", plain},
        {"recorded process gone",
         fmt::format(R"({{"pid":{},"process_start_secs":1,"process_start_micros":0,"executable_path":"/x"}})",
                     dead_pid()),
         plain},
        {"pid reused by a process with another start",
         fmt::format(R"({{"pid":{},"process_start_secs":{},"process_start_micros":{},"executable_path":"/x"}})",
                     me.pid, me.process_start_secs + 7, me.process_start_micros),
         plain},
        {"pid 0 addresses no process",
         R"({"pid":0,"process_start_secs":0,"process_start_micros":0,"executable_path":"/x"})", plain},
        {"pid beyond the pid range",
         R"({"pid":4294967295,"process_start_secs":0,"process_start_micros":0,"executable_path":"/x"})", plain},
        {"members in another order, unknown ones, white space after",
         fmt::format(R"({{"executable_path":"/opt/t","extra":[1],"process_start_micros":{},"pid":{},)"
                     R"("process_start_secs":{}}} )"
                     "\n",
                     me.process_start_micros, me.pid, me.process_start_secs),
         fmt::format("Tembrix is already running (pid {}, executable /opt/t)", me.pid)},
        {"not JSON", "garbage", "parsing {path}: "},
        {"member missing", R"({"pid":1,"process_start_secs":1,"process_start_micros":1})",
         "parsing {path}: missing field `executable_path`"},
        {"pid too wide",
         R"({"pid":4294967296,"process_start_secs":1,"process_start_micros":1,"executable_path":"/x"})",
         "parsing {path}: invalid value: integer `4294967296`, expected u32"},
        {"member twice",
         R"({"pid":1,"pid":2,"process_start_secs":1,"process_start_micros":1,"executable_path":"/x"})",
         "parsing {path}: "},
        {"trailing text",
         R"({"pid":1,"process_start_secs":1,"process_start_micros":1,"executable_path":"/x"} x)",
         "parsing {path}: "},
        {"invalid UTF-8", "{\"pid\":\xff}", "reading {path}: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path path = dir.path() / kLockFileName;
        // Must be constructed before the attempt and outlive it, or the lock would be free and the
        // attempt would succeed.
        const ForeignHolder holder(path, c.content);
        const auto refused = acquire_instance_lock(path);
        ASSERT_FALSE(refused);
        // message() gives the outermost context alone, while to_string() joins the whole chain
        // with ": ". The prefix is therefore cut off below before comparing.
        EXPECT_EQ(refused.error().message(), "acquiring instance lock");
        std::string expected = c.error;
        // The path differs for each temporary directory, so it is filled in here; 6 is the length
        // of "{path}".
        if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
        const std::string actual = refused.error().to_string().substr(std::string("acquiring instance lock: ").size());
        // An expected text that ends in ": " is a prefix: what follows is checked to be present
        // but not compared.
        if (expected.ends_with(": ")) {
            EXPECT_TRUE(actual.starts_with(expected)) << actual;  // the JSON reader's own message follows
            EXPECT_GT(actual.size(), expected.size());
        } else {
            EXPECT_EQ(actual, expected);
        }
        EXPECT_EQ(read_text(path), c.content) << "a held lock is never taken over";
    }
}

TEST(InstanceLock, AFreeLockIsTakenOverWhateverItsFileHolds) {
    struct Case {
        const char* label;
        std::string stale;
    };
    // The 4096 characters are longer than a new record, so writing over them without truncating
    // would leave a tail that makes the parse below fail.
    const Case cases[] = {
        {"record of a dead holder",
         fmt::format(R"({{"pid":{},"process_start_secs":1,"process_start_micros":0,"executable_path":"/gone"}})",
                     dead_pid())},
        {"not JSON and longer than a record", std::string(4096, '#')},
        {"empty", ""},
    };
    const LockMetadata me = own_metadata();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path path = dir.path() / kLockFileName;
        write_text(path, c.stale);
        auto lock = acquire_instance_lock(path);
        ASSERT_TRUE(lock) << lock.error().to_string();
        const auto recorded = parse_lock_metadata(read_text(path));
        ASSERT_TRUE(recorded) << "old bytes left behind: " << read_text(path);
        EXPECT_EQ(*recorded, me);
    }
}

TEST(InstanceLock, ReleaseRemovesOnlyTheFileItLocked) {
    TempDir dir;
    const fs::path path = dir.path() / kLockFileName;
    {
        auto lock = acquire_instance_lock(path);
        ASSERT_TRUE(lock);
        release_instance_lock(*lock);
        EXPECT_FALSE(lock->held());
        EXPECT_FALSE(fs::exists(path));
        release_instance_lock(*lock);  // a second release changes nothing
    }
    {
        auto lock = acquire_instance_lock(path);
        ASSERT_TRUE(lock) << "a released lock can be taken again";
        // Someone put another file in its place while the lock was held.
        const fs::path replacement = dir.path() / "replacement";
        // The rename puts a different file under the same name while the lock still refers to the
        // old one. Release has to compare the two files, not just the names, or it would delete
        // someone else's.
        write_text(replacement, "someone else's");
        fs::rename(replacement, path);
    }  // dropping the lock releases it
    EXPECT_EQ(read_text(path), "someone else's");

    {
        auto lock = acquire_instance_lock(path);
        ASSERT_TRUE(lock);
        // With the file already gone, the release has nothing to remove and must neither fail nor
        // bring it back.
        fs::remove(path);
    }
    EXPECT_FALSE(fs::exists(path));
    auto again = acquire_instance_lock(path);
    EXPECT_TRUE(again) << "dropping the lock must have unlocked it";
}

TEST(InstanceLock, MovedLockReleasesOnce) {
    TempDir dir;
    const fs::path path = dir.path() / kLockFileName;
    auto lock = acquire_instance_lock(path);
    ASSERT_TRUE(lock);
    // The moved-from lock lives on to the end of the test, so it must own nothing; otherwise it
    // would release the file a second time.
    InstanceLock moved = std::move(*lock);
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(fs::exists(path));
    InstanceLock other = std::move(*acquire_instance_lock(dir.path() / "other.lock"));
    // Assignment has to release what the target held before taking over the source: other.lock
    // disappears, and the first file stays because its lock has just changed owner.
    other = std::move(moved);  // the other lock is released first
    EXPECT_FALSE(fs::exists(dir.path() / "other.lock"));
    EXPECT_TRUE(fs::exists(path));
}

TEST(InstanceLock, PathsThatCannotBeLockedAreErrors) {
    TempDir dir;
    const fs::path folder = dir.path() / "a folder";
    fs::create_directories(folder);
    // A directory cannot be opened for writing, so the open itself fails with EISDIR.
    const auto on_folder = acquire_instance_lock(folder);
    ASSERT_FALSE(on_folder);
    EXPECT_EQ(on_folder.error().to_string(), "opening " + folder.string() + ": " + os_error_text(EISDIR));

    // Here a regular file stands where the parent directory should be, so the failure comes one
    // step earlier, while creating the directory.
    write_text(dir.path() / "plain", "x");
    const auto under_file = acquire_instance_lock(dir.path() / "plain" / kLockFileName);
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message(), "creating " + (dir.path() / "plain").string());
}

// A planted link must never make the engine truncate or create a file elsewhere, and a FIFO must
// not block it: each is refused, naming the lock's path.
TEST(InstanceLock, LinksAndOtherNonFilesAreRefusedAndLeftAlone) {
    TempDir dir;
    const fs::path path = dir.path() / kLockFileName;
    const fs::path outside = dir.path() / "precious.txt";
    const fs::path missing = dir.path() / "would-be-created";
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string error;
    };
    const Case cases[] = {
        {"link to a file", [&] { fs::create_symlink(outside, path); }, path.string() + " is a symbolic link"},
        {"dangling link", [&] { fs::create_symlink(missing, path); }, path.string() + " is a symbolic link"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path.string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the starting point for each case. Removing the path takes away the link planted
        // before, not the file it points to.
        write_text(outside, "keep me");
        fs::remove(path);
        // An ASSERT that fails inside plant returns from that function alone; the loop goes on to
        // the lock attempt.
        c.plant();
        const auto lock = acquire_instance_lock(path);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().to_string(), c.error);
        EXPECT_EQ(read_text(outside), "keep me");
        // Opening a dangling link with creation allowed would make its target, so the target's
        // absence shows that the link was not followed.
        EXPECT_FALSE(fs::exists(missing));
    }
}

TEST(InstanceLock, NewLockFileIsPrivate) {
    TempDir dir;
    const fs::path path = dir.path() / kLockFileName;
    const auto lock = acquire_instance_lock(path);
    ASSERT_TRUE(lock);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ProcessStartTime, OwnProcessAndAGoneOne) {
    const auto own = query_process_start_time(own_pid());
    ASSERT_TRUE(own);
    // One billion seconds after the epoch falls in 2001, so this tells a wall-clock time from a
    // count since boot.
    EXPECT_GT(own->secs, 1'000'000'000U);
    const auto again = query_process_start_time(own_pid());
    ASSERT_TRUE(again);
    // The holder check compares recorded and queried start times, so a value that drifted between
    // readings would make a live holder look like another process.
    EXPECT_EQ(*again, *own) << "the same process must read the same start";

    const std::uint32_t gone = dead_pid();
    const auto missing = query_process_start_time(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), fmt::format("querying pid {}: proc_pidinfo failed for pid {}", gone, gone));
}

TEST(LockMetadataJson, RoundTripsAndRepairsInvalidUtf8) {
    // Uses the largest 32-bit and 64-bit values, which must come out as full unsigned integers; a
    // detour through a double would lose digits of the second.
    const LockMetadata metadata{.pid = 4294967295U,
                                .process_start_secs = 18446744073709551615ULL,
                                .process_start_micros = 999999,
                                .executable_path = "/opt/T\xc3\xa9mbrix \"q\"/\xff"};
    // Valid UTF-8 is written as it is and quotes are escaped, while the lone byte ff, which is not
    // valid UTF-8, becomes the replacement character, bytes ef bf bd.
    const std::string text = lock_metadata_json(metadata);
    EXPECT_EQ(text, "{\"pid\":4294967295,\"process_start_secs\":18446744073709551615,\"process_start_micros\":999999,"
                    "\"executable_path\":\"/opt/T\xc3\xa9mbrix \\\"q\\\"/\xef\xbf\xbd\"}");
    const auto back = parse_lock_metadata(text);
    ASSERT_TRUE(back);
    // The repair is one-way: the path read back holds the replacement character, not the original
    // byte.
    EXPECT_EQ(back->executable_path, "/opt/T\xc3\xa9mbrix \"q\"/\xef\xbf\xbd");
    EXPECT_EQ(back->process_start_secs, metadata.process_start_secs);
}

}  // namespace
}  // namespace tembrix::service
