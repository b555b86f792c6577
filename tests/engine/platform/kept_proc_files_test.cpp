// The /proc files the Linux platform keeps between passes, seen from outside: through this test
// process's own descriptor table. One set is kept for the whole process, whichever platform
// object reads, and the files of processes that are gone close at the next listing.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "child_fixture.hpp"
#include "platform/open_proc_files.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "support/helper_programs.hpp"

namespace tembrix::platform {
namespace {

using testing::helper_program;
using testing::ScopedChild;

// Descriptors of this process open on /proc/<pid>/..., counted per pid.
std::map<Pid, int> proc_descriptors() {
    std::map<Pid, int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || !target.starts_with("/proc/")) continue;
        const std::string_view rest = std::string_view(target).substr(6);
        Pid pid = 0;
        const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (err == std::errc{} && end != rest.data() && *end == '/') ++out[pid];
    }
    return out;
}

// The pids of `pids` that a listing did not show. On a busy machine a gone child's pid soon goes
// to another process, whose files the pass rightly keeps.
std::vector<Pid> unlisted(const std::vector<Pid>& pids, std::vector<Pid> listed) {
    std::ranges::sort(listed);
    std::vector<Pid> out;
    for (const Pid pid : pids) {
        if (!std::ranges::binary_search(listed, pid)) out.push_back(pid);
    }
    return out;
}

int count_for(const std::map<Pid, int>& descriptors, const std::vector<Pid>& pids) {
    int n = 0;
    for (const Pid pid : pids) {
        if (const auto it = descriptors.find(pid); it != descriptors.end()) n += it->second;
    }
    return n;
}

// One sampling pass as the sampler makes it: a listing, then a reading of every listed process.
std::vector<Pid> pass(const ProcessPlatform& platform) {
    std::vector<Pid> listed = platform.list_pids();
    for (const Pid pid : listed) (void)platform.read_owned_process(pid, platform.own_uid());
    return listed;
}

std::list<ScopedChild> start_idle_children(int count) {
    std::list<ScopedChild> children;
    for (int i = 0; i < count; ++i) {
        SpawnOptions options;
        options.program = helper_program("tembrix_test_grow").string();
        options.args = {"--cap", "1", "--step", "1000"};
        options.output.mode = OutputMode::Null;
        auto child = spawn(options);
        if (!child) throw std::runtime_error("spawn failed: " + child.error().to_string());
        children.emplace_back(std::move(*child));
    }
    return children;
}

TEST(KeptProcFiles, OneSetForEveryPlatformObjectAndNoneForGoneProcesses) {
    raise_open_file_limit();  // as the engine does, so that the budget holds every process here
    const auto collector = make_linux_platform();
    const auto rescan = make_linux_platform();
    std::vector<Pid> churned;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::list<ScopedChild> children = start_idle_children(8);
        std::vector<Pid> pids;
        for (auto& child : children) pids.push_back(child->pid());
        const std::size_t machine = pass(*collector).size();
        (void)pass(*rescan);  // the rescan after an action, through an object of its own
        const int held = count_for(proc_descriptors(), pids);
        // Each live process holds its status and stat file once, not once per platform object;
        // on a machine too busy for the budget some are read without being kept.
        if (2 * machine + 64 < proc_file_budget()) {
            EXPECT_EQ(held, 2 * static_cast<int>(pids.size()));
        } else {
            EXPECT_LE(held, 2 * static_cast<int>(pids.size()));
        }
        churned.insert(churned.end(), pids.begin(), pids.end());
        children.clear();  // killed and reaped

        // The next pass of either object closes what the gone processes held.
        const std::vector<Pid> listed = pass(round % 2 == 0 ? *collector : *rescan);
        const auto descriptors = proc_descriptors();
        EXPECT_EQ(count_for(descriptors, unlisted(churned, listed)), 0) << "descriptors of gone processes stayed open";
        int on_proc = 0;
        for (const auto& [pid, n] : descriptors) on_proc += n;
        EXPECT_LE(on_proc, 2 * static_cast<int>(listed.size()) + 8);
    }
}

// Sets the soft limit on open files so that no further descriptor can be opened, and puts the
// limit back when it goes.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    }
    ~NoDescriptorLeft() { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit saved_{};
};

TEST(KeptProcFiles, WithoutDescriptorsReadingsFailWithTheirCauseAndAreCounted) {
    const auto platform = make_linux_platform();
    const auto reading = platform->read_memory();
    ASSERT_TRUE(reading) << reading.error().to_string();
    EXPECT_GT(reading->total_bytes, 0U);
    EXPECT_GT(reading->available_bytes, 0U);

    std::list<ScopedChild> children = start_idle_children(2);  // never read: nothing kept for them
    // The paths taken below, once with descriptors to spare: the sanitizers check a type the
    // first time they meet it, and need a descriptor of their own for that.
    (void)platform->read_owned_process(::getpid(), platform->own_uid());
    (void)platform->take_descriptor_shortfall();
    std::optional<Result<MemoryReading>> starved_reading;
    std::vector<bool> read;
    DescriptorShortfall shortfall;
    {
        const NoDescriptorLeft no_descriptor;
        starved_reading = platform->read_memory();
        for (auto& child : children) read.push_back(platform->read_owned_process(child->pid(), platform->own_uid()).has_value());
        shortfall = platform->take_descriptor_shortfall();
    }
    ASSERT_FALSE(*starved_reading) << "a reading without /proc/meminfo is no reading";
    EXPECT_EQ(starved_reading->error().to_string(), "reading /proc/meminfo: Too many open files (os error 24)");
    EXPECT_EQ(platform->total_ram_bytes() > 0, true) << "readable again once descriptors are free";
    EXPECT_EQ(read, (std::vector<bool>{false, false}));
    EXPECT_EQ(shortfall.processes, 2U);
    EXPECT_EQ(shortfall.error, EMFILE);
    EXPECT_EQ(platform->take_descriptor_shortfall().processes, 0U) << "taking the count resets it";
}

}  // namespace
}  // namespace tembrix::platform
