// Who the popover speaks of: Tembrix's own processes never, an ignored family only as ignored,
// and an action's feedback only on the family it was taken on.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/popover_snapshot.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

// Fixed time for the whole file. Timestamps are written as offsets from it, so the age of a
// finding is exact whatever the real clock reads.
constexpr std::int64_t kNow = 1'700'000'000'000;
// The last part of this path, TembrixUIApp, becomes the group's display name in tembrix_group,
// which is why titles are later checked for the prefix "Tembrix".
constexpr const char* kAppKey = "/opt/Tembrix.app/Contents/MacOS/TembrixUIApp";
// The engine here is this test, keyed by the path of its executable.
const std::string kEngineKey = std::filesystem::read_symlink("/proc/self/exe").string();
constexpr const char* kLeakerKey = "script:python:/home/u/leaker.py";
constexpr const char* kSawtoothKey = "/home/u/bin/sawtooth";

// A group of Tembrix's own, keyed by its path as the sampler keys it: the engine (this process),
// or the tray app, which the grouping pass found running the app's file.
AppGroup tembrix_group(const std::string& path, Verdict verdict, std::uint64_t footprint = 2 * kGiB) {
    // Starts from an ordinary fixture group and overwrites the fields that tell whose process it
    // is. Verdict and footprint stay as the case asks, so an own group can look as alarming as a
    // real leaker.
    AppGroup group = make_group(path, verdict, footprint);
    group.display_name = path.substr(path.rfind('/') + 1);
    group.executable_path = path;
    // The engine's key gets this process's pid and any other path gets the parent's, so the app's
    // group holds a real pid that is not the engine's.
    group.pids = {path == kEngineKey ? ::getpid() : ::getppid()};
    // Only the app carries the flag. The engine's group leaves it false, so own_group_keys has to
    // recognise that group without it.
    group.own = path != kEngineKey;
    group.lead_pid = group.pids.front();
    group.slope_15m = 4.0;
    return group;
}

// The state as the collector publishes it: the own keys found by the engine's own rule.
app::MonitorState published(std::vector<AppGroup> groups, PressureLevel level = PressureLevel::Normal,
                            std::vector<std::string> ignored = {}) {
    // Free memory follows the level: 8 GiB of 16 at Normal, 1 GiB at any other level, so the
    // figures do not contradict the pressure.
    app::MonitorState state = make_monitor_state(std::move(groups), level, 16 * kGiB, level == PressureLevel::Normal ? 8 * kGiB : kGiB,
                                                 std::move(ignored));
    // Must come before the count, which takes own_keys as input. With the list still empty,
    // Tembrix's own groups would be counted as suspects.
    state.own_keys = app::own_group_keys(state.groups, app::OwnProcesses::current());
    const auto counts = app::count_suspects(state.groups, state.ignored_keys, state.own_keys);
    state.suspect_count = counts.suspect;
    state.critical_count = counts.critical;
    return state;
}

// Holds the config and the remaining inputs at their defaults, so two snapshots can differ only
// through the state, the session or the stored findings.
PopoverSnapshot snapshot_of(const app::MonitorState& state, const app::UiSessionState& ui = {},
                            std::span<const RecentFinding> recent = {}) {
    return build_popover_snapshot(state, ui, TembrixConfig{}, {}, recent, std::nullopt);
}

// Keeps the order of the rows, so comparing the result with an expected list checks the sequence
// as well as the membership.
std::vector<std::string> row_keys(const PopoverSnapshot& snapshot) {
    std::vector<std::string> keys;
    for (const auto& row : snapshot.rows) keys.push_back(row.key);
    return keys;
}

// Every key the snapshot offers an action on or names as a finding.
std::vector<std::string> named_keys(const PopoverSnapshot& snapshot) {
    // A key may appear several times, for instance as a row and again as the target of that row's
    // action. That does no harm, as the result is only searched.
    std::vector<std::string> keys = row_keys(snapshot);
    for (const auto& row : snapshot.rows) {
        for (const auto& action : row.ordered_actions) keys.push_back(action.target_key);
    }
    if (snapshot.incident.key) keys.push_back(*snapshot.incident.key);
    if (snapshot.incident.next_action) keys.push_back(snapshot.incident.next_action->target_key);
    for (const auto& recent : snapshot.recent_findings) keys.push_back(recent.key);
    if (snapshot.relief) {
        for (const auto& candidate : snapshot.relief->candidates) keys.push_back(candidate.key);
    }
    return keys;
}

// Matches whole keys only. The engine's path with " (deleted)" after it would not match, so the
// stored findings below are checked by expecting an empty list instead.
bool names_tembrix(const std::vector<std::string>& keys) {
    return std::ranges::any_of(keys, [](const std::string& key) { return key == kAppKey || key == kEngineKey; });
}

// Each case gives Tembrix's own groups a verdict or size that would draw attention to another
// family, then expects the popover to read as if they were absent. In the second case two groups
// go in, but the scope says "1 process family · 1 suspect" and the only row is the leaker.
TEST(OwnGroups, NeverLeadCountOrTakeAnAction) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    struct Case {
        const char* name;
        std::vector<AppGroup> groups;
        PressureLevel level;
        std::string summary;
        std::string scope;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"the app growing in steps reads as a watch item",
         {tembrix_group(kAppKey, Verdict::Watch)}, PressureLevel::Normal, "All clear", "0 process families \u00b7 no suspects", {}},
        {"the engine as a leak suspect beside a real one",
         {tembrix_group(kEngineKey, Verdict::ProbableLeak), make_group(kLeakerKey, Verdict::LeakSuspect)},
         PressureLevel::Normal, "1 suspect detected", "1 process family \u00b7 1 suspect", {kLeakerKey}},
        {"a critical copy of the app beside a watched family",
         {tembrix_group(kAppKey, Verdict::CriticalRunaway), make_group(kSawtoothKey, Verdict::Watch)},
         PressureLevel::Normal, "1 watch item", "1 process family \u00b7 1 watched", {kSawtoothKey}},
        {"large and idle under pressure: no relief candidate either",
         {tembrix_group(kAppKey, Verdict::Normal, 4 * kGiB), tembrix_group(kEngineKey, Verdict::Watch, 3 * kGiB)},
         PressureLevel::High, "Memory pressure near Force Quit", "0 process families \u00b7 no suspects", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const app::MonitorState state = published(c.groups, c.level);
        // Checks the premise first: the state must list an own key, or the expectations below
        // would not be testing the exclusion.
        EXPECT_TRUE(names_tembrix(state.own_keys));
        const PopoverSnapshot snapshot = snapshot_of(state);
        EXPECT_EQ(snapshot.summary_text, c.summary);
        EXPECT_EQ(snapshot.system_state.scope_label, c.scope);
        EXPECT_EQ(row_keys(snapshot), c.rows);
        // Reaches past the rows to action targets, the incident, recent findings and relief
        // candidates, since a key left out of the rows could still surface in one of those.
        EXPECT_FALSE(names_tembrix(named_keys(snapshot)));
        // The title is display text rather than a key, so the key search above cannot catch a name
        // that slipped into it.
        EXPECT_FALSE(snapshot.incident.suspect_title.starts_with("Tembrix"));
        EXPECT_FALSE(snapshot.incident.suspect_title.starts_with("tembrix"));

        // Selecting an own group (an old link, a stale row) opens no detail and no action.
        for (const std::string& key : {std::string(kAppKey), kEngineKey}) {
            // Both keys are tried in every case, also where only one of the groups exists, so a
            // selection that matches no group at all is covered too.
            app::UiSessionState ui;
            ui.selected_detail_key = key;
            EXPECT_FALSE(snapshot_of(state, ui).selected_detail);
            // The view model is built separately from the same input, so that the exclusion is
            // shown to hold there and not just in the finished snapshot.
            const TriageViewModel model = build_triage_view_model(state, ui, TembrixConfig{}, {});
            EXPECT_FALSE(model.detail);
            for (const auto& section : model.sections) {
                for (const auto& item : section.items) EXPECT_NE(item.key, key);
            }
        }
        // Nor does a finding stored earlier bring the engine back under "keep an eye on these".
        const std::vector<RecentFinding> stored{{kNow - 60'000, kEngineKey, 75, "\"ProbableLeak\""},
                                                {kNow - 90'000, kEngineKey + " (deleted)", 60, "\"LeakSuspect\""}};
        // Linux adds " (deleted)" to the /proc/self/exe target once the running file has been
        // unlinked, so the engine's key can be stored in that form as well. Both spellings have to
        // be dropped.
        EXPECT_TRUE(snapshot_of(state, {}, stored).recent_findings.empty());
    }
}

TEST(OwnGroups, NotOffendersOfTheHistory) {
    // Tembrix's own findings score 80 and 70 against the leaker's 60, so a ranking by score could
    // not be what hides them.
    const std::vector<FindingRecord> findings{
        {.timestamp_ms = kNow - 60'000, .app_group_key = kAppKey, .score = 80, .verdict = Verdict::ProbableLeak},
        {.timestamp_ms = kNow - 60'000, .app_group_key = kLeakerKey, .score = 60, .verdict = Verdict::LeakSuspect},
        // Stored by an earlier run of the engine.
        {.timestamp_ms = kNow - 90'000, .app_group_key = kEngineKey,
         .score = 70, .verdict = Verdict::ProbableLeak},
    };
    // Lists the app but not the engine. The engine's stored finding must still be left out, so the
    // builder cannot rely on this list alone.
    const std::vector<std::string> own{kAppKey};
    const auto history = build_advanced_history(kNow, {}, findings, {}, {}, {}, {}, std::string(kAppKey), own);
    ASSERT_EQ(history.offenders.size(), 1u);
    EXPECT_EQ(history.offenders[0].key, kLeakerKey);
    // The app's key was handed to the builder along with the own list, and even so no detail may
    // open for it.
    EXPECT_FALSE(history.selected_detail);
}

// Ignoring holds for as long as the rule does: no row, no count, no "keep an eye" entry, and
// the open detail reads as ignored rather than as its verdict.
TEST(IgnoredGroups, StayOutOfRowsCountsAndRecentFindings) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    // Given a verdict and a slope that earn a row once the rule ends, as the second half shows.
    // Its absence before that is therefore due to the ignore rule.
    AppGroup leaker = make_group(kLeakerKey, Verdict::Watch, 600 * kMiB);
    leaker.display_name = "leaker.py \u2014 Python";
    leaker.slope_15m = 197.4;
    const app::MonitorState state = published({leaker, make_group(kSawtoothKey, Verdict::Normal)}, PressureLevel::Normal,
                                              {kLeakerKey});
    // The ignored family has the newer finding, 5 seconds old against 9, so it is not dropped for
    // being older. Sawtooth is Normal and has no row, which leaves its finding free to appear.
    const std::vector<RecentFinding> stored{{kNow - 5'000, kLeakerKey, 45, "\"Watch\""},
                                            {kNow - 9'000, kSawtoothKey, 40, "\"Watch\""}};
    app::UiSessionState ui;
    ui.selected_detail_key = kLeakerKey;
    const PopoverSnapshot snapshot = snapshot_of(state, ui, stored);
    EXPECT_TRUE(snapshot.rows.empty());
    // An ignored family still counts as a process family, unlike Tembrix's own, which are left out
    // of that number too. It only stops counting as a suspect.
    EXPECT_EQ(snapshot.system_state.scope_label, "2 process families \u00b7 no suspects");
    ASSERT_EQ(snapshot.recent_findings.size(), 1u);
    EXPECT_EQ(snapshot.recent_findings[0].key, kSawtoothKey);
    // The detail of an ignored family stays open, whereas selecting an own group opens none. The
    // assertion also guards the dereference on the next line.
    ASSERT_TRUE(snapshot.selected_detail);
    EXPECT_EQ(snapshot.selected_detail->verdict_block.verdict_label, "Ignored");

    // Once the rule has ended the family is what its verdict says again.
    const app::MonitorState ended = published({leaker}, PressureLevel::Normal, {});
    // Same session and same stored findings as before. With the key no longer in the ignored list,
    // the row and the verdict label must come back by themselves.
    const PopoverSnapshot after = snapshot_of(ended, ui, stored);
    EXPECT_EQ(row_keys(after), std::vector<std::string>{kLeakerKey});
    EXPECT_EQ(after.selected_detail->verdict_block.verdict_label, "Watch");
}

// A banner belongs to the family the action was taken on.
TEST(ActionFeedback, MarksOnlyTheFamilyActedOn) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    const app::MonitorState state = published({make_group(kLeakerKey, Verdict::LeakSuspect, 700 * kMiB),
                                               make_group(kSawtoothKey, Verdict::Normal, 300 * kMiB)});
    // Leaves out the leaker, so no suspect leads the incident card and the last two cases can show
    // what feedback does without one.
    const app::MonitorState calm = published({make_group(kSawtoothKey, Verdict::Normal, 300 * kMiB)});
    struct Case {
        const char* name;
        std::optional<std::string> target;
        const app::MonitorState* state;
        IncidentStage stage;
    };
    // With a lead, only an action on that lead moves the card to ActionTaken: sawtooth as target
    // leaves it Suspicious. Without a lead, any named family is enough, while feedback with no
    // target leaves the card Normal.
    const std::vector<Case> cases{
        {"a command copied for sawtooth leaves the leaker's card alone", kSawtoothKey, &state, IncidentStage::Suspicious},
        {"an exported report concerns no family", std::nullopt, &state, IncidentStage::Suspicious},
        {"an action on the leaker is its outcome", kLeakerKey, &state, IncidentStage::ActionTaken},
        {"with no lead, an action on a family still shows", kSawtoothKey, &calm, IncidentStage::ActionTaken},
        {"with no lead, an export does not", std::nullopt, &calm, IncidentStage::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::UiSessionState ui;
        ui.feedback = actions::make_action_feedback(actions::ActionFeedbackKind::Success, "Command copied",
                                                    "Copied `pmap -x 42`.", c.target);
        const PopoverSnapshot snapshot = snapshot_of(*c.state, ui);
        EXPECT_EQ(snapshot.incident.stage, c.stage);
        // The banner itself shows whatever it concerns.
        EXPECT_TRUE(snapshot.action_feedback);
        if (c.stage != IncidentStage::ActionTaken) {
            // The outcome line is optional. Having none passes, and so does one that speaks of
            // something else; only a line reporting the last action is wrong here.
            EXPECT_FALSE(snapshot.incident.outcome_line && snapshot.incident.outcome_line->starts_with("Last action"));
        }
    }
}

TEST(ActionFeedback, ReliefCardTakesOnlyActionsOnItsCandidates) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    // Large and nearly idle, so it qualifies for relief. Together with High pressure and no
    // suspect this puts the incident card in relief mode.
    AppGroup giant = make_group("com.example.Giant", Verdict::Normal, 4 * kGiB);
    giant.cpu_percent = 0.1;
    const app::MonitorState state = published({giant, make_group(kSawtoothKey, Verdict::Normal)}, PressureLevel::High);
    // Sawtooth is a live family but not a candidate, so an action on it leaves the card at
    // StrongSignal, just as feedback without a target does.
    for (const auto& [target, stage] : std::vector<std::pair<std::optional<std::string>, IncidentStage>>{
             {"com.example.Giant", IncidentStage::ActionTaken},
             {kSawtoothKey, IncidentStage::StrongSignal},
             {std::nullopt, IncidentStage::StrongSignal}}) {
        app::UiSessionState ui;
        ui.feedback = actions::make_action_feedback(actions::ActionFeedbackKind::Success, "Quit", "Quit sent.", target);
        EXPECT_EQ(snapshot_of(state, ui).incident.stage, stage) << target.value_or("(no family)");
    }
}

}  // namespace
}  // namespace tembrix::ui
