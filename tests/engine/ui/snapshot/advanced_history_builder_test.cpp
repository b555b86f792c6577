/*
 * Checks how stored records become the History view: findings, compact windows, baselines,
 * captures, actions and wrapped runs go into build_advanced_history, and a ranked list of
 * offenders, an optional detail for the selected key and a list of failed runs come out. Records
 * are made by hand and dated relative to a fixed kNow, so ages and cut-offs are exact to the
 * millisecond. The helpers for typicality, action outcome and age are also called directly, to pin
 * their thresholds. One test sends its baseline through a real store on disk, because the reader
 * there corrects the row before the builder sees it.
 */
#include "ui/snapshot/advanced_history_builder.hpp"

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::ui {
namespace {

using testing::kMiB;
using testing::make_group;

// The present moment in milliseconds since the epoch, handed to the builder as its clock. Nothing
// here reads the system clock, so results do not shift with the day the tests run.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;

// The defaults stay below the thresholds tested further down: a score of 60 is under the 70 of a
// suspect-level history, and LeakSuspect is not a critical verdict. A test that cares only about
// times can leave both out.
FindingRecord finding(std::string key, std::int64_t at, std::uint32_t score = 60, Verdict verdict = Verdict::LeakSuspect) {
    return FindingRecord{.timestamp_ms = at, .app_group_key = std::move(key), .score = score, .verdict = verdict};
}

// Carries no footprints, pressure levels or summary, so a successful one has no outcome to report.
// Tests that need an outcome fill those fields in or pass success as false.
ActionRecord action(std::string key, std::int64_t at, bool success = true) {
    return ActionRecord{.timestamp_ms = at, .app_group_key = std::move(key), .action = ActionKind::TryRecovery,
                        .success = success};
}

// Only findings, no other history, no selection.
AdvancedHistorySnapshot from_findings(const std::vector<FindingRecord>& findings) {
    // After the clock come live groups, findings, compact windows, baselines, captures, actions
    // and the selected key. Several of these are passed as bare braces throughout, so the position
    // alone tells which input is empty.
    return build_advanced_history(kNow, {}, findings, {}, {}, {}, {}, std::nullopt);
}

// The gap is measured from one finding to the next, not from the start of the incident: three
// findings 15 minutes apart span 30 minutes and still make one incident.
TEST(AdvancedHistory, FindingsJoinWhenAtMostTwentyMinutesApart) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> times;
        std::uint32_t incidents;
    };
    // The limit is inclusive: 20 minutes are 1,200,000 ms, and one millisecond more opens a second
    // incident. In the unsorted case the order by time is five days ago, one day ago and 20
    // minutes after that, so the last two join and the first stands alone.
    const std::vector<Case> cases{
        {"exactly 1,200,000 ms joins", {kNow - 2 * kDay, kNow - 2 * kDay + 1'200'000}, 1},
        {"1,200,001 ms splits", {kNow - 2 * kDay, kNow - 2 * kDay + 1'200'001}, 2},
        {"a chain of short gaps stays one", {kNow - 3 * kDay, kNow - 3 * kDay + 15 * kMinute, kNow - 3 * kDay + 30 * kMinute}, 1},
        {"unsorted input is sorted first", {kNow - kDay + 1'200'000, kNow - 5 * kDay, kNow - kDay}, 2},
    };
    for (const auto& c : cases) {
        std::vector<FindingRecord> findings;
        for (const auto t : c.times) findings.push_back(finding("a", t));
        const auto history = from_findings(findings);
        // The findings share the key "a", so however many incidents they form there is one
        // offender. The assertion also guards the index on the next line.
        ASSERT_EQ(history.offenders.size(), 1u) << c.name;
        EXPECT_EQ(history.offenders[0].incident_count_30d, c.incidents) << c.name;
    }
}

// The three findings lie a minute apart and form one incident. Two of them peak at 80, and the
// later one brings the critical verdict, which is what makes the incident count as critical.
TEST(AdvancedHistory, PeakTieGoesToTheLaterFinding) {
    const auto history = from_findings({finding("a", kNow - 10 * kMinute, 60, Verdict::LeakSuspect),
                                        finding("a", kNow - 9 * kMinute, 80, Verdict::ProbableLeak),
                                        finding("a", kNow - 8 * kMinute, 80, Verdict::CriticalRunaway)});
    ASSERT_EQ(history.offenders.size(), 1u);
    EXPECT_EQ(history.offenders[0].peak_score_30d, 80u);
    EXPECT_EQ(history.offenders[0].critical_incident_count_30d, 1u);
    EXPECT_EQ(history.offenders[0].last_seen_ms, kNow - 8 * kMinute);
}

TEST(AdvancedHistory, CutOffsApplyToEverythingButFindings) {
    // An old incident counts for the last sighting but not for the 30-day counts.
    auto history = from_findings({finding("a", kNow - 31 * kDay)});
    // With nothing but a finding 31 days old there is no incident in the 30-day window, and so no
    // offender at all.
    EXPECT_TRUE(history.offenders.empty());

    // The records stand on both sides of the cut-off: one that ended exactly a window ago is kept,
    // one that ended a millisecond earlier is dropped. Distinct keys let the surviving names tell
    // which records passed.
    const std::vector<CompactHistoryRecord> compact{
        {.app_group_key = "old", .period_end_ms = kNow - kHistoryWindowMs - 1, .anomaly_flagged = true},
        {.app_group_key = "edge", .period_end_ms = kNow - kHistoryWindowMs, .anomaly_flagged = true},
    };
    std::vector<ArtifactMetadata> artifacts{testing::make_artifact("stale", kNow - kHistoryWindowMs - 1),
                                            testing::make_artifact("fresh", kNow - kHistoryWindowMs)};
    // Actions are bounded at both ends: one dated a millisecond after now is dropped like one from
    // before the window, while one dated exactly now stays. All three failed, so only their dates
    // tell them apart.
    const std::vector<ActionRecord> actions{action("future", kNow + 1, false), action("past", kNow - kHistoryWindowMs - 1, false),
                                            action("now", kNow, false)};
    // There are no findings here, so each surviving key qualifies on a single record: a flagged
    // window, a capture or a failed action.
    history = build_advanced_history(kNow, {}, {}, compact, {}, artifacts, actions, std::nullopt);
    std::vector<std::string> keys;
    for (const auto& offender : history.offenders) keys.push_back(offender.key);
    // This test asks who qualifies and not in which rank, so the keys are put in alphabetical
    // order before the comparison.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"edge", "fresh", "now"}));

    // 7-day window: an incident ending exactly at the 7-day cut-off still counts.
    history = from_findings({finding("a", kNow - kHistoryWeekMs), finding("a", kNow - kHistoryWeekMs - kDay)});
    // The two findings lie a day apart and so form two incidents. The one exactly a week old
    // counts for both windows, the other for the 30 days alone.
    EXPECT_EQ(history.offenders[0].incident_count_7d, 1u);
    EXPECT_EQ(history.offenders[0].incident_count_30d, 2u);
}

TEST(AdvancedHistory, QualificationAndTheSelectedDetail) {
    // Even 20 healthy runs make no offender: a baseline describes normal use and is no sign of
    // trouble.
    const std::vector<BaselineRecord> baselines{{.app_group_key = "only.baseline", .healthy_run_count = 20}};
    std::vector<AppGroup> live{make_group("live.suspect", Verdict::LeakSuspect), make_group("live.watch", Verdict::Watch)};
    // A name unlike the key shows below that the title of a live program comes from its group and
    // not from the key.
    live[0].display_name = "Suspect App";
    const std::vector<FindingRecord> findings{finding("other", kNow - kDay)};

    // A selected key with only a baseline: no offender, null detail, the others still listed.
    auto history = build_advanced_history(kNow, live, findings, {}, baselines, {}, {}, "only.baseline");
    ASSERT_EQ(history.offenders.size(), 1u);
    EXPECT_EQ(history.offenders[0].key, "other");
    // Selecting a key does not force a detail into being: without an offender for it the detail
    // stays unset, and callers must be ready for that.
    EXPECT_FALSE(history.selected_detail);

    // A live suspect qualifies only when selected.
    history = build_advanced_history(kNow, live, findings, {}, baselines, {}, {}, std::nullopt);
    EXPECT_EQ(history.offenders.size(), 1u);
    history = build_advanced_history(kNow, live, findings, {}, baselines, {}, {}, "live.suspect");
    ASSERT_EQ(history.offenders.size(), 2u);
    // The live suspect ranks above "other" although it has no finding of its own. Being live also
    // dates it to now, since no stored record could.
    const auto& top = history.offenders[0];
    EXPECT_EQ(top.key, "live.suspect");
    EXPECT_TRUE(top.live_now);
    EXPECT_EQ(top.last_seen_ms, kNow);
    EXPECT_EQ(top.last_seen_text, "Live now");
    EXPECT_EQ(top.title, "Suspect App");
    // The only baseline on file belongs to another key, so none is borrowed for this one.
    EXPECT_EQ(top.typicality_label, "Not enough baseline");
    EXPECT_EQ(top.evidence_tags, std::vector<std::string>{"Live now"});
    ASSERT_TRUE(history.selected_detail);
    EXPECT_EQ(history.selected_detail->key, "live.suspect");

    // A selected live group below LeakSuspect does not qualify on its own...
    history = build_advanced_history(kNow, live, {}, {}, {}, {}, {}, "live.watch");
    EXPECT_TRUE(history.offenders.empty());
    EXPECT_FALSE(history.selected_detail);
    // ...but names a qualifying key and counts as seen now.
    history = build_advanced_history(kNow, live, std::vector{finding("live.watch", kNow - kDay)}, {}, {}, {}, {}, std::nullopt);
    ASSERT_EQ(history.offenders.size(), 1u);
    // Live status takes at least LeakSuspect. A group at Watch still runs, so its last sighting is
    // now and not the finding of a day ago, but it reads as an age of zero seconds instead of
    // "Live now".
    EXPECT_FALSE(history.offenders[0].live_now);
    EXPECT_EQ(history.offenders[0].last_seen_ms, kNow);
    EXPECT_EQ(history.offenders[0].last_seen_text, "0s ago");
    // Cut from the key, the title would be "watch", so the full text here shows that the name came
    // from the live group.
    EXPECT_EQ(history.offenders[0].title, "live.watch");
}

TEST(AdvancedHistory, TitlesFallBackToTheKeysLastPart) {
    // The name is what follows the last slash or, failing that, the last dot. A separator at the
    // very end leaves nothing to show and is passed over: "a/b.c/" yields "c/" by way of its dot,
    // and "trailing." keeps the whole key.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/home/me/proj/server", "server"}, {"com.example.Editor", "Editor"}, {"a/b.c/", "c/"},
        {"plain", "plain"}, {"trailing.", "trailing."},
    };
    for (const auto& [key, title] : cases) {
        const auto history = from_findings({finding(key, kNow - kDay)});
        ASSERT_EQ(history.offenders.size(), 1u);
        EXPECT_EQ(history.offenders[0].title, title) << key;
    }
}

// A wrapped run leaves only its captures: it was last seen at the latest of them, never at the
// epoch, and it is named by its program's whole name.
TEST(AdvancedHistory, ACaptureIsASighting) {
    struct Case {
        const char* name;
        std::vector<ArtifactMetadata> artifacts;
        std::int64_t last_seen_ms;
        std::string last_seen_text;
    };
    // Spaces, an apostrophe, brackets and a letter outside ASCII have to reach the title
    // unchanged; only the folders are cut off.
    const std::string odd = "/home/me/bin/odd name's [v2] \u00fc";
    // The last case has a capture dated a minute after now. Its timestamp is kept as stored, while
    // the age shown for it stops at zero instead of turning negative.
    const std::vector<Case> cases{
        {"one capture", {testing::make_artifact(odd, kNow - kDay)}, kNow - kDay, "1d ago"},
        {"the latest of two", {testing::make_artifact(odd, kNow - 3 * kDay), testing::make_artifact(odd, kNow - 5 * kMinute)},
         kNow - 5 * kMinute, "5m ago"},
        {"a capture after now", {testing::make_artifact(odd, kNow + kMinute)}, kNow + kMinute, "0s ago"},
    };
    for (const auto& c : cases) {
        // The key is also the selected one, so the row in the list and the open detail can be
        // checked for the same age text.
        const auto history = build_advanced_history(kNow, {}, {}, {}, {}, c.artifacts, {}, odd);
        ASSERT_EQ(history.offenders.size(), 1u) << c.name;
        const auto& offender = history.offenders[0];
        EXPECT_EQ(offender.title, "odd name's [v2] \u00fc") << c.name;
        EXPECT_EQ(offender.last_seen_ms, c.last_seen_ms) << c.name;
        EXPECT_EQ(offender.last_seen_text, c.last_seen_text) << c.name;
        EXPECT_EQ(offender.evidence_tags, std::vector<std::string>{"Artifact-backed"}) << c.name;
        ASSERT_TRUE(history.selected_detail) << c.name;
        EXPECT_EQ(history.selected_detail->last_seen_text, c.last_seen_text) << c.name;
    }

    // A capture older than the window is no sighting: the findings alone date the offender.
    const std::vector<ArtifactMetadata> stale{testing::make_artifact(odd, kNow - kHistoryWindowMs - 1)};
    const auto history =
        build_advanced_history(kNow, {}, std::vector{finding(odd, kNow - 2 * kDay)}, {}, {}, stale, {}, std::nullopt);
    ASSERT_EQ(history.offenders.size(), 1u);
    EXPECT_EQ(history.offenders[0].last_seen_ms, kNow - 2 * kDay);
}

// The keys in turn are live status, critical incidents, incidents in 30 days, peak score, last
// sighting and finally the key itself in ascending order.
TEST(AdvancedHistory, SortUsesSixKeysInTurn) {
    std::vector<AppGroup> live{make_group("live", Verdict::ProbableLeak)};
    // Each neighbour pair is decided by one key, and up to "recent" the winner would lose on the
    // next one. "critical" has one incident against two for "twice", which peaks at 50 against 70
    // for "peak70", which was seen four days before "recent". A key dropped or moved in the
    // comparison therefore changes the result. "older.b" is given before "older.a", so keeping the
    // input order would fail too.
    const std::vector<FindingRecord> findings{
        finding("live", kNow - 5 * kDay, 50),
        finding("critical", kNow - 5 * kDay, 90, Verdict::CriticalRunaway),
        finding("twice", kNow - 5 * kDay, 50), finding("twice", kNow - 4 * kDay, 50),
        finding("peak70", kNow - 5 * kDay, 70),
        finding("recent", kNow - 1 * kDay, 60),
        finding("older.b", kNow - 3 * kDay, 60),
        finding("older.a", kNow - 3 * kDay, 60),
    };
    const auto history = build_advanced_history(kNow, live, findings, {}, {}, {}, {}, std::nullopt);
    std::vector<std::string> keys;
    for (const auto& offender : history.offenders) keys.push_back(offender.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"live", "critical", "twice", "peak70", "recent", "older.a", "older.b"}));
}

TEST(AdvancedHistory, TypicalityRiskAndInterpretation) {
    struct Case {
        std::uint32_t runs;
        std::uint32_t incidents;
        std::uint32_t critical;
        std::uint32_t anomalies;
        std::string typicality;
    };
    // The numbers are healthy runs, incidents, critical incidents and anomalies. Five runs are too
    // few to judge, whatever else is known, and six are enough. Twelve runs with a single incident
    // that is not critical read as healthy despite five anomalies, while eleven do not. Two
    // incidents, one critical incident or, at eleven runs, two anomalies make it recurring; what
    // remains is mixed.
    const std::vector<Case> cases{
        {12, 1, 0, 5, "Usually healthy"},   {11, 1, 0, 1, "Mixed history"},
        {11, 1, 0, 2, "Recurring above baseline"}, {5, 3, 1, 0, "Not enough baseline"},
        {12, 1, 1, 0, "Recurring above baseline"}, {6, 2, 0, 0, "Recurring above baseline"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_typicality(c.runs, c.incidents, c.critical, c.anomalies), c.typicality)
            << c.runs << " " << c.incidents << " " << c.critical << " " << c.anomalies;
    }

    // "Recurring" takes two incidents: a high peak alone is a suspect-level history, not a
    // recurrence.
    struct RiskCase {
        std::uint32_t peak;
        int incidents;
        std::string risk;
    };
    // A peak of 85 reads as critical after a single incident. Below that, two incidents read as
    // recurring whatever the peak, so 84 gives a different label for one incident than for two. A
    // single incident is a suspect from 70 and a watch at 69.
    for (const auto& c : std::vector<RiskCase>{{85, 1, "Historical critical"}, {84, 1, "Historical suspect"},
                                                {70, 1, "Historical suspect"}, {69, 1, "Historical watch"},
                                                {60, 2, "Recurring issue"}, {84, 2, "Recurring issue"}}) {
        std::vector<FindingRecord> findings;
        // Two incidents lie more than the 20-minute cluster gap apart.
        for (int i = 0; i < c.incidents; ++i) findings.push_back(finding("a", kNow - kDay - i * 3'600'000, c.peak, Verdict::ProbableLeak));
        const auto history = from_findings(findings);
        // Confirms that the findings, an hour or 3,600,000 ms apart, really formed the intended
        // number of incidents. Had they merged, the label below would be tested for the wrong
        // case.
        ASSERT_EQ(history.offenders[0].incident_count_30d, static_cast<std::uint32_t>(c.incidents));
        EXPECT_EQ(history.offenders[0].risk_label, c.risk) << c.peak << " " << c.incidents;
        // No baseline is passed, so the sentence is the same for all the risk labels: lack of
        // healthy samples is said before anything about risk.
        EXPECT_EQ(history.offenders[0].interpretation,
                  "Tembrix needs more healthy samples before calling this typical.");
    }

    // Mixed history reads by risk (one incident at most, so never "repeated"); recurring reads by
    // liveness and evidence.
    const std::vector<BaselineRecord> eleven{{.app_group_key = "a", .healthy_run_count = 11}};
    // Eleven runs are one short of "Usually healthy", and one incident without anomalies is not
    // recurring, so this is mixed history. A peak of 75 is suspect-level and the 60 of the next
    // call is watch-level, yet both read the same.
    auto history = build_advanced_history(kNow, {}, std::vector{finding("a", kNow - kDay, 75)}, {}, eleven, {}, {}, std::nullopt);
    EXPECT_EQ(history.offenders[0].interpretation,
              "Pressure shows up in history, but not often enough to call it normal.");
    history = build_advanced_history(kNow, {}, std::vector{finding("a", kNow - kDay, 60)}, {}, eleven, {}, {}, std::nullopt);
    EXPECT_EQ(history.offenders[0].interpretation,
              "Pressure shows up in history, but not often enough to call it normal.");
    // Two incidents a day apart make the history recurring. The three calls that follow keep them
    // and vary only whether the program is live and whether a capture is on file.
    const std::vector<FindingRecord> twice{finding("a", kNow - 2 * kDay), finding("a", kNow - kDay)};
    const std::vector<ArtifactMetadata> artifacts{testing::make_artifact("a", kNow - kDay)};
    history = build_advanced_history(kNow, {}, twice, {}, eleven, artifacts, {}, std::nullopt);
    EXPECT_EQ(history.offenders[0].interpretation, "Repeated issue pattern with saved evidence to inspect.");
    // The program is live and has a capture as well, and the sentence speaks of the activity:
    // being live outranks saved evidence.
    history = build_advanced_history(kNow, std::vector{make_group("a", Verdict::LeakSuspect)}, twice, {}, eleven, artifacts, {},
                                     std::nullopt);
    EXPECT_EQ(history.offenders[0].interpretation, "Recurring issue pattern that is active again right now.");
    // With neither a live group nor a capture, the plain wording for a recurring history remains.
    history = build_advanced_history(kNow, {}, twice, {}, eleven, {}, {}, std::nullopt);
    EXPECT_EQ(history.offenders[0].interpretation, "Repeated issue pattern beyond the healthy baseline.");
}

// The row with the most healthy runs is used, and among equals the later one. Two rows have 8
// runs, so the second wins with 2.0 MB. The third comes last but has only 7, so being last is not
// enough.
TEST(AdvancedHistory, BaselineTieGoesToTheLaterRow) {
    const std::vector<BaselineRecord> baselines{
        {.app_group_key = "a", .median_footprint_bytes = 1 * kMiB, .healthy_run_count = 8},
        {.app_group_key = "a", .median_footprint_bytes = 2 * kMiB, .healthy_run_count = 8},
        {.app_group_key = "a", .median_footprint_bytes = 3 * kMiB, .healthy_run_count = 7},
    };
    const auto history = build_advanced_history(kNow, {}, std::vector{finding("a", kNow - kDay)}, {}, baselines, {}, {}, "a");
    ASSERT_TRUE(history.selected_detail);
    const auto& metrics = history.selected_detail->metrics;
    // Label and value are looked up together, wherever they stand in the list. The full order of
    // the metrics is pinned by the test of a full history.
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), HistoryMetric{"Healthy median", "2.0 MB"}), metrics.end());
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), HistoryMetric{"Healthy samples on file", "8"}), metrics.end());
}

// A row stored with its median above its p90 (written before the learning kept them in order)
// reaches History through the store's reader, which never gives a median above the p90.
TEST(AdvancedHistory, AStoredMedianAboveItsP90IsShownNoHigherThanThePercentile) {
    // Declared before the store and so destroyed after it: the directory has to be there for as
    // long as the database in it is open.
    const tembrix::testing::TempDir dir;
    const auto database = dir.path() / "history.sqlite3";
    auto store = open_store_at(database);
    ASSERT_TRUE(store) << store.error().to_string();
    store->with_connection([](SQLite::Database& db) {
        // Plain SQL puts the row in without passing through the code that normally writes
        // baselines. The values name no columns, so they depend on the order of the table's
        // columns. The median is 734003200 bytes or 700 MiB, the p90 524288000 bytes or 500 MiB.
        db.exec("INSERT INTO baselines VALUES ('a', 30, 734003200, 524288000, 40)");
    });
    const auto baselines = load_baselines_for_key(*store, "a");
    const auto history = build_advanced_history(kNow, {}, std::vector{finding("a", kNow - kDay)}, {}, baselines, {}, {}, "a");
    ASSERT_TRUE(history.selected_detail);
    const auto& metrics = history.selected_detail->metrics;
    // The median is brought down to the p90, and the p90 is not raised to the median: both show
    // 500 MiB.
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), HistoryMetric{"Healthy median", "500.0 MB"}), metrics.end());
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), HistoryMetric{"Healthy p90", "500.0 MB"}), metrics.end());
}

TEST(AdvancedHistory, DetailMetricsAndInsightsOfAFullHistory) {
    // The findings are eight days apart, so there are two incidents, of which only the newer falls
    // in the last seven days. The older one supplies both the critical count and the peak of 90.
    const std::vector<FindingRecord> findings{finding("a", kNow - 2 * kDay, 70), finding("a", kNow - 10 * kDay, 90, Verdict::CriticalRunaway)};
    // The release ratio is weighted by sample count: 0.5 over 30 samples and 0.2 over 10 give 17 /
    // 40 = 0.425, shown as 42%. A plain mean would show 35%. Only the first window is flagged,
    // hence one anomaly window, and the larger maximum becomes the peak memory.
    const std::vector<CompactHistoryRecord> compact{
        {.app_group_key = "a", .period_end_ms = kNow - kDay, .max_footprint_bytes = 900 * kMiB, .release_ratio = 0.5,
         .anomaly_flagged = true, .sample_count = 30},
        {.app_group_key = "a", .period_end_ms = kNow - 2 * kDay, .max_footprint_bytes = 600 * kMiB, .release_ratio = 0.2,
         .anomaly_flagged = false, .sample_count = 10},
    };
    const std::vector<BaselineRecord> baselines{
        {.app_group_key = "a", .median_footprint_bytes = 300 * kMiB, .p90_footprint_bytes = 400 * kMiB, .healthy_run_count = 14}};
    // Two captures with the same key and time are counted as two; nothing merges them.
    const std::vector<ArtifactMetadata> artifacts{testing::make_artifact("a", kNow - kDay), testing::make_artifact("a", kNow - kDay)};
    ActionRecord helped = action("a", kNow - 3 * kDay);
    helped.pre_footprint_bytes = 900 * kMiB;
    helped.post_footprint_bytes = 800 * kMiB;  // exactly 100 MiB counts as helped
    // Has no footprints at all: the success flag alone makes an action count as failed.
    ActionRecord failed = action("a", kNow - 2 * kDay, false);
    // The newest action succeeded but has no figures, so it is neither helpful nor failed. The
    // line about the last action passes over it and reports the failure of the day before.
    const std::vector<ActionRecord> actions{helped, failed, action("a", kNow - kDay)};  // the last says nothing
    const auto history = build_advanced_history(kNow, {}, findings, compact, baselines, artifacts, actions, "a");
    ASSERT_TRUE(history.selected_detail);
    const auto& detail = *history.selected_detail;
    // The whole list is compared, so the order of the metrics is fixed here along with their
    // values. A new metric has to be added at its place.
    EXPECT_EQ(detail.metrics, (std::vector<HistoryMetric>{
                                  {"Incidents (7d)", "1"},
                                  {"Incidents (30d)", "2"},
                                  {"Critical incidents", "1"},
                                  {"Peak score", "90"},
                                  {"Healthy samples on file", "14"},
                                  {"Peak memory (30d)", "900.0 MB"},
                                  {"Anomaly windows", "1"},
                                  {"Release ratio", "42%"},
                                  {"Healthy median", "300.0 MB"},
                                  {"Healthy p90", "400.0 MB"},
                                  {"Artifact captures", "2"},
                                  {"Helpful actions", "1"},
                                  {"Failed actions", "1"},
                              }));
    EXPECT_EQ(detail.insight_lines, (std::vector<std::string>{
                                        "Last action failed: Try recovery did not complete.",
                                        "2 artifact captures back this history.",
                                        "Tembrix has 14 healthy samples on file for comparison.",
                                        "1 compact history window stayed above the healthy baseline.",
                                    }));
    // "Healthy baseline" stands beside "Baseline anomaly": the tags say what evidence is on file,
    // not what it adds up to.
    EXPECT_EQ(detail.evidence_tags, (std::vector<std::string>{"Artifact-backed", "Baseline anomaly", "Healthy baseline"}));
    EXPECT_EQ(detail.risk_label, "Historical critical");
    // Fourteen healthy runs would be enough for "Usually healthy", but two incidents, one of them
    // critical, rule that out.
    EXPECT_EQ(detail.typicality_label, "Recurring above baseline");
    // The newest finding is two days old; the day-old captures, compact window and action move the
    // last sighting forward.
    EXPECT_EQ(detail.last_seen_text, "1d ago");
}

// A wrapped run that failed says why in the detail of the program its captures are filed under:
// only runs that failed with a reason on record and filed a capture there in the window, the
// latest first, and a reason's control characters shown, not obeyed.
TEST(AdvancedHistory, FailedWrappedRunsSayWhyInTheirProgramsDetail) {
    // The id has to be a parameter because captures are tied to their run by it. The reason is
    // optional, since a run can fail without one on record.
    const auto run = [](std::string_view id, std::int64_t launched, SessionStatus status,
                        std::optional<std::string> reason) {
        SessionRecord session = testing::make_session(id, 42);
        session.launch_time_ms = launched;
        session.status = status;
        session.failure_reason = std::move(reason);
        return session;
    };
    // This run and the next are the two that must be reported. Each of the others misses one
    // condition: no reason, not failed, filed under another program, captured too long ago, or no
    // capture.
    const SessionRecord killed = run("11111111-1111-4111-8111-111111111111", kNow - 2 * kDay, SessionStatus::Failed,
                                     "The run was ended.");
    // The reason ends in a terminal escape sequence, which would clear the screen if it were
    // printed raw.
    const SessionRecord exited = run("22222222-2222-4222-8222-222222222222", kNow - kDay, SessionStatus::Failed,
                                     "The command exited with status 3.\x1b[2J");
    const SessionRecord unexplained =
        run("33333333-3333-4333-8333-333333333333", kNow - kDay, SessionStatus::Failed, std::nullopt);
    const SessionRecord completed =
        run("44444444-4444-4444-8444-444444444444", kNow - kDay, SessionStatus::Completed, "not a failure");
    const SessionRecord elsewhere = run("55555555-5555-4555-8555-555555555555", kNow - kDay, SessionStatus::Failed,
                                        "filed under another program");
    const SessionRecord old = run("66666666-6666-4666-8666-666666666666", kNow - 40 * kDay, SessionStatus::Failed,
                                  "captured before the window");
    const SessionRecord uncaptured = run("77777777-7777-4777-8777-777777777777", kNow - kDay, SessionStatus::Failed,
                                         "left no capture");

    std::vector<ArtifactMetadata> artifacts;
    // Each capture names its run by session id and its program by key, and both matter: a run is
    // reported in the detail of the key its capture was filed under. The uncaptured run is left
    // out of this list on purpose.
    for (const auto& [session, key, at] :
         {std::tuple{&killed, "a", kNow - 2 * kDay}, std::tuple{&exited, "a", kNow - kDay},
          std::tuple{&unexplained, "a", kNow - kDay}, std::tuple{&completed, "a", kNow - kDay},
          std::tuple{&elsewhere, "b", kNow - kDay}, std::tuple{&old, "a", kNow - 40 * kDay}}) {
        ArtifactMetadata artifact = testing::make_artifact(key, at);
        artifact.session_id = session->id;
        artifacts.push_back(artifact);
    }
    // The older of the two reported runs is given first, so the expected order, latest first,
    // cannot come from the input.
    const std::vector<SessionRecord> sessions{killed, exited, unexplained, completed, elsewhere, old, uncaptured};

    const auto history = build_advanced_history(kNow, {}, {}, {}, {}, artifacts, {}, "a", {}, sessions);
    ASSERT_TRUE(history.selected_detail);
    const auto& lines = history.selected_detail->insight_lines;
    std::vector<std::string> failures;
    std::ranges::copy_if(lines, std::back_inserter(failures),
                         [](const std::string& line) { return line.starts_with("A wrapped run failed: "); });
    // The escape byte comes out as the four visible characters \x1b, so the text after it stays
    // harmless and readable.
    EXPECT_EQ(failures, (std::vector<std::string>{"A wrapped run failed: The command exited with status 3.\\x1b[2J",
                                                  "A wrapped run failed: The run was ended."}));
    EXPECT_EQ(lines.front(), failures.front()) << "said before the counts";

    // Without the sessions the detail is as before.
    const auto without = build_advanced_history(kNow, {}, {}, {}, {}, artifacts, {}, "a");
    ASSERT_TRUE(without.selected_detail);
    // Exactly the two failure lines are gone, so passing sessions adds lines to the detail and
    // replaces none.
    EXPECT_EQ(without.selected_detail->insight_lines.size(), lines.size() - 2);
}

// Every wrapped run of the window that failed with a reason on record is listed on its own, the
// latest first, whether or not it filed a capture: one killed before its first capture belongs
// to no offender and is shown nowhere else. Its program is named without its folders, and what
// it names is shown, not obeyed.
TEST(AdvancedHistory, FailedRunsOfTheWindowAreListedWithTheirReasons) {
    // The number becomes the first eight hex digits of the id, so different numbers give different
    // runs. argv is moved into the session first, so the command line is taken from the session's
    // copy; the check for an empty list keeps front() from being called on nothing.
    const auto run = [](int n, std::vector<std::string> argv, std::int64_t launched, SessionStatus status,
                        std::optional<std::string> reason) {
        SessionRecord session = testing::make_session(fmt::format("{:08x}-1111-4111-8111-111111111111", n), 42);
        session.command_argv = std::move(argv);
        session.command_line = session.command_argv.empty() ? "" : session.command_argv.front();
        session.launch_time_ms = launched;
        session.status = status;
        session.failure_reason = std::move(reason);
        return session;
    };
    const SessionRecord killed =
        run(1, {"/opt/tools/slow leak", "--rate", "5"}, kNow - 2 * kMinute, SessionStatus::Failed, "The run was ended.");
    const SessionRecord exited = run(2, {"npm", "run", "dev"}, kNow - 3 * kDay, SessionStatus::Failed,
                                     "The command exited with status 3.");
    // Both the program path and the reason carry control characters. A raw newline in the reason
    // would let the text after it pose as a line written by Tembrix itself.
    const SessionRecord forged = run(3, {"/tmp/evil\x1b[2J\n", "x"}, kNow - kDay, SessionStatus::Failed,
                                     "exited\n[tembrix] forged");
    // The path ends in a slash, so nothing is left once the folders are cut off. The title then
    // falls back to the whole path and is not blank.
    const SessionRecord folder = run(4, {"/opt/tools/"}, kNow - 2 * kDay, SessionStatus::Failed, "ended");
    const SessionRecord unexplained = run(5, {"a"}, kNow - kDay, SessionStatus::Failed, std::nullopt);
    const SessionRecord completed = run(6, {"b"}, kNow - kDay, SessionStatus::Completed, "not a failure");
    const SessionRecord running = run(7, {"c"}, kNow - kDay, SessionStatus::Running, std::nullopt);
    const SessionRecord old = run(8, {"d"}, kNow - 31 * kDay, SessionStatus::Failed, "before the window");
    // The runs are shuffled, so the order below has to come from their launch times.
    const std::vector<SessionRecord> sessions{exited, unexplained, old, killed, completed, forged, running, folder};

    const auto history = build_advanced_history(kNow, {}, {}, {}, {}, {}, {}, std::nullopt, {}, sessions);
    EXPECT_TRUE(history.offenders.empty()) << "a failed run makes no offender";
    // Rows are gathered as tuples, so a single comparison covers the id, title, time, age text and
    // reason of the runs as well as their order and number.
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::string, std::string>> listed;
    for (const auto& s : history.failed_sessions) {
        listed.emplace_back(s.id, s.title, s.launch_time_ms, s.launched_text, s.failure_reason);
    }
    using Row = std::tuple<std::string, std::string, std::int64_t, std::string, std::string>;
    // Four of the eight runs remain. Those without a reason, completed, still running or launched
    // 31 days ago are left out. Only the folders are removed from a title, so "slow leak" keeps
    // its space.
    EXPECT_EQ(listed, (std::vector<Row>{
                          {killed.id.to_string(), "slow leak", kNow - 2 * kMinute, "2m ago", "The run was ended."},
                          {forged.id.to_string(), "evil\\x1b[2J\\n", kNow - kDay, "1d ago",
                           "exited\\n[tembrix] forged"},
                          {folder.id.to_string(), "/opt/tools/", kNow - 2 * kDay, "2d ago", "ended"},
                          {exited.id.to_string(), "npm", kNow - 3 * kDay, "3d ago",
                           "The command exited with status 3."},
                      }));

    // A loop of wraps that fails by the hundred lists only its latest runs.
    std::vector<SessionRecord> many;
    // Run i was launched i + 1 minutes ago, so the first element is the newest and the age grows
    // with the index.
    for (int i = 0; i < 25; ++i) {
        many.push_back(run(100 + i, {"loop"}, kNow - (i + 1) * kMinute, SessionStatus::Failed, "ended"));
    }
    const auto capped = build_advanced_history(kNow, {}, {}, {}, {}, {}, {}, std::nullopt, {}, many);
    // Of 25 runs the newest 20 stay, which are indexes 0 to 19. Checking both ends shows that the
    // five dropped are the oldest.
    ASSERT_EQ(capped.failed_sessions.size(), 20u);
    EXPECT_EQ(capped.failed_sessions.front().id, many.front().id.to_string());
    EXPECT_EQ(capped.failed_sessions.back().id, many[19].id.to_string());
}

// A failed run of an interpreter is named by the script it ran, as its family is, not by the
// interpreter that every such run shares; code given inline names no script.
TEST(AdvancedHistory, AFailedRunOfAnInterpreterIsNamedByItsScript) {
    struct Case {
        std::vector<std::string> argv;
        std::string title;
    };
    // The script is the first argument that is neither an option nor the value of one: "ignore"
    // belongs to -W, 9229 to --inspect-port and app.jar to -cp, so none of them becomes the title.
    // A Java main class is kept whole, dots included. With -c or -m there is no script file, and
    // the interpreter's own name without its folders is used. Control characters in a script's
    // name are made visible as well.
    const std::vector<Case> cases{
        {{"python3", "/srv/jobs/nightly_job.py"}, "nightly_job.py"},
        {{"/usr/bin/python3.11", "-u", "-W", "ignore", "jobs/nightly_job.py", "--full"}, "nightly_job.py"},
        {{"node", "--inspect-port", "9229", "server.js"}, "server.js"},
        {{"bash", "./deploy.sh"}, "deploy.sh"},
        {{"java", "-cp", "app.jar", "com.example.Main"}, "com.example.Main"},
        {{"python3", "/srv/jobs/\x1b[2J.py"}, "\\x1b[2J.py"},
        {{"python3", "-c", "import job"}, "python3"},
        {{"/usr/bin/python3", "-m", "http.server"}, "python3"},
        {{"sh", "-c", "exit 3"}, "sh"},
    };
    for (const Case& c : cases) {
        // The same id can serve all cases, because each builds a history of its own from this one
        // session.
        SessionRecord session = testing::make_session("00000001-1111-4111-8111-111111111111", 42);
        session.command_argv = c.argv;
        session.command_line = c.argv.front();
        session.launch_time_ms = kNow - kMinute;
        session.status = SessionStatus::Failed;
        session.failure_reason = "The command exited with status 3.";
        const std::vector<SessionRecord> sessions{session};
        const auto history = build_advanced_history(kNow, {}, {}, {}, {}, {}, {}, std::nullopt, {}, sessions);
        // The last argument differs from case to case, so it labels the failing one.
        ASSERT_EQ(history.failed_sessions.size(), 1u) << c.argv.back();
        EXPECT_EQ(history.failed_sessions[0].title, c.title) << c.argv.back();
    }
}

// Both actions happened at the same moment, the first failed and the second succeeded. The record
// that comes later in the input speaks for the program, so the failure is not reported, and the
// blanks around its summary are trimmed.
TEST(AdvancedHistory, OutcomeTieGoesToTheLaterRecord) {
    const std::vector<ActionRecord> actions{action("a", kNow - kDay, false), action("a", kNow - kDay, true)};
    auto second = actions;
    second[1].outcome_summary = "  freed memory  ";
    const auto history = build_advanced_history(kNow, {}, {}, {}, {}, {}, second, "a");
    ASSERT_EQ(history.offenders.size(), 1u);
    EXPECT_EQ(history.offenders[0].last_action_outcome, "Last action observed: freed memory");
    EXPECT_EQ(history.offenders[0].last_seen_ms, kNow - kDay);
}

TEST(AdvancedHistory, DescribeLastActionOutcomeLadder) {
    using enum ActionOutcomeKind;
    struct Case {
        std::string name;
        ActionRecord record;
        std::optional<ActionOutcome> expected;
    };
    // Starts from a successful recovery with nothing else known and applies the change to it, so a
    // case spells out only the fields that matter to it.
    auto with = [](auto change) {
        ActionRecord r{.action = ActionKind::TryRecovery, .success = true};
        change(r);
        return r;
    };
    // A failure is reported even though a footprint is on record. A change counts from 100 MiB, as
    // help when it drops and as unresolved when it grows. A footprint before and none after means
    // a terminated tree is gone, but the same figures after a snapshot mean nothing, since a
    // snapshot ends no process. A summary is the fallback; trimming also removes a no-break space,
    // and one that is blank afterwards gives no outcome.
    const std::vector<Case> cases{
        {"failed", with([](ActionRecord& r) { r.success = false; r.pre_footprint_bytes = 900 * kMiB; }),
         ActionOutcome{"Last action failed: Try recovery did not complete.", Failed}},
        {"dropped exactly 100 MiB",
         with([](ActionRecord& r) { r.pre_footprint_bytes = 200 * kMiB; r.post_footprint_bytes = 100 * kMiB; }),
         ActionOutcome{"Last action helped: Try recovery dropped footprint from 200.0 MB to 100.0 MB.", Helped}},
        {"one byte short falls to pressure",
         with([](ActionRecord& r) {
             // The drop is 100 MiB less one byte, just under the threshold, so the fall from high
             // to normal pressure gives the verdict instead.
             r.pre_footprint_bytes = 200 * kMiB;
             r.post_footprint_bytes = 100 * kMiB + 1;
             r.pre_pressure_level = PressureLevel::High;
             r.post_pressure_level = PressureLevel::Normal;
         }),
         ActionOutcome{"Last action helped: Try recovery lowered pressure from high to normal.", Helped}},
        {"grew 100 MiB",
         with([](ActionRecord& r) { r.pre_footprint_bytes = 100 * kMiB; r.post_footprint_bytes = 200 * kMiB; }),
         ActionOutcome{"Last action unresolved: Try recovery left footprint higher, from 100.0 MB to 200.0 MB.",
                       Unresolved}},
        {"tree cleared", with([](ActionRecord& r) { r.action = ActionKind::ForceTerminate; r.pre_footprint_bytes = 1 * kMiB; }),
         ActionOutcome{"Last action helped: Force terminate cleared the observed process tree (1.0 MB).", Helped}},
        {"capture never clears a tree",
         with([](ActionRecord& r) { r.action = ActionKind::CaptureSnapshot; r.pre_footprint_bytes = 1 * kMiB; }),
         std::nullopt},
        {"pressure rose",
         with([](ActionRecord& r) {
             // No footprints are set, so pressure alone is judged, and a rise counts as
             // unresolved, not as failed.
             r.pre_pressure_level = PressureLevel::Elevated;
             r.post_pressure_level = PressureLevel::Emergency;
         }),
         ActionOutcome{"Last action unresolved: Try recovery left pressure higher, from elevated to emergency.",
                       Unresolved}},
        {"summary", with([](ActionRecord& r) { r.outcome_summary = "\u00a0ok\n"; }),
         ActionOutcome{"Last action observed: ok", Unresolved}},
        {"blank summary", with([](ActionRecord& r) { r.outcome_summary = " \t"; }), std::nullopt},
        {"nothing known", with([](ActionRecord&) {}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_last_action_outcome(c.record), c.expected) << c.name;
}

TEST(AdvancedHistory, LastSeenAgeSaturatesAndRoundsDown) {
    // Units round down: 59,999 ms are still 59 seconds, and a millisecond short of a day is 23
    // hours. A time after now gives zero. For the smallest 64-bit value the subtraction would
    // overflow, so the age stops at the largest one and is then divided into days.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {kNow + 5000, "0s ago"}, {kNow - 59'999, "59s ago"}, {kNow - 60'000, "1m ago"},
        {kNow - 3'599'999, "59m ago"}, {kNow - 3'600'000, "1h ago"}, {kNow - 86'399'999, "23h ago"},
        {kNow - 86'400'000, "1d ago"}, {std::numeric_limits<std::int64_t>::min(), fmt::format("{}d ago", std::numeric_limits<std::int64_t>::max() / 86'400'000)},
    };
    for (const auto& [seen, text] : cases) EXPECT_EQ(format_last_seen_age(kNow, seen, false), text) << seen;
    // The live flag decides before any age is worked out, so even a last sighting at the epoch
    // reads as live.
    EXPECT_EQ(format_last_seen_age(kNow, 0, true), "Live now");
}

// A selected key with no records behind it is no error. The document still carries the time it was
// built for, which is the clock value passed in.
TEST(AdvancedHistory, EmptyInputsGiveAnEmptyDocument) {
    const auto history = build_advanced_history(kNow, {}, {}, {}, {}, {}, {}, "anything");
    EXPECT_EQ(history.generated_at_ms, kNow);
    EXPECT_TRUE(history.offenders.empty());
    EXPECT_FALSE(history.selected_detail);
}

}  // namespace
}  // namespace tembrix::ui
