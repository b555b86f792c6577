#include "session/monitor_sessions.hpp"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <tuple>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "engine/platform/child_fixture.hpp"
#include "engine/store/store_fixture.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/spawn.hpp"
#include "session/start_record.hpp"
#include "store/artifact_metadata.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::session {
namespace {

using platform::Pid;
using platform::ProcessIdentity;
using testing::HoldingChild;
using testing::reaped_pid;
using testing::ScopedHome;
using testing::wait_until;

constexpr std::int64_t kLaunchMs = 1700000000000;
// A root process started a moment before its session's launch time was taken.
constexpr std::uint64_t kRootStartUs = (kLaunchMs - 300) * 1000;

SessionRecord running_session(std::optional<Pid> root, std::vector<std::string> argv = {"npm", "run", "dev"},
                              std::vector<std::string> env = {}, std::int64_t launch_time_ms = kLaunchMs) {
    SessionRecord record;
    record.id = Uuid::new_v4();
    record.root_pid = root;
    record.launch_time_ms = launch_time_ms;
    record.command_argv = std::move(argv);
    for (const auto& word : record.command_argv) record.command_line += (record.command_line.empty() ? "" : " ") + word;
    record.env_flags = std::move(env);
    record.status = SessionStatus::Running;
    return record;
}

// A group whose processes were sampled as started at `start_us` (each of them).
AppGroup group_of(std::string key, std::vector<Pid> pids, std::uint32_t score = 0,
                  std::uint64_t start_us = kRootStartUs) {
    AppGroup group;
    group.key = std::move(key);
    group.pids = std::move(pids);
    for (const Pid pid : group.pids) group.identities.push_back({pid, start_us});
    group.score.score = score;
    group.launch_command = LaunchCommand{.executable = "/usr/bin/" + group.key, .args = {group.key}, .env_flags = {}};
    return group;
}

// LaunchCommand has no equality of its own; its three members are what counts.
using CommandParts = std::tuple<std::string, std::vector<std::string>, std::vector<std::string>,
                                std::optional<std::string>>;
std::optional<CommandParts> parts(const std::optional<LaunchCommand>& command) {
    if (!command) return std::nullopt;
    return CommandParts{command->executable, command->args, command->env_flags, command->working_directory};
}

// The sampler's record of a root process and where it ran.
ProcessTable table_with(std::initializer_list<std::pair<Pid, std::string>> processes) {
    ProcessTable table;
    for (const auto& [pid, cwd] : processes) {
        ProcessSample sample;
        sample.pid = pid;
        sample.start_time_us = kRootStartUs;
        sample.working_directory = cwd;
        table.emplace(pid, sample);
    }
    return table;
}

// The launch time that a session rooted at this running process would carry.
std::int64_t launch_time_of(const platform::ProcessPlatform& platform, Pid pid) {
    const auto identity = platform::current_identity(platform, pid);
    if (!identity) throw std::runtime_error("no such process");
    return static_cast<std::int64_t>(identity->start_time_us / 1000) + 300;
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

    [[nodiscard]] SessionRecord session_of(const Uuid& id) {
        for (auto& s : all_sessions()) {
            if (s.id == id) return s;
        }
        ADD_FAILURE() << "no such session";
        return {};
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

TEST(StartedWithSession, ARootStartsWithinTwoSecondsOfItsLaunch) {
    struct Case {
        std::int64_t launch_ms;
        std::uint64_t start_us;
        bool root;
    };
    const Case cases[] = {
        {kLaunchMs, kLaunchMs * 1000, true},
        {kLaunchMs, (kLaunchMs - 2000) * 1000, true},
        {kLaunchMs, (kLaunchMs - 2000) * 1000 + 999, true},  // compared in whole milliseconds
        {kLaunchMs, (kLaunchMs - 2001) * 1000, false},
        {kLaunchMs, (kLaunchMs + 2000) * 1000, true},
        {kLaunchMs, (kLaunchMs + 2001) * 1000, false},
        {kLaunchMs, 0, false},
        {INT64_MIN, UINT64_MAX, false},
        {-1, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(started_with_session(c.start_us, c.launch_ms), c.root) << c.launch_ms << " " << c.start_us;
    }
}

TEST_F(MonitorSessionsTest, ReconcileListsLiveRootsAndFailsTheRest) {
    const Pid self = ::getpid();
    const std::int64_t self_launch = launch_time_of(*platform_, self);
    const std::uint64_t self_start = platform::current_identity(*platform_, self)->start_time_us;
    const HoldingChild ungrouped;
    const SessionRecord live = running_session(self, {"npm", "run", "dev"}, {}, self_launch);
    const SessionRecord dead = running_session(reaped_pid());
    const SessionRecord rootless = running_session(std::nullopt);
    // Damaged rows: kill(0, 0) and kill(-1, 0) succeed, so they must never count as alive.
    const SessionRecord zero = running_session(0);
    const SessionRecord negative = running_session(-1);
    const SessionRecord outside =
        running_session(ungrouped.pid(), {"npm", "run", "dev"}, {}, launch_time_of(*platform_, ungrouped.pid()));
    const SessionRecord twin = running_session(self, {}, {}, self_launch);
    // Launched an hour before this process started: the pid belongs to a stranger now.
    const SessionRecord stale = running_session(self, {"npm", "run", "dev"}, {}, self_launch - 3'600'000);
    save_in_order({live, dead, rootless, zero, negative, outside, twin, stale});
    SessionRecord finished = running_session(self, {"npm", "run", "dev"}, {}, self_launch);
    finished.status = SessionStatus::Completed;
    {
        const auto guard = store_->lock();
        save_session(guard.store(), finished);
    }

    const std::vector<AppGroup> groups{group_of("other", {1}, 10, self_start),
                                       group_of("sampled-before", {self}, 55, self_start - 60'000'000),
                                       group_of("tests", {42, self}, 77, self_start),
                                       group_of("also-self", {self}, 99, self_start)};
    const auto active = reconcile_sessions(*store_, groups, *platform_);

    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(active[0].session, live);
    ASSERT_TRUE(active[0].score);
    EXPECT_EQ(active[0].score->score, 77u) << "the first group holding the root process, not just its pid";
    EXPECT_EQ(active[1].session, outside);
    EXPECT_FALSE(active[1].score) << "a live root in no group has no score";
    EXPECT_EQ(active[2].session, twin);
    ASSERT_TRUE(active[2].score);
    EXPECT_EQ(active[2].score->score, 77u);

    for (const auto& s : {live, outside, twin}) EXPECT_EQ(status_of(s.id), SessionStatus::Running);
    // No folder and no wrap process on record: nothing tells that their runs still go.
    for (const auto& s : {dead, rootless, zero, negative, stale}) {
        EXPECT_EQ(status_of(s.id), SessionStatus::Failed);
        EXPECT_EQ(session_of(s.id).failure_reason, std::string(kRunEndedReason));
    }
    EXPECT_EQ(status_of(finished.id), SessionStatus::Completed);
    EXPECT_EQ(session_of(finished.id).failure_reason, std::nullopt);

    // The next pass sees only what is still running.
    EXPECT_EQ(reconcile_sessions(*store_, groups, *platform_).size(), 3u);
}

TEST_F(MonitorSessionsTest, ARootOfAnotherUserIsNotTheSessionsAnyMore) {
    testing::OtherUserProcess other(*platform_);
    if (!other.skip_reason().empty()) GTEST_SKIP() << other.skip_reason();
    const SessionRecord foreign =
        running_session(other.pid(), {"npm", "run", "dev"}, {}, launch_time_of(*platform_, other.pid()));
    save_in_order({foreign});

    EXPECT_TRUE(reconcile_sessions(*store_, {group_of("nobody", {other.pid()}, 50)}, *platform_).empty());
    EXPECT_EQ(status_of(foreign.id), SessionStatus::Failed);
}

// A session whose root process has gone is its run's to close while the run still goes: it may
// still be taking its last capture. The run still goes while it holds the session's folder, or
// while its wrap process, recorded with the session, runs; the latter alone tells where the
// folder is gone or its filesystem refuses locks. Only a run that has gone leaves its session
// Failed, with the reason kept.
TEST_F(MonitorSessionsTest, ARootThatEndedLeavesItsSessionToItsRunWhileTheRunGoes) {
    const testing::TempDir folders;
    const auto self = platform::current_identity(*platform_, ::getpid());
    ASSERT_TRUE(self);
    const platform::ProcessIdentity ended{.pid = reaped_pid(), .start_time_us = self->start_time_us};
    // This process started long after the run recorded under its pid.
    const platform::ProcessIdentity reused{.pid = self->pid, .start_time_us = self->start_time_us - 60'000'000};

    struct Case {
        const char* name;
        bool folder;                                  // the session folder exists
        bool held;                                    // and a run holds it
        std::optional<platform::ProcessIdentity> run;  // the wrap process on record
        SessionStatus expected;
    };
    const Case cases[] = {
        {"held, no process on record", true, true, std::nullopt, SessionStatus::Running},
        {"held, its process ended", true, true, ended, SessionStatus::Running},
        {"free, its process runs", true, false, *self, SessionStatus::Running},
        {"free, its process ended", true, false, ended, SessionStatus::Failed},
        {"free, no process on record", true, false, std::nullopt, SessionStatus::Failed},
        {"free, its pid now another process's", true, false, reused, SessionStatus::Failed},
        {"no folder, its process runs", false, false, *self, SessionStatus::Running},
        {"no folder, its process ended", false, false, ended, SessionStatus::Failed},
        {"no folder, no process on record", false, false, std::nullopt, SessionStatus::Failed},
    };
    std::vector<SessionRecord> sessions;
    std::vector<platform::UniqueFd> holds;
    for (const Case& c : cases) {
        SessionRecord session = running_session(reaped_pid());
        session.artifact_dir = (folders.path() / c.name).string();
        if (c.folder) std::filesystem::create_directory(session.artifact_dir);
        if (c.held) {
            auto hold = platform::hold_session_folder(session.artifact_dir);
            ASSERT_TRUE(hold) << hold.error().to_string();
            holds.push_back(std::move(*hold));
        }
        if (c.run) {
            session.run_pid = c.run->pid;
            session.run_start_time_us = c.run->start_time_us;
        }
        sessions.push_back(std::move(session));
    }
    save_in_order(sessions);

    EXPECT_TRUE(reconcile_sessions(*store_, {}, *platform_).empty()) << "no root process runs";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const SessionRecord stored = session_of(sessions[i].id);
        EXPECT_EQ(stored.status, cases[i].expected) << cases[i].name;
        EXPECT_EQ(stored.failure_reason, cases[i].expected == SessionStatus::Failed
                                             ? std::optional<std::string>(kRunEndedReason)
                                             : std::nullopt)
            << cases[i].name;
    }

    // Once the run lets its folder go, the session is failed at the next look.
    holds.clear();
    (void)reconcile_sessions(*store_, {}, *platform_);
    EXPECT_EQ(status_of(sessions[0].id), SessionStatus::Failed);
    EXPECT_EQ(status_of(sessions[1].id), SessionStatus::Failed);
    EXPECT_EQ(status_of(sessions[2].id), SessionStatus::Running) << "its process still runs";
}

// A program that outlives its wrap (killed with SIGKILL, say) is watched by nobody: its session is
// not running any more, whether or not the program runs, once its run has gone (its folder held
// by nobody, its wrap process ended). A session recorded without its wrap process keeps the older
// rule and stays listed while its program runs.
TEST_F(MonitorSessionsTest, AProgramThatOutlivesItsWrapIsNotARunningSession) {
    const testing::TempDir folders;
    const Pid self_pid = ::getpid();
    const auto self = platform::current_identity(*platform_, self_pid);
    ASSERT_TRUE(self);
    const std::int64_t self_launch = launch_time_of(*platform_, self_pid);
    const platform::ProcessIdentity ended{.pid = reaped_pid(), .start_time_us = self->start_time_us};

    struct Case {
        const char* name;
        bool folder;
        bool held;
        std::optional<platform::ProcessIdentity> run;
        bool start_recorded;  // the run's start is on record beside its pid
        bool listed;
    };
    const Case cases[] = {
        {"wrap ended, folder free", true, false, ended, true, false},
        {"wrap ended, no folder", false, false, ended, true, false},
        {"wrap ended, folder still held", true, true, ended, true, true},
        {"wrap runs, folder free", true, false, *self, true, true},
        {"no wrap on record, folder free", true, false, std::nullopt, true, true},
        {"the wrap's start not on record", true, false, ended, false, true},
    };
    std::vector<SessionRecord> sessions;
    std::vector<platform::UniqueFd> holds;
    for (const Case& c : cases) {
        SessionRecord session = running_session(self_pid, {"npm", "run", "dev"}, {}, self_launch);
        session.artifact_dir = (folders.path() / c.name).string();
        if (c.folder) std::filesystem::create_directory(session.artifact_dir);
        if (c.held) {
            auto hold = platform::hold_session_folder(session.artifact_dir);
            ASSERT_TRUE(hold) << hold.error().to_string();
            holds.push_back(std::move(*hold));
        }
        if (c.run) {
            session.run_pid = c.run->pid;
            if (c.start_recorded) session.run_start_time_us = c.run->start_time_us;
        }
        sessions.push_back(std::move(session));
    }
    save_in_order(sessions);

    const std::vector<AppGroup> groups{group_of("tests", {self_pid}, 61, self->start_time_us)};
    const auto active = reconcile_sessions(*store_, groups, *platform_);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const bool listed =
            std::ranges::any_of(active, [&](const ActiveSession& a) { return a.session.id == sessions[i].id; });
        EXPECT_EQ(listed, cases[i].listed);
        const SessionRecord stored = session_of(sessions[i].id);
        EXPECT_EQ(stored.status, cases[i].listed ? SessionStatus::Running : SessionStatus::Failed);
        EXPECT_EQ(stored.failure_reason,
                  cases[i].listed ? std::nullopt : std::optional<std::string>(kRunEndedReason));
    }

    // The run that held its folder lets it go: its program runs on, watched by nobody.
    holds.clear();
    (void)reconcile_sessions(*store_, groups, *platform_);
    EXPECT_EQ(status_of(sessions[2].id), SessionStatus::Failed);
    EXPECT_EQ(status_of(sessions[3].id), SessionStatus::Running) << "its wrap still runs";
}

// A run whose closing the database refused said in its folder how it ended: once the run has
// gone, the session is closed as that says (its command's pid, its status and reason, its
// captures), and the run's records go. Without such a record, or with one that is not this
// session's, the run ended unsaid and the session failed. While the database refuses the closing,
// the session stays Running and the records stay, for a later pass.
TEST_F(MonitorSessionsTest, ARunThatSaidHowItEndedIsClosedAsItSays) {
    const testing::TempDir folders;
    // A session whose run has gone, with its start record in its folder.
    const auto ended_run = [&](const char* name) {
        SessionRecord session = running_session(reaped_pid());
        session.artifact_dir = (folders.path() / name).string();
        std::filesystem::create_directory(session.artifact_dir);
        EXPECT_TRUE(write_start_record(session));
        return session;
    };
    const auto write_closing = [](const SessionRecord& session, const std::string& text) {
        ::tembrix::testing::write_text(std::filesystem::path(session.artifact_dir) / kClosingRecordName, text);
    };
    const auto capture_of = [](const SessionRecord& session) {
        ArtifactMetadata capture;
        capture.artifact_id = Uuid::new_v4().to_string();
        capture.tier = ArtifactTier::ExternalToolEvidence;
        capture.app_group_key = "npm";
        capture.session_id = session.id;
        capture.dir_path = session.artifact_dir;
        return capture;
    };
    const auto captures_of = [&](const SessionRecord& session) {
        const auto guard = store_->lock();
        std::vector<ArtifactMetadata> found;
        for (ArtifactMetadata& capture : load_artifact_metadata(guard.store())) {
            if (capture.session_id == session.id) found.push_back(std::move(capture));
        }
        return found;
    };
    const auto records_stay = [](const SessionRecord& session) {
        const std::filesystem::path dir(session.artifact_dir);
        return std::filesystem::exists(dir / kStartRecordName) && std::filesystem::exists(dir / kClosingRecordName);
    };

    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const SessionRecord&, const ArtifactMetadata&)> closing;
        SessionStatus status;
        std::optional<std::string> reason;
        bool closed_from_record;
    };
    const Case cases[] = {
        {"completed",
         [](const SessionRecord& s, const ArtifactMetadata& capture) {
             return closing_record_json({.id = s.id, .root_pid = 4242, .status = SessionStatus::Completed,
                                         .captures = {capture}});
         },
         SessionStatus::Completed, std::nullopt, true},
        {"failed, saying why",
         [](const SessionRecord& s, const ArtifactMetadata& capture) {
             return closing_record_json({.id = s.id, .root_pid = 4242, .status = SessionStatus::Failed,
                                         .failure_reason = "The command exited with status 3.", .captures = {capture}});
         },
         SessionStatus::Failed, "The command exited with status 3.", true},
        {"no closing record", [](const SessionRecord&, const ArtifactMetadata&) { return std::nullopt; },
         SessionStatus::Failed, std::string(kRunEndedReason), false},
        {"another session's closing record",
         [](const SessionRecord&, const ArtifactMetadata&) {
             return closing_record_json({.id = Uuid::new_v4(), .root_pid = 4242, .status = SessionStatus::Completed});
         },
         SessionStatus::Failed, std::string(kRunEndedReason), false},
    };
    std::vector<SessionRecord> sessions;
    std::vector<ArtifactMetadata> captures;
    for (const Case& c : cases) {
        SessionRecord session = ended_run(c.name);
        captures.push_back(capture_of(session));
        if (const auto closing = c.closing(session, captures.back())) write_closing(session, *closing);
        sessions.push_back(std::move(session));
    }
    save_in_order(sessions);

    EXPECT_TRUE(reconcile_sessions(*store_, {}, *platform_).empty());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const SessionRecord stored = session_of(sessions[i].id);
        EXPECT_EQ(stored.status, cases[i].status);
        EXPECT_EQ(stored.failure_reason, cases[i].reason);
        EXPECT_EQ(stored.root_pid, cases[i].closed_from_record ? std::optional<Pid>(4242) : sessions[i].root_pid);
        EXPECT_EQ(captures_of(sessions[i]), cases[i].closed_from_record ? std::vector{captures[i]}
                                                                        : std::vector<ArtifactMetadata>{});
        if (cases[i].closed_from_record) EXPECT_FALSE(records_stay(sessions[i]));
    }

    // The database refuses the closing: left as it is, and closed at a pass once it accepts.
    const SessionRecord refused = ended_run("refused");
    const ArtifactMetadata refused_capture = capture_of(refused);
    write_closing(refused, closing_record_json({.id = refused.id, .root_pid = 4242,
                                                .status = SessionStatus::Completed, .captures = {refused_capture}}));
    save_in_order({refused});
    const auto sql = [&](const char* text) {
        const auto guard = store_->lock();
        guard.store().with_connection([&](SQLite::Database& db) { db.exec(text); });
    };
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    (void)reconcile_sessions(*store_, {}, *platform_);
    EXPECT_EQ(status_of(refused.id), SessionStatus::Running);
    EXPECT_TRUE(records_stay(refused));
    sql("DROP TRIGGER refuse");
    (void)reconcile_sessions(*store_, {}, *platform_);
    const SessionRecord closed = session_of(refused.id);
    EXPECT_EQ(closed.status, SessionStatus::Completed);
    EXPECT_EQ(closed.root_pid, 4242);
    EXPECT_EQ(captures_of(refused), std::vector{refused_capture});
    EXPECT_FALSE(records_stay(refused));
}

TEST_F(MonitorSessionsTest, MarkGivesGroupsTheLaunchCommandOfTheirFirstSession) {
    const std::vector<std::string> env{"TEMBRIX_SESSION_ID=abc", "MallocStackLogging=1"};
    // Load order: a (root 10, empty argv), b (root 10), c (root 20), d (no root), e (root 30),
    // f (root 50, launched long before its pid's process started).
    const SessionRecord a = running_session(10, {});
    const SessionRecord b = running_session(10, {"cargo", "run"}, env);
    const SessionRecord c = running_session(20, {"node", "server.js", "--port", "3000"}, env);
    const SessionRecord d = running_session(std::nullopt, {"never"});
    const SessionRecord e = running_session(30, {"python3", "app.py"});
    const SessionRecord f = running_session(50, {"old", "--job"}, {}, kLaunchMs - 86'400'000);
    save_in_order({a, b, c, d, e, f});

    std::vector<AppGroup> groups{
        group_of("first-session-empty", {10}),      // a decides, and its argv is empty
        group_of("node", {5, 20}),                  // c
        group_of("two-sessions", {30, 20}),         // c comes before e in load order
        group_of("no-session", {40}),
        group_of("empty", {}),
        group_of("pid-reused", {50}),               // f's pid, but another process
    };
    const std::vector<AppGroup> before = groups;
    // Process 20 ran in /srv/app; no record of process 30 (the rescan may have missed it).
    mark_session_groups(*store_, groups, table_with({{20, "/srv/app"}, {10, "/w"}, {50, "/x"}}));

    EXPECT_EQ(parts(groups[0].launch_command), parts(before[0].launch_command));
    const LaunchCommand node{.executable = "node", .args = c.command_argv, .env_flags = env,
                             .working_directory = "/srv/app"};
    EXPECT_EQ(parts(groups[1].launch_command), parts(node));
    EXPECT_EQ(parts(groups[2].launch_command), parts(node));
    // The command is the root's own, recorded with it; a group's own command belongs to none.
    EXPECT_EQ(groups[1].launch_command_of, sampled_identity(groups[1], 20));
    EXPECT_EQ(groups[2].launch_command_of, sampled_identity(groups[2], 20));
    EXPECT_FALSE(groups[3].launch_command_of);
    EXPECT_EQ(parts(groups[3].launch_command), parts(before[3].launch_command));
    EXPECT_EQ(parts(groups[4].launch_command), parts(before[4].launch_command));
    EXPECT_EQ(parts(groups[5].launch_command), parts(before[5].launch_command))
        << "a stranger under the session's pid lends it nothing";
    for (const auto& s : all_sessions()) EXPECT_EQ(s.status, SessionStatus::Running) << "marking completes nothing";

    // Without a record of the root process the command's directory is unknown.
    std::vector<AppGroup> python{group_of("python", {30})};
    mark_session_groups(*store_, python, {});
    ASSERT_TRUE(python[0].launch_command);
    EXPECT_EQ(python[0].launch_command->args, e.command_argv);
    EXPECT_FALSE(python[0].launch_command->working_directory);

    // The folder the root was started in goes with the command: a program that has moved since is
    // started again there, as any other relaunch is.
    ProcessTable moved = table_with({{20, "/"}});
    moved.at(20).start_directory = "/srv/app";
    std::vector<AppGroup> daemon{group_of("node", {20})};
    mark_session_groups(*store_, daemon, moved);
    ASSERT_TRUE(daemon[0].launch_command);
    EXPECT_EQ(daemon[0].launch_command->working_directory, "/");
    EXPECT_EQ(daemon[0].launch_command->start_directory, "/srv/app");

    // A group that carries no sampled identities holds no session's root.
    std::vector<AppGroup> unsampled{group_of("node", {20})};
    unsampled[0].identities.clear();
    mark_session_groups(*store_, unsampled, {});
    EXPECT_EQ(parts(unsampled[0].launch_command), parts(before[1].launch_command));
}

TEST_F(MonitorSessionsTest, NoSessionsOrABrokenTableChangeNothing) {
    const Pid self = ::getpid();
    std::vector<AppGroup> groups{
        group_of("g", {self}, 90, platform::current_identity(*platform_, self)->start_time_us)};
    const std::vector<AppGroup> before = groups;
    mark_session_groups(*store_, groups, {});
    EXPECT_EQ(parts(groups[0].launch_command), parts(before[0].launch_command));
    EXPECT_TRUE(reconcile_sessions(*store_, groups, *platform_).empty());

    save_in_order({running_session(self, {"npm", "run", "dev"}, {}, launch_time_of(*platform_, self))});
    {
        const auto guard = store_->lock();
        guard.store().with_connection([](SQLite::Database& db) { db.exec("DROP TABLE sessions"); });
    }
    mark_session_groups(*store_, groups, {});
    EXPECT_EQ(parts(groups[0].launch_command), parts(before[0].launch_command));
    EXPECT_TRUE(reconcile_sessions(*store_, groups, *platform_).empty());

    // The sessions are read before the groups are looked at, so the failure is reported even
    // when the tick has no groups.
    const log::Capture warnings("warn");
    std::vector<AppGroup> none;
    mark_session_groups(*store_, none, {});
    EXPECT_NE(warnings.text().find("load_sessions"), std::string::npos) << warnings.text();
}

}  // namespace
}  // namespace tembrix::session
