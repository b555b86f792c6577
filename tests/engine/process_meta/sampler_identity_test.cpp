// A tracked process is one pid from one start time: its identity is read when it is admitted and
// kept, a steady pass reads only what changes, and a pid that another program takes over starts
// a record of its own.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "platform/fake_platform.hpp"
#include "process_meta/sampler.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::process_meta {
namespace {

using platform::ArgsEnv;
using platform::FakePlatform;
using platform::FakeProcess;
using platform::Pid;

// Runs sampling passes over a fake process table and checks which platform reads they make and
// what record each pid ends up with. Tests edit the table through the fake, while the sampler
// reads the same table through a wrapper that tallies calls, so an edit shows at the next pass. A
// pass samples first and then moves the test clock on by a second, which makes history lengths and
// timestamps predictable. The takeover tests swap the program under a pid between passes and check
// what is kept from the old record.
constexpr std::uint64_t kMiB = 1024 * 1024;
// In milliseconds, like the test clock. The process start times used below, 100 to 200 seconds,
// lie far before it.
constexpr std::int64_t kStart = 1'700'000'000'000;

// The scripted table, with a count of every read the sampler makes through the platform.
class CountingPlatform final : public platform::ProcessPlatform {
public:
    explicit CountingPlatform(std::shared_ptr<FakePlatform> fake) : fake_(std::move(fake)) {}

    // Hands out the tally and leaves an empty one, so each call covers only the reads since the
    // call before. A read that was never made has no key at all, rather than a zero.
    [[nodiscard]] std::map<std::string, int> take_counts() const {
        const std::lock_guard lock(mutex_);
        return std::exchange(counts_, {});
    }

    std::vector<Pid> list_pids() const override { return count("list_pids", fake_->list_pids()); }
    std::optional<platform::BsdInfo> bsd_info(Pid pid) const override { return count("bsd_info", fake_->bsd_info(pid)); }
    std::optional<platform::UsageInfo> usage(Pid pid) const override { return count("usage", fake_->usage(pid)); }
    std::optional<platform::ProcessReading> read_owned_process(Pid pid, platform::Uid owner) const override {
        return count("read_owned_process", fake_->read_owned_process(pid, owner));
    }
    std::optional<std::string> exe_path(Pid pid) const override { return count("exe_path", fake_->exe_path(pid)); }
    std::optional<platform::FileIdentity> exe_identity(Pid pid) const override {
        return count("exe_identity", fake_->exe_identity(pid));
    }
    std::optional<std::string> name(Pid pid) const override { return count("name", fake_->name(pid)); }
    std::optional<ArgsEnv> args_env(Pid pid) const override { return count("args_env", fake_->args_env(pid)); }
    std::optional<std::string> cwd(Pid pid) const override { return count("cwd", fake_->cwd(pid)); }
    // The memory totals, still_running, signal_process and self_exe pass straight through without
    // being tallied, so an exact comparison of counts says nothing about them.
    std::uint64_t total_ram_bytes() const override { return fake_->total_ram_bytes(); }
    std::uint64_t available_ram_bytes() const override { return fake_->available_ram_bytes(); }
    platform::Uid own_uid() const override { return count("own_uid", fake_->own_uid()); }
    bool owned(Pid pid) const override { return count("owned", fake_->owned(pid)); }
    bool alive(Pid pid) const override { return count("alive", fake_->alive(pid)); }
    bool still_running(const platform::ProcessIdentity& p) const override { return fake_->still_running(p); }
    platform::SignalResult signal_process(const platform::ProcessIdentity& p, int sig) override {
        return fake_->signal_process(p, sig);
    }
    Result<std::string> self_exe() const override { return fake_->self_exe(); }

private:
    template <typename T>
    T count(const char* what, T value) const {
        // The value was already read when the argument was evaluated, so the lock covers only the
        // tally and not the fake's own call. A read that yields nothing counts like any other.
        const std::lock_guard lock(mutex_);
        ++counts_[what];
        return value;
    }

    std::shared_ptr<FakePlatform> fake_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> counts_;
};

class SamplerIdentity : public ::testing::Test {
protected:
    // The path is built from the name, so two programs given the same name share an executable
    // path and with it a group key. The environment is empty unless a test fills it.
    FakeProcess program(const std::string& name, std::uint64_t start_secs, std::vector<std::string> args) const {
        FakeProcess p = fake->make_process(name, 100 * kMiB);
        p.exe_path = "/opt/bin/" + name;
        p.args_env = ArgsEnv{std::move(args), {}};
        p.cwd = "/home/me/" + name;
        p.bsd->start_secs = start_secs;
        return p;
    }
    void pass() {
        // A floor of 0 admits a process whatever its footprint. The clock moves only afterwards,
        // so clock.now() taken just before a pass is the time that pass records.
        sample_processes(sampler, 0);
        clock.advance(1000);
    }
    // Throws when the pid is not tracked, which fails the test at that point.
    const ProcessSample& tracked(Pid pid) const { return sampler.process_table.at(pid); }

    // Members are built in this order: the clock is in place before the sampler exists, and the
    // fake before the wrapper and the sampler that use it.
    clock::ScopedTestClock clock{kStart};
    std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
    std::shared_ptr<CountingPlatform> counting = std::make_shared<CountingPlatform>(fake);
    ProcessSampler sampler = new_process_sampler({}, make_frontmost_pid_cell(), counting);
};

TEST_F(SamplerIdentity, ASteadyPassReadsOnlyWhatChanges) {
    for (Pid pid = 10; pid < 15; ++pid) fake->set_process(pid, program("worker" + std::to_string(pid), 100, {"w"}));
    FakeProcess other_user = program("daemon", 100, {"d"});
    // A process of another user must still be asked for by read_owned_process, but must not cost
    // any of the identity reads.
    other_user.bsd->uid = FakePlatform::kDefaultUid + 1;
    fake->set_process(20, other_user);
    (void)counting->take_counts();  // the sampler's construction

    pass();
    const auto admitting = counting->take_counts();
    // Five workers and the daemon make six reads, but only the five workers are admitted and have
    // their name, path, arguments and directory read.
    EXPECT_EQ(admitting.at("read_owned_process"), 6);
    for (const char* fact : {"name", "exe_path", "args_env", "cwd"}) EXPECT_EQ(admitting.at(fact), 5) << fact;

    for (int i = 0; i < 3; ++i) {
        for (Pid pid = 10; pid < 15; ++pid) fake->set_footprint(pid, (101 + i) * kMiB);
        pass();
        // Comparing the whole map makes any other tallied read fail the test, since it would add a
        // key. The daemon is asked for again in each pass, hence still six.
        EXPECT_EQ(counting->take_counts(), (std::map<std::string, int>{{"list_pids", 1}, {"read_owned_process", 6}}))
            << "pass " << i;
    }
    // One sample from the admitting pass and three from the loop; the last footprint set is 101 +
    // 2 = 103 MiB.
    EXPECT_EQ(tracked(12).history.size(), 4u);
    EXPECT_EQ(tracked(12).footprint_bytes, 103 * kMiB);
}

// What a pid that shows up again with something else in it becomes, after two passes of the
// first program: a second record from scratch, or the first one going on.
TEST_F(SamplerIdentity, APidTakenOverByAnotherProgramStartsAFreshRecord) {
    struct Case {
        const char* label;
        FakeProcess successor;
        bool fresh;
    };
    // Running exec keeps the pid and the start time, so only the changed name can tell this
    // program from the first one.
    FakeProcess same_start_new_name = program("server", 100, {"server", "--port", "80"});  // it ran exec
    // The same start and kernel name: whatever else the platform would answer now is not asked.
    FakeProcess same_program = program("builder", 100, {"builder", "--other"});
    // These differ from the first program's path and directory, so a repeated read would show up
    // in the checks of the last case.
    same_program.exe_path = "/opt/elsewhere/builder";
    same_program.cwd = "/tmp";
    const Case cases[] = {
        {"a newer process under the pid", program("server", 160, {"server", "--port", "80"}), true},
        {"the same start, another program run in place", same_start_new_name, true},
        {"the same program: nothing is read again", same_program, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new sampler drops the records of the previous case. The clock is not set back, so
        // expected times are taken from it and not from kStart.
        sampler = new_process_sampler({}, make_frontmost_pid_cell(), counting);
        fake->remove_process(10);
        FakeProcess first = program("builder", 100, {"builder", "--all"});
        first.args_env->env = {"TEMBRIX_SESSION_ID=s1"};
        fake->set_process(10, first);
        fake->set_process(11, program("neighbour", 100, {"neighbour"}));
        pass();
        pass();
        // Copied now, because the record under this pid may be replaced by the third pass.
        const std::int64_t first_seen = tracked(10).first_seen_ms;
        // Without this, the later check that the group is gone could pass for a group that never
        // existed.
        ASSERT_TRUE(sampler.group_registry.contains("/opt/bin/builder"));

        FakeProcess successor = c.successor;
        // Ten seconds of CPU: measured against the old program's times it would read as 1000%.
        successor.usage->user_time_ns = 10'000'000'000;
        fake->set_process(10, successor);
        // Must be read before the pass, which ends by moving the clock on by a second.
        const std::int64_t takeover = clock.now();
        pass();

        const ProcessSample& now = tracked(10);
        if (c.fresh) {
            EXPECT_EQ(now.name, "server");
            EXPECT_EQ(now.start_time_us, c.successor.bsd->start_time_us());
            EXPECT_EQ(now.args, (std::vector<std::string>{"server", "--port", "80"}));
            EXPECT_TRUE(now.env_flags.empty()) << "no flags of the old program";
            EXPECT_EQ(now.working_directory, "/home/me/server");
            EXPECT_EQ(now.first_seen_ms, takeover);
            // Age runs from the first sighting, not from the process start, which lies far in the
            // past here.
            EXPECT_EQ(now.age_secs, 0.0);
            ASSERT_EQ(now.history.size(), 1u) << "no history of the old program";
            EXPECT_EQ(now.app_group_key, "/opt/bin/server");
            EXPECT_EQ(now.cpu_percent, 0.0) << "no CPU reading against the old program's times";
            // No eviction runs in this test, so the pass itself must remove the emptied group. A
            // mere change of key, by contrast, leaves the empty entry until eviction.
            EXPECT_FALSE(sampler.group_registry.contains("/opt/bin/builder")) << "its group left with it";
            EXPECT_EQ(sampler.group_registry.at("/opt/bin/server").pids, std::vector<Pid>{10});
        } else {
            EXPECT_EQ(now.name, "builder");
            EXPECT_EQ(now.executable_path, "/opt/bin/builder");
            EXPECT_EQ(now.working_directory, "/home/me/builder");
            EXPECT_EQ(now.args, (std::vector<std::string>{"builder", "--all"}));
            EXPECT_EQ(now.env_flags, std::vector<std::string>{"TEMBRIX_SESSION_ID=s1"});
            EXPECT_EQ(now.first_seen_ms, first_seen);
            // Two samples from before the swap and one after it, in one unbroken record.
            EXPECT_EQ(now.history.size(), 3u);
            EXPECT_EQ(now.app_group_key, "/opt/bin/builder");
        }
        EXPECT_EQ(tracked(11).history.size(), 3u) << "the neighbour goes on";
    }
}

// A reused pid whose old group still has members: the entry stays for them, without the pid.
TEST_F(SamplerIdentity, AReusedPidLeavesAGroupThatStillHasMembers) {
    fake->set_process(10, program("worker", 100, {"worker"}));
    // The same name gives the same path, so both pids land in the group /opt/bin/worker.
    fake->set_process(11, program("worker", 100, {"worker"}));
    pass();
    // Both the name and the start time differ, so pid 11 gets a new record and a new group while
    // pid 10 stays where it was.
    fake->set_process(11, program("other", 200, {"other"}));
    pass();
    EXPECT_EQ(sampler.group_registry.at("/opt/bin/worker").pids, std::vector<Pid>{10});
    EXPECT_EQ(sampler.group_registry.at("/opt/bin/other").pids, std::vector<Pid>{11});
    EXPECT_EQ(tracked(11).history.size(), 1u);
}

TEST_F(SamplerIdentity, ANameThatIsNotUtf8IsRepairedNotDropped) {
    FakeProcess a = program("x", 100, {});
    a.name = std::string("caf\xe9");
    a.exe_path.reset();  // keyed by name
    a.args_env.reset();
    FakeProcess b = a;
    // The letter v is not a hex digit, so the escape ends after ef. That byte opens a three-byte
    // UTF-8 sequence that v cannot continue, so it alone becomes U+FFFD and "ve" survives.
    b.name = std::string("na\xefve");
    fake->set_process(10, a);
    fake->set_process(11, b);
    pass();
    EXPECT_EQ(tracked(10).name, "caf\xef\xbf\xbd");
    EXPECT_EQ(tracked(11).name, "na\xef\xbf\xbdve");
    // Names dropped to empty text would give both processes the same empty key and merge them into
    // one group.
    EXPECT_NE(tracked(10).app_group_key, tracked(11).app_group_key) << "unrelated processes keep apart";
}

// The directories an argument names are looked at once, at admission: a later pass asks the
// file system nothing about them (they may sit on a mount that hangs).
TEST_F(SamplerIdentity, ArgumentDirectoriesAreLookedAtOnce) {
    const testing::TempDir tmp;
    const auto project = tmp.path() / "proj";
    std::filesystem::create_directories(project / "src");
    // The temporary stream closes at the end of the statement, so the marker file is complete
    // before the first pass looks for it.
    std::ofstream(project / "Cargo.toml") << "[package]\n";
    sampler = new_process_sampler({tmp.path().string()}, make_frontmost_pid_cell(), counting);
    FakeProcess ide = program("goland", 100, {"goland", (project / "src").string()});
    // A working directory of "/" keeps the project from being found that way, leaving the argument
    // as the source of the match.
    ide.cwd = "/";
    fake->set_process(10, ide);
    pass();
    ASSERT_EQ(tracked(10).workspace.source, WorkspaceMatch::kSourceArgumentPath);

    // Were the argument looked at again, the moved directory would no longer count.
    std::filesystem::rename(project, tmp.path() / "moved");
    pass();
    EXPECT_EQ(tracked(10).workspace.source, WorkspaceMatch::kSourceArgumentPath);
    // The argument names the src folder, but the root is its parent, which holds Cargo.toml. The
    // old path is still reported although nothing exists there any more.
    EXPECT_EQ(tracked(10).workspace.project_root, project.string());
}

}  // namespace
}  // namespace tembrix::process_meta
