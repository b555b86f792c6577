// The /proc files kept open between sampling passes, against this test process and children it
// starts.
#include <signal.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/open_proc_files.hpp"
#include "platform/proc_parse.hpp"
#include "platform/spawn.hpp"
#include "child_fixture.hpp"
#include "support/helper_programs.hpp"

namespace tembrix::platform {
namespace {

using testing::helper_program;
using testing::ScopedChild;

// Starts `tembrix_test_grow` with a small cap and a long step, its output set to Null. A failed
// spawn throws instead of using ASSERT, which works only in functions returning void and could not
// serve in the fixture's member initialiser.
ScopedChild start_idle_child() {
    SpawnOptions options;
    options.program = helper_program("tembrix_test_grow").string();
    options.args = {"--cap", "1", "--step", "1000"};
    options.output.mode = OutputMode::Null;
    auto child = spawn(options);
    if (!child) throw std::runtime_error("spawn failed: " + child.error().to_string());
    return ScopedChild(std::move(*child));
}

// Gives nullopt both when the read fails and when the status text has no Threads line. The leading
// newline in the search string makes the label match only at the start of a line.
std::optional<std::uint64_t> threads_of(OpenProcFiles& files, Pid pid) {
    std::string storage;
    const auto text = files.read(pid, ProcLeaf::Status, storage);
    if (!text) return std::nullopt;
    const auto at = text->find("\nThreads:");
    if (at == std::string_view::npos) return std::nullopt;
    // The searched label is 9 characters long, and the search for the line's end starts at `at +
    // 1` to pass over the label's own newline. For "\nThreads:\t5\n" at 0 the end is 11, so 2
    // characters, "\t5", are cut out, and stoull skips the tab.
    return std::stoull(std::string(text->substr(at + 9, text->find('\n', at + 1) - at - 9)));
}

TEST(OpenProcFilesTest, AKeptFileShowsTheProcessAsItIsNow) {
    OpenProcFiles files(16);
    const Pid self = ::getpid();
    // The thread count serves as the probe because the test can change it at will, so a stale
    // reading is told apart from a fresh one.
    const auto before = threads_of(files, self);
    ASSERT_TRUE(before);
    EXPECT_EQ(files.open_count(), 1U);

    std::promise<void> release;
    // The thread blocks on the future, so it is sure to exist while the second reading is taken.
    std::thread extra([done = release.get_future()]() mutable { done.wait(); });
    const auto during = threads_of(files, self);
    // Release and join come before the assertion: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    release.set_value();
    extra.join();
    ASSERT_TRUE(during);
    EXPECT_EQ(*during, *before + 1) << "the kept file showed the first reading again";
    EXPECT_EQ(files.open_count(), 1U) << "the second read opened the file again";

    std::string storage;
    const auto stat = files.read(self, ProcLeaf::Stat, storage);
    ASSERT_TRUE(stat);
    const auto fields = proc::parse_stat(*stat);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->parent_pid, ::getppid());
    // Stat is a separate file from Status, so the same process now accounts for two open files.
    EXPECT_EQ(files.open_count(), 2U);
}

TEST(OpenProcFilesTest, AReapedProcessIsNotReadThroughItsKeptFiles) {
    OpenProcFiles files(16);
    std::string storage;
    Pid pid = 0;
    {
        ScopedChild child = start_idle_child();
        // The pid is copied out because the child object is gone by the time the later reads need
        // it.
        pid = child->pid();
        ASSERT_TRUE(files.read(pid, ProcLeaf::Status, storage));
        ASSERT_TRUE(files.read(pid, ProcLeaf::Stat, storage));
        EXPECT_EQ(files.open_count(), 2U);
    }  // killed and reaped
    // Both files were open when the process ended, so these reads show that a kept file gives no
    // text for a process that is gone, and the count below that such files are dropped.
    EXPECT_FALSE(files.read(pid, ProcLeaf::Stat, storage));
    EXPECT_FALSE(files.read(pid, ProcLeaf::Status, storage));
    EXPECT_EQ(files.open_count(), 0U) << "the files of the reaped process stayed open";
}

// This process and an idle child, the status file of each read once and kept.
class OpenProcFilesOfTwo : public ::testing::Test {
protected:
    // Each test starts with two files open. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(files.read(self, ProcLeaf::Status, storage));
        ASSERT_TRUE(files.read(child->pid(), ProcLeaf::Status, storage));
    }

    // Members are destroyed in reverse order, so `files` goes before the child is killed.
    ScopedChild child = start_idle_child();
    const Pid self = ::getpid();
    std::string storage;
    // A budget of 16 is far above what these tests open, so a falling count comes from the keep
    // calls and not from the limit.
    OpenProcFiles files{16};
};

TEST_F(OpenProcFilesOfTwo, FilesOfUnlistedPidsCloseAndTheBudgetHolds) {
    ASSERT_TRUE(files.read(child->pid(), ProcLeaf::Stat, storage));
    // Three files are open here: this process's status, and the child's status and stat. Pid 1 is
    // listed but was never read, so the expected count of 1 also shows that listing a pid opens
    // nothing.
    const std::vector<Pid> listed{self, 1};
    files.keep_only(listed);
    EXPECT_EQ(files.open_count(), 1U) << "the unlisted child's files stayed open";
    EXPECT_TRUE(files.read(self, ProcLeaf::Status, storage));

    // Past the budget a file is still read, only not kept.
    OpenProcFiles small(1);
    // This read uses up the budget of one; the two after it must succeed while the count stays at
    // 1.
    EXPECT_TRUE(small.read(self, ProcLeaf::Status, storage));
    EXPECT_TRUE(small.read(self, ProcLeaf::Stat, storage));
    EXPECT_TRUE(small.read(child->pid(), ProcLeaf::Stat, storage));
    EXPECT_EQ(small.open_count(), 1U);

    // Zero and negative pids name no single process and must give no text.
    EXPECT_FALSE(files.read(0, ProcLeaf::Status, storage));
    EXPECT_FALSE(files.read(-1, ProcLeaf::Stat, storage));
}

// Kept for chosen processes only: choosing closes what is kept of the others, and from then on
// their files are read and closed again.
TEST_F(OpenProcFilesOfTwo, OnlyTheChosenProcessesKeepTheirFiles) {
    const std::vector<Pid> chosen{child->pid()};
    files.keep_only_for(chosen);
    EXPECT_EQ(files.open_count(), 1U) << "the file of a process not chosen stayed open";

    // This process is not chosen, so its stat file adds nothing to the count, while the child's
    // brings it from 1 to 2.
    EXPECT_TRUE(files.read(self, ProcLeaf::Stat, storage));
    EXPECT_TRUE(files.read(child->pid(), ProcLeaf::Stat, storage));
    EXPECT_EQ(files.open_count(), 2U) << "only the chosen child's two files are kept";
    EXPECT_EQ(threads_of(files, self), threads_of(files, self)) << "a process not chosen is still read";
    EXPECT_EQ(files.open_count(), 2U);
}

}  // namespace
}  // namespace tembrix::platform
