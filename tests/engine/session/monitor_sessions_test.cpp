#include "session/monitor_sessions.hpp"

#include <unistd.h>

#include <tuple>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "engine/platform/child_fixture.hpp"
#include "engine/store/store_fixture.hpp"
#include "platform/spawn.hpp"
#include "support/scoped_home.hpp"
#include "support/wait.hpp"

namespace tembrix::session {
namespace {

using platform::Pid;
using testing::HoldingChild;
using testing::reaped_pid;
using testing::ScopedHome;
using testing::wait_until;

SessionRecord running_session(std::optional<Pid> root, std::vector<std::string> argv = {"npm", "run", "dev"},
                              std::vector<std::string> env = {}) {
    SessionRecord record;
    record.id = Uuid::new_v4();
    record.root_pid = root;
    record.launch_time_ms = 1700000000000;
    record.command_argv = std::move(argv);
    for (const auto& word : record.command_argv) record.command_line += (record.command_line.empty() ? "" : " ") + word;
    record.env_flags = std::move(env);
    record.status = SessionStatus::Running;
    return record;
}

AppGroup group_of(std::string key, std::vector<Pid> pids, std::uint32_t score = 0) {
    AppGroup group;
    group.key = std::move(key);
    group.pids = std::move(pids);
    group.score.score = score;
    group.launch_command = LaunchCommand{.executable = "/usr/bin/" + group.key, .args = {group.key}, .env_flags = {}};
    return group;
}

// LaunchCommand has no equality of its own; its three members are what counts.
using CommandParts = std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>;
std::optional<CommandParts> parts(const std::optional<LaunchCommand>& command) {
    if (!command) return std::nullopt;
    return CommandParts{command->executable, command->args, command->env_flags};
}

class MonitorSessionsTest : public ::testing::Test {
protected:
    void SetUp() override { store_test::open_data_dir_store(store_); }

    // Saves the sessions in this order and checks that the store hands them back in it, which
    // the "first in load order" expectations below rely on.
    void save_in_order(const std::vector<SessionRecord>& sessions) {
        const auto guard = store_->lock();
        for (const auto& s : sessions) save_session(guard.store(), s);
        const auto loaded = load_running_sessions(guard.store());
        ASSERT_EQ(loaded.size(), sessions.size());
        for (std::size_t i = 0; i < sessions.size(); ++i) ASSERT_EQ(loaded[i].id, sessions[i].id);
    }

    [[nodiscard]] std::vector<SessionRecord> all_sessions() {
        const auto guard = store_->lock();
        return load_sessions(guard.store());
    }

    [[nodiscard]] SessionStatus status_of(const Uuid& id) {
        for (const auto& s : all_sessions()) {
            if (s.id == id) return s.status;
        }
        ADD_FAILURE() << "no such session";
        return SessionStatus::Failed;
    }

    ScopedHome home_;
    std::optional<SharedStore> store_;
    const std::unique_ptr<platform::ProcessPlatform> platform_ = platform::make_linux_platform();
};

TEST_F(MonitorSessionsTest, ReconcileListsLiveRootsAndCompletesTheRest) {
    const Pid self = ::getpid();
    const HoldingChild ungrouped;
    const SessionRecord live = running_session(self);
    const SessionRecord dead = running_session(reaped_pid());
    const SessionRecord rootless = running_session(std::nullopt);
    // Damaged rows: kill(0, 0) and kill(-1, 0) succeed, so they must never count as alive.
    const SessionRecord zero = running_session(0);
    const SessionRecord negative = running_session(-1);
    const SessionRecord outside = running_session(ungrouped.pid());
    const SessionRecord twin = running_session(self, {});
    save_in_order({live, dead, rootless, zero, negative, outside, twin});
    SessionRecord finished = running_session(self);
    finished.status = SessionStatus::Completed;
    {
        const auto guard = store_->lock();
        save_session(guard.store(), finished);
    }

    const std::vector<AppGroup> groups{group_of("other", {1}, 10), group_of("tests", {42, self}, 77),
                                       group_of("also-self", {self}, 99)};
    const auto active = reconcile_sessions(*store_, groups, *platform_);

    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(active[0].session, live);
    ASSERT_TRUE(active[0].score);
    EXPECT_EQ(active[0].score->score, 77u) << "the first group holding the root";
    EXPECT_EQ(active[1].session, outside);
    EXPECT_FALSE(active[1].score) << "a live root in no group has no score";
    EXPECT_EQ(active[2].session, twin);
    ASSERT_TRUE(active[2].score);
    EXPECT_EQ(active[2].score->score, 77u);

    for (const auto& s : {live, outside, twin}) EXPECT_EQ(status_of(s.id), SessionStatus::Running);
    for (const auto& s : {dead, rootless, zero, negative}) EXPECT_EQ(status_of(s.id), SessionStatus::Completed);
    EXPECT_EQ(status_of(finished.id), SessionStatus::Completed);

    // The next pass sees only what is still running.
    EXPECT_EQ(reconcile_sessions(*store_, groups, *platform_).size(), 3u);
}

TEST_F(MonitorSessionsTest, ARootOfAnotherUserIsCompleted) {
    testing::OtherUserProcess other(*platform_);
    if (!other.skip_reason().empty()) GTEST_SKIP() << other.skip_reason();
    const SessionRecord foreign = running_session(other.pid());
    save_in_order({foreign});

    EXPECT_TRUE(reconcile_sessions(*store_, {group_of("nobody", {other.pid()}, 50)}, *platform_).empty());
    EXPECT_EQ(status_of(foreign.id), SessionStatus::Completed);
}

TEST_F(MonitorSessionsTest, MarkGivesGroupsTheLaunchCommandOfTheirFirstSession) {
    const std::vector<std::string> env{"TEMBRIX_SESSION_ID=abc", "MallocStackLogging=1"};
    // Load order: a (root 10, empty argv), b (root 10), c (root 20), d (no root), e (root 30).
    const SessionRecord a = running_session(10, {});
    const SessionRecord b = running_session(10, {"cargo", "run"}, env);
    const SessionRecord c = running_session(20, {"node", "server.js", "--port", "3000"}, env);
    const SessionRecord d = running_session(std::nullopt, {"never"});
    const SessionRecord e = running_session(30, {"python3", "app.py"});
    save_in_order({a, b, c, d, e});

    std::vector<AppGroup> groups{
        group_of("first-session-empty", {10}),      // a decides, and its argv is empty
        group_of("node", {5, 20}),                  // c
        group_of("two-sessions", {30, 20}),         // c comes before e in load order
        group_of("no-session", {40}),
        group_of("empty", {}),
    };
    const std::vector<AppGroup> before = groups;
    mark_session_groups(*store_, groups);

    EXPECT_EQ(parts(groups[0].launch_command), parts(before[0].launch_command));
    const LaunchCommand node{.executable = "node", .args = c.command_argv, .env_flags = env};
    EXPECT_EQ(parts(groups[1].launch_command), parts(node));
    EXPECT_EQ(parts(groups[2].launch_command), parts(node));
    EXPECT_EQ(parts(groups[3].launch_command), parts(before[3].launch_command));
    EXPECT_EQ(parts(groups[4].launch_command), parts(before[4].launch_command));
    for (const auto& s : all_sessions()) EXPECT_EQ(s.status, SessionStatus::Running) << "marking completes nothing";
}

TEST_F(MonitorSessionsTest, NoSessionsOrABrokenTableChangeNothing) {
    std::vector<AppGroup> groups{group_of("g", {::getpid()}, 90)};
    const std::vector<AppGroup> before = groups;
    mark_session_groups(*store_, groups);
    EXPECT_EQ(parts(groups[0].launch_command), parts(before[0].launch_command));
    EXPECT_TRUE(reconcile_sessions(*store_, groups, *platform_).empty());

    save_in_order({running_session(::getpid())});
    {
        const auto guard = store_->lock();
        guard.store().with_connection([](SQLite::Database& db) { db.exec("DROP TABLE sessions"); });
    }
    mark_session_groups(*store_, groups);
    EXPECT_EQ(parts(groups[0].launch_command), parts(before[0].launch_command));
    EXPECT_TRUE(reconcile_sessions(*store_, groups, *platform_).empty());

    // The sessions are read before the groups are looked at, so the failure is reported even
    // when the tick has no groups.
    const log::Capture warnings("warn");
    std::vector<AppGroup> none;
    mark_session_groups(*store_, none);
    EXPECT_NE(warnings.text().find("load_sessions"), std::string::npos) << warnings.text();
}

}  // namespace
}  // namespace tembrix::session
