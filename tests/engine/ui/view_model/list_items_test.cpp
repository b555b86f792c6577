/*
 * Checks the text and flags of list rows, for groups as well as for probe sessions. Group rows are
 * built one at a time from a group, an ignored flag and the selected key. Session rows are pulled
 * one after another from a cursor over contexts, which have to be built after the sessions were
 * added to the state; the filter tab decides which sessions the cursor yields. A last test covers
 * how stored tab and grouping numbers become enum values.
 */
#include "ui/view_model/list_items.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;

// A subtitle has three parts joined by bullets: condition, place, process count. The condition is
// the list of matching phrases, else the first reason, else "monitoring". The place is the project
// root's last component, else the configured root's, else the process count, which is why a group
// without a workspace shows "1 process" twice.
TEST(RowSubtitle, JoinsConditionPhrasesPlaceAndProcessCount) {
    struct Case {
        std::string name;
        std::function<void(AppGroup&)> change;
        std::string subtitle;
    };
    const std::vector<Case> cases{
        {"nothing to say", [](AppGroup&) {}, "monitoring \u2022 1 process \u2022 1 process"},
        {"first reason stands in", [](AppGroup& g) { g.score.reasons = {"first", "second"}; },
         "first \u2022 1 process \u2022 1 process"},
        {"three phrases in order",
         [](AppGroup& g) {
             g.slope_15m = 0.5;
             g.score.features.monotonicity_15m = 0.6;
             g.score.features.idle_growth_fraction = 0.6;
             // The fixture group starts with one process; these two make the three in the expected
             // text.
             g.pids.push_back(7);
             g.pids.push_back(8);
             g.workspace.project_root = "/w/app";
         },
         "15m growth +0.5 MB/min \u2022 strongly monotonic \u2022 mostly idle \u2022 app \u2022 3 processes"},
        {"thresholds are strict",
         [](AppGroup& g) {
             g.slope_15m = 0.2;
             g.score.features.monotonicity_15m = 0.55;
             g.score.features.idle_growth_fraction = 0.5;
             g.baseline_hit = BaselineHit{1.2, kMiB, kMiB, true};
         },
         "monitoring \u2022 1 process \u2022 1 process"},
        {"baseline elevated", [](AppGroup& g) { g.baseline_hit = BaselineHit{1.3, kMiB, kMiB, true}; },
         "baseline elevated \u2022 1 process \u2022 1 process"},
        {"baseline without enough history", [](AppGroup& g) { g.baseline_hit = BaselineHit{3.0, kMiB, kMiB, false}; },
         "monitoring \u2022 1 process \u2022 1 process"},
        {"swarm", [](AppGroup& g) { g.pids.assign(21, 9); },
         "duplicate swarm: 21 g processes \u2022 21 processes \u2022 21 processes"},
        {"label when no root", [](AppGroup& g) { g.workspace.configured_root = "/w/configured/"; },
         "monitoring \u2022 configured \u2022 1 process"},
        {"empty root beats the label",
         [](AppGroup& g) {
             g.workspace.project_root = "";
             g.workspace.configured_root = "/w/configured";
         },
         "monitoring \u2022  \u2022 1 process"},
        // The whole path, its stray byte repaired as the reply would repair it.
        {"root not UTF-8", [](AppGroup& g) { g.workspace.project_root = "/w/caf\xe9"; },
         "monitoring \u2022 /w/caf\ufffd \u2022 1 process"},
        {"root with controls", [](AppGroup& g) { g.workspace.project_root = "/w/a\x1b[2J\u202eb"; },
         "monitoring \u2022 a\\x1b[2J\\u{202e}b \u2022 1 process"},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("g", Verdict::Watch, 5 * kMiB);
        c.change(group);
        // Neither ignored nor selected, as those two inputs are covered by the next test.
        EXPECT_EQ(row_subtitle(group, false, std::nullopt).subtitle, c.subtitle) << c.name;
    }
}

TEST(RowSubtitle, BadgeToneStatusAndSelection) {
    // The multiplication comes first, so integer division yields 1.5 GiB; writing 3 / 2 * kGiB
    // would give 1 GiB.
    const AppGroup group = make_group("com.example.app", Verdict::ProbableLeak, 3 * kGiB / 2);
    const auto item = row_subtitle(group, false, std::string("com.example.app"));
    // The subtitle is taken from the item itself, so this comparison is about the other fields;
    // the table above checks the wording.
    EXPECT_EQ(item, (ProbeSessionItem{"com.example.app", "com.example.app", "1.5 GB", "Probable Leak",
                                      item.subtitle, "amber", false, true}));
    const auto ignored = row_subtitle(group, true, std::string("other"));
    // Ignoring replaces the badge text, but the tone still follows the verdict.
    EXPECT_EQ(ignored.badge, "Ignored");
    EXPECT_EQ(ignored.tone, "amber");
    EXPECT_FALSE(ignored.selected);
    EXPECT_EQ(row_subtitle(make_group("n"), false, std::nullopt).tone, "green");
    EXPECT_EQ(row_subtitle(make_group("c", Verdict::CriticalRunaway), false, std::nullopt).tone, "red");
}

// Four sessions, one per situation: with a critical group, without a process, completed, and with
// a probable leak. Their ids start with a repeated digit so that titles like "Probe 11111111" are
// easy to tell apart.
class ProbeSessionItems : public ::testing::Test {
protected:
    ProbeSessionItems() {
        AppGroup critical = make_group("crit", Verdict::CriticalRunaway, 2 * kGiB);
        critical.workspace.project_root = "/w/app/";
        AppGroup watch = make_group("watch", Verdict::Watch);
        AppGroup suspect = make_group("sus", Verdict::ProbableLeak);
        sessions_ = {
            testing::make_session("11111111-0000-4000-8000-000000000000", critical.pids.front()),
            testing::make_session("22222222-0000-4000-8000-000000000000", std::nullopt, std::string(60, 'x')),
            testing::make_session("33333333-0000-4000-8000-000000000000", watch.pids.front()),
            testing::make_session("44444444-0000-4000-8000-000000000000", suspect.pids.front()),
        };
        // Has to happen before the loop below hands the sessions to the state. It is the session
        // of the "watch" group.
        sessions_[2].status = SessionStatus::Completed;
        state_ = testing::make_monitor_state({critical, watch, suspect});
        for (const auto& s : sessions_) testing::add_session(state_, s);
        // Last step, because the contexts are derived from the groups and sessions already in the
        // state.
        contexts_ = build_session_contexts(state_, {});
    }

    // Drains a fresh cursor for one filter. The extra call after the loop checks that an exhausted
    // cursor stays exhausted and does not start over.
    std::vector<ProbeSessionItem> items(FilterTab filter, std::optional<std::string> selected = std::nullopt) {
        ProbeSessionCursor cursor{contexts_, filter, std::move(selected)};
        std::vector<ProbeSessionItem> out;
        while (auto item = next_probe_session_item(cursor)) out.push_back(*item);
        EXPECT_FALSE(next_probe_session_item(cursor).has_value());
        return out;
    }

    static std::vector<std::string> titles(const std::vector<ProbeSessionItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.title);
        return out;
    }

    std::vector<SessionRecord> sessions_;
    app::MonitorState state_;
    std::vector<SessionContext> contexts_;
};

// All and LiveCaptures go by the session: they leave out the completed one but keep the one
// without a group. Critical, Suspects and Watch go by the group's verdict, so the session without
// a group appears in none of them. No group is ignored here, which leaves that tab empty.
TEST_F(ProbeSessionItems, FilterTabsChooseTheSessions) {
    const std::vector<std::pair<FilterTab, std::vector<std::string>>> cases{
        {FilterTab::All, {"Probe 11111111", "Probe 22222222", "Probe 44444444"}},
        {FilterTab::LiveCaptures, {"Probe 11111111", "Probe 22222222", "Probe 44444444"}},
        {FilterTab::Critical, {"Probe 11111111"}},
        {FilterTab::Suspects, {"Probe 44444444"}},
        {FilterTab::Watch, {"Probe 33333333"}},  // the completed one: these tabs look at the group only
        {FilterTab::Ignored, {}},
    };
    for (const auto& [filter, expected] : cases) {
        EXPECT_EQ(titles(items(filter)), expected) << static_cast<int>(filter);
    }
}

TEST_F(ProbeSessionItems, ItemsWithAndWithoutAGroup) {
    // Session rows use a key with the prefix "session:", so the selection has to carry it too.
    const auto all = items(FilterTab::All, "session:11111111-0000-4000-8000-000000000000");
    EXPECT_EQ(all[0], (ProbeSessionItem{"session:11111111-0000-4000-8000-000000000000", "Probe 11111111", "2.0 GB",
                                        "Critical Runaway", "node server.js \u2022 app", "red", true, true}));
    // Without a group the size reads "monitoring", the badge "Probe" and the tone is slate. The
    // 60-character command is cut to 47 characters plus an ellipsis, 48 in total.
    EXPECT_EQ(all[1], (ProbeSessionItem{"session:22222222-0000-4000-8000-000000000000", "Probe 22222222",
                                        "monitoring", "Probe",
                                        std::string(47, 'x') + "\u2026 \u2022 workspace unknown", "slate", true,
                                        false}));
    // A group without a workspace root: the label is not used here.
    EXPECT_EQ(all[2].subtitle, "node server.js \u2022 workspace unknown");
}

// 5 and 2 are the highest values that still map to themselves. 6 and 200 lie beyond them and fall
// back to All and ByApp, so a stale stored number still gives a usable view.
TEST(FilterAndGrouping, OutOfRangeValuesReadAsTheFirstOne) {
    app::UiSessionState ui;
    ui.filter_tab = 5;
    ui.grouping_mode = 2;
    EXPECT_EQ(filter_tab_of(ui), FilterTab::Ignored);
    EXPECT_EQ(grouping_mode_of(ui), GroupingMode::ByLiveCapture);
    ui.filter_tab = 6;
    ui.grouping_mode = 200;
    EXPECT_EQ(filter_tab_of(ui), FilterTab::All);
    EXPECT_EQ(grouping_mode_of(ui), GroupingMode::ByApp);
}

}  // namespace
}  // namespace tembrix::ui
