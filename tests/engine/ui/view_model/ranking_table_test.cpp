// Which groups get a triage row, in which order, how many fit, and how the section list
// follows the order the user last saw: one table over the whole view model.
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;

// The rate is the 15-minute slope, which breaks ties between rows of equal footprint.
AppGroup g(std::string key, Verdict verdict, std::uint64_t footprint, double rate = 0.0) {
    AppGroup group = testing::make_group(std::move(key), verdict, footprint);
    group.slope_15m = rate;
    return group;
}

// Large but never a relief candidate: databases are protected.
AppGroup database(std::string key, Verdict verdict, std::uint64_t footprint) {
    AppGroup group = g(std::move(key), verdict, footprint);
    group.archetype = Archetype::Database;
    return group;
}

// Marks the group as in use, which moves it back in the relief plan: "a" with 1 GiB then ranks
// behind the idle "b" with 600 MiB.
AppGroup active(AppGroup group) {
    group.frontmost_count = 1;
    return group;
}

// The cases name their fields with designated initializers, which must follow declaration order,
// so moving a field here breaks the table. Fields left out keep these defaults: normal pressure, 8
// GiB available and empty expectations.
struct RankCase {
    std::string name;
    std::vector<AppGroup> groups;
    PressureLevel level = PressureLevel::Normal;
    std::uint64_t available = 8 * kGiB;
    std::vector<std::string> ignored;
    // The key order the user last saw. It steers the section but not the triage rows.
    std::vector<std::string> row_order;
    std::vector<std::string> rows;
    std::uint64_t hidden = 0;
    // The full list below the rows. Groups beyond the cap and Normal groups without a row still
    // appear here; ignored ones do not.
    std::vector<std::string> section;
};

// Rows are capped at three, or at five with a critical group or high pressure, and the rest is
// counted as hidden: six suspects at high pressure give five rows and one hidden. The comparator
// goes through severity, real finding, plan match, plan position, footprint and rate, and each of
// these has a case where it decides.
TEST(RankingTable, ComparatorCapsAndRememberedOrder) {
    // A NaN compares false with everything, so a plain comparison would not give a consistent
    // order. The case expects the measured -1.0 first, then both NaN groups as the monitor listed
    // them.
    const double nan = std::nan("");
    const auto S = Verdict::LeakSuspect;
    const auto W = Verdict::Watch;
    const auto N = Verdict::Normal;
    const auto C = Verdict::CriticalRunaway;
    const auto P = Verdict::ProbableLeak;
    // Rows and section often differ. In the matched-candidate case "wc" leads the rows with 1 GiB
    // because the database is no candidate, while the section puts the 3 GiB "db" first. Rates do
    // not move the section: x and y tie on footprint and keep monitor order, though y grows
    // faster. With {A, C, B, A} remembered, the last A counts and the section reads C, B, A.
    const std::vector<RankCase> cases{
        {.name = "no groups"},
        {.name = "normal groups only", .groups = {g("n", N, kGiB)}, .section = {"n"}},
        {.name = "four suspects: cap three",
         .groups = {g("s1", S, 100 * kMiB), g("s2", S, 200 * kMiB), g("s3", S, 300 * kMiB), g("s4", S, 400 * kMiB)},
         .rows = {"s4", "s3", "s2"}, .hidden = 1, .section = {"s4", "s3", "s2", "s1"}},
        {.name = "a critical lifts the cap to five",
         .groups = {g("s1", S, 100 * kMiB), g("s2", S, 200 * kMiB), g("s3", S, 300 * kMiB), g("c", C, 10 * kMiB)},
         .rows = {"c", "s3", "s2", "s1"}, .section = {"c", "s3", "s2", "s1"}},
        {.name = "high pressure lifts the cap to five",
         .groups = {g("s1", S, 100 * kMiB), g("s2", S, 200 * kMiB), g("s3", S, 300 * kMiB), g("s4", S, 400 * kMiB),
                    g("s5", S, 1 * kMiB), g("s6", S, 2 * kMiB)},
         .level = PressureLevel::High, .rows = {"s4", "s3", "s2", "s1", "s6"}, .hidden = 1,
         .section = {"s4", "s3", "s2", "s1", "s6", "s5"}},
        {.name = "severity first",
         .groups = {g("w", W, 400 * kMiB), g("p", P, 50 * kMiB), g("c", C, 10 * kMiB)},
         .rows = {"c", "p", "w"}, .section = {"c", "p", "w"}},
        {.name = "a real finding before a relief-only group of equal severity",
         .groups = {g("n", N, 2 * kGiB), g("w", W, 100 * kMiB)}, .level = PressureLevel::Elevated,
         .available = 2 * kGiB, .rows = {"w", "n"}, .section = {"w", "n"}},
        {.name = "a matched candidate before an unmatched group",
         .groups = {database("db", W, 3 * kGiB), g("wc", W, kGiB)}, .level = PressureLevel::Elevated,
         .available = 2 * kGiB, .rows = {"wc", "db"}, .section = {"db", "wc"}},
        {.name = "plan position before footprint",
         .groups = {active(g("a", N, kGiB)), g("b", N, 600 * kMiB)}, .level = PressureLevel::Elevated,
         .available = 0, .rows = {"b", "a"}, .section = {"a", "b"}},
        {.name = "footprint, then rate",
         .groups = {g("x", S, 300 * kMiB, 1.0), g("y", S, 300 * kMiB, 5.0), g("z", S, 400 * kMiB, 0.0)},
         .rows = {"z", "y", "x"}, .section = {"z", "x", "y"}},
        {.name = "NaN rates rank after measured ones and keep monitor order",
         .groups = {g("nan1", S, 300 * kMiB, nan), g("q", S, 300 * kMiB, -1.0), g("nan2", S, 300 * kMiB, nan)},
         .rows = {"q", "nan1", "nan2"}, .section = {"nan1", "q", "nan2"}},
        {.name = "an ignored group never gets a row",
         .groups = {g("c", C, kGiB), g("s", S, kGiB)}, .ignored = {"c"}, .rows = {"s"}, .section = {"s"}},
        {.name = "remembered order beats the verdict; new keys go last",
         .groups = {g("A", C, kGiB), g("B", W, kGiB), g("C", S, kGiB)}, .row_order = {"B", "A"},
         .rows = {"A", "C", "B"}, .section = {"B", "A", "C"}},
        {.name = "a key remembered twice takes its last place",
         .groups = {g("A", C, kGiB), g("B", W, kGiB), g("C", S, kGiB)}, .row_order = {"A", "C", "B", "A"},
         .rows = {"A", "C", "B"}, .section = {"C", "B", "A"}},
        {.name = "unknown remembered keys change nothing",
         .groups = {g("A", C, kGiB), g("B", W, kGiB)}, .row_order = {"gone"}, .rows = {"A", "B"},
         .section = {"A", "B"}},
    };
    clock::ScopedTestClock clock(1'700'000'000'000);
    for (const auto& c : cases) {
        // 16 GiB in total for each case; the available amount and the pressure level vary, and
        // together they shape the relief plan.
        const auto state = testing::make_monitor_state(c.groups, c.level, 16 * kGiB, c.available, c.ignored);
        app::UiSessionState ui;
        // Set before the model is built. With {B, A} remembered the section starts with B and A
        // and appends the new C, while the rows stay A, C, B.
        ui.row_order = c.row_order;
        const auto model = build_triage_view_model(state, ui, TembrixConfig{}, {});
        std::vector<std::string> rows;
        for (const auto& row : model.triage.rows) rows.push_back(row.key);
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(model.triage.hidden_count, c.hidden) << c.name;
        // The flag must agree with the count, so no case states it separately.
        EXPECT_EQ(model.triage.has_more, c.hidden > 0) << c.name;
        std::vector<std::string> section;
        // With no groups there may be no section, and the collected keys then stay empty as that
        // case expects. Otherwise the list must be one section, ungrouped.
        if (!model.sections.empty()) {
            EXPECT_EQ(model.sections.size(), 1u) << c.name;
            EXPECT_EQ(model.sections[0].title, "Ranked Triage") << c.name;
            for (const auto& item : model.sections[0].items) section.push_back(item.key);
        }
        EXPECT_EQ(section, c.section) << c.name;
    }
}

}  // namespace
}  // namespace tembrix::ui
