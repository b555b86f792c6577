// Which program the incident card stands for while programs of like scores take turns at the top
// of the engine's order, and that a card kept on its program shows that program's figures of the
// same reading.
#include "ui/snapshot/card_lead.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "ui/snapshot/incident_card.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace tembrix::ui {
namespace {

using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

// "a b:probable c:critical": rows in the engine's order; a verdict of Suspect and a severity
// of Suspect unless named (probable raises the verdict, critical the severity).
std::vector<FindingSnapshot> rows_of(const std::string& words) {
    std::vector<FindingSnapshot> rows;
    std::size_t at = 0;
    while (at < words.size()) {
        auto end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(at, end - at);
        at = end + 1;
        FindingSnapshot row;
        row.key = word.substr(0, word.find(':'));
        row.verdict = word.ends_with(":probable") ? FindingVerdict::Probable : FindingVerdict::Suspect;
        row.severity = word.ends_with(":critical") ? FindingSeverity::Critical : FindingSeverity::Suspect;
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Step {
    int seconds;              // that pass before this snapshot
    std::string rows;
    std::string acted_on;     // the group of the person's latest action; empty for none
    std::string card;         // the program the card stands for
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

class CardLeadTurns : public ::testing::TestWithParam<Case> {};

TEST_P(CardLeadTurns, ChangesOnAClearMarginOnly) {
    app::CardLead lead;
    std::int64_t now = 1'700'000'000'000;
    for (const Step& step : GetParam().steps) {
        now += step.seconds * 1000;
        const auto rows = rows_of(step.rows);
        const std::optional<std::string> acted_on =
            step.acted_on.empty() ? std::nullopt : std::optional<std::string>(step.acted_on);
        const CardLeadChoice choice = choose_card_row(lead, rows, acted_on, now);
        ASSERT_LT(choice.row, rows.size());
        EXPECT_EQ(rows[choice.row].key, step.card) << "at " << step.rows;
        EXPECT_EQ(choice.next.key, std::optional<std::string>(step.card));
        lead = choice.next;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Turns, CardLeadTurns,
    ::testing::Values(
        Case{"LikeScoresTakeTurns",
             {{0, "a b c", "", "a"}, {6, "b a c", "", "a"}, {6, "c b a", "", "a"}, {6, "a b c", "", "a"},
              {6, "b a c", "", "a"}}},
        Case{"AWorseVerdictIsAClearMargin", {{0, "a b", "", "a"}, {2, "b:probable a", "", "b"},
                                             {2, "a:probable b:probable", "", "b"}}},
        Case{"AWorseSeverityIsAClearMargin", {{0, "a b", "", "a"}, {2, "b:critical a", "", "b"}}},
        Case{"TheProgramOnTheCardIsGone", {{0, "a b c", "", "a"}, {2, "b c", "", "b"}}},
        // The 30 s run from the first snapshot another program led, whichever leads since.
        Case{"AnotherProgramThatLeadsForThirtySecondsTakesTheCard",
             {{0, "a b c", "", "a"}, {2, "b a c", "", "a"}, {20, "c b a", "", "a"}, {9, "b a c", "", "a"},
              {1, "b a c", "", "b"}, {2, "a b c", "", "b"}}},
        Case{"TheCardsOwnLeadStartsTheWaitOver",
             {{0, "a b", "", "a"}, {20, "b a", "", "a"}, {5, "a b", "", "a"}, {20, "b a", "", "a"},
              {20, "b a", "", "a"}, {10, "b a", "", "b"}}},
        Case{"AnActionOnAnotherProgramLetsTheCardGo",
             {{0, "a b", "", "a"}, {1, "b a", "b", "b"}, {1, "a b", "a", "a"}, {1, "b a", "a", "a"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CardLeadSnapshot, NoRowsNoProgram) {
    const CardLeadChoice choice = choose_card_row({.key = "a"}, {}, std::nullopt, 0);
    EXPECT_EQ(choice.row, 0u);
    EXPECT_EQ(choice.next, app::CardLead{});
}

// Two programs of like scores swap places by footprint: the card stays on the first one and
// shows its figures of the new reading, exactly as a card built for it from that reading.
TEST(CardLeadSnapshot, AKeptCardShowsItsProgramsFiguresOfTheSameReading) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(1'700'000'000'000);
    const auto state_with = [](std::uint64_t a_mib, std::uint64_t b_mib) {
        AppGroup a = make_group("com.example.A", Verdict::LeakSuspect, a_mib * kMiB);
        AppGroup b = make_group("com.example.B", Verdict::LeakSuspect, b_mib * kMiB);
        a.slope_15m = 10.0;
        b.slope_15m = 10.0;
        return make_monitor_state({a, b});
    };
    const auto build = [](const app::MonitorState& state, app::CardLead& lead) {
        const SnapshotBasis basis = build_snapshot_basis(state, {}, TembrixConfig{}, {});
        return build_popover_snapshot(basis, state, {}, TembrixConfig{}, {}, {}, std::nullopt, &lead);
    };
    app::CardLead lead;
    const PopoverSnapshot first = build(state_with(600, 500), lead);
    ASSERT_EQ(first.incident.key, std::optional<std::string>("com.example.A"));

    const app::MonitorState later = state_with(610, 700);
    const PopoverSnapshot second = build(later, lead);
    ASSERT_EQ(second.rows.front().key, "com.example.B");
    ASSERT_EQ(second.rows[1].key, "com.example.A");
    EXPECT_EQ(second.incident.key, std::optional<std::string>("com.example.A"));
    const SnapshotBasis basis = build_snapshot_basis(later, {}, TembrixConfig{}, {});
    EXPECT_EQ(second.incident, build_incident_snapshot(basis.view_model, later, {}, std::nullopt, std::nullopt, 1));
    EXPECT_NE(second.incident.primary_metrics, first.incident.primary_metrics);

    // Without a remembered card (a one-off export) the card stands for the first row.
    EXPECT_EQ(build_popover_snapshot(later, {}, TembrixConfig{}, {}, {}, std::nullopt).incident.key,
              std::optional<std::string>("com.example.B"));
}

}  // namespace
}  // namespace tembrix::ui
