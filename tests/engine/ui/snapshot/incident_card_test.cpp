/*
 * Checks the incident card from two sides: whole cards written as JSON and compared with golden
 * files, and the ladders that pick its stage, next action and evidence label. For a golden card, a
 * scenario changes the monitor state, rows, artifacts, feedback and history, then
 * build_incident_snapshot turns them into one card. The ladder tests skip that assembly and fill
 * IncidentTerms by hand, with a null pointer for each fact that is absent. Times are offsets from
 * kTick, and the golden scenarios hold the clock there, so ages in the cards do not change between
 * runs.
 */
#include "ui/snapshot/incident_card.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "incident_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "support/files.hpp"
#include "ui/contract/snapshot_writer.hpp"

namespace tembrix::ui {
namespace {

using namespace incident_fixtures;
using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;
using enum IncidentStage;

// The suspect of most scenarios: a build tool in a project, growing, with a known owner.
AppGroup webpack() {
    // The last argument is the number of processes, and the three pids and the background count of
    // 3 below agree with it. The golden cards print values of this group, so changing a number
    // here also changes golden files.
    AppGroup group = make_group("dev.webpack", Verdict::ProbableLeak, 1536 * kMiB, 3);
    group.display_name = "webpack";
    // Fixed pids, so the golden cards do not depend on how many groups other tests made first.
    group.pids = {4100, 4101, 4102};
    // The lead and root pid must be one of the pids above, so that the tree describes processes
    // the group really has.
    group.lead_pid = 4100;
    group.process_tree.root_pids = {4100};
    group.archetype = Archetype::BuildTool;
    group.slope_15m = 2.0;
    // 5400 seconds is an hour and a half, well past the one minute from which a card states an
    // age.
    group.age_secs = 5400;
    group.cpu_percent = 4.5;
    // The peak of 2 GiB lies above the current 1.5 GiB, so the peak is a figure of its own and not
    // a repeat of the footprint.
    group.peak_footprint_bytes = 2 * kGiB;
    group.frontmost_count = 0;
    group.background_count = 3;
    group.executable_path = "/usr/bin/node";
    group.workspace = {.configured_root = "/home/me/work", .project_root = "/home/me/work/shop",
                       .kind = WorkspaceMatch::kKindFound, .source = WorkspaceMatch::kSourceWorkingDirectory};
    group.role = {.owner = "webpack", .detail_kind = "bundler", .detail = "shop", .attribution_code = 1,
                  .evidence_code = 2};
    group.score.confidence = Confidence::Medium;
    group.score.reasons = {"Grew 30 MB in 15 minutes", "Never released memory", "Above its healthy baseline",
                           "Fourth reason is cut"};
    return group;
}

// The setup gets all five inputs of the card by reference and changes those it needs. What it
// leaves alone stays empty, which is how a scenario says that there is no artifact, feedback or
// history.
struct Scenario {
    std::string name;  // golden file tests/golden/incident_<name>.json
    std::function<void(app::MonitorState&, std::vector<TriageRow>&, std::vector<ArtifactMetadata>&,
                       std::optional<actions::ActionFeedback>&, std::optional<AdvancedHistorySnapshot>&)>
        setup;
};

std::string card_json(const IncidentSnapshot& card) {
    std::string out;
    // The indented layout puts values on separate lines, so a changed card shows up as a small
    // difference in its golden file.
    JsonWriter writer(out, json::Layout::Indented);
    write_json(writer, card);
    // The writer may still hold text, and the string is returned before the writer is destroyed,
    // so the flush has to come first or the end of the card could be missing.
    EXPECT_TRUE(writer.flush());
    return out;
}

::testing::AssertionResult matches_golden_card(const std::string& name, const std::string& actual) {
    const auto path = std::filesystem::path(TEMBRIX_GOLDEN_DIR) / ("incident_" + name + ".json");
    // The null check comes before the string_view, since building one from a null pointer is
    // undefined. Only the exact value 1 turns updating on; an empty value or 0 leaves the golden
    // files alone.
    if (const char* update = std::getenv("TEMBRIX_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
        // After an update the file is read back and compared with the text just written, so such a
        // run passes whatever the card says. The changed golden files themselves are then the
        // thing to read.
        testing::write_text(path, actual);
    }
    const std::string expected = testing::read_text(path);
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path.string() << " differs; written:\n" << actual;
}

TEST(IncidentCard, ScenariosMatchTheirGoldenCards) {
    // This is the same instant as updated_at_ms and the time given to fresh_feedback below. If
    // they differed, the ages in one card would be measured from different moments.
    const clock::ScopedTestClock clock(kTick);
    // The relaunch is offered only with the allocation tracer installed; any executable file
    // stands in for it, so the cards do not depend on what this machine has installed.
    const testing::ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/proc/self/exe");
    // The state has to be assigned before the row, because the row is made from the first group of
    // the new state. A second, unrelated group is present so that the card has to find the suspect
    // by its key.
    const auto suspect = [](app::MonitorState& state, std::vector<TriageRow>& rows) {
        state = make_monitor_state({webpack(), make_group("other")});
        state.updated_at_ms = kTick;
        rows = {lead_row_for(state.groups[0], 3)};
    };
    const std::vector<Scenario> scenarios{
        {"no_suspect_normal",
         [](auto& state, auto&, auto&, auto&, auto&) {
             // No row is added, so the card has no lead and is written from the state alone. The
             // next scenario does the same under high pressure, with 1.5 GiB of 16 GiB available.
             state = make_monitor_state({make_group("a", Verdict::Normal, 100 * kMiB, 2), make_group("b")});
         }},
        {"no_suspect_high",
         [](auto& state, auto&, auto&, auto&, auto&) {
             state = make_monitor_state({make_group("a")}, PressureLevel::High, 16 * kGiB, 1536 * kMiB);
         }},
        {"suspect_passive",
         [&](auto& state, auto& rows, auto&, auto&, auto&) {
             suspect(state, rows);
             // This is the one scenario that gives the group a launch command. Its argument names
             // a file that exists on any Linux machine, so the command does not depend on a script
             // being installed.
             state.groups[0].launch_command = LaunchCommand{"/usr/bin/node", {"/proc/self/exe"}, {}};
         }},
        {"suspect_feedback",
         [&](auto& state, auto& rows, auto&, auto& feedback, auto&) {
             suspect(state, rows);
             // The feedback is 12 seconds old and carries the key of the suspect. It still passes
             // through fresh_feedback before the card is built, so its age matters as well as its
             // target.
             feedback = actions::ActionFeedback{.id = "feedback-1", .title = "Snapshot saved",
                                                .message = "Evidence written to disk", .created_at_ms = kTick - 12'000,
                                                .target_key = state.groups[0].key};
         }},
        {"suspect_artifact",
         [&](auto& state, auto& rows, auto& artifacts, auto&, auto& history) {
             suspect(state, rows);
             // The two artifacts pull in different directions: the first is two minutes old but
             // gets the stronger tier and high confidence below, the second is one minute old and
             // keeps the fixture's values. The golden card records which of them leads.
             artifacts = {testing::make_artifact("dev.webpack", kTick - 120'000),
                          testing::make_artifact("dev.webpack", kTick - 60'000)};
             artifacts[0].tier = ArtifactTier::FullHistoryProbe;
             artifacts[0].confidence = Confidence::High;
             // The offender has the same key as the group, since the history line is looked up by
             // key. Its peak of 81 and its artifact tag are each enough to make that line speak.
             history = AdvancedHistorySnapshot{
                 .generated_at_ms = kTick,
                 .offenders = {{.key = "dev.webpack", .incident_count_30d = 2, .peak_score_30d = 81,
                                .typicality_label = "Recurring above baseline", .evidence_tags = {"Artifact-backed"}}}};
         }},
        {"wrapped_launch",
         [&](auto& state, auto& rows, auto&, auto&, auto&) {
             suspect(state, rows);
             // The reason text takes part in the logic: its opening words, wrapped session
             // launched, mark the action as a started probe, so they must stay as the engine
             // writes them.
             ActionRecord launch = action_at("dev.webpack", kTick - 30'000, ActionKind::CaptureStrongerEvidence, true,
                                             "wrapped session launched: node server.js");
             // Its run goes on: the session of the program it started (not yet one of the group's processes)
             // is listed running.
             SessionRecord session = testing::make_session("0b6d3c1e-2f4a-4b5c-9d6e-7f8a9b0c1d2e", 987654);
             // The session, the action and the started process are tied together by one pid and
             // one moment. The pid 987654 is not among the group's 4100 to 4102, so membership of
             // the group cannot make the link.
             session.launch_time_ms = launch.timestamp_ms;
             // Process start times are in microseconds and action times in milliseconds, hence the
             // factor of 1000.
             launch.started = {{.pid = 987654, .start_time_us = static_cast<std::uint64_t>(launch.timestamp_ms) * 1000}};
             testing::add_session(state, session);
             state.latest_actions = {launch};
         }},
        {"manual_wrap",
         [&](auto& state, auto& rows, auto&, auto&, auto&) {
             suspect(state, rows);
             // The action has the same kind, age and success as the wrapped launch, so the reason
             // text and the lack of a session are what set this card apart.
             state.latest_actions = {action_at("dev.webpack", kTick - 30'000, ActionKind::CaptureStrongerEvidence, true,
                                               "manual wrap required: copied command")};
         }},
        {"action_helped",
         [&](auto& state, auto& rows, auto&, auto&, auto&) {
             suspect(state, rows);
             ActionRecord action = action_at("dev.webpack", kTick - 300'000, ActionKind::TryRecovery);
             // The footprint falls from 3 GiB to 1.5 GiB, which is also what the group holds now,
             // so the outcome and the current figures on the card agree.
             action.pre_footprint_bytes = 3 * kGiB;
             action.post_footprint_bytes = 1536 * kMiB;
             action.pre_pressure_level = PressureLevel::High;
             action.post_pressure_level = PressureLevel::Normal;
             state.latest_actions = {action};
         }},
        {"action_failed",
         [&](auto& state, auto& rows, auto&, auto&, auto&) {
             suspect(state, rows);
             // The shared setup gives severity 3; raising it to 4 under emergency pressure shows a
             // failed action on the most severe kind of card.
             rows[0].severity = 4;
             state.pressure.level = PressureLevel::Emergency;
             state.latest_actions = {action_at("dev.webpack", kTick - 600'000, ActionKind::RestartApp, false)};
         }},
        {"missing_group",
         [](auto& state, auto& rows, auto&, auto&, auto&) {
             state = make_monitor_state({make_group("other")});
             // The row names a group that the state does not contain, as when a program has ended
             // since the rows were made. The card then has only the row to draw on.
             rows = {lead_row_for(make_group("gone.app", Verdict::LeakSuspect, 700 * kMiB), 2)};
             rows[0].title = "Gone App";
         }},
    };
    for (const auto& scenario : scenarios) {
        // The inputs are created anew in each round, so nothing set by one scenario can reach the
        // golden card of the next.
        app::MonitorState state;
        std::vector<TriageRow> rows;
        std::vector<ArtifactMetadata> artifacts;
        std::optional<actions::ActionFeedback> feedback;
        std::optional<AdvancedHistorySnapshot> history;
        scenario.setup(state, rows, artifacts, feedback, history);
        const auto card = build_incident_snapshot(view_model_with(rows), state, artifacts,
                                                  fresh_feedback(feedback, kTick), history);
        // The comparison returns a result instead of stopping the test, so one run lists every
        // card that differs, each with its full text.
        EXPECT_TRUE(matches_golden_card(scenario.name, card_json(card))) << scenario.name;
    }
}

// The ladder, rule by rule: the first rule that applies decides stage and next action.
TEST(IncidentCard, StageLadder) {
    const AppGroup group = webpack();
    const ArtifactMetadata artifact = testing::make_artifact(group.key);
    // This session belongs to the group through its first pid, unlike the wrapped launch in the
    // golden cards, which is tied to its session by the action.
    const SessionRecord session = testing::make_session("11111111-1111-4111-8111-111111111111", group.pids[0]);
    const ActionRecord wrapped =
        action_at(group.key, kTick, ActionKind::CaptureStrongerEvidence, true, "wrapped session launched");
    const ActionRecord recovery = action_at(group.key, kTick);
    const actions::ActionFeedback feedback{.title = "Done"};
    // The three evidence fields and the feedback are pointers because each may be absent, and null
    // stands for that. The objects are locals of the test and outlive every case.
    struct Case {
        std::string name;
        std::uint8_t severity;
        SuggestedAction primary;
        SuggestedAction secondary;
        const ArtifactMetadata* artifact;
        const ActionRecord* action;
        const SessionRecord* session;
        const actions::ActionFeedback* feedback;
        bool relaunch;
        IncidentStage stage;
        ActionDescriptor next;
    };
    using enum SuggestedAction;
    const std::string& k = group.key;
    // An artifact comes first, then a running probe, then an action or feedback, and only then the
    // severity, where 1 is Watch, 2 Suspicious and 4 StrongSignal. The first case sets every
    // pointer, and the artifact still decides. With an artifact the next step is the primary
    // action if that is a remedy, then the secondary one, then Inspect: SelectDetail with Recover
    // gives Recover. Being relaunchable changes the label at severity 2, not the action id, and
    // does nothing at severity 1.
    const std::vector<Case> cases{
        {"artifact, primary restart", 3, Restart, Recover, &artifact, &recovery, &session, &feedback, false,
         EvidenceCaptured, {"restart", "Restart", ActionStyle::Warning, k}},
        {"artifact, secondary recover", 3, SelectDetail, Recover, &artifact, nullptr, nullptr, nullptr, false,
         EvidenceCaptured, {"recover", "Recover", ActionStyle::Primary, k}},
        {"artifact, no remedy", 3, SelectDetail, Ignore, &artifact, nullptr, nullptr, nullptr, false, EvidenceCaptured,
         {"select_detail", "Inspect", ActionStyle::Secondary, k}},
        {"wrapped launch beats feedback", 3, SelectDetail, Recover, nullptr, &wrapped, nullptr, &feedback, false,
         EvidenceRunning, {"select_detail", "Inspect evidence", ActionStyle::Secondary, k}},
        {"probe session", 1, SelectDetail, Recover, nullptr, &recovery, &session, nullptr, false, EvidenceRunning,
         {"select_detail", "Inspect evidence", ActionStyle::Secondary, k}},
        {"severity 1", 1, SelectDetail, Recover, nullptr, nullptr, nullptr, nullptr, true, Watch,
         {"select_detail", "Inspect", ActionStyle::Secondary, k}},
        {"severity 2", 2, SelectDetail, Recover, nullptr, nullptr, nullptr, nullptr, false, Suspicious,
         {"capture_stronger_evidence", "Capture evidence", ActionStyle::Primary, k}},
        {"severity 2, relaunchable", 2, SelectDetail, Recover, nullptr, nullptr, nullptr, nullptr, true, Suspicious,
         {"capture_stronger_evidence", "Wrap & capture", ActionStyle::Primary, k}},
        {"severity 4", 4, SelectDetail, Recover, nullptr, nullptr, nullptr, nullptr, false, StrongSignal,
         {"capture_stronger_evidence", "Capture evidence", ActionStyle::Primary, k}},
        {"feedback", 4, SelectDetail, Recover, nullptr, nullptr, nullptr, &feedback, false, ActionTaken,
         {"select_detail", "Inspect outcome", ActionStyle::Secondary, k}},
        {"recent action", 2, SelectDetail, Recover, nullptr, &recovery, nullptr, nullptr, false, ActionTaken,
         {"select_detail", "Inspect outcome", ActionStyle::Secondary, k}},
    };
    for (const auto& c : cases) {
        TriageRow row = lead_row_for(group, c.severity);
        row.primary_action = c.primary;
        row.secondary_action = c.secondary;
        // The terms only point at the row and the group, so both must stay alive until the stage
        // and action have been returned.
        const IncidentTerms terms{.lead_row = &row, .lead_group = &group, .lead_artifact = c.artifact,
                                  .recent_action = c.action, .probe_session = c.session, .feedback = c.feedback,
                                  .can_relaunch_under_wrap = c.relaunch};
        const auto [stage, next] = incident_stage_and_action(terms);
        // The stage and the action are checked separately, so a failure shows which half of the
        // rule moved.
        EXPECT_EQ(stage, c.stage) << c.name;
        EXPECT_EQ(next, c.next) << c.name;
    }
}

TEST(IncidentCard, EvidenceLabelLadder) {
    const AppGroup group = webpack();
    const TriageRow row = lead_row_for(group, 3);
    // The artifacts differ in nothing but their tier, so the three evidence labels can come only
    // from that.
    auto artifact_of = [&](ArtifactTier tier) {
        ArtifactMetadata artifact = testing::make_artifact(group.key);
        artifact.tier = tier;
        return artifact;
    };
    const ArtifactMetadata summary = artifact_of(ArtifactTier::SummaryOnly);
    const ArtifactMetadata external = artifact_of(ArtifactTier::ExternalToolEvidence);
    const ArtifactMetadata full = artifact_of(ArtifactTier::FullHistoryProbe);
    const SessionRecord session = testing::make_session("11111111-1111-4111-8111-111111111111", group.pids[0]);
    const ActionRecord wrapped =
        action_at(group.key, kTick, ActionKind::CaptureStrongerEvidence, true, "wrapped session launched");
    const ActionRecord manual =
        action_at(group.key, kTick, ActionKind::CaptureStrongerEvidence, true, "manual wrap required");
    // This is the only one of the four actions that did not succeed, and its success flag is what
    // leads to the Action failed label.
    const ActionRecord failed = action_at(group.key, kTick, ActionKind::RestartApp, false);
    const ActionRecord done = action_at(group.key, kTick);
    struct Case {
        const ArtifactMetadata* artifact;
        const SessionRecord* session;
        const ActionRecord* action;
        std::string label;
    };
    // An artifact beats a session and a session beats an action, as the first and fourth cases
    // show by also supplying a failed action. Among the actions, the opening of the reason
    // separates a probe that is starting from a wrap left to the user, and any other success is an
    // observed outcome. The same launch reads as starting without a session and as running once
    // there is one.
    const std::vector<Case> cases{
        {&summary, &session, &failed, "Summary evidence captured"},
        {&external, nullptr, nullptr, "External-tool evidence captured"},
        {&full, nullptr, nullptr, "Full-history evidence captured"},
        {nullptr, &session, &failed, "Wrapped probe running"},
        {nullptr, nullptr, nullptr, "Passive suspicion only"},
        {nullptr, nullptr, &wrapped, "Wrapped probe starting"},
        {nullptr, nullptr, &manual, "Manual wrap pending"},
        {nullptr, nullptr, &failed, "Action failed"},
        {nullptr, nullptr, &done, "Outcome observed"},
    };
    for (const auto& c : cases) {
        const IncidentTerms terms{.lead_row = &row, .lead_group = &group, .lead_artifact = c.artifact,
                                  .recent_action = c.action, .probe_session = c.session};
        EXPECT_EQ(incident_evidence_label(terms), c.label);
    }
}

TEST(IncidentCard, OddInputsTakeTheirPaths) {
    const clock::ScopedTestClock clock(kTick);
    auto state = make_monitor_state({webpack()});
    state.updated_at_ms = kTick;
    std::vector<TriageRow> rows{lead_row_for(state.groups[0], 2)};

    // Empty and very long reasons, an artifact with no path captured in the future, an action
    // with no outcome yet.
    state.groups[0].score.reasons = {"", std::string(10'240, 'x')};
    // The capture time is an hour ahead of the clock, as after the system time was set back. The
    // age is held at zero, so the label reads 0s ago and not a negative time.
    ArtifactMetadata artifact = testing::make_artifact("dev.webpack", kTick + 3'600'000);
    artifact.dir_path.clear();
    // No footprint or pressure was recorded for this action, so the outcome line can say only that
    // it completed.
    state.latest_actions = {action_at("dev.webpack", kTick, ActionKind::WatchClosely)};
    const std::vector<ArtifactMetadata> artifacts{artifact};
    const auto card = build_incident_snapshot(view_model_with(rows), state, artifacts, std::nullopt, std::nullopt);
    // The artifact decides the stage even though its path is empty: what counts is that evidence
    // was recorded, not that it can be opened.
    EXPECT_EQ(card.stage, EvidenceCaptured);
    EXPECT_EQ(card.why_lines, state.groups[0].score.reasons);
    EXPECT_EQ(card.timeline.back().label, "0s ago");
    EXPECT_EQ(card.outcome_line, "Last action: Watch closely completed.");

    // A view model whose title is blank falls back to the default headline.
    const auto empty = build_incident_snapshot(view_model_with({}, " \u00a0"), state, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(empty.headline, "No active memory incident");
    // The state still holds the group, an action and its reasons, but without a row there is no
    // lead, so the card has no key.
    EXPECT_EQ(empty.key, std::nullopt);
}

}  // namespace
}  // namespace tembrix::ui
