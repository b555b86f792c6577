// The snapshot in every reply: what the producer hands the popover's builders from the shared
// state and the store.
#include <algorithm>
#include <string>
#include <variant>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "platform/process_platform.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "service/dispatcher.hpp"
#include "service/snapshot_producer.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::service {
namespace {

using app::testing::ServiceHome;

class SnapshotProducerTest : public ::testing::Test {
protected:
    ServiceHome home;
    app::BackendContext context = home.context();

    const ui::PopoverSnapshot& ack_snapshot(const ui::BackendRequest& request) {
        reply_ = handle_backend_request(context, request);
        return std::get<ui::AckReply>(reply_).snapshot;
    }

private:
    ui::BackendEnvelope reply_;
};

TEST_F(SnapshotProducerTest, TheAckShowsTheRequestsOwnBanner) {
    const auto& failed = ack_snapshot(ui::DispatchCommand{"reboot"});
    ASSERT_TRUE(failed.action_feedback);
    EXPECT_EQ(failed.action_feedback->title, kCommandFailedTitle);
    EXPECT_EQ(failed.action_feedback->message, "unsupported command id: reboot");
    // Selecting a detail takes the banner away in the same reply.
    EXPECT_FALSE(ack_snapshot(ui::DispatchAction{"select_detail", "none"}).action_feedback);
}

TEST_F(SnapshotProducerTest, TheOpenDetailIsBuiltFromTheSharedState) {
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state(
            {tembrix::testing::make_group("suspect", Verdict::LeakSuspect)});
    }
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
    const auto& selected = ack_snapshot(ui::DispatchAction{"select_detail", "suspect"});
    EXPECT_TRUE(selected.selected_detail);
    EXPECT_FALSE(selected.rows.empty());
    // A key that differs in case names nothing.
    EXPECT_FALSE(ack_snapshot(ui::DispatchAction{"select_detail", "Suspect"}).selected_detail);
}

// A detail closes with its program, and a program of the same key that comes back later (as a
// restarted one does) opens nothing by itself: only a click opens a detail.
TEST_F(SnapshotProducerTest, ADetailWhoseProgramIsGoneStaysClosedWhenTheProgramComesBack) {
    const auto set_groups = [&](std::vector<AppGroup> groups) {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state(std::move(groups));
    };
    set_groups({tembrix::testing::make_group("suspect", Verdict::LeakSuspect),
                tembrix::testing::make_group("other", Verdict::LeakSuspect)});
    ASSERT_TRUE(ack_snapshot(ui::DispatchAction{"select_detail", "suspect"}).selected_detail);

    set_groups({tembrix::testing::make_group("other", Verdict::LeakSuspect)});
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
    set_groups({tembrix::testing::make_group("suspect", Verdict::LeakSuspect),
                tembrix::testing::make_group("other", Verdict::LeakSuspect)});
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);

    // A detail that stays builds on, and a click opens the returned program's detail again.
    const auto reopened = ack_snapshot(ui::DispatchAction{"select_detail", "suspect"}).selected_detail;
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->key, "suspect");
    EXPECT_TRUE(build_backend_snapshot(context).selected_detail);
}

// The open detail of a program started again from the popover (a Restart, a wrapped relaunch):
// the action's record names the process it started. The detail waits while that process runs
// unseen, then follows it into whatever group holds it, a row or not.
class FollowedRelaunchTest : public SnapshotProducerTest {
protected:
    void set_state(std::vector<AppGroup> groups, std::vector<ActionRecord> actions = {}) {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state(std::move(groups));
        context.monitor->state.latest_actions = std::move(actions);
    }
    std::optional<std::string> selected() const {
        const std::lock_guard lock(context.ui_state->mutex);
        return context.ui_state->state.selected_detail_key;
    }
    // The action on "suspect" `age_ms` ago that started `started`.
    static ActionRecord relaunch(ActionKind kind, platform::ProcessIdentity started, std::int64_t age_ms = 0,
                                 bool success = true) {
        ActionRecord record;
        record.timestamp_ms = clock::now_ms() - age_ms;
        record.app_group_key = "suspect";
        record.action = kind;
        record.success = success;
        record.started = {started};
        return record;
    }
    // A calm group under `key` that holds the process `process`: no finding, so no row.
    static AppGroup holding(std::string key, platform::ProcessIdentity process) {
        AppGroup group = tembrix::testing::make_group(std::move(key), Verdict::Normal, 3 * tembrix::testing::kMiB);
        group.pids = {process.pid};
        group.lead_pid = process.pid;
        group.identities = {process};
        return group;
    }

    // This test's own process stands for the one started: it runs.
    const platform::ProcessIdentity running =
        *platform::current_identity(*platform::make_linux_platform(), static_cast<platform::Pid>(::getpid()));
    const AppGroup suspect = tembrix::testing::make_group("suspect", Verdict::LeakSuspect);
};

TEST_F(FollowedRelaunchTest, TheDetailFollowsTheStartedProcessIntoItsGroup) {
    struct Case {
        const char* what;
        ActionKind kind;
        const char* group_key;
    };
    for (const Case& c : {Case{"restart, same key", ActionKind::RestartApp, "suspect"},
                          Case{"wrapped relaunch, same key", ActionKind::CaptureStrongerEvidence, "suspect"},
                          Case{"wrapped relaunch, grouped apart", ActionKind::CaptureStrongerEvidence, "wrapped"}}) {
        SCOPED_TRACE(c.what);
        set_state({suspect});
        ASSERT_TRUE(ack_snapshot(ui::DispatchAction{"select_detail", "suspect"}).selected_detail);
        const ActionRecord record = relaunch(c.kind, running);
        // A copied command after it did nothing to the program.
        ActionRecord copied = record;
        copied.action = ActionKind::CopyNextCommand;
        copied.started.clear();
        set_state({}, {copied, record});
        EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
        EXPECT_EQ(selected(), "suspect");

        set_state({holding(c.group_key, running)}, {copied, record});
        const auto detail = build_backend_snapshot(context).selected_detail;
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->key, c.group_key);
        const auto& commands = detail->act_block.next_commands;
        EXPECT_TRUE(std::ranges::any_of(commands, [&](const auto& entry) {
            return entry.command.find(std::to_string(running.pid)) != std::string::npos;
        })) << "no command names the started process";
        EXPECT_EQ(selected(), c.group_key);
        // Followed, it ends like any other program: the detail closes.
        ActionRecord ended = record;
        ended.started = {{running.pid, running.start_time_us + 1}};
        set_state({}, {copied, ended});
        EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
        EXPECT_FALSE(selected());
    }
}

// Where nothing started is left to follow, the detail closes as for any program that is gone, and
// a program of the same key coming back later opens nothing by itself.
TEST_F(FollowedRelaunchTest, TheDetailClosesWhenThereIsNothingToFollow) {
    const platform::ProcessIdentity ended{running.pid, running.start_time_us + 1};
    struct Case {
        const char* what;
        ActionRecord record;
    };
    for (const Case& c : {Case{"the started process ended", relaunch(ActionKind::RestartApp, ended)},
                          Case{"started over a minute ago", relaunch(ActionKind::RestartApp, running, 61000)},
                          Case{"the relaunch failed", relaunch(ActionKind::CaptureStrongerEvidence, running, 0, false)},
                          Case{"a capture that started nothing", [&] {
                                   ActionRecord capture = relaunch(ActionKind::CaptureSnapshot, running);
                                   capture.started.clear();
                                   return capture;
                               }()}}) {
        SCOPED_TRACE(c.what);
        set_state({suspect});
        ASSERT_TRUE(ack_snapshot(ui::DispatchAction{"select_detail", "suspect"}).selected_detail);
        set_state({}, {c.record});
        EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
        EXPECT_FALSE(selected());
        set_state({suspect}, {c.record});
        EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
    }
}

}  // namespace
}  // namespace tembrix::service
