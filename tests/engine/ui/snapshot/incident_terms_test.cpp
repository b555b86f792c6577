/*
 * Checks how the incident card's inputs are picked out of a monitor state and turned into a stage,
 * a next action and short texts. The finders for actions, artifacts and sessions return pointers
 * into the lists they search, so the tests compare addresses and keep those lists alive meanwhile.
 * find_incident_terms gathers the inputs for a row, and incident_stage_and_action reads them.
 * Tests of the relaunch check build their own directories and search path, so a tracer installed
 * on the machine has no effect.
 */
#include "ui/snapshot/incident_terms.hpp"

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "incident_fixtures.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "ui/snapshot/incident_card.hpp"

namespace tembrix::ui {
namespace {

using namespace incident_fixtures;
using testing::make_group;
using testing::make_monitor_state;

TEST(IncidentTerms, RecentActionWindowIsInclusiveAndTheLaterEntryWinsATie) {
    struct Case {
        std::string name;
        std::vector<ActionRecord> actions;
        std::optional<std::size_t> expected;  // index into actions
    };
    const std::vector<Case> cases{
        {"exactly 900,000 ms before the tick", {action_at("a", kTick - 900'000)}, 0},
        {"900,001 ms before is too old", {action_at("a", kTick - 900'001)}, std::nullopt},
        {"at the tick", {action_at("a", kTick)}, 0},
        // Taken since the last sample, e.g. a copy between two ticks: the newest action.
        {"after the tick counts", {action_at("a", kTick + 1)}, 0},
        {"after the tick beats one before it", {action_at("a", kTick - 5, ActionKind::CopyNextCommand, false),
                                                action_at("a", kTick + 400)}, 1},
        {"another key", {action_at("b", kTick)}, std::nullopt},
        {"newest wins", {action_at("a", kTick - 10), action_at("a", kTick - 5), action_at("a", kTick - 20)}, 1},
        {"equal times: later entry", {action_at("a", kTick - 5), action_at("a", kTick - 5, ActionKind::RestartApp)}, 1},
    };
    for (const auto& c : cases) {
        auto state = make_monitor_state({make_group("a")});
        // The window is measured back from this time. 900,000 ms is 15 minutes: a record exactly
        // that old is found, and one a millisecond older is not.
        state.updated_at_ms = kTick;
        state.latest_actions = c.actions;
        const ActionRecord* found = find_recent_action(state, "a");
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // Comparing addresses shows that the result points into the state's own list, and
            // which entry of a tie was chosen.
            EXPECT_EQ(found, &state.latest_actions[*c.expected]) << c.name;
        }
    }
}

TEST(IncidentTerms, WrapRecordsNeedTheirPrefixSuccessAndKind) {
    // The reason is matched from its start, so added text such as ": pid 42" is accepted and a
    // reason one letter short is not. The last two flags are the expected answers of the two
    // predicates; no row expects both.
    struct Case {
        std::string reason;
        ActionKind kind;
        bool success;
        bool wrapped_launch;
        bool manual_wrap;
    };
    const std::vector<Case> cases{
        {"wrapped session launched", ActionKind::CaptureStrongerEvidence, true, true, false},
        {"wrapped session launched: pid 42", ActionKind::CaptureStrongerEvidence, true, true, false},
        {"wrapped session launche", ActionKind::CaptureStrongerEvidence, true, false, false},
        {"wrapped session launched", ActionKind::CaptureStrongerEvidence, false, false, false},
        {"wrapped session launched", ActionKind::CaptureSnapshot, true, false, false},
        {"manual wrap required", ActionKind::CaptureStrongerEvidence, true, false, true},  // 20 bytes
        {"manual wrap require", ActionKind::CaptureStrongerEvidence, true, false, false},
        {"manual wrap required; copied", ActionKind::CaptureStrongerEvidence, false, false, false},
        {"", ActionKind::CaptureStrongerEvidence, true, false, false},
    };
    for (const auto& c : cases) {
        const ActionRecord record = action_at("a", kTick, c.kind, c.success, c.reason);
        EXPECT_EQ(is_wrapped_launch_record(record), c.wrapped_launch) << c.reason;
        EXPECT_EQ(is_manual_wrap_record(record), c.manual_wrap) << c.reason;
    }
}

// Entry 1 is 50,000 ms old and entry 2 only 1 ms, yet entry 1 is returned: times are not compared,
// so whoever builds the list decides by its order. Entry 0 is newer still but has another key.
TEST(IncidentTerms, LeadArtifactIsTheFirstInListOrderNotTheNewest) {
    const std::vector<ArtifactMetadata> artifacts{testing::make_artifact("b", kTick),
                                                  testing::make_artifact("a", kTick - 50'000),
                                                  testing::make_artifact("a", kTick - 1)};
    EXPECT_EQ(find_lead_artifact(artifacts, "a"), &artifacts[1]);
    EXPECT_EQ(find_lead_artifact(artifacts, "c"), nullptr);
}

// One session has no pid, one is on a process of group b, and one is on the second pid of group a.
// The third is returned, so a session need not be on the group's first process to match.
TEST(IncidentTerms, ProbeSessionBelongsToTheLeadGroupOnly) {
    AppGroup group = make_group("a", Verdict::LeakSuspect, 100 * testing::kMiB, 2);
    auto state = make_monitor_state({group, make_group("b")});
    testing::add_session(state, testing::make_session("11111111-1111-4111-8111-111111111111", std::nullopt));
    testing::add_session(state, testing::make_session("22222222-2222-4222-8222-222222222222", state.groups[1].pids[0]));
    testing::add_session(state, testing::make_session("33333333-3333-4333-8333-333333333333", group.pids[1]));
    EXPECT_EQ(find_probe_session(state, &state.groups[0]), &state.active_sessions[2].session);
    EXPECT_EQ(find_probe_session(state, nullptr), nullptr);
}

TEST(IncidentTerms, RelaunchUnderWrapNeedsAPlainProgramAnExistingFileAndTheTracer) {
    testing::TempDir dir;
    // A real file, so the unchanged group passes the check and a row that expects false gets there
    // through its own change.
    const std::string file = (dir.path() / "server.js").string();
    std::ofstream(file) << "x";
    // The tracer is looked up on the search path given; the variable that names one is unset.
    const testing::ScopedEnv named_tracer("TEMBRIX_HEAPTRACK", std::nullopt);
    const auto with_tracer = dir.path() / "with";
    const auto without_tracer = dir.path() / "without";
    std::filesystem::create_directories(without_tracer);
    std::filesystem::create_directories(with_tracer);
    testing::write_script(with_tracer, "heaptrack", "exit 0");
    struct Case {
        std::string name;
        std::function<void(AppGroup&)> change;
        bool expected;
        bool tracer = true;
    };
    // A path and a bare name are treated differently: a path to a missing file or a directory is
    // still accepted, while a bare name that cannot be found is refused. A browser or Electron
    // archetype, a bundle identifier and an executable inside an .app bundle each rule the
    // relaunch out.
    const std::vector<Case> cases{
        {"plain build tool", [](AppGroup&) {}, true},
        {"plain build tool without the tracer", [](AppGroup&) {}, false, false},
        {"no launch command", [](AppGroup& g) { g.launch_command.reset(); }, false},
        {"empty arguments", [](AppGroup& g) { g.launch_command->args.clear(); }, false},
        // A program file gone or replaced since the start is still offered: the relaunch's own
        // check refuses it before anything ends, naming the file.
        {"first argument is a directory", [&](AppGroup& g) { g.launch_command->args = {dir.path().string()}; }, true},
        {"first argument missing", [&](AppGroup& g) { g.launch_command->args = {file + ".gone"}; }, true},
        {"bare first argument not found", [](AppGroup& g) { g.launch_command->args = {"no-such-tool-here"}; }, false},
        {"bundle identifier", [](AppGroup& g) { g.bundle_id = "com.example.tool"; }, false},
        {"inside an app bundle", [](AppGroup& g) { g.executable_path = "/Applications/X.app/Contents/MacOS/x"; }, false},
        {"executable elsewhere", [](AppGroup& g) { g.executable_path = "/usr/bin/node"; }, true},
        {"browser", [](AppGroup& g) { g.archetype = Archetype::Browser; }, false},
        {"Electron shell", [](AppGroup& g) { g.archetype = Archetype::ElectronShell; }, false},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so that no change carries over to the next.
        AppGroup group = make_group("tool");
        group.archetype = Archetype::BuildTool;
        group.launch_command = LaunchCommand{"/usr/bin/node", {file, "--watch"}, {}};
        c.change(group);
        const std::string search = (c.tracer ? with_tracer : without_tracer).string();
        EXPECT_EQ(can_relaunch_under_wrap(&group, search), c.expected) << c.name;
    }
    EXPECT_FALSE(can_relaunch_under_wrap(nullptr, with_tracer.string()));
}

// Without the tracer a relaunch would end the program for evidence an in-place capture gives as
// well: the card's main step is the capture in place, and its rationale says so whole.
TEST(IncidentTerms, WithoutTheTracerTheCardOffersTheCaptureInPlace) {
    testing::TempDir dir;
    const std::string program = (dir.path() / "leaker").string();
    std::ofstream(program) << "x";
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const testing::ScopedEnv named_tracer("TEMBRIX_HEAPTRACK", std::nullopt);
    // The order matters: the script is written into bin on the second pass and stays there, so
    // running true first would leave the tracer in place for the pass that needs it missing.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "heaptrack installed" : "heaptrack missing");
        if (installed) testing::write_script(bin, "heaptrack", "exit 0");
        // PATH holds just this directory, which hides a heaptrack installed elsewhere on the
        // machine.
        const testing::ScopedEnv path("PATH", bin.string());
        auto state = make_monitor_state({make_group("leaker")});
        state.groups[0].launch_command = LaunchCommand{program, {program}, {}};
        const TriageRow row = lead_row_for(state.groups[0], 3);
        // No artifacts and no feedback are passed, so the tracer is the sole difference between
        // the two passes.
        const IncidentTerms terms = find_incident_terms(row, state, {}, std::nullopt);
        EXPECT_EQ(terms.can_relaunch_under_wrap, installed);
        const auto [stage, next] = incident_stage_and_action(terms);
        // The id is the same in both passes; the label tells the user whether the program will be
        // relaunched.
        EXPECT_EQ(next.id, "capture_stronger_evidence");
        EXPECT_EQ(next.label, installed ? "Wrap & capture" : "Capture evidence");
    }
}

// Feedback 12,000 ms old is still fresh, and at 12,001 it is not. For the lowest int64 value the
// plain subtraction would overflow; the age is capped instead, so the feedback counts as old and
// not as coming from the future.
TEST(IncidentTerms, FreshFeedbackIsInclusiveAndSaturates) {
    const auto feedback_at = [](std::int64_t at) {
        return std::optional<actions::ActionFeedback>{actions::ActionFeedback{.id = "f", .created_at_ms = at}};
    };
    EXPECT_TRUE(fresh_feedback(feedback_at(kTick - 12'000), kTick));
    EXPECT_FALSE(fresh_feedback(feedback_at(kTick - 12'001), kTick));
    EXPECT_TRUE(fresh_feedback(feedback_at(kTick + 60'000), kTick));  // clock stepped back
    EXPECT_FALSE(fresh_feedback(feedback_at(std::numeric_limits<std::int64_t>::min()), kTick));
    EXPECT_FALSE(fresh_feedback(std::nullopt, kTick));
}

TEST(IncidentTerms, OwnerLabelsAndFragments) {
    AppGroup group = make_group("a");
    group.display_name = "  Builder ";
    group.workspace.configured_root = "/home/me/app/";
    EXPECT_EQ(incident_owner_label(group), "Builder in app");
    EXPECT_FALSE(incident_owner_and_noun(group)) << "generic app without identity has no nameable owner";

    group.workspace.configured_root = "/";
    EXPECT_EQ(incident_owner_label(group), "Builder in /");
    // A project root that is set but empty still takes precedence over the configured root "/", so
    // the label loses its place part.
    group.workspace.project_root = "";
    EXPECT_EQ(incident_owner_label(group), "Builder");

    group.archetype = Archetype::BuildTool;
    EXPECT_EQ(incident_owner_and_noun(group), (std::pair<std::string, std::string_view>{"Builder", "toolchain"}));

    group.role.owner = "Cargo";
    group.role.attribution_code = 1;
    group.archetype = Archetype::Terminal;
    EXPECT_EQ(incident_owner_and_noun(group), (std::pair<std::string, std::string_view>{"Cargo", "developer process"}));

    group.role = {};
    // A no-break space counts as blank as well, so nothing is left to name the owner.
    group.display_name = " \u00a0";
    EXPECT_FALSE(incident_owner_label(group));

    EXPECT_EQ(lowercase_fragment("Restart app.."), "restart app");
    // Spaces have to be trimmed before the dot is looked for, since a space follows it here.
    // Lower-casing covers letters beyond ASCII.
    EXPECT_EQ(lowercase_fragment("  \u00c9tat final. "), "\u00e9tat final");
    // One capital letter turns into two code points, i and a combining dot above, so the result
    // can be longer than the input: two UTF-8 bytes become three.
    EXPECT_EQ(lowercase_fragment("\u0130stanbul"), "i\u0307stanbul");
    EXPECT_EQ(lowercase_fragment(""), "");
    EXPECT_EQ(lowercase_fragment("..."), "");
    EXPECT_EQ(action_phrase(action_descriptor_for(SuggestedAction::Recover, "k")), "recovery");
    EXPECT_EQ(action_phrase(action_descriptor_for(SuggestedAction::Restart, "k")), "restart");
    EXPECT_EQ(action_phrase(action_descriptor("select_detail", "Inspect.", ActionStyle::Secondary, "k")), "inspect");
}

// The index is cast straight to the enum, so this list must follow the order of its values, from 0
// for "Normal" to 6 for "Action taken". A stage put in between shifts the later ones and needs its
// label at the same place here.
TEST(IncidentTerms, StageLabelsFollowTheLadder) {
    const std::vector<std::string_view> labels{"Normal", "Watch", "Suspicious", "Strong signal", "Evidence running",
                                               "Evidence captured", "Action taken"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(stage_label(static_cast<IncidentStage>(i)), labels[i]);
    }
}

}  // namespace
}  // namespace tembrix::ui
