/*
 * Checks the scripted in-memory platform that stands in for the kernel's process table. Each test
 * builds its own FakePlatform, fills it through make_process and set_process, then compares what
 * the query and signal calls report. A process is matched by pid plus start time in microseconds,
 * and uid and zombie state decide whether it counts as alive. Listing the pids also advances the
 * pass counter, so the order of listing and reading matters where a pass hook is set.
 */
#include "platform/fake_platform.hpp"

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace tembrix::platform {
namespace {

// The 64-bit type carries into the products below: 16 * 1024 * kMiB is 2^34, which would not fit
// in 32 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(FakePlatform, PlaysBackAScriptedTable) {
    FakePlatform fake;
    fake.set_ram(16 * 1024 * kMiB, 3 * 1024 * kMiB);
    auto editor = fake.make_process("code", 300 * kMiB);
    editor.args_env = ArgsEnv{{"/usr/bin/code", "--wait"}, {"TEMBRIX_SESSION_ID=s1"}};
    editor.cwd = "/work/app";
    fake.set_process(40, editor);
    // make_process fills in the optional facts, so a process with unreadable ones is made by
    // resetting them afterwards.
    FakeProcess hidden = fake.make_process("secret", kMiB);
    hidden.name.reset();
    hidden.args_env.reset();
    fake.set_process(41, hidden);

    EXPECT_EQ(fake.list_pids(), (std::vector<Pid>{40, 41}));
    EXPECT_EQ(fake.total_ram_bytes(), 16 * 1024 * kMiB);
    EXPECT_EQ(fake.available_ram_bytes(), 3 * 1024 * kMiB);
    EXPECT_EQ(fake.name(40), "code");
    EXPECT_EQ(fake.exe_path(40), "/usr/bin/code");
    EXPECT_EQ(fake.cwd(40), "/work/app");
    EXPECT_EQ(fake.args_env(40)->env, std::vector<std::string>{"TEMBRIX_SESSION_ID=s1"});
    EXPECT_EQ(fake.usage(40)->phys_footprint, 300 * kMiB);
    EXPECT_EQ(fake.bsd_info(40)->uid, FakePlatform::kDefaultUid);
    // Facts the script leaves out read as unavailable, like those of a process the kernel keeps from us.
    EXPECT_FALSE(fake.name(41));
    EXPECT_FALSE(fake.args_env(41));
    // Pid 99 was never put in the table; an unknown pid gives an empty optional, not zeroed usage.
    EXPECT_FALSE(fake.usage(99));
}

TEST(FakePlatform, PassHookMovesTheTableBetweenPasses) {
    FakePlatform fake;
    fake.set_process(7, fake.make_process("grower", 100 * kMiB));
    // The hook runs inside list_pids, before the list is built, with passes counted from 0. Pass 0
    // sets 100 MiB, pass 1 sets 110, and pass 2 removes the process, so the third listing is empty
    // and adds nothing to seen.
    fake.set_pass_hook([](FakePlatform& f, std::uint64_t pass) {
        if (pass == 2) f.remove_process(7);
        else f.set_footprint(7, (100 + 10 * pass) * kMiB);
    });
    std::vector<std::uint64_t> seen;
    for (int i = 0; i < 3; ++i) {
        const auto pids = fake.list_pids();
        // Dereferencing without a check relies on the hook having already run: a pid in this list
        // stays in the table until the next listing.
        for (const Pid pid : pids) seen.push_back(fake.usage(pid)->phys_footprint / kMiB);
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{100, 110}));
    EXPECT_EQ(fake.pass_count(), 3u);
    EXPECT_FALSE(fake.has_process(7));
}

TEST(FakePlatform, SignalsByIdentityActLikeARealSystem) {
    struct Case {
        const char* label;
        FakeProcess process;
        std::uint64_t aimed_start_us;  // the start time the signal is aimed at
        int sig;
        SignalOutcome outcome;
        // Whether the attempt shows up in sent_signals. Signal 0 and a refused signal count too;
        // Gone and NotOwned are decided before anything is recorded.
        bool recorded;
        bool still_listed;
    };
    FakePlatform fake;
    // Whole seconds keep the aim easy to match: a start at 100 s is 100'000'000 in microseconds,
    // while 101 s gives 101'000'000 and so misses it.
    const auto started_at = [&](std::uint64_t secs) {
        auto p = fake.make_process("plain", kMiB);
        p.bsd->start_secs = secs;
        return p;
    };
    auto stubborn = started_at(100);
    stubborn.ignores_term = true;
    auto other_user = started_at(100);
    other_user.bsd->uid = 0;
    auto zombie = started_at(100);
    zombie.zombie = true;
    auto refused = started_at(100);
    // Even ESRCH, set as a scripted refusal, is reported as Failed with its error and not turned
    // into Gone.
    refused.signal_error = ESRCH;
    const Case cases[] = {
        {"SIGTERM ends a process", started_at(100), 100'000'000, SIGTERM, SignalOutcome::Sent, true, false},
        {"SIGTERM ignored", stubborn, 100'000'000, SIGTERM, SignalOutcome::Sent, true, true},
        {"SIGKILL ends even a stubborn one", stubborn, 100'000'000, SIGKILL, SignalOutcome::Sent, true, false},
        {"signal 0 only checks", started_at(100), 100'000'000, 0, SignalOutcome::Sent, true, true},
        {"a newer process under the pid", started_at(101), 100'000'000, SIGKILL, SignalOutcome::Gone, false, true},
        {"another user's process", other_user, 100'000'000, SIGTERM, SignalOutcome::NotOwned, false, true},
        {"zombie", zombie, 100'000'000, SIGKILL, SignalOutcome::Gone, false, true},
        {"the kernel refuses", refused, 100'000'000, SIGKILL, SignalOutcome::Failed, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Setting pid 10 again replaces whatever the previous case left, including a process that
        // its signal ended.
        fake.set_process(10, c.process);
        fake.clear_sent_signals();
        const SignalResult result = fake.signal_process({10, c.aimed_start_us}, c.sig);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.error.has_value(), c.outcome == SignalOutcome::Failed);
        EXPECT_EQ(fake.has_process(10), c.still_listed);
        EXPECT_EQ(fake.sent_signals().size(), c.recorded ? 1u : 0u);
        // Only the ignored SIGTERM, signal 0 and the refused signal leave the aimed process
        // running. Being listed is not enough: the newer process, the zombie and the other user's
        // process stay in the table but do not count.
        EXPECT_EQ(fake.still_running({10, c.aimed_start_us}),
                  c.still_listed && c.outcome != SignalOutcome::Gone && c.outcome != SignalOutcome::NotOwned);
    }
    // The last case recorded its refused signal, which would otherwise make the final emptiness
    // check fail.
    fake.clear_sent_signals();
    // To the system's kill, pid 0 means the caller's whole process group, so it must end as Gone
    // without being recorded.
    EXPECT_EQ(fake.signal_process({0, 0}, SIGTERM).outcome, SignalOutcome::Gone);
    EXPECT_EQ(fake.signal_process({12345, 0}, SIGTERM).outcome, SignalOutcome::Gone);
    EXPECT_TRUE(fake.sent_signals().empty());
}

TEST(FakePlatform, ReadingOfAPassCarriesOwnerStartShortNameAndUse) {
    FakePlatform fake;
    auto long_name = fake.make_process("a-rather-long-program-name", 5 * kMiB);
    long_name.bsd->start_secs = 7;
    long_name.bsd->start_micros = 25;
    fake.set_process(30, long_name);
    auto theirs = fake.make_process("theirs", kMiB);
    theirs.bsd->uid = 0;
    fake.set_process(31, theirs);

    const auto reading = fake.read_owned_process(30, FakePlatform::kDefaultUid);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->short_name, "a-rather-long-p") << "cut at 15 bytes, as the kernel cuts it";
    // 7 s and 25 µs combine as 7 * 1'000'000 + 25.
    EXPECT_EQ(reading->bsd.start_time_us(), 7'000'025u);
    ASSERT_TRUE(reading->usage);
    EXPECT_EQ(reading->usage->phys_footprint, 5 * kMiB);
    EXPECT_EQ(current_identity(fake, 30), (ProcessIdentity{30, 7'000'025}));

    EXPECT_FALSE(fake.read_owned_process(31, FakePlatform::kDefaultUid)) << "another user's";
    // The same process is readable when its real owner is asked for, so the refusal above comes
    // from the uid and not from a missing entry.
    EXPECT_TRUE(fake.read_owned_process(31, 0));
    EXPECT_FALSE(fake.read_owned_process(0, FakePlatform::kDefaultUid));
    EXPECT_FALSE(fake.read_owned_process(99, FakePlatform::kDefaultUid));
    EXPECT_FALSE(current_identity(fake, 99));
}

TEST(FakePlatform, LivenessAndOwnership) {
    FakePlatform fake;
    fake.set_process(20, fake.make_process("mine", kMiB));
    auto theirs = fake.make_process("theirs", kMiB);
    theirs.bsd->uid = 0;
    fake.set_process(21, theirs);
    auto zombie = fake.make_process("zombie", kMiB);
    zombie.zombie = true;
    fake.set_process(22, zombie);

    EXPECT_TRUE(fake.alive(20));
    EXPECT_TRUE(fake.owned(20));
    EXPECT_FALSE(fake.alive(21));
    EXPECT_FALSE(fake.owned(21));
    EXPECT_FALSE(fake.alive(22));
    // Ownership looks at the uid alone, while being alive also requires that the process is not a
    // zombie.
    EXPECT_TRUE(fake.owned(22));
    EXPECT_FALSE(fake.alive(0));
    EXPECT_FALSE(fake.alive(404));

    // Ownership is judged at the time of the query, so changing the platform's own uid swaps the
    // answers for 20 and 21 without touching the table.
    fake.set_own_uid(0);
    EXPECT_TRUE(fake.alive(21));
    EXPECT_FALSE(fake.alive(20));
}

}  // namespace
}  // namespace tembrix::platform
