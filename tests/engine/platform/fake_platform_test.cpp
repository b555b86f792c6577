#include "platform/fake_platform.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace tembrix::platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(FakePlatform, PlaysBackAScriptedTable) {
    FakePlatform fake;
    fake.set_ram(16 * 1024 * kMiB, 3 * 1024 * kMiB);
    auto editor = fake.make_process("code", 300 * kMiB);
    editor.args_env = ArgsEnv{{"/usr/bin/code", "--wait"}, {"TEMBRIX_SESSION_ID=s1"}};
    editor.cwd = "/work/app";
    fake.set_process(40, editor);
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
    EXPECT_FALSE(fake.usage(99));
}

TEST(FakePlatform, PassHookMovesTheTableBetweenPasses) {
    FakePlatform fake;
    fake.set_process(7, fake.make_process("grower", 100 * kMiB));
    fake.set_pass_hook([](FakePlatform& f, std::uint64_t pass) {
        if (pass == 2) f.remove_process(7);
        else f.set_footprint(7, (100 + 10 * pass) * kMiB);
    });
    std::vector<std::uint64_t> seen;
    for (int i = 0; i < 3; ++i) {
        const auto pids = fake.list_pids();
        for (const Pid pid : pids) seen.push_back(fake.usage(pid)->phys_footprint / kMiB);
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{100, 110}));
    EXPECT_EQ(fake.pass_count(), 3u);
    EXPECT_FALSE(fake.has_process(7));
}

TEST(FakePlatform, SignalsActLikeARealSystemAndAreRecorded) {
    struct Case {
        const char* label;
        FakeProcess process;
        int sig;
        bool delivered;
        bool still_listed;
    };
    FakePlatform fake;
    auto stubborn = fake.make_process("stubborn", kMiB);
    stubborn.ignores_term = true;
    auto other_user = fake.make_process("root-daemon", kMiB);
    other_user.bsd->uid = 0;
    auto zombie = fake.make_process("gone", kMiB);
    zombie.zombie = true;
    const Case cases[] = {
        {"SIGTERM ends a process", fake.make_process("plain", kMiB), SIGTERM, true, false},
        {"SIGTERM ignored", stubborn, SIGTERM, true, true},
        {"SIGKILL ends even a stubborn one", stubborn, SIGKILL, true, false},
        {"signal 0 only checks", fake.make_process("plain", kMiB), 0, true, true},
        {"another user's process", other_user, SIGTERM, false, true},
        {"zombie", zombie, SIGKILL, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.set_process(10, c.process);
        fake.clear_sent_signals();
        EXPECT_EQ(fake.signal(10, c.sig).has_value(), c.delivered);
        EXPECT_EQ(fake.has_process(10), c.still_listed);
        EXPECT_EQ(fake.sent_signals(), (std::vector<SentSignal>{{10, c.sig}}));
    }
    EXPECT_FALSE(fake.signal(0, SIGTERM));
    EXPECT_FALSE(fake.signal(12345, SIGTERM));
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
    EXPECT_TRUE(fake.owned(22));
    EXPECT_FALSE(fake.alive(0));
    EXPECT_FALSE(fake.alive(404));

    fake.set_own_uid(0);
    EXPECT_TRUE(fake.alive(21));
    EXPECT_FALSE(fake.alive(20));
}

}  // namespace
}  // namespace tembrix::platform
