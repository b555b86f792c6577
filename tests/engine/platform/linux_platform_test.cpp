// The /proc backend against this test process and children it starts.
#include <optional>
#include <signal.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "child_fixture.hpp"
#include "support/helper_programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::platform {
namespace {

using testing::helper_program;
using testing::ScopedChild;
using testing::TempDir;
using testing::wait_until;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t wall_secs() { return static_cast<std::uint64_t>(::time(nullptr)); }

Child start(SpawnOptions options) {
    auto child = spawn(options);
    if (!child) throw std::runtime_error("spawn failed: " + child.error().to_string());
    return std::move(*child);
}

SpawnOptions grow(std::vector<std::string> args) {
    SpawnOptions options;
    options.program = helper_program("tembrix_test_grow").string();
    options.args = std::move(args);
    options.output.mode = OutputMode::Null;
    return options;
}

class LinuxPlatformTest : public ::testing::Test {
protected:
    std::unique_ptr<ProcessPlatform> platform = make_linux_platform();
};

TEST_F(LinuxPlatformTest, OwnProcessFacts) {
    const Pid self = ::getpid();
    const auto info = platform->bsd_info(self);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->uid, ::geteuid());
    EXPECT_EQ(info->parent_pid, ::getppid());

    const auto exe = platform->self_exe();
    ASSERT_TRUE(exe) << exe.error().to_string();
    EXPECT_EQ(platform->exe_path(self), *exe);
    EXPECT_EQ(std::filesystem::path(*exe).filename(), "test_platform");
    EXPECT_EQ(platform->name(self), "test_platform");
    EXPECT_EQ(platform->cwd(self), std::filesystem::current_path().string());

    const auto args = platform->args_env(self);
    ASSERT_TRUE(args);
    ASSERT_FALSE(args->args.empty());
    EXPECT_TRUE(args->args[0].ends_with("test_platform")) << args->args[0];

    const auto pids = platform->list_pids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), self), pids.end());
    EXPECT_TRUE(std::all_of(pids.begin(), pids.end(), [](Pid p) { return p > 0; }));
    EXPECT_TRUE(platform->owned(self));
    EXPECT_TRUE(platform->alive(self));
}

TEST_F(LinuxPlatformTest, ChildFactsMatchHowItWasStarted) {
    TempDir dir;
    auto options = grow({"--cap", "1", "--step", "1000"});
    options.working_dir = dir.path();
    options.extra_env = {{"TEMBRIX_SESSION_ID", "abc"}};
    const auto before = wall_secs();
    ScopedChild child(start(options));
    const auto after = wall_secs();
    const Pid pid = child->pid();

    // Right after the exec the kernel has not yet filled in the argument area: until then the
    // arguments read as unavailable, never as an empty list.
    const auto helper = std::filesystem::canonical(helper_program("tembrix_test_grow")).string();
    ASSERT_TRUE(wait_until([&] { return platform->args_env(pid).has_value(); }));
    EXPECT_EQ(platform->exe_path(pid), helper);

    // The kernel cuts the 17-byte name to 15; the platform gives it whole.
    EXPECT_EQ(platform->name(pid), "tembrix_test_grow");
    EXPECT_EQ(platform->cwd(pid), std::filesystem::canonical(dir.path()).string());
    const auto args = platform->args_env(pid);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->args,
              (std::vector<std::string>{helper_program("tembrix_test_grow").string(), "--cap", "1", "--step", "1000"}));
    EXPECT_NE(std::find(args->env.begin(), args->env.end(), "TEMBRIX_SESSION_ID=abc"), args->env.end());

    const auto info = platform->bsd_info(pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parent_pid, ::getpid());
    EXPECT_EQ(info->uid, ::getuid());
    // Boot time is whole seconds and the start is in clock ticks: allow a second either side.
    EXPECT_GE(info->start_secs + 1, before);
    EXPECT_LE(info->start_secs, after + 1);
    EXPECT_LT(info->start_micros, 1'000'000u);
    EXPECT_TRUE(platform->owned(pid));
    EXPECT_TRUE(platform->alive(pid));
}

// A program that leaves the folder it started in is still known by it: the first sampling read
// keeps where it worked then, for that process only.
TEST_F(LinuxPlatformTest, TheFolderAProcessWorkedInWhenFirstReadIsKept) {
    TempDir dir;
    const auto started_in = std::filesystem::canonical(dir.path());
    SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", "while [ ! -e go ]; do sleep 0.05; done; cd / && touch \"$OLDPWD/moved\" && exec sleep 60"};
    options.working_dir = started_in;
    ScopedChild child(start(options));
    const Pid pid = child->pid();
    const auto info = platform->bsd_info(pid);
    ASSERT_TRUE(info);
    const ProcessIdentity identity{pid, info->start_time_us()};

    ASSERT_TRUE(platform->read_owned_process(pid, platform->own_uid()));
    std::ofstream(started_in / "go").put('\n');
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started_in / "moved"); }));
    ASSERT_TRUE(wait_until([&] { return platform->cwd(pid) == "/"; }));
    (void)platform->read_owned_process(pid, platform->own_uid());  // a later read changes nothing

    EXPECT_EQ(platform->first_seen_cwd(identity), started_in.string());
    EXPECT_EQ(make_linux_platform()->first_seen_cwd(identity), started_in.string()) << "one memory for the engine";
    // Another start under the same pid is another process; one never read is read now.
    EXPECT_EQ(platform->first_seen_cwd({pid, identity.start_time_us + 1}), "/");
}

// What a process runs is the file itself: a hard link reaches the same file, a copy by the same
// name is another, and the file stays what the process runs after it was deleted.
TEST_F(LinuxPlatformTest, TheFileAProcessRunsIsKnownByItselfNotByItsName) {
    TempDir dir;
    const auto helper = helper_program("tembrix_test_grow");
    const auto copy = dir.path() / "tembrix";
    const auto link = dir.path() / "linked";
    std::filesystem::copy_file(helper, copy);
    std::filesystem::create_hard_link(copy, link);
    const auto copied = file_identity(copy.string());
    ASSERT_TRUE(copied);
    EXPECT_EQ(file_identity(link.string()), copied);
    EXPECT_NE(file_identity(helper.string()), copied);
    EXPECT_FALSE(file_identity((dir.path() / "missing").string()));
    EXPECT_FALSE(file_identity(""));

    auto options = grow({"--cap", "1", "--step", "1000"});
    options.program = link.string();
    ScopedChild child(start(options));
    const Pid pid = child->pid();
    ASSERT_TRUE(wait_until([&] { return platform->exe_identity(pid).has_value(); }));
    EXPECT_EQ(platform->exe_identity(pid), copied);
    std::filesystem::remove(copy);
    std::filesystem::remove(link);
    EXPECT_EQ(platform->exe_identity(pid), copied);
    EXPECT_FALSE(platform->exe_identity(0));
}

TEST_F(LinuxPlatformTest, FootprintFollowsPrivateMemory) {
    ScopedChild child(start(grow({"--rate", "200", "--cap", "48"})));
    const Pid pid = child->pid();
    ASSERT_TRUE(wait_until([&] {
        const auto u = platform->usage(pid);
        return u && u->phys_footprint >= 48 * kMiB;
    })) << "footprint never reached 48 MiB";
    const auto u = platform->usage(pid);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->lifetime_max_phys_footprint.has_value());
}

TEST_F(LinuxPlatformTest, CpuTimesAreNanoseconds) {
    const auto cpu_ns = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(ts.tv_nsec);
    };
    const std::uint64_t start = cpu_ns();
    volatile std::uint64_t sink = 0;
    while (cpu_ns() - start < 300'000'000) sink = sink + 1;
    const auto usage = platform->usage(::getpid());
    const std::uint64_t reference = cpu_ns();
    ASSERT_TRUE(usage);
    const std::uint64_t reported = usage->user_time_ns + usage->system_time_ns;
    // The kernel's tick accounting and the precise clock differ by a few ticks, more on a loaded
    // machine; a wrong unit would be off by a factor of 100 or more, so a factor of two tells.
    EXPECT_GT(reported * 2 + 100'000'000, reference);
    EXPECT_LT(reported, reference * 2 + 100'000'000);
}

TEST_F(LinuxPlatformTest, VanishedProcessIsUnavailableEverywhere) {
    SpawnOptions options;
    options.program = helper_program("tembrix_test_exit").string();
    auto child = start(options);
    const Pid pid = child.pid();
    ASSERT_TRUE(child.wait());

    EXPECT_FALSE(platform->bsd_info(pid));
    EXPECT_FALSE(platform->usage(pid));
    EXPECT_FALSE(platform->name(pid));
    EXPECT_FALSE(platform->exe_path(pid));
    EXPECT_FALSE(platform->exe_identity(pid));
    EXPECT_FALSE(platform->args_env(pid));
    EXPECT_FALSE(platform->cwd(pid));
    EXPECT_FALSE(platform->alive(pid));
    EXPECT_FALSE(platform->owned(pid));
    EXPECT_FALSE(platform->read_owned_process(pid, ::getuid()));
    EXPECT_FALSE(current_identity(*platform, pid));
    EXPECT_EQ(platform->signal_process({pid, 0}, 0).outcome, SignalOutcome::Gone);
}

TEST_F(LinuxPlatformTest, ZombieCountsAsExited) {
    SpawnOptions options;
    options.program = helper_program("tembrix_test_exit").string();
    auto child = start(options);
    const Pid pid = child.pid();
    // Not reaped yet: signal 0 still reaches it, but it has exited.
    EXPECT_TRUE(wait_until([&] { return !platform->alive(pid); }));
    EXPECT_TRUE(platform->bsd_info(pid).has_value()) << "the zombie should still be listed";
    const auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

TEST_F(LinuxPlatformTest, SignalReachesOwnChild) {
    struct Case {
        bool ignore_term;
        int ended_by;
    };
    for (const Case c : {Case{false, SIGTERM}, Case{true, SIGKILL}}) {
        SCOPED_TRACE(c.ignore_term ? "ignoring SIGTERM" : "default SIGTERM");
        auto options = grow({"--cap", "1", "--step", "1000"});
        if (c.ignore_term) options.args.push_back("--ignore-term");
        options.output.mode = OutputMode::Pipe;
        auto child = start(options);
        const Pid pid = child.pid();
        // The first line comes after the signal set-up.
        ASSERT_TRUE(wait_until([&] {
            (void)child.pump(std::chrono::milliseconds(10));
            return child.stdout_data().find('\n') != std::string::npos;
        }));
        EXPECT_TRUE(child.stdout_data().starts_with("pid " + std::to_string(pid) + "\n")) << child.stdout_data();

        const auto identity = current_identity(*platform, pid);
        ASSERT_TRUE(identity);
        EXPECT_TRUE(platform->still_running(*identity));
        ASSERT_EQ(platform->signal_process(*identity, SIGTERM).outcome, SignalOutcome::Sent);
        ASSERT_EQ(platform->signal_process(*identity, SIGKILL).outcome, SignalOutcome::Sent);
        EXPECT_TRUE(wait_until([&] { return !platform->alive(pid); }));
        (void)child.drain();
        const auto status = child.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal, c.ended_by);
    }
}

TEST_F(LinuxPlatformTest, NonPositivePidsAreNeverAliveOwnedOrSignalled) {
    for (const Pid pid : {0, -1, -2, std::numeric_limits<Pid>::min()}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(platform->alive(pid));
        EXPECT_FALSE(platform->owned(pid));
        EXPECT_FALSE(platform->bsd_info(pid));
        EXPECT_FALSE(platform->usage(pid));
        EXPECT_FALSE(platform->read_owned_process(pid, ::getuid()));
        EXPECT_FALSE(platform->still_running({pid, 0}));
        // Signal 0 only: were the guard missing, nothing would be hurt.
        EXPECT_EQ(platform->signal_process({pid, 0}, 0).outcome, SignalOutcome::Gone);
    }
}

TEST_F(LinuxPlatformTest, AnotherUsersProcessIsNeitherOwnedNorAlive) {
    testing::OtherUserProcess other(*platform);
    if (!other.skip_reason().empty()) GTEST_SKIP() << other.skip_reason();
    EXPECT_FALSE(platform->owned(other.pid()));
    EXPECT_FALSE(platform->alive(other.pid()));
    EXPECT_FALSE(platform->read_owned_process(other.pid(), ::getuid()));
    const auto identity = current_identity(*platform, other.pid());
    ASSERT_TRUE(identity);
    EXPECT_FALSE(platform->still_running(*identity));
    EXPECT_EQ(platform->signal_process(*identity, SIGKILL).outcome, SignalOutcome::NotOwned);
    auto running = other.child().try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value()) << "the other user's process was signalled";
}

TEST_F(LinuxPlatformTest, ThePassReadingAgreesWithTheSeparateReads) {
    ScopedChild child(start(grow({"--cap", "4", "--step", "1000"})));
    const Pid pid = child->pid();
    ASSERT_TRUE(wait_until([&] {
        const auto u = platform->usage(pid);
        return u && u->phys_footprint >= 4 * kMiB;
    }));
    // The kernel's memory counters are kept per thread and folded in now and then, so a later
    // read can show a little less than an earlier one: wait for the pass's own read as well.
    std::optional<ProcessReading> reading;
    ASSERT_TRUE(wait_until([&] {
        reading = platform->read_owned_process(pid, ::getuid());
        return reading && reading->usage && reading->usage->phys_footprint >= 4 * kMiB;
    }));
    const auto info = platform->bsd_info(pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(reading->bsd.uid, info->uid);
    EXPECT_EQ(reading->bsd.parent_pid, ::getpid());
    EXPECT_EQ(reading->bsd.start_time_us(), info->start_time_us());
    EXPECT_EQ(reading->short_name, "tembrix_test_gr") << "the kernel's name, cut at 15 bytes";
    ASSERT_TRUE(reading->usage);
    EXPECT_GE(reading->usage->phys_footprint, 4 * kMiB);
    EXPECT_FALSE(platform->read_owned_process(pid, ::getuid() + 1)) << "asked for another owner";
}

TEST_F(LinuxPlatformTest, ASignalAimedAtAnotherStartReachesNothing) {
    ScopedChild child(start(grow({"--cap", "1", "--step", "1000"})));
    const auto identity = current_identity(*platform, child->pid());
    ASSERT_TRUE(identity);
    for (const std::int64_t shift : {-1'000'000, -1, 1, 10'000'000}) {
        SCOPED_TRACE(shift);
        const ProcessIdentity other{identity->pid, identity->start_time_us + static_cast<std::uint64_t>(shift)};
        EXPECT_FALSE(platform->still_running(other));
        EXPECT_EQ(platform->signal_process(other, SIGKILL).outcome, SignalOutcome::Gone);
    }
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value()) << "a SIGKILL reached the child";
    EXPECT_TRUE(platform->still_running(*identity));
}

// Makes the next process the kernel creates get `pid`, by setting the last pid handed out (root
// only). Other processes of the machine may take it first: the caller checks and tries again.
bool aim_next_pid(Pid pid) {
    std::FILE* file = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (file == nullptr) return false;
    const bool written = std::fprintf(file, "%d", pid - 1) > 0;
    return std::fclose(file) == 0 && written;
}

std::chrono::nanoseconds boot_clock() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST_F(LinuxPlatformTest, ASampledChildThatExitedIsNotSignalledThroughItsReusedPid) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a pid out again needs root";
    std::optional<ProcessIdentity> sampled;
    std::chrono::nanoseconds sampled_at{};
    {
        ScopedChild first(start(grow({"--cap", "1", "--step", "1000"})));
        const auto reading = platform->read_owned_process(first->pid(), ::getuid());
        ASSERT_TRUE(reading);
        sampled = ProcessIdentity{first->pid(), reading->bsd.start_time_us()};
        sampled_at = boot_clock();
    }  // killed and reaped: its pid is free

    // Start times count in clock ticks: a successor started within the same tick would look
    // like the same process. No pid comes back that fast on its own; here it is forced.
    ASSERT_TRUE(wait_until([&] { return boot_clock() - sampled_at > std::chrono::milliseconds(50); }));
    std::unique_ptr<ScopedChild> second;
    for (int attempt = 0; attempt < 200 && !second; ++attempt) {
        if (!aim_next_pid(sampled->pid)) GTEST_SKIP() << "cannot set the next pid here";
        auto candidate = std::make_unique<ScopedChild>(start(grow({"--cap", "1", "--step", "1000"})));
        if ((*candidate)->pid() == sampled->pid) second = std::move(candidate);
    }
    if (!second) GTEST_SKIP() << "the pid went to other processes every time";

    const auto now = current_identity(*platform, sampled->pid);
    ASSERT_TRUE(now);
    ASSERT_NE(now->start_time_us, sampled->start_time_us) << "a new process under the same pid";
    // The pass keeps the files of the processes it read open: the successor's come from its own.
    const auto reading = platform->read_owned_process(sampled->pid, ::getuid());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->bsd.start_time_us(), now->start_time_us);
    EXPECT_TRUE(platform->alive(sampled->pid));
    EXPECT_FALSE(platform->still_running(*sampled));
    EXPECT_EQ(platform->signal_process(*sampled, SIGKILL).outcome, SignalOutcome::Gone);
    auto running = (*second)->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value()) << "the SIGKILL aimed at the exited child reached its successor";
    EXPECT_TRUE(platform->still_running(*now));
}

TEST_F(LinuxPlatformTest, MachineRamMatchesTheKernel) {
    struct sysinfo info {};
    ASSERT_EQ(::sysinfo(&info), 0);
    const std::uint64_t total = platform->total_ram_bytes();
    EXPECT_EQ(total, static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
    const std::uint64_t available = platform->available_ram_bytes();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
}

}  // namespace
}  // namespace tembrix::platform
