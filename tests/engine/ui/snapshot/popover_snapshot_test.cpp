/*
 * Feeds hand-made monitor states to the snapshot code and checks the labels, stages and optional
 * parts that come out. Tests of the whole popover go through build(), which fixes the config and
 * passes on state, session and findings; they first set up a scoped home and a clock pinned to
 * kNow, so ages are exact. The others call a single function directly, such as
 * refresh_interval_ms, build_system_state or next_recent_finding_row. Much of the checking is done
 * with tables of cases, in which the rows next to a limit matter most.
 */
#include "ui/snapshot/popover_snapshot.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/scoped_home.hpp"
#include "ui/snapshot/recent_finding_rows.hpp"
#include "ui/snapshot/settings_trust_texts.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::make_group;
using testing::make_monitor_state;

// Timestamps below are offsets from this value, so an age can be placed on a limit to the
// millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;

PopoverSnapshot build(const app::MonitorState& state, const app::UiSessionState& ui_state = {},
                      std::span<const RecentFinding> findings = {}) {
    return build_popover_snapshot(state, ui_state, TembrixConfig{}, {}, findings, std::nullopt);
}

// The verdict is stored as JSON text, so a valid one carries its own quotation marks inside the
// string. Without them it would not parse and the score would decide instead.
RecentFinding finding(std::string key, std::int64_t at, std::uint32_t score = 60,
                      std::string verdict = "\"LeakSuspect\"") {
    return {at, std::move(key), score, std::move(verdict)};
}

// A big idle background app that qualifies as a relief candidate.
AppGroup idle_giant(std::string key) {
    // A Normal verdict keeps it out of the suspects, while 4 GiB at 0.1 percent CPU makes it worth
    // quitting.
    AppGroup group = make_group(std::move(key), Verdict::Normal, 4 * kGiB);
    group.cpu_percent = 0.1;
    return group;
}

// Seconds become milliseconds, held between 500 and 10000. 2.0625 s is exactly 2062.5 ms, a true
// tie that must go up to 2063; rounding half to even would give 2062. NaN and infinity have no
// sensible nearest limit and yield 1000.
TEST(RefreshInterval, ClampedAndRoundedHalfAway) {
    const struct {
        double secs;
        std::uint64_t expected;
    } cases[] = {
        {0.2, 500},   {12.0, 10000}, {std::numeric_limits<double>::quiet_NaN(), 1000},
        {2.0625, 2063}, {std::numeric_limits<double>::infinity(), 1000}, {-5.0, 500}, {1.0, 1000},
    };
    for (const auto& c : cases) {
        TembrixConfig config;
        config.enumerate_interval_secs = c.secs;
        EXPECT_EQ(refresh_interval_ms(config), c.expected) << c.secs;
    }
}

TEST(SystemState, LabelsScopeAndFraction) {
    // The suspect count includes the critical ones, so the label subtracts: 5 suspects of which 2
    // critical reads "2 critical · 3 suspects". The rows also cover singular and plural forms.
    const struct {
        const char* name;
        std::size_t groups;
        std::uint64_t suspects;
        std::uint64_t critical;
        const char* scope;
    } cases[] = {
        {"one family", 1, 0, 0, "1 process family · no suspects"},
        {"nothing", 0, 0, 0, "0 process families · no suspects"},
        {"critical first, then the other suspects", 2, 5, 2, "2 process families · 2 critical · 3 suspects"},
        {"one suspect", 2, 1, 0, "2 process families · 1 suspect"},
        {"suspects", 3, 2, 0, "3 process families · 2 suspects"},
    };
    for (const auto& c : cases) {
        std::vector<AppGroup> groups;
        for (std::size_t i = 0; i < c.groups; ++i) groups.push_back(make_group("g" + std::to_string(i)));
        app::MonitorState state = make_monitor_state(groups, PressureLevel::Elevated, 16 * kGiB, 4 * kGiB);
        // Counts are set by hand, so they need not agree with the groups: 5 suspects among 2
        // families is fine here. The label is built from these fields and not from the verdicts.
        state.suspect_count = c.suspects;
        state.critical_count = c.critical;
        const SystemStateSnapshot system = build_system_state(state);
        EXPECT_EQ(system.scope_label, c.scope) << c.name;
        EXPECT_EQ(system.pressure_label, "Elevated pressure");
        EXPECT_EQ(system.headroom_label, "4.0 GB available of 16.0 GB");
        // 4 of 16 GiB are available, so (16 - 4) / 16 = 0.75 is in use.
        EXPECT_DOUBLE_EQ(system.used_memory_fraction, 0.75);
    }

    // A total of 0 is memory not read yet: no figures and an empty bar, whatever the available
    // reading says (before, "1 B available of 1 B" beside a full bar), and no pressure named
    // (before, "Normal pressure" beside "Memory totals unavailable").
    for (const std::uint64_t available : {std::uint64_t{0}, 8 * kGiB}) {
        app::MonitorState unknown = make_monitor_state({}, PressureLevel::Normal, 0, 0);
        // Set apart from the total, so that the second pass has 8 GiB available out of 0. A
        // fraction worked out from that would divide by zero.
        unknown.available_ram_bytes = available;
        const SystemStateSnapshot system = build_system_state(unknown);
        EXPECT_EQ(system.used_memory_fraction, 0.0) << available;
        EXPECT_EQ(system.headroom_label, "Memory totals unavailable") << available;
        EXPECT_EQ(system.pressure_label, "Memory state unavailable") << available;
        const TriageViewModel model = build_triage_view_model(unknown, app::UiSessionState{}, TembrixConfig{}, {});
        // The view model writes its own memory text in the header, so a figure made up from the
        // missing total could still show there.
        EXPECT_EQ(model.header.subtitle.find(" B /"), std::string::npos) << model.header.subtitle;
    }
}

TEST(PopoverSnapshot, FeedbackShownForTwelveSecondsInclusive) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    app::UiSessionState ui_state;
    // Stamped exactly 12,000 ms before the clock, the last moment at which the banner is still
    // shown.
    ui_state.feedback = actions::ActionFeedback{"feedback-1", "Restarted", "Freed 1.0 GB.", kNow - 12'000,
                                                actions::ActionFeedbackKind::Warning};
    const auto shown = build(make_monitor_state({}), ui_state).action_feedback;
    ASSERT_TRUE(shown);
    // The snapshot takes over id, kind, title and message but not the creation time, so freshness
    // has to be decided while building.
    EXPECT_EQ(*shown, (ActionFeedbackSnapshot{"feedback-1", actions::ActionFeedbackKind::Warning, "Restarted",
                                              "Freed 1.0 GB."}));
    // One more millisecond makes the age 12,001 ms, and the same feedback is gone.
    clock.advance(1);
    EXPECT_FALSE(build(make_monitor_state({}), ui_state).action_feedback);
    // A stamp at the far end of the range must not wrap around into "fresh".
    ui_state.feedback->created_at_ms = std::numeric_limits<std::int64_t>::min();
    // Subtracting the smallest 64-bit value from the current time does not fit in 64 bits. A
    // wrapped result would be negative, hence below 12,000, and the banner would look new.
    EXPECT_FALSE(build(make_monitor_state({}), ui_state).action_feedback);
}

TEST(PopoverSnapshot, ReliefModeOnlyAtActNowWithNothingSuspicious) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    // Two conditions have to hold together: pressure of High or above, and no suspect. The third
    // and fourth rows each break one of them.
    const struct {
        const char* name;
        PressureLevel level;
        bool with_suspect;
        bool relief_mode;
    } cases[] = {
        {"high pressure, calm", PressureLevel::High, false, true},
        {"emergency, calm", PressureLevel::Emergency, false, true},
        {"high pressure with a suspect", PressureLevel::High, true, false},
        {"elevated: advisory only", PressureLevel::Elevated, false, false},
    };
    for (const auto& c : cases) {
        std::vector<AppGroup> groups{idle_giant("com.example.Giant")};
        if (c.with_suspect) groups.push_back(make_group("com.example.Leaky", Verdict::LeakSuspect, kGiB));
        const app::MonitorState state = make_monitor_state(groups, c.level, 16 * kGiB, kGiB);
        const PopoverSnapshot snapshot = build(state);
        SCOPED_TRACE(c.name);
        // The plan exists in all four cases, even where the incident card does not use it. The
        // card's mode and the relief member must therefore be tested separately.
        ASSERT_TRUE(snapshot.relief);
        EXPECT_EQ(snapshot.relief->candidates.front().key, "com.example.Giant");
        // The mode is read from the card's wording, so changing the end of that label means
        // changing this check as well.
        const bool relief_card = snapshot.incident.evidence_label.ends_with("relief candidates");
        EXPECT_EQ(relief_card, c.relief_mode);
        if (c.relief_mode) {
            // In relief mode no suspect leads, so the card takes the first candidate as its key.
            EXPECT_EQ(snapshot.incident.key, "com.example.Giant");
            EXPECT_EQ(snapshot.incident.stage, IncidentStage::StrongSignal);
        }
    }
    // No plan at normal pressure: no relief member and no relief card.
    const PopoverSnapshot calm = build(make_monitor_state({idle_giant("g")}));
    EXPECT_FALSE(calm.relief);
    EXPECT_FALSE(calm.incident.evidence_label.ends_with("relief candidates"));
}

TEST(PopoverSnapshot, ForceQuitConfirmationOnlyForAPendingQuitOfALiveGroup) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    const AppGroup group = make_group("com.example.Runaway", Verdict::CriticalRunaway, 6 * kGiB);
    const app::MonitorState state = make_monitor_state({group});
    // The confirmation needs the pending key to equal the open detail's key and to belong to a
    // group in the state. In the last row the two keys agree, but no such group exists any more.
    const struct {
        const char* name;
        std::optional<std::string> selected;
        std::optional<std::string> pending;
        bool confirmation;
    } cases[] = {
        {"pending quit of the open live group", group.key, group.key, true},
        {"open detail, nothing pending", group.key, std::nullopt, false},
        {"pending quit of another key", group.key, "com.example.Other", false},
        {"pending quit of a gone group", "com.example.Gone", "com.example.Gone", false},
    };
    for (const auto& c : cases) {
        app::UiSessionState ui_state;
        ui_state.selected_detail_key = c.selected;
        ui_state.pending_force_quit_key = c.pending;
        const PopoverSnapshot snapshot = build(state, ui_state);
        EXPECT_EQ(snapshot.destructive_confirmation.has_value(), c.confirmation) << c.name;
        if (c.confirmation) {
            // Confirming must act on the group whose detail is open, since a wrong target here
            // would quit another application.
            EXPECT_EQ(snapshot.destructive_confirmation->confirm_action.target_key, group.key);
            ASSERT_TRUE(snapshot.selected_detail);
            EXPECT_TRUE(snapshot.selected_detail->act_block.requires_destructive_confirmation);
        }
    }
}

TEST(PopoverSnapshot, MembersFollowTheViewModelAndTheMonitor) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    // The only group expected to earn a row. The second one, "calm", is there to show that an
    // ordinary family adds none.
    AppGroup leaky = make_group("com.example.Leaky", Verdict::LeakSuspect, 2 * kGiB);
    leaky.slope_15m = 12.0;
    app::MonitorState state = make_monitor_state({leaky, make_group("calm")});
    state.bootstrap_scan = true;
    const PopoverSnapshot snapshot = build(state);
    EXPECT_EQ(snapshot.global_tone, SnapshotTone::Suspect);
    EXPECT_FALSE(snapshot.summary_text.empty());
    EXPECT_EQ(snapshot.refresh_interval_ms, 1000u);
    ASSERT_EQ(snapshot.rows.size(), 1u);
    EXPECT_EQ(snapshot.rows[0].key, "com.example.Leaky");
    EXPECT_EQ(snapshot.incident.key, "com.example.Leaky");
    // The last value matches the two groups in the state, so it includes the calm one that has no
    // row.
    EXPECT_EQ(snapshot.bootstrap_scan, (BootstrapScanSnapshot{true, false, 2}));
    EXPECT_FALSE(snapshot.footer_telemetry.storage_text.empty());
    EXPECT_EQ(snapshot.settings, build_settings_snapshot(TembrixConfig{}));
    // The path lies under the scoped home, which shows that the snapshot looks up the home
    // directory instead of using a fixed location.
    EXPECT_EQ(snapshot.trust_access.data_dir, (home.path() / ".local/share/tembrix").string());
    EXPECT_FALSE(snapshot.selected_detail);
    EXPECT_FALSE(snapshot.destructive_confirmation);
}

TEST(RecentFindings, NewestOfEachKeyNotOnScreenAtMostFour) {
    const testing::ScopedHome home;
    clock::ScopedTestClock clock(kNow);
    // This group is on screen as a live suspect, so a stored finding with its key would only
    // repeat it.
    AppGroup live = make_group("live.key", Verdict::LeakSuspect, 2 * kGiB);
    live.slope_15m = 8.0;
    const app::MonitorState state = make_monitor_state({live});

    // Listed newest first. Of the six keys the four newest stay, which makes k4 the last entry and
    // drops k5 and k6.
    const std::vector<RecentFinding> six_keys{
        finding("k1", kNow - 1'000), finding("k2", kNow - 2'000), finding("k3", kNow - 3'000),
        finding("k4", kNow - 4'000), finding("k5", kNow - 5'000), finding("k6", kNow - 6'000)};
    const auto four = build(state, {}, six_keys).recent_findings;
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four.back().key, "k4");

    // live.key is the newest but already on screen, so it is skipped. a.b occurs twice and its
    // newer finding wins: score 92 and CriticalRunaway, not 40 and Watch.
    const std::vector<RecentFinding> repeated{finding("live.key", kNow - 500), finding("a.b", kNow - 90'000, 92, "\"CriticalRunaway\""),
                                              finding("a.b", kNow - 200'000, 40, "\"Watch\"")};
    const auto entries = build(state, {}, repeated).recent_findings;
    ASSERT_EQ(entries.size(), 1u);
    // The finding is 90,000 ms old, a minute and a half, and is shown as "1m ago" because part
    // minutes are cut off.
    EXPECT_EQ(entries[0], (RecentFindingSnapshot{
                              "a.b", "b", "CRITICAL RUNAWAY · SCORE 92",
                              "Keep an eye on this. It recently peaked as a critical runaway before dropping out of "
                              "the live suspect list.",
                              "Last seen 1m ago", FindingSeverity::Critical}));
}

TEST(RecentFindings, VerdictFallsBackToTheScoreBand) {
    // Text that is no known verdict gives way to the score: 29 is normal, 30 watch, 69 a leak
    // suspect, 84 a probable leak and 85 critical. The last row shows the reverse, where a valid
    // "Normal" stands even at score 99.
    const struct {
        std::uint32_t score;
        std::string verdict;
        const char* status;
        FindingSeverity severity;
    } cases[] = {
        {84, "not json", "PROBABLE LEAK · SCORE 84", FindingSeverity::Suspect},
        {85, "", "CRITICAL RUNAWAY · SCORE 85", FindingSeverity::Critical},
        {29, "\"Bogus\"", "NORMAL · SCORE 29", FindingSeverity::AllClear},
        {30, "null", "WATCH · SCORE 30", FindingSeverity::Watch},
        {69, "7", "LEAK SUSPECT · SCORE 69", FindingSeverity::Suspect},
        {99, "\"Normal\"", "NORMAL · SCORE 99", FindingSeverity::AllClear},
    };
    for (const auto& c : cases) {
        // Kept in a named vector so that the rows are still alive while the cursor walks over them
        // in the two calls below.
        const std::vector<RecentFinding> rows{finding("k", 0, c.score, c.verdict)};
        RecentFindingCursor cursor{rows, {}};
        const auto entry = next_recent_finding_row(cursor);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status_label, c.status);
        EXPECT_EQ(entry->severity, c.severity);
        // The first call moved the cursor past the only row, so a second call finds nothing and
        // must not return the same row again.
        EXPECT_FALSE(next_recent_finding_row(cursor));
    }
}

TEST(RecentFindings, TitleIsTheLastPathOrDottedPart) {
    // The title is what follows the last slash or dot, while colons do not split, so "proj::build"
    // stays whole. When nothing follows the separator, as in "tools/" or "trailing.", the full key
    // is used rather than an empty title.
    const struct {
        const char* key;
        const char* title;
    } cases[] = {
        {"com.example.Editor", "Editor"}, {"workspace:/src/proj::build", "proj::build"},
        {"tools/", "tools/"},             {"plain", "plain"},
        {"trailing.", "trailing."},       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(recent_finding_title(c.key), c.title) << c.key;
}

}  // namespace
}  // namespace tembrix::ui
