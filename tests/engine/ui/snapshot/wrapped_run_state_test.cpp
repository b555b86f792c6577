// A Wrap & capture's probe on the card and in the detail goes by the wrapped run's session: while
// the session the launch started is listed running, the probe is starting (or running); once it
// is not (its wrap was killed, it failed or completed), nothing says the probe starts or runs,
// whatever processes of the program still run (a traced parent's orphaned workers), and both say
// it ended.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "incident_fixtures.hpp"
#include "ui/contract/snapshot_writer.hpp"
#include "ui/snapshot/incident_card.hpp"
#include "ui/snapshot/incident_steps.hpp"
#include "ui/snapshot/selected_detail.hpp"

namespace tembrix::ui {
namespace {

using incident_fixtures::action_at;
using incident_fixtures::kTick;
using incident_fixtures::lead_row_for;
using incident_fixtures::view_model_with;
using testing::add_session;
using testing::make_group;
using testing::make_monitor_state;
using testing::make_session;

constexpr std::int32_t kProgramPid = 4100;  // the traced program the launch started
constexpr std::int32_t kWrapPid = 4099;     // the wrap that records its session
constexpr std::int64_t kLaunchMs = kTick - 30'000;

SessionRecord wrapped_session() {
    SessionRecord session = make_session("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", kProgramPid, "python3 parent.py");
    session.launch_time_ms = kLaunchMs;
    session.run_pid = kWrapPid;
    session.run_start_time_us = static_cast<std::uint64_t>(kLaunchMs - 5) * 1000;
    return session;
}

platform::ProcessIdentity program_started(std::int64_t at_ms = kLaunchMs) {
    return {.pid = kProgramPid, .start_time_us = static_cast<std::uint64_t>(at_ms) * 1000};
}

struct Scene {
    app::MonitorState state;
    AppGroup group;
};

// The program's three workers run on under its key; the traced parent is not among them.
Scene scene_with(std::vector<platform::ProcessIdentity> started, std::vector<SessionRecord> listed) {
    AppGroup group = make_group("script:python:/job/parent.py", Verdict::LeakSuspect, 300 * testing::kMiB, 3);
    app::MonitorState state = make_monitor_state({group});
    ActionRecord launch = action_at(group.key, kLaunchMs, ActionKind::CaptureStrongerEvidence, true,
                                    "wrapped session launched: log /data/logs/parent.log");
    launch.started = std::move(started);
    state.latest_actions = {launch};
    for (auto& session : listed) add_session(state, std::move(session));
    return {std::move(state), std::move(group)};
}

// Every text of the card and the detail, as the app reads them.
std::string card_and_detail_texts(const Scene& scene) {
    const TriageViewModel view_model = view_model_with({lead_row_for(scene.group, 2)});
    DetailCards cards;
    cards.key = scene.group.key;
    cards.title = "parent.py";
    cards.verdict_label = "Leak suspect";
    PopoverSnapshot snapshot;
    snapshot.incident = build_incident_snapshot(view_model, scene.state, {}, std::nullopt, std::nullopt);
    snapshot.selected_detail = build_selected_detail(cards, scene.state, {});
    return serialize_popover_snapshot_compact(snapshot);
}

TEST(WrappedRunState, ProbeFollowsTheSessionTheLaunchStarted) {
    clock::ScopedTestClock clock(kTick);
    SessionRecord reused_pid = wrapped_session();
    reused_pid.launch_time_ms = kLaunchMs - 3'600'000;  // another run that held the pid an hour ago
    reused_pid.run_pid = 1;
    SessionRecord by_wrap = wrapped_session();
    by_wrap.root_pid = 4242;
    const platform::ProcessIdentity wrap_started{.pid = kWrapPid, .start_time_us = *by_wrap.run_start_time_us};
    struct Case {
        const char* name;
        Scene scene;
        bool going;
    };
    const Case cases[] = {
        {"its session runs", scene_with({program_started()}, {wrapped_session()}), true},
        {"its session runs, found by its wrap", scene_with({wrap_started}, {by_wrap}), true},
        {"its wrap was killed: the session failed", scene_with({program_started()}, {}), false},
        {"a session of the same pid started at another time", scene_with({program_started()}, {reused_pid}), false},
        {"a launch that named no process", scene_with({}, {wrapped_session()}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& action = c.scene.state.latest_actions.front();
        EXPECT_EQ(wrapped_run_ended(action, c.scene.state), !c.going);
        const IncidentSnapshot card = build_incident_snapshot(view_model_with({lead_row_for(c.scene.group, 2)}),
                                                              c.scene.state, {}, std::nullopt, std::nullopt);
        const std::string texts = card_and_detail_texts(c.scene);
        if (c.going) {
            EXPECT_EQ(card.stage, IncidentStage::EvidenceRunning);
            EXPECT_EQ(card.evidence_label, "Wrapped probe starting");
            EXPECT_NE(texts.find("Wrapped probe starting"), std::string::npos) << texts;
            continue;
        }
        EXPECT_EQ(card.stage, IncidentStage::ActionTaken);
        EXPECT_EQ(card.evidence_label, "Wrapped probe ended");
        EXPECT_EQ(card.outcome_line, "Last action: wrapped probe ended; History tells how its run ended.");
        EXPECT_EQ(card.response_line,
                  "Response: the wrapped probe ended; see in History how its run ended before acting again.");
        EXPECT_EQ(card.change_line, "Changed: wrapped probe ended; current trend +2.0 MB/min");
        ASSERT_GE(card.confidence_steps.size(), 3u);
        EXPECT_EQ(card.confidence_steps[2], (IncidentConfidenceStep{"Proof", "wrapped probe ended",
                                                                     IncidentConfidenceTone::Watch}));
        ASSERT_GE(card.timeline.size(), 2u);
        EXPECT_EQ(card.timeline[1].title, "Wrapped probe ended");
        for (const char* running : {"probe starting", "probe running", "probe active", "probe is running",
                                    "capture is running", "artifact pending", "Evidence running"}) {
            EXPECT_EQ(texts.find(running), std::string::npos) << running << " in " << texts;
        }
        EXPECT_NE(texts.find("\"title\":\"Wrapped probe ended\""), std::string::npos) << "the detail's timeline";
    }
}

}  // namespace
}  // namespace tembrix::ui
