// The snapshot in every reply: what the producer hands the popover's builders from the shared
// state and the store.
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "common/clock.hpp"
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

// The program of the open detail restarted from the popover: its new process joins a group only
// once it holds enough memory, and the detail waits for it meanwhile, then follows it. A wait
// that has run out closes the detail as for any program that is gone.
TEST_F(SnapshotProducerTest, ARestartedProgramsDetailWaitsForItsNewProcess) {
    const auto set_groups = [&](std::vector<AppGroup> groups) {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state(std::move(groups));
    };
    const auto restarted = [&](std::int64_t at_ms) {
        const std::lock_guard lock(context.ui_state->mutex);
        context.ui_state->state.restarted_detail_key = "suspect";
        context.ui_state->state.restarted_at_ms = at_ms;
    };
    const auto selected = [&] {
        const std::lock_guard lock(context.ui_state->mutex);
        return context.ui_state->state.selected_detail_key;
    };
    const AppGroup suspect = tembrix::testing::make_group("suspect", Verdict::LeakSuspect);
    set_groups({suspect});
    ASSERT_TRUE(ack_snapshot(ui::DispatchAction{"select_detail", "suspect"}).selected_detail);

    restarted(clock::now_ms());
    set_groups({});
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
    EXPECT_EQ(selected(), "suspect");
    set_groups({suspect});
    EXPECT_TRUE(build_backend_snapshot(context).selected_detail);
    // Followed once, the detail closes with its program again like any other.
    set_groups({});
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
    EXPECT_FALSE(selected());

    ASSERT_TRUE([&] {
        set_groups({suspect});
        return ack_snapshot(ui::DispatchAction{"select_detail", "suspect"}).selected_detail.has_value();
    }());
    restarted(clock::now_ms() - 61000);
    set_groups({});
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
    EXPECT_FALSE(selected());
    set_groups({suspect});
    EXPECT_FALSE(build_backend_snapshot(context).selected_detail);
}

}  // namespace
}  // namespace tembrix::service
