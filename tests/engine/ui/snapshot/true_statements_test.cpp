// Statements that the rest of the same screen used to contradict, each built from a small
// fixture and checked against the data it describes.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoring/scoring.hpp"
#include "support/monitor_fixtures.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace tembrix::ui {
namespace {

using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

// kNow is the time handed to the history builder, and the stored records below are dated one
// minute before it. kT0 lies 3,600,000 ms, one hour, earlier and is where the sample histories
// begin. Both are fixed, so the fixtures are the same on every run.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kT0 = kNow - 3'600'000;

// Everything but the monitor state is left empty or at its default, so a statement read from the
// result comes from the groups and flags that the case put into the state.
PopoverSnapshot snapshot_of(const app::MonitorState& state) {
    return build_popover_snapshot(state, {}, TembrixConfig{}, {}, {}, std::nullopt);
}

// A group that has grown 6 MB/min, monotonic and idle, for `span_ms` of history.
AppGroup young_leaker(std::int64_t span_ms) {
    // The 700 MiB footprint is what the metric line prints as "700.0 MB"; the cases that use this
    // group vary only the span, the sign of the rate or the measured change.
    AppGroup group = make_group("script:python:/home/u/leaker.py", Verdict::LeakSuspect, 700 * kMiB);
    group.display_name = "leaker.py \u2014 Python";
    // The rate is held on the group and again in its score features. A fixture that turns the
    // growth into a fall has to change both slope_15m values, or the group would contradict
    // itself.
    group.slope_5m = 6.0;
    group.slope_15m = 6.0;
    group.trend_span_ms = span_ms;
    group.score.features.slope_15m = 6.0;
    group.score.features.monotonicity_15m = 0.95;
    // The age equals the span, converted to seconds: 240,000 ms gives 240 s, which is why the
    // expected metric line says both "over 4m" and "age 4m".
    group.age_secs = static_cast<double>(span_ms) / 1000.0;
    return group;
}

// Samples of one process, `step_ms` apart, each with its footprint and CPU.
scoring::FootprintHistory history(std::int64_t start_ms, std::int64_t step_ms,
                                  const std::vector<std::pair<std::uint64_t, double>>& points) {
    scoring::FootprintHistory out;
    // Sample i is stamped start_ms + i * step_ms, so n points cover n - 1 steps: 25 points 10 s
    // apart end 240 s after the start, not 250 s. An empty list gives an empty history.
    for (std::size_t i = 0; i < points.size(); ++i) {
        out.push_back({start_ms + step_ms * static_cast<std::int64_t>(i), points[i].first, points[i].second, false});
    }
    return out;
}

// Runs the real scoring over the histories as one group and keeps only its reasons. The remaining
// arguments are the same for each call, so two results can differ only through the samples.
std::vector<std::string> reasons_of(const std::vector<scoring::FootprintHistory>& histories) {
    // score_group takes pointers, which here point into the caller's vector. They stay valid
    // because the vector outlives the call and is not changed during it.
    std::vector<const scoring::FootprintHistory*> refs;
    for (const auto& h : histories) refs.push_back(&h);
    return scoring::score_group(refs, 0, nullptr, false, 120, 3600.0).reasons;
}

// Compares whole strings, so a reason that differs by one character counts as absent. A case that
// expects "0" therefore depends on its text matching the scorer's wording exactly, which the
// paired case expecting "1" confirms.
bool holds(const std::vector<std::string>& list, const std::string& text) {
    return std::ranges::find(list, text) != list.end();
}

// Returns the first metric with this label. A missing label yields "(none)", so the failure shows
// up as a readable mismatch against the expected text.
std::string metric(const std::vector<HistoryMetric>& metrics, const std::string& label) {
    for (const auto& m : metrics) {
        if (m.label == label) return m.value;
    }
    return "(none)";
}

// The statement is a function rather than a finished string, so its fixture is built and read
// inside the loop, under the trace that names the case.
struct Case {
    std::string what;
    std::function<std::string()> statement;
    std::string expected;
};

// Each case turns one statement into a string and compares it in full, so numbers, units, plurals
// and separators are all pinned. Numbers and flags pass through std::to_string to fit the same
// table.
TEST(TrueStatements, EachFromAFixture) {
    // 25 samples 10 s apart: four minutes of steady growth, +1 MiB a step.
    std::vector<std::pair<std::uint64_t, double>> growing;
    // One MiB per 10 s is 6 MiB a minute, and 24 steps last 240 s; the first case expects just
    // these two figures in its reason.
    for (int i = 0; i < 25; ++i) growing.emplace_back((100 + i) * kMiB, 0.0);

    // Several statements capture growing by reference, so it has to stay unchanged and in scope
    // until the loop below has run them. Positions such as at(1) are part of the check: the
    // sustained-growth text must be the second reason.
    const std::vector<Case> cases{
        {"the sustained-growth reason names the four minutes seen",
         [&] { return reasons_of({history(kT0, 10'000, growing)}).at(1); },
         "Sustained growth 6.0 MB/min over 4 minutes"},
        {"the metric line names the span, not 15m",
         [] { return snapshot_of(make_monitor_state({young_leaker(240'000)})).incident.metric_line; },
         "700.0 MB footprint \u00b7 +6.0 MB/min over 4m \u00b7 age 4m"},
        {"the change line's trend is a 4m trend",
         [] {
             // The amount is rate times span: 6.0 MB/min over 4 minutes gives the expected 24.0
             // MB. A missing change line becomes an empty string and so fails the comparison.
             return snapshot_of(make_monitor_state({young_leaker(240'000)})).incident.change_line.value_or("");
         },
         "Changed: 4m trend +6.0 MB/min; about +24.0 MB over 4m"},
        {"the amount over a span shown as 1m is one minute's, as the rate beside it says",
         [] {
             // 75,000 ms is 1.25 minutes, which is shown as 1m. Multiplying by the exact span
             // would give 7.5 MB beside "over 1m"; the amount must use the displayed minute and so
             // be 6.0 MB.
             return snapshot_of(make_monitor_state({young_leaker(75'000)})).incident.change_line.value_or("");
         },
         "Changed: 1m trend +6.0 MB/min; about +6.0 MB over 1m"},
        {"the row explanation's monotonic window",
         [] { return snapshot_of(make_monitor_state({young_leaker(240'000)})).rows.at(0).explanation; },
         "Leak suspect. no baseline yet \u2014 first 24h of observation. 4m monotonic (95%)."},
        {"a full window still says 15m",
         [] { return snapshot_of(make_monitor_state({young_leaker(900'000)})).incident.metric_line; },
         "700.0 MB footprint \u00b7 +6.0 MB/min over 15m \u00b7 age 15m"},
        {"a busy group is not idle while its growing member reads 0% CPU",
         [&] {
             // The grower is quiet itself; its busy sibling carries the group's CPU at every pass.
             std::vector<std::pair<std::uint64_t, double>> busy(growing.size(), {300 * kMiB, 60.0});
             // The two members share the same timestamps, so each pass has 0% and 60% CPU
             // together, well over the 20% limit. std::to_string turns the bool into "0" or "1".
             return std::to_string(holds(reasons_of({history(kT0, 10'000, growing), history(kT0, 10'000, busy)}),
                                         "Growing while mostly idle (CPU < 20%)"));
         },
         "0"},
        {"an idle group still is",
         [&] {
             // The same shape as the busy case with only the sibling's CPU lowered: 0% and 3% stay
             // under 20%, so the idle reason has to return. Without this case, a scorer that
             // dropped the reason altogether would pass.
             std::vector<std::pair<std::uint64_t, double>> quiet(growing.size(), {300 * kMiB, 3.0});
             return std::to_string(holds(reasons_of({history(kT0, 10'000, growing), history(kT0, 10'000, quiet)}),
                                         "Growing while mostly idle (CPU < 20%)"));
         },
         "1"},
        {"the history peak is never below the live score",
         [] {
             // The live score of 38 is above the stored window's maximum of 31, so a peak taken
             // from stored windows alone would read 31.
             AppGroup live = make_group("app.live", Verdict::Watch);
             live.score.score = 38;
             const CompactHistoryRecord window{.app_group_key = "app.live", .period_end_ms = kNow - 60'000,
                                               .max_score = 31, .anomaly_flagged = true, .sample_count = 12};
             // The key passed last selects the family, which is what fills selected_detail. The
             // local result is also named history and hides the helper function of that name
             // inside this lambda.
             const auto history = build_advanced_history(kNow, std::vector{live}, {}, std::vector{window}, {}, {}, {},
                                                          std::string("app.live"));
             // The peak is read in two places, the offender list and the selected detail's
             // metrics, and both must give 38.
             return std::to_string(history.offenders.at(0).peak_score_30d) + " / " +
                    metric(history.selected_detail->metrics, "Peak score");
         },
         "38 / 38"},
        {"nor below the highest score of a stored window",
         [] {
             // No live group is passed for this key, so the stored window's 45 is the only score
             // from which a peak can be taken.
             const CompactHistoryRecord window{.app_group_key = "app.gone", .period_end_ms = kNow - 60'000,
                                               .max_score = 45, .anomaly_flagged = true, .sample_count = 12};
             return std::to_string(
                 build_advanced_history(kNow, {}, {}, std::vector{window}, {}, {}, {}, std::nullopt).offenders.at(0).peak_score_30d);
         },
         "45"},
        {"the baseline counts samples, one per tick",
         [] {
             const FindingRecord finding{.timestamp_ms = kNow - 60'000, .app_group_key = "app.b", .score = 60,
                                         .verdict = Verdict::LeakSuspect};
             // The count of 28 is expected twice, as a metric and in the last insight line, so
             // both texts have to call it samples and agree on the number.
             const BaselineRecord baseline{.app_group_key = "app.b", .median_footprint_bytes = 100 * kMiB,
                                           .p90_footprint_bytes = 120 * kMiB, .healthy_run_count = 28};
             const auto history = build_advanced_history(kNow, {}, std::vector{finding}, {}, std::vector{baseline}, {},
                                                         {}, std::string("app.b"));
             return metric(history.selected_detail->metrics, "Healthy samples on file") + " | " +
                    history.selected_detail->insight_lines.back();
         },
         "28 | Tembrix has 28 healthy samples on file for comparison."},
        {"the header counts what the list shows: suspects and watched families",
         [] {
             // Three groups split into two suspects and one watched; the header must name both
             // counts and use the plural for two suspects.
             return snapshot_of(make_monitor_state({make_group("a", Verdict::LeakSuspect), make_group("b", Verdict::LeakSuspect),
                                                    make_group("c", Verdict::Watch)}))
                 .system_state.scope_label;
         },
         "3 process families \u00b7 2 suspects \u00b7 1 watched"},
        {"watched cards are not \"no suspects\"",
         [] {
             return snapshot_of(make_monitor_state({make_group("a", Verdict::Watch), make_group("b", Verdict::Watch)}))
                 .system_state.scope_label;
         },
         "2 process families \u00b7 2 watched"},
        {"an ignored family is counted by neither",
         [] {
             // Family "a" is the only watched one and its key is ignored. It still counts among
             // the 2 families, but not as watched, and since "b" is normal the header falls back
             // to "no suspects".
             auto state = make_monitor_state({make_group("a", Verdict::Watch), make_group("b", Verdict::Normal)},
                                             PressureLevel::Normal, 16 * testing::kGiB, 8 * testing::kGiB, {"a"});
             return snapshot_of(state).system_state.scope_label;
         },
         "2 process families \u00b7 no suspects"},
        {"a critical family does not hide the suspects beside it",
         [] {
             // One critical and one suspect family are counted separately, each in the singular,
             // so the more serious verdict does not swallow the other.
             return snapshot_of(make_monitor_state({make_group("a", Verdict::CriticalRunaway),
                                                    make_group("b", Verdict::LeakSuspect)}))
                 .system_state.scope_label;
         },
         "2 process families \u00b7 1 critical \u00b7 1 suspect"},
        {"one watched process during the first scan is singular",
         [] {
             auto state = make_monitor_state({make_group("a")});
             // The flag puts the state into its first scan, where the summary mentions baseline
             // collection. Both texts are read from one snapshot, and both must say "process" for
             // a count of one.
             state.bootstrap_scan = true;
             const PopoverSnapshot snapshot = snapshot_of(state);
             return snapshot.incident.attribution_line + " | " + snapshot.summary_text;
         },
         "1 same-user process watched | All clear: 1 process watched, baseline collection in progress"},
    };
    // EXPECT_EQ lets the later cases run after a mismatch. An exception, for instance from at() on
    // an empty list, ends the whole test instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.statement(), c.expected);
    }
}

// Under pressure the card still speaks of the program whose figures and buttons it shows: its
// headline names that program, and a family holding more memory gets a line of its own that names
// it and its footprint.
TEST(TrueStatements, UnderPressureTheCardSpeaksOfItsOwnProgram) {
    // This is the one suspect among the groups, so the card is about it in each case, although
    // hog, helper and own all hold more than its 326 MiB.
    AppGroup slowleak = make_group("app.local.slowleak", Verdict::LeakSuspect, 326 * kMiB);
    slowleak.display_name = "slowleak";
    slowleak.slope_15m = 19.5;
    // 12,800 MiB divided by 1,024 is the 12.5 GB expected in the pressure line.
    AppGroup hog = make_group("app.local.hog", Verdict::Normal, 12800 * kMiB);
    hog.display_name = "hog";
    AppGroup helper = make_group("app.local.helper", Verdict::Normal, 900 * kMiB);
    helper.display_name = "helper";
    // At 20,000 MiB this is the largest group of all, so it would be the one named if its key were
    // not listed as Tembrix's own.
    AppGroup own = make_group("app.local.tembrix-ui", Verdict::Normal, 20000 * kMiB);
    // This local type hides the Case declared above for the length of this test, since these cases
    // need inputs and two expected texts.
    struct Case {
        std::string what;
        PressureLevel level;
        std::vector<AppGroup> groups;
        std::vector<std::string> ignored;
        std::string headline;
        std::string larger_family;  // the card's "Pressure:" line, "" for none
    };
    // In the ignored case hog drops out and helper, with 900 MiB against 326 MiB, is the next
    // largest. The expected line is empty where no other eligible family holds more, or where the
    // pressure is normal.
    const std::vector<Case> cases{
        {"rising pressure, another family holds more", PressureLevel::Elevated, {slowleak, helper, hog}, {},
         "slowleak is active while memory pressure is rising",
         "Pressure: hog holds the most memory (12.5 GB) under elevated pressure"},
        {"high pressure, another family holds more", PressureLevel::High, {slowleak, hog}, {},
         "slowleak is a leading pressure contributor",
         "Pressure: hog holds the most memory (12.5 GB) under high pressure"},
        {"the card's program holds the most itself", PressureLevel::Elevated, {slowleak}, {},
         "slowleak is active while memory pressure is rising", ""},
        {"an ignored family is not named; the next largest is", PressureLevel::Elevated, {slowleak, hog, helper},
         {"app.local.hog"}, "slowleak is active while memory pressure is rising",
         "Pressure: helper holds the most memory (900.0 MB) under elevated pressure"},
        {"Tembrix's own processes are never named", PressureLevel::Emergency, {slowleak, own}, {},
         "slowleak is a leading pressure contributor", ""},
        {"without pressure there is no such line", PressureLevel::Normal, {slowleak, hog}, {},
         "slowleak is becoming suspicious", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = make_monitor_state(c.groups, c.level, 16 * testing::kGiB, 2 * testing::kGiB, c.ignored);
        // Set for each case, though only the emergency case includes the group with this key.
        state.own_keys = {own.key};
        const IncidentSnapshot card = snapshot_of(state).incident;
        EXPECT_EQ(card.headline, c.headline);
        // Every other statement and the buttons are about the same program.
        EXPECT_EQ(card.key, slowleak.key);
        EXPECT_EQ(card.suspect_title, "slowleak");
        // Asserted because the next line reads through the optional, which must hold a value for
        // that.
        ASSERT_TRUE(card.next_action.has_value());
        EXPECT_EQ(card.next_action->target_key, slowleak.key);
        EXPECT_EQ(card.primary_metrics.at(0).value, "326.0 MB");
        // Stays empty when no context line has the prefix, which matches the "" that the table
        // uses for "no line". Should several lines have it, the last one is compared.
        std::string larger;
        for (const auto& line : card.context_lines) {
            if (line.starts_with("Pressure:")) larger = line;
        }
        EXPECT_EQ(larger, c.larger_family);
    }
}

// An amount over a span never says more than the readings of that span show; a fitted rate that
// says less stands.
TEST(TrueStatements, AnAmountOverASpanNeverExceedsTheReadings) {
    // Two minutes read every 10 s: 300 MiB, then a step to 1,300 MiB halfway. The fitted rate
    // over the step (692.3 MiB a minute) times two minutes says more than the 1,000 MiB the
    // readings show.
    std::vector<std::pair<std::uint64_t, double>> step;
    // Seven low readings and six high ones. A least-squares line through them rises by 1,000 * 21
    // / 182, about 115.4 MiB per 10 s step, which is 692.3 MiB a minute.
    for (int i = 0; i < 13; ++i) step.emplace_back((i < 7 ? 300 : 1300) * kMiB, 0.0);
    const scoring::FootprintHistory stepped = history(kT0, 10'000, step);
    // Holds a plain pointer to stepped, so stepped has to outlive each use of histories.
    const std::vector<const scoring::FootprintHistory*> histories{&stepped};
    const std::vector<const FootprintSample*> merged = scoring::merge_histories(histories);
    // The helper supplies the name and verdict; the footprint, rate, span and change are then
    // replaced with values that the scoring functions compute from the readings.
    AppGroup read = young_leaker(0);
    read.footprint_bytes = 1300 * kMiB;
    read.slope_15m = scoring::window_slope(merged, scoring::kWindow15mMs);
    read.trend_span_ms = scoring::observed_span_ms(merged, scoring::kWindow15mMs);
    read.trend_change_mib = scoring::observed_change_mib(histories, read.trend_span_ms);
    // Checks that the fixture can show the limit at work: 692.3 * 2 is about 1,384.6, more than
    // the 1,000 MiB measured. Were it lower, the first case would pass without any limit.
    ASSERT_GT(read.slope_15m * 2.0, 1000.0);

    // The group is taken by value, so setting the change affects only this call. With nullopt the
    // group keeps what it has: the computed change for read, and none set for a plain
    // young_leaker.
    const auto change_of = [](AppGroup group, std::optional<double> measured) {
        if (measured) group.trend_change_mib = measured;
        return snapshot_of(make_monitor_state({group})).incident.change_line.value_or("");
    };
    AppGroup shrinking = young_leaker(240'000);
    shrinking.slope_15m = -6.0;
    shrinking.score.features.slope_15m = -6.0;
    // For the 4-minute groups the rate gives 24 MB either way, and the amount nearer zero wins: 10
    // against 24 gives 10, 100 against 24 gives 24, and -5 against -24 gives -5. With no measured
    // change the 24 stands.
    const std::vector<Case> cases{
        {"a fitted step's rate gives what the readings show",
         [&] { return change_of(read, std::nullopt); },
         "Changed: 2m trend +692.3 MB/min; about +1000.0 MB over 2m; ~12m until RAM full"},
        {"a rate above the measured change gives the measured change",
         [&] { return change_of(young_leaker(240'000), 10.0); },
         "Changed: 4m trend +6.0 MB/min; about +10.0 MB over 4m"},
        {"a rate below the measured change stays",
         [&] { return change_of(young_leaker(240'000), 100.0); },
         "Changed: 4m trend +6.0 MB/min; about +24.0 MB over 4m"},
        {"a fall is never larger than the readings show either",
         [&] { return change_of(shrinking, -5.0); },
         "Changed: 4m trend -6.0 MB/min; about -5.0 MB over 4m"},
        {"a family with no readings keeps the rate's amount",
         [&] { return change_of(young_leaker(240'000), std::nullopt); },
         "Changed: 4m trend +6.0 MB/min; about +24.0 MB over 4m"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.statement(), c.expected) << c.what;
}

}  // namespace
}  // namespace tembrix::ui
