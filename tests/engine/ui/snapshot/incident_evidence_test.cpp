/*
 * Checks the sentences and figures that explain an incident: context, metrics, change, history,
 * cause and owner. Each test builds a group and its row, points IncidentTerms at them and compares
 * the finished text, so wording, order and omitted parts are all covered. The change line takes
 * its trend text from the row but its amount and estimate from the group, which is why the two can
 * differ in a fixture. Since the terms hold pointers, a test may change the group and ask again
 * without rebuilding them.
 */
#include "ui/snapshot/incident_evidence.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "incident_fixtures.hpp"

namespace tembrix::ui {
namespace {

using namespace incident_fixtures;
using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

TEST(IncidentEvidence, ShortDurationsAndCpuTexts) {
    // Seconds are rounded before the limit of one minute is applied, so 59.6 becomes 1m, but whole
    // minutes are cut and not rounded: 3599 seconds is 59m. A second unit appears only when it is
    // not zero, as 90,000 seconds is one day and one hour. Negative and NaN durations fall into
    // the smallest text.
    const std::vector<std::pair<double, std::string>> durations{
        {59.4, "<1m"}, {59.6, "1m"}, {3599.0, "59m"}, {3600.0, "1h"}, {3660.0, "1h 1m"},
        {86'400.0, "1d"}, {90'000.0, "1d 1h"}, {-5.0, "<1m"}, {std::numeric_limits<double>::quiet_NaN(), "<1m"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(format_duration_short(seconds), text) << seconds;

    // Below 10 percent one decimal is kept, from 10 on none. A negative reading is raised to zero
    // and not shown with a sign.
    const std::vector<std::pair<double, std::string>> cpu{{9.9, "9.9%"}, {10.0, "10%"}, {-3.0, "0.0%"}, {0.05, "0.1%"}};
    for (const auto& [percent, text] : cpu) EXPECT_EQ(cpu_text(percent), text) << percent;

    EXPECT_EQ(process_count_text(1, 3), "frontmost: 1 process; background: 3 processes");
    EXPECT_EQ(process_count_text(2, 0), "frontmost: 2 processes");
    EXPECT_EQ(process_count_text(0, 1), "background: 1 process");
    // When both counts are zero the result is absent and not an empty text, so callers can put
    // their own words there, such as foreground state unknown.
    EXPECT_EQ(process_count_text(0, 0), std::nullopt);
}

TEST(IncidentEvidence, ContextLinesAndTiles) {
    AppGroup group = make_group("a", Verdict::LeakSuspect, 512 * kMiB);
    group.age_secs = 59.6;  // rounds to a minute, but the age must be at least 60 seconds
    // Formatted alone this would read 0.1%, but so small a load is left out of both the context
    // line and the metrics.
    group.cpu_percent = 0.05;
    group.background_count = 0;
    const TriageRow row = lead_row_for(group, 2);
    IncidentTerms terms{.lead_row = &row, .lead_group = &group};
    // The context line states the peak even when it equals the current footprint. The metrics
    // below leave it out then, and add it only once it has risen to 1 GiB.
    EXPECT_EQ(incident_context_lines(terms), std::vector<std::string>{"peak: 512.0 MB \u00b7 foreground state unknown"});
    // The growth figure comes from the group's slope of zero, although the row's own text says
    // +2.0 MB/min. The row is used only when there is no group.
    EXPECT_EQ(incident_metric_line(incident_metric_tiles(&group, row)), "512.0 MB footprint \u00b7 +0.0 MB/min over 15m");

    // The terms point at this group, so the new values are seen at once. The row was made earlier
    // and keeps the old ones.
    group.age_secs = 90'000;
    group.cpu_percent = 12.3;
    group.peak_footprint_bytes = 1 * kGiB;
    group.frontmost_count = 1;
    terms.can_relaunch_under_wrap = true;
    EXPECT_EQ(incident_context_lines(terms),
              (std::vector<std::string>{"age: 1d 1h \u00b7 CPU now: 12%", "peak: 1.0 GB \u00b7 frontmost: 1 process",
                                        "Evidence path: captured launch command can run under wrap and relaunch after stop"}));
    EXPECT_EQ(incident_metric_line(incident_metric_tiles(&group, row)),
              "512.0 MB footprint \u00b7 +0.0 MB/min over 15m \u00b7 CPU 12% \u00b7 age 1d 1h \u00b7 peak 1.0 GB");

    // Without a group the row stands in.
    EXPECT_EQ(incident_metric_tiles(nullptr, row),
              (std::vector<DiagnosticMetric>{{"Footprint", "512.0 MB"}, {"Growth", "+2.0 MB/min over 15m"}}));
    // Without a group the age, CPU and peak are unknown, so no context lines are made, while the
    // reasons fall back to the row's explanation.
    terms.lead_group = nullptr;
    EXPECT_TRUE(incident_context_lines(terms).empty());
    EXPECT_EQ(incident_why_lines(terms), std::vector<std::string>{row.explanation});
}

// The change line's estimate: the same projection as the finding rows, under its own gates.
TEST(IncidentEvidence, ChangeLineProjectionGates) {
    struct Case {
        std::string name;
        double slope;
        double curvature;
        std::uint64_t available;
        PressureLevel pressure;
        std::string expected;
        bool rate_rising = true;     // the 1- and 5-minute slopes above the 15-minute one
        double release_ratio = 0.0;  // share of readings that fell
    };
    // A slope of 0.05 and a NaN slope both read as flat, so an unusable fit produces neither an
    // amount nor an estimate, even under high pressure.
    const std::string flat = "Changed: 15m trend is flat";
    const std::vector<Case> cases{
        {"512 minutes calm: hidden", 2.0, 0.0, 1 * kGiB, PressureLevel::Normal,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m"},
        {"512 minutes under pressure: shown", 2.0, 0.0, 1 * kGiB, PressureLevel::Elevated,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m; ~8.5h until RAM full"},
        {"480 minutes calm: shown", 2.0, 0.0, 960 * kMiB, PressureLevel::Normal,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m; ~8.0h until RAM full"},
        {"accelerating", 2.0, 0.5, 100 * kMiB, PressureLevel::Normal,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m; ~16m until RAM full; growth is accelerating"},
        // The same curvature while the rate did not grow over the window: the rate alone.
        {"curved fit, steady rate", 2.0, 0.5, 100 * kMiB, PressureLevel::Normal,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m; ~50m until RAM full; growth is accelerating",
         false},
        {"curved fit after a release", 2.0, 0.5, 100 * kMiB, PressureLevel::Normal,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m; ~50m until RAM full; growth is accelerating",
         true, 0.02},
        {"decelerating, no real root: linear figure", 1.0, -0.5, 100 * kMiB, PressureLevel::Normal,
         "Changed: 15m trend +2.0 MB/min; about +15.0 MB over 15m; ~1.7h until RAM full; growth is decelerating"},
        {"shrinking", -2.0, 0.0, 1 * kGiB, PressureLevel::High, "Changed: 15m trend +2.0 MB/min; about -30.0 MB over 15m"},
        {"flat", 0.05, 0.0, 1 * kGiB, PressureLevel::High, flat},
        {"NaN slope", std::numeric_limits<double>::quiet_NaN(), 0.0, 1 * kGiB, PressureLevel::High, flat},
        {"NaN curvature", 2.0, std::numeric_limits<double>::quiet_NaN(), 1 * kGiB, PressureLevel::High,
         "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m"},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("a", Verdict::LeakSuspect);
        group.slope_15m = c.slope;
        // A slope of 2.0 becomes 3.0 over five minutes and 4.0 over one, so the rate really rose
        // within the window. With all three equal, the curvature has nothing to support it.
        group.slope_5m = c.rate_rising ? 1.5 * c.slope : c.slope;
        group.slope_1m = c.rate_rising ? 2.0 * c.slope : c.slope;
        group.score.features.curvature_15m = c.curvature;
        group.score.features.release_ratio = c.release_ratio;
        const TriageRow row = lead_row_for(group, 2);
        auto state = make_monitor_state({group}, c.pressure, 16 * kGiB, c.available);
        // The terms point at the copy inside the state, so the group and the available memory come
        // from the same reading.
        const IncidentTerms terms{.lead_row = &row, .lead_group = &state.groups[0]};
        EXPECT_EQ(incident_change_line(terms, state), c.expected) << c.name;
    }
}

// The amount beside the rate never points the other way: readings that ended against the
// fitted rate leave it out, a cap keeps the rate's sign, a span under a minute is reckoned in
// seconds.
TEST(IncidentEvidence, ChangeLineAmountAgreesWithTheRate) {
    // An absent measurement and one of 0.0 mean different things: with none the fitted amount
    // stands alone, while zero says that the readings did not move and removes the amount.
    struct Case {
        std::string name;
        double slope;
        std::int64_t span_ms;
        std::optional<double> measured_mib;
        std::string expected;
    };
    // The amount is the smaller of the fit and the readings when both have the same sign. At 6
    // MB/min, 4 minutes fit 24 MB, so readings of 10 MB cap it at 10, while 2 MB/min over 15
    // minutes fits 30 MB and stays there although 50 were measured. Spans are cut to whole
    // seconds: 40,500 ms is 40s, and 6 MB/min over that is 4.0 MB.
    const std::vector<Case> cases{
        {"rising rate, readings ended lower", 6.0, 240'000, -5.0, "Changed: 4m trend +6.0 MB/min"},
        {"falling rate, readings ended higher", -3.0, 900'000, 2.0, "Changed: 15m trend -3.0 MB/min"},
        {"readings did not move", 6.0, 240'000, 0.0, "Changed: 4m trend +6.0 MB/min"},
        {"rising rate capped by the readings", 6.0, 240'000, 10.0, "Changed: 4m trend +6.0 MB/min; about +10.0 MB over 4m"},
        {"falling rate capped by the readings", -6.0, 240'000, -10.0,
         "Changed: 4m trend -6.0 MB/min; about -10.0 MB over 4m"},
        {"readings moved more than the fit", 2.0, 900'000, 50.0, "Changed: 15m trend +2.0 MB/min; about +30.0 MB over 15m"},
        {"no readings: the fit alone", -2.0, 900'000, std::nullopt,
         "Changed: 15m trend -2.0 MB/min; about -30.0 MB over 15m"},
        {"40 seconds", 6.0, 40'500, 5.0, "Changed: 40s trend +6.0 MB/min; about +4.0 MB over 40s"},
        {"one second without two readings in it", 12.0, 1'500, 0.0, "Changed: 1s trend +12.0 MB/min"},
        {"under a second: nothing to state", 6.0, 800, std::nullopt, "Changed: 0s trend +6.0 MB/min"},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("a", Verdict::LeakSuspect);
        // With the same slope over all three windows the rate is steady, so no case brings in
        // acceleration.
        group.slope_15m = group.slope_5m = group.slope_1m = c.slope;
        group.trend_span_ms = c.span_ms;
        group.trend_change_mib = c.measured_mib;
        TriageRow row = lead_row_for(group, 2);
        // The row fixture has a fixed rate text of +2.0 MB/min. It is replaced here, sign
        // included, because the test is about the rate and the amount agreeing.
        row.rate_text = fmt::format("{:+.1f} MB/min", c.slope);
        // 8 GiB keeps the estimate out of these lines: even at 12 MB/min it would last about 683
        // minutes, beyond the 480 shown in calm conditions.
        auto state = make_monitor_state({group}, PressureLevel::Normal, 16 * kGiB, 8 * kGiB);
        const IncidentTerms terms{.lead_row = &row, .lead_group = &state.groups[0]};
        EXPECT_EQ(incident_change_line(terms, state), c.expected) << c.name;
    }
}

TEST(IncidentEvidence, ChangeLinePrefersTheRecentActionsParts) {
    struct Case {
        std::string name;
        std::function<void(ActionRecord&)> change;
        std::string expected;
        std::string display_name = "a";
    };
    // The kind is captured by value, since the returned function is called long after this call's
    // parameter is gone. A footprint before the action and none after it is how the record says
    // that the program ended.
    const auto ended_by = [](ActionKind kind) {
        return [kind](ActionRecord& a) {
            a.action = kind;
            a.pre_footprint_bytes = 1 * kGiB;
            a.pre_pressure_level = a.post_pressure_level = PressureLevel::Normal;
        };
    };
    // A successful action with something measured replaces the trend parts, and the current rate
    // follows it at the end. An action that failed, or measured nothing, leaves the ordinary trend
    // line. A missing second footprint means an ended program only for kinds that can end one, so
    // a capture with the same record reports just the pressure. Control characters in a name are
    // written out as codes, because a direction mark would otherwise reorder the rest of the line.
    const std::vector<Case> cases{
        {"nothing measured: trend parts", [](ActionRecord&) {}, "Changed: 15m trend is flat; below 1.0 GB peak"},
        // The program acted on ended: the card now shows a later one under its key, whose figures
        // are no outcome of the action.
        {"recovery ended the program", ended_by(ActionKind::TryRecovery),
         "Changed: a ended; it held 1.0 GB; pressure stayed normal; current trend +2.0 MB/min"},
        {"force quit ended the program", ended_by(ActionKind::ForceTerminate),
         "Changed: a ended; it held 1.0 GB; pressure stayed normal; current trend +2.0 MB/min"},
        {"restart whose relaunch was not seen", ended_by(ActionKind::RestartApp),
         "Changed: a ended; it held 1.0 GB; pressure stayed normal; current trend +2.0 MB/min"},
        {"the name is escaped", ended_by(ActionKind::TerminateGently),
         "Changed: slow\\u{202e}leak ended; it held 1.0 GB; pressure stayed normal; current trend +2.0 MB/min",
         "slow\u202Eleak"},
        {"a blank name", ended_by(ActionKind::TerminateGently),
         "Changed: The program ended; it held 1.0 GB; pressure stayed normal; current trend +2.0 MB/min", "  "},
        {"a capture ends nothing", ended_by(ActionKind::CaptureSnapshot),
         "Changed: pressure stayed normal; current trend +2.0 MB/min"},
        {"footprint only",
         [](ActionRecord& a) { a.pre_footprint_bytes = 1 * kGiB; a.post_footprint_bytes = 512 * kMiB; },
         "Changed: Try recovery dropped footprint from 1.0 GB to 512.0 MB; current trend +2.0 MB/min"},
        {"footprint unchanged and pressure worse",
         [](ActionRecord& a) {
             // Equal footprints are reported as unchanged, and the pressure is judged separately,
             // so one line can say that the memory stayed while the pressure worsened.
             a.pre_footprint_bytes = a.post_footprint_bytes = 1 * kGiB;
             a.pre_pressure_level = PressureLevel::Normal;
             a.post_pressure_level = PressureLevel::High;
         },
         "Changed: Try recovery left footprint unchanged at 1.0 GB; pressure worsened from normal to high; current trend "
         "+2.0 MB/min"},
        {"pressure stayed",
         [](ActionRecord& a) { a.pre_pressure_level = a.post_pressure_level = PressureLevel::Elevated; },
         "Changed: pressure stayed elevated; current trend +2.0 MB/min"},
        {"wrapped launch",
         [](ActionRecord& a) {
             a.action = ActionKind::CaptureStrongerEvidence;
             // The launch is recognised by this text together with the action kind; no footprint
             // is needed for it to be reported.
             a.reason = "wrapped session launched";
         },
         "Changed: wrapped probe launched; evidence artifact pending; current trend +2.0 MB/min"},
        // A refused or failed action did nothing to the memory, whatever the footprints did meanwhile.
        {"refused, footprint unchanged",
         [](ActionRecord& a) {
             a.action = ActionKind::RestartApp;
             // Everything else in this record looks like a measured outcome, so the flag alone
             // must keep it out of the line.
             a.success = false;
             a.pre_footprint_bytes = a.post_footprint_bytes = 1 * kGiB;
             a.pre_pressure_level = a.post_pressure_level = PressureLevel::Normal;
         },
         "Changed: 15m trend is flat; below 1.0 GB peak"},
        {"failed while the footprint fell on its own",
         [](ActionRecord& a) {
             a.success = false;
             a.pre_footprint_bytes = 1 * kGiB;
             a.post_footprint_bytes = 512 * kMiB;
         },
         "Changed: 15m trend is flat; below 1.0 GB peak"},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("a", Verdict::LeakSuspect, 512 * kMiB);
        // The group now holds 512 MiB, half its peak, which gives the trend line its closing part
        // about being below 1.0 GB.
        group.peak_footprint_bytes = 1 * kGiB;
        group.display_name = c.display_name;
        const TriageRow row = lead_row_for(group, 2);
        ActionRecord action = action_at("a", kTick);
        // The change is applied to a plain successful recovery before the terms point at it, so
        // each case lists only what differs from that.
        c.change(action);
        const auto state = make_monitor_state({group});
        const IncidentTerms terms{.lead_row = &row, .lead_group = &group, .recent_action = &action};
        EXPECT_EQ(incident_change_line(terms, state), c.expected) << c.name;
    }
}

TEST(IncidentEvidence, HistoryLineIsQuietUnlessTheHistorySaysSomething) {
    const auto with = [](auto change) {
        // The base offender sits just inside the quiet range: one incident, a peak of 69 and no
        // saved evidence. Each case then changes what should make the line speak.
        HistoricalOffenderSummarySnapshot offender{.key = "a", .incident_count_30d = 1, .peak_score_30d = 69,
                                                   .typicality_label = "Mixed history",
                                                   .evidence_tags = {"Healthy baseline"}};
        change(offender);
        return AdvancedHistorySnapshot{.offenders = {offender}};
    };
    struct Case {
        std::string name;
        AdvancedHistorySnapshot history;
        std::optional<std::string> expected;
    };
    // A peak of 70 is enough to break the silence, and so are three incidents with a peak of 69.
    // The outcome is joined into a longer sentence, so its first letter is lowered and its final
    // period dropped. Zero counts and an empty label leave no parts behind, which lets the
    // artifact tag stand alone. Five incidents under another key say nothing about this group.
    const std::vector<Case> cases{
        {"quiet", with([](auto&) {}), std::nullopt},
        {"peak 70", with([](auto& o) { o.peak_score_30d = 70; }), "History: 1 incident in 30d; peak score 70; Mixed history"},
        {"not enough baseline is left out",
         with([](auto& o) { o.peak_score_30d = 70; o.typicality_label = "Not enough baseline"; }),
         "History: 1 incident in 30d; peak score 70"},
        {"outcome and critical",
         with([](auto& o) {
             o.incident_count_30d = 3;
             o.critical_incident_count_30d = 1;
             o.last_action_outcome = "Last action helped: Restart app dropped footprint.";
         }),
         "History: last action helped: Restart app dropped footprint; 3 incidents in 30d; 1 critical; peak score 69; "
         "Mixed history"},
        {"saved evidence only",
         with([](auto& o) {
             o.incident_count_30d = 0;
             o.peak_score_30d = 0;
             o.typicality_label = "";
             o.evidence_tags = {"Artifact-backed"};
         }),
         "History: saved evidence on file"},
        {"another key", AdvancedHistorySnapshot{.offenders = {{.key = "b", .incident_count_30d = 5}}}, std::nullopt},
    };
    AppGroup group = make_group("a");
    const TriageRow row = lead_row_for(group, 2);
    const IncidentTerms terms{.lead_row = &row, .lead_group = &group};
    for (const auto& c : cases) EXPECT_EQ(incident_memory_line(terms, c.history), c.expected) << c.name;
    // No history at all gives the same answer as a quiet one, so the card needs no separate case
    // for it.
    EXPECT_EQ(incident_memory_line(terms, std::nullopt), std::nullopt);
}

TEST(IncidentEvidence, CauseAndOwnerLines) {
    AppGroup group = make_group("a", Verdict::LeakSuspect, 1 * kGiB, 3);
    group.display_name = "webpack";
    group.archetype = Archetype::BuildTool;
    group.slope_15m = 2.0;
    // Only the last part of the path, shop, is shown; the full directory stays out of both lines.
    group.workspace.project_root = "/home/me/shop";
    const TriageRow row = lead_row_for(group, 2);
    const IncidentTerms terms{.lead_row = &row, .lead_group = &group};
    EXPECT_EQ(incident_cause_line(terms, PressureLevel::Normal),
              "Cause: webpack in shop; build tool \u00b7 3-process tree; trending +2.0 MB/min over 15m");
    EXPECT_EQ(incident_responsibility_line(terms), "Likely owner: webpack in shop; 3-process tree");

    // The same terms now describe a flat, generic app. The cause line gives the pressure in place
    // of a rate, and there is no owner line. Slope and archetype change together here, so this
    // does not show which of the two removes it.
    group.slope_15m = 0.0;
    group.archetype = Archetype::GenericApp;
    EXPECT_EQ(incident_cause_line(terms, PressureLevel::High),
              "Cause: webpack in shop; app \u00b7 3-process tree; 15m trend flat, pressure high");
    EXPECT_EQ(incident_responsibility_line(terms), std::nullopt);

    // The row exists but its group does not. Cause and change are both drawn from the group, so
    // they are absent instead of being guessed from the row.
    const IncidentTerms missing{.lead_row = &row};
    EXPECT_EQ(incident_cause_line(missing, PressureLevel::Normal), std::nullopt);
    EXPECT_EQ(incident_change_line(missing, make_monitor_state({})), std::nullopt);
}

}  // namespace
}  // namespace tembrix::ui
