/*
 * Feeds hand-built monitor states to build_triage_view_model and compares the header, ranked rows,
 * sections, storage lines and detail that come back. The fixture holds the other inputs (UI
 * session, config, artifacts), and its build helper reads them at the moment of the call, so a
 * test sets them first and then builds. GoogleTest makes a new fixture for each test, but inside
 * one test a changed member stays in force for the later builds. The last test takes the whole
 * model as its reference and holds the reduced snapshot model against it.
 */
#include "ui/view_model/triage_view_model.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;
using enum SuggestedAction;

// Milliseconds, not seconds: the prune cases set a time of kNow - 180'000 and expect "3m ago".
constexpr std::int64_t kNow = 1'700'000'000'000;
// The first eight characters come back in the detail title "Probe 67e55044". The hex letters must
// stay lower case here, because an upper-case copy of the same id serves as a key that finds
// nothing.
constexpr const char* kSessionId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

class TriageViewModelTest : public ::testing::Test {
protected:
    // Lives as long as the fixture, so the builds of a test all run inside its scope and ages such
    // as "3m ago" do not depend on when the suite runs.
    clock::ScopedTestClock clock_{kNow};
    TembrixConfig config_;
    app::UiSessionState ui_;
    std::vector<ArtifactMetadata> artifacts_;

    // The state is an argument while the rest comes from the fixture, so a test can change either
    // side between two builds and see only the effect of that change.
    TriageViewModel build(const app::MonitorState& state) {
        return build_triage_view_model(state, ui_, config_, artifacts_);
    }
};

// A Normal verdict with almost no CPU use makes a group that is no finding in itself. Whether it
// gets a triage row then depends on pressure and footprint: 2 GiB gives a relief row at Elevated
// and no row at Normal.
AppGroup idle(std::string key, std::uint64_t footprint) {
    AppGroup group = make_group(std::move(key), Verdict::Normal, footprint);
    group.cpu_percent = 0.3;
    return group;
}

TEST_F(TriageViewModelTest, ElevatedPressureOffersTheIdleGroupAsRelief) {
    AppGroup group = idle("com.example.notes", 2 * kGiB);
    group.display_name = "Notes";
    const auto model = build(make_monitor_state({group}, PressureLevel::Elevated, 16 * kGiB, 2 * kGiB));

    EXPECT_EQ(model.header.title, "Memory pressure rising");
    EXPECT_EQ(model.header.tone_level, 2);
    // Used memory is derived from the two figures passed to the state: 16 GiB total less 2 GiB
    // available gives 14.0 GB.
    EXPECT_EQ(model.header.subtitle, "14.0 GB / 16.0 GB used \u2022 2.0 GB available");
    EXPECT_EQ(model.header.chips,
              (std::vector<std::string>{"Manual actions", "Live", "balanced mode", "storage pending", "Memory pressure"}));
    ASSERT_EQ(model.triage.rows.size(), 1u);
    const TriageRow& row = model.triage.rows[0];
    EXPECT_EQ(row.title, "Notes");
    // Severity and tone of a relief row follow the pressure level: 1 and slate here at Elevated, 2
    // and amber for the same kind of group at High.
    EXPECT_EQ(row.severity, 1);
    EXPECT_EQ(row.tone, "slate");
    EXPECT_EQ(row.pill_label, "relief");
    EXPECT_EQ(row.primary_action, SelectDetail);
    EXPECT_EQ(row.secondary_action, Recover);
    // The first 2.0 GB is the footprint of the group and the second is the available memory of the
    // machine; both are 2 GiB in this state.
    EXPECT_EQ(row.explanation, "Relief candidate. Holding 2.0 GB while idle in the background; 2.0 GB available; "
                               "inspect before acting, then quit could reclaim memory.");
    EXPECT_EQ(model.triage.title, model.header.title);
    EXPECT_EQ(model.triage.tone_level, 2);
}

TEST_F(TriageViewModelTest, NoSuspectAtNormalPressure) {
    const auto model = build(make_monitor_state({idle("com.example.notes", 2 * kGiB), make_group("small")}));
    EXPECT_EQ(model.header.title, "All clear");
    EXPECT_EQ(model.header.tone_level, 0);
    EXPECT_EQ(model.header.subtitle, "2 apps monitored \u2022 8.0 GB / 16.0 GB used");
    // The 2 GiB idle group would be a relief row at Elevated, but at Normal pressure nothing is
    // ranked. The section below still lists both groups, since listing does not depend on ranking.
    EXPECT_TRUE(model.triage.rows.empty());
    EXPECT_EQ(model.triage.hidden_count, 0u);
    EXPECT_FALSE(model.triage.has_more);
    ASSERT_EQ(model.sections.size(), 1u);
    EXPECT_EQ(model.sections[0].items.size(), 2u);
    // The empty-state text is filled in even though a section has items, so its presence does not
    // mean that the list is empty.
    EXPECT_EQ(model.empty_title, "No items in this view");
}

// A finding and a relief candidate share the list here: the runaway must come first and decide the
// title, while the idle group keeps its own wording and actions.
TEST_F(TriageViewModelTest, CriticalRunawayBesideAReliefCandidate) {
    AppGroup runaway = make_group("com.example.leaky", Verdict::CriticalRunaway, 3 * kGiB);
    runaway.frontmost_count = 1;
    runaway.slope_15m = 42.0;
    const auto model = build(make_monitor_state({runaway, idle("com.example.notes", 2 * kGiB)}, PressureLevel::High,
                                                16 * kGiB, kGiB));
    // At High pressure without a critical group the title would be "Memory pressure near Force
    // Quit". The runaway takes precedence, and the pressure is still told by the last chip.
    EXPECT_EQ(model.header.title, "1 critical runaway");
    EXPECT_EQ(model.header.tone_level, 4);
    EXPECT_EQ(model.header.chips.back(), "Pre-Force-Quit");
    ASSERT_EQ(model.triage.rows.size(), 2u);
    EXPECT_EQ(model.triage.rows[0].key, "com.example.leaky");
    EXPECT_EQ(model.triage.rows[0].severity, 4);
    EXPECT_EQ(model.triage.rows[0].secondary_action, Restart);
    // At high pressure a relief-only row reads amber but keeps the relief actions and sentence.
    EXPECT_EQ(model.triage.rows[1].key, "com.example.notes");
    EXPECT_EQ(model.triage.rows[1].severity, 2);
    EXPECT_EQ(model.triage.rows[1].tone, "amber");
    EXPECT_EQ(model.triage.rows[1].pill_label, "relief");
    EXPECT_EQ(model.triage.rows[1].secondary_action, Recover);
}

// The title takes the first rung that applies: critical groups, then High or Emergency pressure,
// then Elevated pressure, then suspects, then watch items, then all clear.
TEST_F(TriageViewModelTest, TitleAndToneLadder) {
    struct Case {
        std::string name;
        std::vector<Verdict> verdicts;
        PressureLevel level;
        bool bootstrap;
        std::string title;
        std::uint8_t tone;
    };
    // Several cases satisfy two rungs at once to pin their order. Emergency with two critical
    // groups still says "2 critical runaways", while Emergency with one Watch group says "Force
    // Quit risk rising". LeakSuspect and ProbableLeak are counted together, so one of the first
    // and two of the second give "3 suspects detected". The bootstrap flag changes only the
    // all-clear wording: one Watch group during bootstrap stays "1 watch item".
    const std::vector<Case> cases{
        {"nothing", {}, PressureLevel::Normal, false, "All clear", 0},
        {"bootstrap", {Verdict::Normal, Verdict::Normal}, PressureLevel::Normal, true,
         "All clear: 2 processes watched, baseline collection in progress", 0},
        {"one critical", {Verdict::CriticalRunaway}, PressureLevel::Normal, false, "1 critical runaway", 4},
        {"two critical at emergency", {Verdict::CriticalRunaway, Verdict::CriticalRunaway}, PressureLevel::Emergency,
         false, "2 critical runaways", 4},
        {"high", {}, PressureLevel::High, false, "Memory pressure near Force Quit", 4},
        {"emergency", {Verdict::Watch}, PressureLevel::Emergency, false, "Force Quit risk rising", 4},
        {"elevated outranks suspects",
         {Verdict::LeakSuspect, Verdict::LeakSuspect, Verdict::ProbableLeak},
         PressureLevel::Elevated,
         false,
         "Memory pressure rising",
         2},
        {"one suspect", {Verdict::LeakSuspect}, PressureLevel::Normal, false, "1 suspect detected", 2},
        {"three suspects", {Verdict::LeakSuspect, Verdict::ProbableLeak, Verdict::ProbableLeak}, PressureLevel::Normal,
         false, "3 suspects detected", 2},
        {"one watch while bootstrapping", {Verdict::Watch}, PressureLevel::Normal, true, "1 watch item", 1},
        {"two watch", {Verdict::Watch, Verdict::Watch}, PressureLevel::Normal, false, "2 watch items", 1},
    };
    for (const auto& c : cases) {
        std::vector<AppGroup> groups;
        // The index makes the keys distinct ("g0", "g1"), so groups with equal verdicts remain
        // separate groups for the counts.
        for (std::size_t i = 0; i < c.verdicts.size(); ++i) groups.push_back(make_group("g" + std::to_string(i), c.verdicts[i]));
        // The memory figures are the same 8 of 16 GiB in all cases, so a difference in title comes
        // from the level, the verdicts or the bootstrap flag and not from the amounts.
        auto state = make_monitor_state(groups, c.level, 16 * kGiB, 8 * kGiB);
        state.bootstrap_scan = c.bootstrap;
        const auto model = build(state);
        EXPECT_EQ(model.header.title, c.title) << c.name;
        EXPECT_EQ(model.header.tone_level, c.tone) << c.name;
        EXPECT_EQ(model.triage.title, c.title) << c.name;
        EXPECT_EQ(model.triage.tone_level, c.tone) << c.name;
    }
}

TEST_F(TriageViewModelTest, SubtitleAndChips) {
    auto state = make_monitor_state({make_group("w", Verdict::Watch)}, PressureLevel::Normal, 16 * kGiB, 6 * kGiB);
    state.bootstrap_scan = true;
    testing::add_session(state, testing::make_session(kSessionId, std::nullopt));
    auto finished = testing::make_session("11111111-0000-4000-8000-000000000000", std::nullopt);
    // A completed session must not be counted: two sessions are in the state by now, and the
    // subtitle still says "1 probe session".
    finished.status = SessionStatus::Completed;
    testing::add_session(state, finished);
    auto model = build(state);
    EXPECT_EQ(model.header.subtitle,
              "1 apps monitored \u2022 10.0 GB / 16.0 GB used \u2022 initial scan, refining with history \u2022 1 probe "
              "session");
    EXPECT_EQ(model.header.chips,
              (std::vector<std::string>{"Manual actions", "Live", "balanced mode", "storage pending", "Initial scan"}));

    // This one is not marked completed, so three sessions in the state give a count of two.
    testing::add_session(state, testing::make_session("22222222-0000-4000-8000-000000000000", std::nullopt));
    // With the only Watch group turned Normal and bootstrap_scan still set, the all-clear sentence
    // takes the place of the app count, the memory figures and the initial-scan note. Only the
    // session count is still appended.
    state.groups[0].score.verdict = Verdict::Normal;
    ui_.paused = true;
    config_.storage_mode = StorageMode::DeepInvestigation;
    model = build(state);
    EXPECT_EQ(model.header.subtitle,
              "All clear: 1 process watched, baseline collection in progress \u2022 2 probe sessions");
    EXPECT_EQ(model.header.chips[1], "Paused");
    EXPECT_EQ(model.header.chips[2], "deep investigation mode");

    // Available RAM beyond the total reads as nothing used, not as a wrapped-around figure.
    auto odd = make_monitor_state({}, PressureLevel::Normal, 4 * kGiB, 4 * kGiB);
    // Set after construction to get one GiB more available than the total. Plain unsigned 64-bit
    // subtraction of 5 GiB from 4 GiB would give 2^64 - 2^30 bytes; the expected figure is 0 B.
    odd.available_ram_bytes = 5 * kGiB;
    EXPECT_EQ(build(odd).header.subtitle, "0 apps monitored \u2022 0 B / 4.0 GB used");
}

TEST_F(TriageViewModelTest, StorageChipAndFooterLines) {
    struct Case {
        std::string name;
        std::optional<StorageUsage> usage;
        std::uint64_t budget_mb;
        std::string chip;
        std::string storage_line;
        std::string prune_line;
        // The default lets the cases without a write failure leave this field out, so it has to
        // stay last in the struct.
        std::optional<StoreWriteFailure> write_failure = std::nullopt;
    };
    // While the database refuses writes the line says so instead of a size that reads as all
    // being well; the prune line and the chip keep their own facts.
    const StoreWriteFailure read_only{.database = "/home/u/.local/share/tembrix/tembrix.sqlite3",
                                      .cause = "attempt to write a readonly database"};
    // Built from both fields of the failure, the database path first and then the cause, so the
    // text must change together with read_only.
    const std::string not_saved =
        "History is not being saved: cannot write /home/u/.local/share/tembrix/tembrix.sqlite3: attempt to write a "
        "readonly database";
    StorageUsage healthy;
    healthy.total_bytes = 429'496'728;  // one byte below 80 % of 512 MB, rounded down
    StorageUsage full = healthy;
    // 512 MB is 536'870'912 bytes and 80 % of that is 429'496'729.6. The whole number below it
    // already counts as pressure, while one byte less is healthy. Both sizes print as 409.6 MB, so
    // only the chip tells them apart.
    full.total_bytes = 429'496'729;
    StorageUsage pruned = healthy;
    pruned.last_prune_at_ms = kNow - 180'000;
    pruned.last_prune_freed_bytes = 2048;
    StorageUsage pruned_nothing = pruned;
    // A prune that freed zero bytes and one with no recorded figure must read the same, "Last
    // prune 3m ago", rather than claim a size.
    pruned_nothing.last_prune_freed_bytes = 0;
    StorageUsage pruned_unknown = pruned;
    pruned_unknown.last_prune_freed_bytes.reset();
    // In bytes this is 2^41 * 2^20 = 2^61, which still fits in 64 bits, but multiplying that by 80
    // for a percentage does not: the product is 5 * 2^65, which wraps to 0. A threshold worked out
    // that way would report pressure on a nearly empty store.
    const std::uint64_t huge_mb = 1ULL << 41;
    // The budget ends are covered too. Zero counts as full at once. The largest 64-bit number of
    // MB cannot be turned into bytes without overflow, and the expected 17179869184.0 GB is 2^34
    // GB, that is 2^64 bytes, so the conversion has to stop at the top of the range instead of
    // wrapping to a small budget. The write-failure cases show that only the storage line changes.
    const std::vector<Case> cases{
        {"not measured", std::nullopt, 512, "storage pending", "Storage pending", "Prune pending"},
        {"below 80 %", healthy, 512, "storage healthy", "Storage: 409.6 MB used of 512.0 MB budget", "Prune pending"},
        {"at 80 %", full, 512, "storage pressure", "Storage: 409.6 MB used of 512.0 MB budget", "Prune pending"},
        {"prune freed", pruned, 512, "storage healthy", "Storage: 409.6 MB used of 512.0 MB budget",
         "Last prune freed 2 KB 3m ago"},
        {"prune freed nothing", pruned_nothing, 512, "storage healthy", "Storage: 409.6 MB used of 512.0 MB budget",
         "Last prune 3m ago"},
        {"prune without a figure", pruned_unknown, 512, "storage healthy",
         "Storage: 409.6 MB used of 512.0 MB budget", "Last prune 3m ago"},
        {"zero budget", healthy, 0, "storage pressure", "Storage: 409.6 MB used of 0 B budget", "Prune pending"},
        {"a budget of 2^41 MB never fills", full, huge_mb, "storage healthy",
         "Storage: 409.6 MB used of 2147483648.0 GB budget", "Prune pending"},
        {"largest budget", full, std::numeric_limits<std::uint64_t>::max(), "storage healthy",
         "Storage: 409.6 MB used of 17179869184.0 GB budget", "Prune pending"},
        {"not saved, not measured", std::nullopt, 512, "storage pending", not_saved, "Prune pending", read_only},
        {"not saved, measured", healthy, 512, "storage healthy", not_saved, "Prune pending", read_only},
        {"not saved, pruned", pruned, 512, "storage healthy", not_saved, "Last prune freed 2 KB 3m ago", read_only},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps the usage and write failure of one case out of the next.
        // The budget lives in the fixture's config_, so it is overwritten each time.
        auto state = make_monitor_state({});
        state.storage_usage = c.usage;
        state.store_write_failure = c.write_failure;
        config_.storage.total_storage_budget_mb = c.budget_mb;
        const auto model = build(state);
        EXPECT_EQ(model.header.chips[3], c.chip) << c.name;
        EXPECT_EQ(model.storage_line, c.storage_line) << c.name;
        EXPECT_EQ(model.prune_line, c.prune_line) << c.name;
    }
}

TEST_F(TriageViewModelTest, TabsFooterEmptyStateAndUpdateNotice) {
    // Tab and mode numbers are positions in the lists checked below: 3 selects "Watch" and 1
    // selects "By Workspace". The last field of a TabItem marks that selection.
    ui_.filter_tab = 3;
    ui_.grouping_mode = 1;
    ui_.update_queued = true;
    auto model = build(make_monitor_state({}));
    ASSERT_EQ(model.filter_tabs.size(), 6u);
    EXPECT_EQ(model.filter_tabs[4], (TabItem{"Live captures", 4, false}));
    EXPECT_EQ(model.filter_tabs[3], (TabItem{"Watch", 3, true}));
    EXPECT_EQ(model.grouping_modes,
              (std::vector<TabItem>{{"By App", 0, false}, {"By Workspace", 1, true}, {"By Live Capture", 2, false}}));
    EXPECT_EQ(model.footer_actions, (std::vector<ActionChoice>{{"export_report", "Export report"},
                                                               {"open_data", "Open data folder"},
                                                               {"settings", "Settings"},
                                                               {"quit", "Quit"}}));
    EXPECT_EQ(model.update_notice, "Update queued");
    EXPECT_EQ(model.empty_title, "All clear");
    EXPECT_EQ(model.empty_body, "Watching for sustained memory growth. No processes above threshold yet.");
    EXPECT_TRUE(model.sections.empty());
    EXPECT_FALSE(model.detail.has_value());

    // Resetting the whole session state also drops update_queued, which is why the notice is
    // expected to be gone at the end.
    ui_ = {};
    // Tab 4 lists live captures, so a Watch group without a session leaves it empty. The text then
    // differs from the one above because groups are being monitored: it speaks of the chosen view
    // and not of an all clear.
    ui_.filter_tab = 4;
    auto state = make_monitor_state({make_group("w", Verdict::Watch)});
    model = build(state);
    EXPECT_TRUE(model.sections.empty());
    EXPECT_EQ(model.empty_title, "No active probe sessions");
    EXPECT_EQ(model.empty_body, "Try another filter or grouping. Live data will continue updating quietly.");
    EXPECT_FALSE(model.update_notice.has_value());
}

TEST_F(TriageViewModelTest, FiltersSelectByVerdictAndIgnoredFlag) {
    // The last argument holds the ignored keys, one critical and one normal group. The suspect is
    // given before the probable leak so that the expected order "p", "s" shows sorting and not
    // input order.
    const auto state = make_monitor_state({make_group("c", Verdict::CriticalRunaway), make_group("s", Verdict::LeakSuspect),
                                           make_group("p", Verdict::ProbableLeak), make_group("w", Verdict::Watch),
                                           make_group("n", Verdict::Normal)},
                                          PressureLevel::Normal, 16 * kGiB, 8 * kGiB, {"c", "n"});
    // Tab 0 leaves ignored groups out, whereas tab 1 still lists the ignored critical one and tab
    // 5 lists ignored groups whatever their verdict. Tab 4 has no entry because it selects
    // sessions, not verdicts.
    const std::vector<std::pair<std::uint8_t, std::vector<std::string>>> cases{
        {0, {"p", "s", "w"}}, {1, {"c"}}, {2, {"p", "s"}}, {3, {"w"}}, {5, {"c", "n"}},
    };
    for (const auto& [tab, keys] : cases) {
        ui_.filter_tab = tab;
        const auto model = build(state);
        std::vector<std::string> listed;
        for (const auto& section : model.sections) {
            for (const auto& item : section.items) listed.push_back(item.key);
        }
        EXPECT_EQ(listed, keys) << static_cast<int>(tab);
        // The ignored critical group is listed where its tab asks, but never ranked.
        for (const auto& row : model.triage.rows) EXPECT_NE(row.key, "c");
    }
    ui_.filter_tab = 5;
    // The first item is the critical group; being ignored takes precedence over its verdict in the
    // badge.
    EXPECT_EQ(build(state).sections[0].items[0].badge, "Ignored");
}

TEST_F(TriageViewModelTest, WorkspaceSectionsSortByteWise) {
    AppGroup alpha = make_group("a", Verdict::Watch);
    alpha.workspace.project_root = "alpha";
    AppGroup zeta = make_group("z", Verdict::LeakSuspect);
    // Uses the other root field on purpose: a configured root names a section just as a project
    // root does.
    zeta.workspace.configured_root = "Zeta";
    AppGroup empty_root = make_group("e", Verdict::Watch);
    // An empty root is a value and gets a section titled "". Group "u" has no root set and goes
    // under "Unattributed", so the two must not be merged.
    empty_root.workspace.project_root = "";
    AppGroup alpha2 = make_group("a2", Verdict::CriticalRunaway);
    alpha2.workspace.project_root = "alpha";
    ui_.grouping_mode = 1;
    const auto model = build(make_monitor_state({alpha, zeta, make_group("u", Verdict::Watch), empty_root, alpha2}));
    std::vector<std::string> titles;
    for (const auto& section : model.sections) titles.push_back(section.title);
    // Byte order puts the empty string first and upper case before lower case: 'U' is 0x55, 'Z' is
    // 0x5A and 'a' is 0x61. A comparison that ignores case would move "alpha" ahead of
    // "Unattributed".
    EXPECT_EQ(titles, (std::vector<std::string>{"", "Unattributed", "Zeta", "alpha"}));
    ASSERT_EQ(model.sections[3].items.size(), 2u);
    // Inside a section the verdict decides: the critical group comes before the Watch group
    // although it was added last.
    EXPECT_EQ(model.sections[3].items[0].key, "a2");
    EXPECT_EQ(model.sections[3].items[1].key, "a");
}

TEST_F(TriageViewModelTest, LiveCaptureSections) {
    AppGroup group = make_group("com.example.server", Verdict::LeakSuspect, kGiB);
    auto state = make_monitor_state({group});
    // The session is tied to the group through the process id. That link is what lets the capture
    // row show the group's verdict as its badge.
    testing::add_session(state, testing::make_session(kSessionId, group.pids.front()));
    ui_.grouping_mode = 2;
    // Session rows are addressed as "session:" followed by the id, which keeps them apart from
    // group keys in the same selection field.
    ui_.selected_row_key = std::string("session:") + kSessionId;
    const auto model = build(state);
    ASSERT_EQ(model.sections.size(), 1u);
    EXPECT_EQ(model.sections[0].title, "Live Captures");
    ASSERT_EQ(model.sections[0].items.size(), 1u);
    EXPECT_EQ(model.sections[0].items[0].badge, "Leak Suspect");
    EXPECT_TRUE(model.sections[0].items[0].selected);
    EXPECT_TRUE(model.sections[0].items[0].live);
}

// One key field opens either kind of detail: a plain key looks for a group and a "session:" key
// for a probe session. The detail and its cards must be present or absent together.
TEST_F(TriageViewModelTest, DetailOfAGroupAProbeSessionOrNothing) {
    AppGroup group = make_group("com.example.server", Verdict::ProbableLeak, kGiB);
    group.score.reasons = {"grew steadily"};
    auto state = make_monitor_state({group});
    testing::add_session(state, testing::make_session(kSessionId, group.pids.front()));
    // Has no process id and therefore no group to borrow a verdict from. Its detail falls back to
    // "Monitoring" and offers only SelectDetail and Ignore.
    testing::add_session(state, testing::make_session("11111111-0000-4000-8000-000000000000", std::nullopt));
    artifacts_ = {testing::make_artifact("com.example.server")};

    ui_.selected_detail_key = "com.example.server";
    auto model = build(state);
    ASSERT_TRUE(model.detail.has_value());
    ASSERT_TRUE(model.detail_cards.has_value());
    EXPECT_EQ(model.detail->verdict_label, "Probable Leak");
    EXPECT_EQ(model.detail->evidence_state, 3);
    EXPECT_EQ(model.detail_cards->headline, "grew steadily");
    ASSERT_TRUE(model.detail_cards->artifact_preview.has_value());
    EXPECT_EQ(model.detail_cards->artifact_preview->facts[1], "source: com.example.server");

    // A probe session with its group, and one without.
    ui_.selected_detail_key = std::string("session:") + kSessionId;
    model = build(state);
    ASSERT_TRUE(model.detail.has_value());
    EXPECT_EQ(model.detail->title, "Probe 67e55044");
    EXPECT_EQ(model.detail->verdict_label, "Probable Leak");
    EXPECT_EQ(model.detail_cards->key, model.detail->key);

    ui_.selected_detail_key = "session:11111111-0000-4000-8000-000000000000";
    model = build(state);
    ASSERT_TRUE(model.detail.has_value());
    EXPECT_EQ(model.detail->verdict_label, "Monitoring");
    EXPECT_EQ(model.detail_cards->verdict_steps, (std::vector<SuggestedAction>{SelectDetail, Ignore}));

    // Lookup is exact: unknown keys, upper-case copies of a real session id and a real group key,
    // and a bare prefix without an id all give no detail instead of a near match.
    for (const std::string vanished : {"com.example.gone", "session:67E55044-10B1-426F-9247-BB680E5FE0C8",
                                       "COM.EXAMPLE.SERVER", "session:"}) {
        ui_.selected_detail_key = vanished;
        model = build(state);
        EXPECT_FALSE(model.detail.has_value()) << vanished;
        EXPECT_FALSE(model.detail_cards.has_value()) << vanished;
    }
}

TEST_F(TriageViewModelTest, BadInputGivesAnswersNotCrashes) {
    std::vector<AppGroup> groups;
    for (int i = 0; i < 3000; ++i) {
        // Only two keys are shared by 3000 groups, "dup" for even i and the empty string for odd
        // i. The different divisors mix the bad values: i = 0 has the largest footprint with NaN
        // slope and age and a score of 0, while i = 1 has 1 MiB with infinite slope and age and
        // the largest score.
        AppGroup group = make_group(i % 2 == 0 ? "dup" : "", static_cast<Verdict>(i % 5),
                                    i % 7 == 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(i) * kMiB);
        group.display_name = "";
        group.slope_15m = i % 3 == 0 ? std::nan("") : (i % 3 == 1 ? std::numeric_limits<double>::infinity() : -1.0);
        group.age_secs = i % 4 == 0 ? std::nan("") : std::numeric_limits<double>::infinity();
        group.cpu_percent = std::numeric_limits<double>::infinity();
        group.score.score = i % 2 == 0 ? 0 : std::numeric_limits<std::uint32_t>::max();
        group.score.features.monotonicity_15m = std::nan("");
        group.score.features.curvature_15m = -std::numeric_limits<double>::infinity();
        group.baseline_hit = BaselineHit{std::nan(""), 0, std::numeric_limits<std::uint64_t>::max(), true};
        groups.push_back(std::move(group));
    }
    // A total of zero RAM means that a share of memory would divide by zero.
    auto state = make_monitor_state(std::move(groups), PressureLevel::Emergency, 0, 0);
    ui_.selected_detail_key = "dup";
    // The remembered order repeats the empty key and names a group that does not exist; neither
    // may add rows or fail.
    ui_.row_order = {"", "dup", "", "missing"};
    // Far beyond the six tabs. The sections are still expected to have content, so an unknown tab
    // must not blank the view.
    ui_.filter_tab = 77;
    ui_.grouping_mode = 1;
    const auto model = build(state);
    // The list stops at five rows and the rest are counted as hidden.
    EXPECT_EQ(model.triage.rows.size(), 5u);
    EXPECT_GT(model.triage.hidden_count, 0u);
    ASSERT_TRUE(model.detail.has_value());
    EXPECT_EQ(model.detail->key, "dup");
    EXPECT_FALSE(model.sections.empty());
    for (const auto& row : model.triage.rows) {
        for (const double v : row.sparkline) EXPECT_FALSE(std::isnan(v));
    }
    // The same inputs give the same model (rows compared by key: their rates may be NaN).
    const auto again = build(state);
    // An ASSERT and not an EXPECT, because the loop below indexes both lists by the same position.
    ASSERT_EQ(again.triage.rows.size(), model.triage.rows.size());
    for (std::size_t i = 0; i < model.triage.rows.size(); ++i) {
        EXPECT_EQ(again.triage.rows[i].key, model.triage.rows[i].key);
    }
    EXPECT_EQ(again.sections, model.sections);
    EXPECT_EQ(again.detail, model.detail);
}

// The snapshot's reduced model, given the plan of the same moment, must say exactly what the
// whole model says in every part a snapshot carries, above all where the plan decides: relief
// rows, a relief-only group's detail, and a detail that is no relief context.
TEST_F(TriageViewModelTest, SnapshotModelAgreesWithTheWholeModel) {
    struct Case {
        std::string name;
        PressureLevel level;
        std::optional<std::string> selected;
    };
    AppGroup notes = idle("com.example.notes", 3 * kGiB);
    AppGroup watch = idle("com.example.watch", 2 * kGiB);
    // Idle like the relief candidates but with a verdict of its own, so at High pressure it is
    // both a finding and a candidate.
    watch.score.verdict = Verdict::Watch;
    AppGroup leak = make_group("com.example.leak", Verdict::LeakSuspect, kGiB);
    leak.slope_15m = 4.0;
    // Idle but only 100 MiB, which the plan leaves out. Opening it checks a detail without relief
    // context while the plan still holds other groups.
    AppGroup small = idle("com.example.small", 100 * kMiB);
    const std::vector<Case> cases{
        {"normal pressure, nothing open", PressureLevel::Normal, std::nullopt},
        {"elevated, a relief-only group open", PressureLevel::Elevated, "com.example.notes"},
        {"high, a Watch candidate open", PressureLevel::High, "com.example.watch"},
        {"emergency, a real finding open", PressureLevel::Emergency, "com.example.leak"},
        {"elevated, a group the plan leaves out open", PressureLevel::Elevated, "com.example.small"},
        {"elevated, a session open", PressureLevel::Elevated, std::string("session:") + kSessionId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::MonitorState state = make_monitor_state({notes, watch, leak, small}, c.level, 16 * kGiB, kGiB);
        // Tied to a process of the leaking group, so the session case also compares the verdict
        // that the detail takes from that group.
        testing::add_session(state, testing::make_session(kSessionId, leak.pids.front()));
        ui_.selected_detail_key = c.selected;
        const TriageViewModel whole = build(state);
        // Must be computed from the same groups, available bytes, level and total as the state
        // handed to both builders. With a plan from another moment the relief rows and the relief
        // wording of the detail could differ.
        const auto plan = build_relief_plan(state.groups, state.pressure.available_bytes, state.pressure.level,
                                            state.total_ram_bytes, config_);
        const TriageViewModel reduced = build_snapshot_view_model(state, ui_, config_, artifacts_, plan);
        EXPECT_EQ(reduced.triage, whole.triage);
        EXPECT_EQ(reduced.storage_line, whole.storage_line);
        EXPECT_EQ(reduced.prune_line, whole.prune_line);
        EXPECT_EQ(reduced.detail, whole.detail);
        EXPECT_EQ(reduced.detail_cards, whole.detail_cards);
        // Two empty details also compare equal, so this makes sure that the cases with a selection
        // really opened something.
        EXPECT_EQ(reduced.detail.has_value(), c.selected.has_value());
        // Sections are not part of the reduced model, which is why they are expected to be empty
        // and are not compared with the whole one.
        EXPECT_TRUE(reduced.sections.empty());
    }
}

}  // namespace
}  // namespace tembrix::ui
