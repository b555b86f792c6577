/*
 * Checks how the service's held state changes: the UI session state when a feedback banner is set,
 * and the monitor state when waiting updates are drained from a channel. The drain tests follow
 * one path: build a fresh home and context, seed the held state, send states on the channel, drain
 * once, then compare what is held. Together they pin down which parts of a waiting state replace
 * the held ones, which held parts survive, and when the whole waiting state is dropped.
 */
#include "app/service_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "service_state_fixture.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::app {
namespace {

using testing::ServiceHome;

// The capture time and directory are the same for every record, so the tests tell records apart by
// id and group key.
ArtifactMetadata artifact(std::string id, std::string key) {
    ArtifactMetadata record;
    record.artifact_id = std::move(id);
    record.captured_at_ms = 1'700'000'000'000;
    record.app_group_key = std::move(key);
    record.dir_path = "/tmp/none";
    return record;
}

MonitorState state_at(std::int64_t updated_at_ms) {
    MonitorState state;
    state.updated_at_ms = updated_at_ms;
    // The count mirrors the time, so a check of both fields shows that they came from the same
    // state.
    state.group_count = static_cast<std::uint64_t>(updated_at_ms);
    return state;
}

TEST(UiSessionState, StartsEmptyAndTakesEachBannerWhole) {
    const UiStateHandle ui = make_ui_state_handle();
    EXPECT_EQ(ui->state, UiSessionState{});
    EXPECT_TRUE(ui->state.row_order.empty());
    EXPECT_FALSE(ui->state.feedback || ui->state.selected_detail_key || ui->state.selected_row_key ||
                 ui->state.pending_force_quit_key);
    EXPECT_FALSE(ui->state.paused || ui->state.update_queued);
    EXPECT_EQ(ui->state.grouping_mode, 0);
    EXPECT_EQ(ui->state.filter_tab, 0);

    // The banner's id and its time both come from the clock, so it is pinned here to make the
    // expected values exact.
    clock::ScopedTestClock clock(1'700'000'000'500);
    // Set before the first banner and checked after the second, to show that a new banner leaves
    // the rest of the session state alone.
    ui->state.selected_detail_key = "kept";
    set_action_feedback(*ui, actions::ActionFeedbackKind::Warning, "Force termination sent", "first");
    ASSERT_TRUE(ui->state.feedback);
    EXPECT_EQ(*ui->state.feedback, (actions::ActionFeedback{"feedback-1700000000500", "Force termination sent", "first",
                                                            1'700'000'000'500, actions::ActionFeedbackKind::Warning}));

    // 250 ms on from ...500 gives ...750, which has to show in both the id and the time of the
    // second banner; the first banner's title and message must be gone too.
    clock.advance(250);
    set_action_feedback(*ui, actions::ActionFeedbackKind::Error, "Restart did not complete", "second");
    EXPECT_EQ(*ui->state.feedback, (actions::ActionFeedback{"feedback-1700000000750", "Restart did not complete",
                                                            "second", 1'700'000'000'750,
                                                            actions::ActionFeedbackKind::Error}));
    EXPECT_EQ(ui->state.selected_detail_key, "kept");
}

TEST(DrainMonitorUpdates, KeepsTheNewestAndReloadsArtifacts) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> waiting;  // states on the channel, oldest first
        bool close_channel;
        // Where nothing waits this is 7, the time of the state seeded below.
        std::int64_t held_after;
        bool artifacts_reloaded;
    };
    const std::vector<Case> cases{
        {"two waiting: the newer is held", {100, 200}, false, 200, true},
        {"one waiting", {300}, false, 300, true},
        {"empty channel changes nothing", {}, false, 7, false},
        {"closed empty channel changes nothing", {}, true, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        const BackendContext context = home.context();
        {
            // The block ends the lock before the drain, which is handed the same store to reload
            // artifacts from.
            const auto guard = context.store.lock();
            save_artifact_metadata(guard.store(), artifact("00000000-0000-4000-8000-000000000001", "stored.group"));
        }
        context.monitor->state = state_at(7);
        // The held record differs from the stored one, so the key found afterwards tells whether
        // the drain reloaded the list.
        context.artifacts->artifacts = {artifact("00000000-0000-4000-8000-0000000000ff", "stale.group")};

        for (const std::int64_t at : c.waiting) ASSERT_EQ(context.update_rx->try_send(state_at(at)), SendResult::Sent);
        // Closed only after the sends, since each send above has to succeed.
        if (c.close_channel) context.update_rx->close();

        drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);

        EXPECT_EQ(context.monitor->state.updated_at_ms, c.held_after);
        EXPECT_EQ(context.monitor->state.group_count, static_cast<std::uint64_t>(c.held_after));
        // With 100 and 200 waiting, one drain must take both off the channel, not just the one it
        // keeps.
        EXPECT_EQ(context.update_rx->size(), 0u);
        // One record in either outcome: a reload replaces the held list rather than adding to it.
        // Stopping here on a mismatch also protects the index below.
        ASSERT_EQ(context.artifacts->artifacts.size(), 1u);
        EXPECT_EQ(context.artifacts->artifacts[0].app_group_key, c.artifacts_reloaded ? "stored.group" : "stale.group");
    }
}

// The service writes an action record and hands it to the held state at once; a state the
// collector published before that must not take the record away again.
TEST(DrainMonitorUpdates, KeepsAnActionNewerThanTheCollectorsList) {
    const auto record_at = [](std::int64_t at, bool success) {
        ActionRecord record;
        record.timestamp_ms = at;
        record.app_group_key = "tool";
        record.action = ActionKind::CopyNextCommand;
        record.success = success;
        return record;
    };
    const ActionRecord failed = record_at(1'000, false);
    const ActionRecord copied = record_at(2'000, true);
    const ActionRecord later = record_at(3'000, true);
    struct Case {
        const char* name;
        // The lists run newest first, so the front record is the latest action each side knows.
        std::vector<ActionRecord> held;
        std::vector<ActionRecord> published;
        std::vector<ActionRecord> expected;
    };
    // In the first case the held front is at 2000 and the published one at 1000, so the held list
    // stays. In the third the published front, at 3000, is the newer, and the published list is
    // taken whole.
    const Case cases[] = {
        {"published before the copy: the held list stays", {copied, failed}, {failed}, {copied, failed}},
        {"published after the copy: the collector's list", {copied, failed}, {copied, failed}, {copied, failed}},
        {"the collector knows a newer action", {copied, failed}, {later, copied, failed}, {later, copied, failed}},
        {"nothing held", {}, {failed}, {failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        const BackendContext context = home.context();
        context.monitor->state = state_at(7);
        context.monitor->state.latest_actions = c.held;
        // 9 is later than the held 7, so the state itself is taken and only the choice of action
        // list is in question.
        MonitorState published = state_at(9);
        published.latest_actions = c.published;
        ASSERT_EQ(context.update_rx->try_send(std::move(published)), SendResult::Sent);

        drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);

        EXPECT_EQ(context.monitor->state.updated_at_ms, 9);  // the rest of the state is the collector's
        EXPECT_EQ(context.monitor->state.latest_actions, c.expected);
    }
}

// The state installed after an Ignore holds the new rule; a tick published before it (its time
// at or before the held one) read the rules before the save and must not bring the family back.
TEST(DrainMonitorUpdates, AnIgnoreJustSavedOutlivesAnEarlierTick) {
    const auto suspect = [](std::string key) {
        AppGroup group;
        group.key = std::move(key);
        // The verdict makes the group count as a suspect until its key is ignored.
        group.score.verdict = Verdict::LeakSuspect;
        return group;
    };
    struct Case {
        const char* name;
        std::int64_t published_at;
        std::vector<std::string> published_keys;
        std::vector<std::string> expected_keys;
        std::uint64_t expected_suspects;
    };
    // The held state is at 2000 and ignores "leaker". Published at 1000 or 2000, a state gets that
    // key added after its own; published at 3000, it keeps its own list, even an empty one.
    const Case cases[] = {
        {"a tick older than the ignore", 1'000, {}, {"leaker"}, 1},
        {"a tick of the same time", 2'000, {"other"}, {"other", "leaker"}, 0},
        {"a later tick reads the rules itself", 3'000, {}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        const BackendContext context = home.context();
        context.monitor->state = state_at(2'000);
        context.monitor->state.ignored_keys = {"leaker"};
        MonitorState published = state_at(c.published_at);
        published.groups = {suspect("leaker"), suspect("other")};
        published.ignored_keys = c.published_keys;
        // Counted with the published keys alone, as they stand before the drain. The first case
        // goes in with 2 suspects and must come out with 1, the second goes from 1 to 0, so the
        // drain has to recount after adding the held key.
        const SuspectCounts counts = count_suspects(published.groups, published.ignored_keys, std::vector<std::string>{});
        published.suspect_count = counts.suspect;
        ASSERT_EQ(context.update_rx->try_send(std::move(published)), SendResult::Sent);

        drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);

        // Even the state at 1000 replaces the one held at 2000: an earlier update time alone does
        // not get a state dropped.
        EXPECT_EQ(context.monitor->state.updated_at_ms, c.published_at);
        EXPECT_EQ(context.monitor->state.ignored_keys, c.expected_keys);
        EXPECT_EQ(context.monitor->state.suspect_count, c.expected_suspects);
    }
}

// An action's rescan is held while a collector tick that read the processes before it is still
// on its way: that tick would bring back what the action ended. A tick read after it is taken.
TEST(DrainMonitorUpdates, AStateReadBeforeTheHeldOneIsDropped) {
    // Taken once, so that the held and waiting read times differ by exactly the offsets in the
    // table.
    const clock::Monotonic::time_point rescanned = clock::Monotonic::now();
    struct Case {
        std::string name;
        clock::Monotonic::time_point waiting_read_at;
        std::int64_t held_after;
    };
    // The boundary is strict: 5 ms before the held read is dropped, while an equal read time is
    // taken.
    const std::vector<Case> cases{
        {"a tick read before the rescan", rescanned - std::chrono::milliseconds(5), 7},
        {"a tick read as the rescan was", rescanned, 300},
        {"a tick read after the rescan", rescanned + std::chrono::milliseconds(5), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceHome home;
        const BackendContext context = home.context();
        context.monitor->state = state_at(7);
        context.monitor->state.sampled_at = rescanned;
        // Its update time, 300, is later than the held 7 in every case, so only the read time can
        // cause the drop.
        MonitorState waiting = state_at(300);
        waiting.sampled_at = c.waiting_read_at;
        ASSERT_EQ(context.update_rx->try_send(std::move(waiting)), SendResult::Sent);

        drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);

        EXPECT_EQ(context.monitor->state.updated_at_ms, c.held_after);
        // A dropped state is taken off the channel as well, so it cannot come back at the next
        // drain.
        EXPECT_EQ(context.update_rx->size(), 0u);
    }
}

}  // namespace
}  // namespace tembrix::app
