/*
 * Pins the fixed sample data that the library returns in place of engine replies: popover
 * snapshots, a process detail and the advanced history. The first tests compare literal texts and
 * counts, so a change of wording in the library has to be made here too. The next ones check what
 * is derived from a key or a severity, and that variants of one scenario differ in nothing but the
 * intended part. The last sends scenarios through the JSON writer and decoders. Where whole
 * structures must match, their compact JSON is compared instead of each field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/scenario_library.hpp"
#include "models/decode.hpp"

namespace tembrix::app_ui {
namespace {

// Keeps the order of the descriptors, so comparing the result with a literal list checks which
// actions there are, how many, and in what order. An empty input gives an empty list.
std::vector<std::string> action_ids(const std::vector<ActionDescriptor>& actions) {
    std::vector<std::string> ids;
    for (const auto& action : actions) ids.push_back(action.id);
    return ids;
}

TEST(ScenarioLibrary, AllClearIsWhatThePopoverShowsBeforeTheFirstReply) {
    const auto& snapshot = ScenarioLibrary::all_clear();
    EXPECT_EQ(snapshot.global_tone, SnapshotTone::AllClear);
    EXPECT_EQ(snapshot.summary_text, "ALL CLEAR");
    // The stdio client's tests rely on this value as well: with no engine running they expect a
    // polling interval of 1.0 s.
    EXPECT_EQ(snapshot.refresh_interval_ms, 1000u);
    EXPECT_TRUE(snapshot.rows.empty());
    EXPECT_EQ(snapshot.system_state.scope_label, "8 process families \u00B7 no suspects");
    EXPECT_EQ(snapshot.system_state.headroom_label, "8.0 GB available of 32.0 GB");
    EXPECT_EQ(snapshot.footer_telemetry.storage_text, "Storage 381 MB");
    EXPECT_EQ(snapshot.footer_telemetry.prune_text, "Last prune 2h ago");
    EXPECT_EQ(snapshot.incident.headline, "No active memory incident");
    EXPECT_FALSE(snapshot.incident.key.has_value());
    EXPECT_EQ(snapshot.incident.context_lines, (std::vector<std::string>{"watched: 8 processes", "pressure: normal"}));
    // ASSERT rather than EXPECT, because the lines below index the list and must not run if it is
    // shorter.
    ASSERT_EQ(snapshot.recent_findings.size(), 2u);
    EXPECT_EQ(snapshot.recent_findings[0].status_label, "WATCH \u00B7 SCORE 46");
    EXPECT_EQ(snapshot.recent_findings[1].key, "com.apple.glimmerd");
    EXPECT_EQ(snapshot.recent_findings[1].severity, FindingSeverity::Suspect);
    // Compared as a whole with the shared fallback, so the scenario and fallback_settings() can
    // only change together.
    EXPECT_EQ(snapshot.settings, fallback_settings());
    EXPECT_EQ(snapshot.trust_access.does_not_do,
              (std::vector<std::string>{"No telemetry.", "No analytics.", "No cloud sync.", "No background uploads."}));
    EXPECT_EQ(snapshot.trust_access.recent_network_calls.size(), 1u);
    // A single optional that is set makes the expression true, so this one check covers all four.
    // A failure does not tell which of them it was.
    EXPECT_FALSE(snapshot.selected_detail || snapshot.relief || snapshot.action_feedback ||
                 snapshot.destructive_confirmation);
}

TEST(ScenarioLibrary, SuspectSnapshotsDifferOnlyWhereTheyShould) {
    const auto& suspect = ScenarioLibrary::suspect();
    const auto& multi = ScenarioLibrary::multi_row_suspect();
    const auto& opened = ScenarioLibrary::detail_opened();

    EXPECT_EQ(suspect.summary_text, "2 SUSPECTS DETECTED");
    EXPECT_EQ(multi.summary_text, "3 SUSPECTS DETECTED");
    EXPECT_EQ(multi.footer_telemetry.storage_text, "Storage 812 MB");
    EXPECT_EQ(multi.footer_telemetry.prune_text, "Last prune 30m ago");
    EXPECT_EQ(multi.system_state.scope_label, "3 process families \u00B7 3 suspects");
    ASSERT_EQ(multi.rows.size(), 3u);
    EXPECT_EQ(multi.rows[2].title, "cargo run");
    // The order counts here: the same two actions the other way round would fail.
    EXPECT_EQ(action_ids(multi.rows[2].ordered_actions), (std::vector<std::string>{"select_detail", "restart"}));

    // The detail demo is the two-row scenario with Chrome's detail opened, nothing else changed.
    ASSERT_TRUE(opened.selected_detail.has_value());
    EXPECT_EQ(opened.selected_detail->key, "com.google.Chrome");
    EXPECT_EQ(opened.selected_detail->verdict_block.verdict_label, "Probable leak");
    // Works on a copy, since the scenario is reached through a const reference. With the detail
    // removed, the JSON must equal the two-row scenario's text, so a difference in any written
    // field shows up without being named here.
    PopoverSnapshot closed = opened;
    closed.selected_detail.reset();
    EXPECT_EQ(write_compact(write_json(closed)), write_compact(write_json(suspect)));
    EXPECT_FALSE(suspect.selected_detail.has_value());

    const auto& incident = suspect.incident;
    EXPECT_EQ(incident.stage, IncidentStage::StrongSignal);
    EXPECT_EQ(incident.attribution_line, "Chrome \u00B7 browser in tembrix");
    ASSERT_EQ(incident.timeline.size(), 3u);
    EXPECT_EQ(incident.timeline[1].label, "4m ago");  // the incident lists 4m before 2m
    ASSERT_TRUE(incident.next_action.has_value());
    EXPECT_EQ(incident.next_action->target_key, "com.google.Chrome");
    EXPECT_FALSE(incident.attribution_facts[2].detail.has_value());
}

TEST(ScenarioLibrary, RowsTakeTheirVerdictFromTheirTexts) {
    const auto& rows = ScenarioLibrary::multi_row_suspect().rows;
    // Listed in row order, as the loop pairs the entries by index. The verdicts differ although
    // the loop expects severity Suspect for each row, so a verdict cannot simply be copied from
    // the severity.
    const std::vector<std::pair<std::string, FindingVerdict>> expected{
        {"com.google.Chrome", FindingVerdict::Probable},
        {"com.apple.glimmerd", FindingVerdict::Suspect},
        {"dev.cargo.run", FindingVerdict::Suspect},
    };
    // The loop runs to rows.size() and indexes both lists, so unequal lengths have to stop the
    // test here.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(rows[i].key, expected[i].first);
        EXPECT_EQ(rows[i].verdict, expected[i].second);
        EXPECT_EQ(rows[i].severity, FindingSeverity::Suspect);
        EXPECT_EQ(rows[i].sparkline_samples.size(), 13u);
        EXPECT_FALSE(rows[i].exhaustion_estimate || rows[i].curvature_label);
        for (const auto& action : rows[i].ordered_actions) EXPECT_EQ(action.target_key, rows[i].key);
    }
}

TEST(ScenarioLibrary, DetailVariantFollowsSeverityAndExactKey) {
    struct Case {
        std::string key;
        FindingSeverity severity;
        std::string title;
        std::string verdict;
        std::string footprint;
    };
    // Severity and key act independently. Only Critical selects the 6.8 GB runaway; the other
    // three severities, even AllClear, give the 4.1 GB leak. Only the exact Chrome key gets a
    // short title: "com.google.chrome" with Critical differs in one letter, so its title is the
    // key itself, yet its verdict is still "Critical runaway".
    const std::vector<Case> cases{
        {"com.google.Chrome", FindingSeverity::Critical, "Chrome", "Critical runaway", "6.8 GB"},
        {"com.google.Chrome", FindingSeverity::AllClear, "Chrome", "Probable leak", "4.1 GB"},
        {"com.google.Chrome", FindingSeverity::Watch, "Chrome", "Probable leak", "4.1 GB"},
        {"com.google.Chrome", FindingSeverity::Suspect, "Chrome", "Probable leak", "4.1 GB"},
        {"dev.cargo.run", FindingSeverity::Suspect, "dev.cargo.run", "Probable leak", "4.1 GB"},
        {"com.google.chrome", FindingSeverity::Critical, "com.google.chrome", "Critical runaway", "6.8 GB"},
    };
    for (const auto& c : cases) {
        // The Chrome key occurs in four cases, so the severity is needed to tell which one failed.
        SCOPED_TRACE(c.key + " " + std::string(to_string(c.severity)));
        const DetailSnapshot detail = ScenarioLibrary::detail(c.key, c.severity);
        EXPECT_EQ(detail.key, c.key);
        EXPECT_EQ(detail.title, c.title);
        EXPECT_EQ(detail.verdict_block.verdict_label, c.verdict);
        // The newest timeline entry repeats the verdict, so both have to switch together when the
        // severity changes.
        EXPECT_EQ(detail.timeline[0].title, c.verdict);
        EXPECT_EQ(detail.diagnostics_block.metrics[0].value, c.footprint);
        EXPECT_EQ(detail.diagnostics_block.identity_lines[0], "Bundle: " + c.key);
        ASSERT_TRUE(detail.artifact_boundary.has_value());
        EXPECT_EQ(detail.artifact_boundary->body,
                  "Tembrix found evidence for " + c.title + " but cannot render this artifact bundle inline.");
        EXPECT_EQ(detail.artifact_boundary->meta_lines[1], "source: " + c.title);
        EXPECT_EQ(detail.timeline[1].label, "2m ago");  // the detail lists 2m before 4m
        EXPECT_TRUE(detail.act_block.requires_destructive_confirmation);
        for (const auto& action : detail.act_block.actions) EXPECT_EQ(action.target_key, c.key);
        // These buttons are a separate list from the act block's, so their target is checked
        // again. Here each must also have the secondary style.
        for (const auto& action : detail.artifact_boundary->actions) {
            EXPECT_EQ(action.target_key, c.key);
            EXPECT_EQ(action.style, ActionStyle::Secondary);
        }
    }
}

TEST(ScenarioLibrary, AdvancedHistoryDetailKeepsTheOffendersAndTakesTheKey) {
    const auto& history = ScenarioLibrary::advanced_history();
    ASSERT_EQ(history.offenders.size(), 2u);
    EXPECT_FALSE(history.selected_detail.has_value());

    struct Case {
        std::string key;
        std::string title;
        std::size_t metric_count;
    };
    // An unknown key is no error: it gets the WindowServer detail with 5 metrics, under the key
    // that was asked for. "COM.GOOGLE.CHROME" takes that path too, because the match is
    // case-sensitive, while the exact Chrome key gives 7 metrics.
    for (const Case& c : std::vector<Case>{{"com.google.Chrome", "Chrome", 7},
                                           {"com.apple.WindowServer", "WindowServer", 5},
                                           {"com.example.nobody", "WindowServer", 5},
                                           {"COM.GOOGLE.CHROME", "WindowServer", 5}}) {
        SCOPED_TRACE(c.key);
        const auto with_detail = ScenarioLibrary::advanced_history_detail(c.key);
        EXPECT_EQ(with_detail.generated_at_ms, 1712000000000);
        // Opening a detail must leave the offender list as it was, whichever key is asked for.
        EXPECT_EQ(write_compact(write_json(with_detail.offenders[0])), write_compact(write_json(history.offenders[0])));
        EXPECT_EQ(write_compact(write_json(with_detail.offenders[1])), write_compact(write_json(history.offenders[1])));
        ASSERT_TRUE(with_detail.selected_detail.has_value());
        EXPECT_EQ(with_detail.selected_detail->key, c.key);
        EXPECT_EQ(with_detail.selected_detail->title, c.title);
        EXPECT_EQ(with_detail.selected_detail->metrics.size(), c.metric_count);
    }
}

// The scenarios stand in for engine replies, so each must read back through the strict decoders
// unchanged.
TEST(ScenarioLibrary, EveryScenarioReadsBackAsTheEngineWouldSendIt) {
    // Taking addresses avoids copying the snapshots, and compiles only while these accessors
    // return references rather than temporaries.
    for (const PopoverSnapshot* snapshot : {&ScenarioLibrary::all_clear(), &ScenarioLibrary::suspect(),
                                            &ScenarioLibrary::multi_row_suspect(), &ScenarioLibrary::detail_opened()}) {
        const std::string text = write_compact(write_json(*snapshot));
        const auto decoded = parse_popover_snapshot(text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        // Written, parsed and written again, the text must be identical. A field that the decoder
        // dropped or altered would change the second text.
        EXPECT_EQ(write_compact(write_json(*decoded)), text);
    }
    // Unlike the pointers above, this list holds copies, since the detail variant is built for its
    // key and returned by value.
    for (const auto& history :
         {ScenarioLibrary::advanced_history(), ScenarioLibrary::advanced_history_detail("com.google.Chrome")}) {
        const std::string text = write_compact(write_json(history));
        const auto decoded = parse_advanced_history(text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(write_compact(write_json(*decoded)), text);
    }
}

}  // namespace
}  // namespace tembrix::app_ui
