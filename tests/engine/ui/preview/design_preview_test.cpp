/*
 * Checks the HTML of the design preview page and the made-up data behind it. Scenarios are built
 * for a fixed time and rendered as a whole page, as single popovers or as single rows, and the
 * markup is then searched as plain text, without an HTML parser. Small helpers cut out or count
 * pieces of that text. Other tests call the escaping, sparkline and fixture functions directly
 * with hand-picked values. Because the expected markup is compared literally, a change of class
 * names, attribute order or spacing in the renderer needs the same change here.
 */
#include "ui/preview/design_preview.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace tembrix::ui::preview {
namespace {

// A fixed time in milliseconds, so that times derived from it can be compared exactly.
constexpr std::int64_t kNow = 1'735'787'045'123;

// In page order: the section test compares by index, and the scenario test relies on the same
// positions, 0, 3, 6 and 7.
const std::vector<std::string> kTitles{"All Clear",           "Watch",           "Suspects Detected",
                                       "Critical Runaway",    "Live Capture Active", "Storage Pressure",
                                       "Empty / Startup",     "Detail Cards"};

// The texts between `open` and the matching `close` markers, in order.
std::vector<std::string> between(const std::string& text, const std::string& open, const std::string& close) {
    // For "<h2>A</h2>" the opening is found at 0, the text starts at 4 and the close is at 5,
    // which gives "A". The search goes on one character after the opening, not after the close, so
    // an opening nested inside a found piece would start a piece of its own.
    std::vector<std::string> found;
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        const std::size_t end = text.find(close, start);
        // An opening without a close ends the search; what was found before it is still returned.
        if (end == std::string::npos) break;
        found.push_back(text.substr(start, end - start));
    }
    return found;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Steps by one character, so overlapping matches count separately: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The rate and the pill label are fixed, so that callers vary just what the row markup is tested
// for: title, severity and actions.
TriageRow row(std::string title, std::uint8_t severity, SuggestedAction primary = SuggestedAction::None,
              SuggestedAction secondary = SuggestedAction::None) {
    TriageRow r;
    r.title = std::move(title);
    r.rate_text = "+8.2 MB/min";
    r.pill_label = "high confidence";
    r.severity = severity;
    r.primary_action = primary;
    r.secondary_action = secondary;
    return r;
}

TEST(DesignPreview, EightCaseSectionsInOrderEachTwiceTheSamePopover) {
    const std::string page = render_page(build_preview_scenarios(kNow));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
    EXPECT_NE(page.find("<title>Tembrix Popover Design Tests</title>"), std::string::npos);

    const auto sections = between(page, "<section class=\"case\">", "</section>");
    // Must be an ASSERT, as the loop uses the same index for both lists.
    ASSERT_EQ(sections.size(), kTitles.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(kTitles[i]);
        EXPECT_EQ(between(sections[i], "<h2>", "</h2>"), std::vector<std::string>{html_escape(kTitles[i])});
        const std::string& section = sections[i];
        const std::string light_open = R"(<div class="theme-wrapper theme-light"><div class="theme-label">Light Mode</div>)";
        // Starts with the tag that closes the light wrapper, so that tag does not end up in the
        // light popover's text.
        const std::string dark_open = R"(</div><div class="theme-wrapper theme-dark"><div class="theme-label">Dark Mode</div>)";
        // Closes the dark wrapper and the element around both wrappers.
        const std::string closing = "</div></div>";
        const auto light = section.find(light_open);
        const auto dark = section.find(dark_open);
        ASSERT_NE(light, std::string::npos);
        ASSERT_NE(dark, std::string::npos);
        ASSERT_TRUE(section.ends_with(closing));
        // The light popover runs from the end of its opening to the start of the dark one. With
        // the light opening at 40 and 70 characters long, and the dark one at 500, that is 390
        // characters from 110 on.
        const std::string light_popover = section.substr(light + light_open.size(), dark - light - light_open.size());
        const std::string dark_popover =
            section.substr(dark + dark_open.size(), section.size() - closing.size() - dark - dark_open.size());
        EXPECT_TRUE(light_popover.starts_with(R"(<div class="popover-shell">)"));
        // Identical markup means that the theme comes from the wrapper's class alone.
        EXPECT_EQ(light_popover, dark_popover);
        EXPECT_EQ(count(sections[i], "<div class=\"popover\">"), 2U);
    }
    // Sections are separated by single newlines.
    EXPECT_NE(page.find("</section>\n<section class=\"case\">"), std::string::npos);
}

TEST(DesignPreview, ScenariosShowTheirStates) {
    const auto scenarios = build_preview_scenarios(kNow);
    ASSERT_EQ(scenarios.size(), 8U);
    EXPECT_EQ(scenarios[0].view_model.header.tone_level, 0);
    EXPECT_TRUE(scenarios[0].view_model.triage.rows.empty()) << "all clear has no watch or suspect rows";
    EXPECT_EQ(scenarios[3].view_model.header.tone_level, 4) << "critical runaway";
    EXPECT_TRUE(scenarios[6].view_model.triage.rows.empty());
    // Only the detail scenario opens a detail, and only there is the visible confirm strip.
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        EXPECT_EQ(scenarios[i].view_model.detail_cards.has_value(), i == 7) << scenarios[i].title;
        const std::string popover = render_popover(scenarios[i].view_model);
        // Searches for the wording with "explicit". The hidden strip in a row with a force quit
        // action says "Force quit requires confirmation." instead, so such rows do not disturb the
        // check in the other scenarios.
        EXPECT_EQ(popover.find("Force quit requires explicit confirmation. "), i == 7 ? popover.find("Force quit requires explicit") : std::string::npos);
    }
    const std::string detail = render_popover(scenarios[7].view_model);
    // Unlike the strip in a row, this one has no display:none style.
    EXPECT_NE(detail.find(R"(<div class="confirm-strip">Force quit requires explicit confirmation. <button class="act-btn action-destructive">Confirm</button> <button class="act-btn action-secondary">Cancel</button></div>)"),
              std::string::npos);
    EXPECT_NE(detail.find(R"(<div class="card"><div class="card-label">Verdict</div><div class="card-score">76</div>)"),
              std::string::npos);
    EXPECT_NE(detail.find(R"(<details><summary class="diagnostics-toggle">More diagnostics ▸</summary>)"),
              std::string::npos);
}

TEST(DesignPreview, EscapingKeepsSingleQuotes) {
    // An ampersand is escaped even where it already begins an entity, so text must be escaped
    // exactly once. Entities produced for other characters stay whole: "<" gives "&lt;", not
    // "&amp;lt;". Single quotes can stay because attribute values are double quoted.
    const std::pair<const char*, const char*> cases[] = {
        {"a & b", "a &amp; b"},
        {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
        {"&lt;", "&amp;lt;"},
        {"it's", "it's"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;

    const std::string markup = render_glance_row(row("Tom's <Chrome> & \"Co\"", 2), 1);
    EXPECT_NE(markup.find(R"(<span class="glance-title">Tom's &lt;Chrome&gt; &amp; &quot;Co&quot;</span>)"),
              std::string::npos)
        << markup;
}

TEST(DesignPreview, SparklinePoints) {
    // Points are spread evenly over a width of 88, and y is 32 times one minus the value, since
    // SVG counts y downwards: 0.25 gives 24.0. Values are first limited to 0 to 1, so -0.2 lands
    // on 32.0 and 1.7 on 0.0. A single value sits at x 0.0, and no values give an empty string.
    const std::pair<std::vector<double>, const char*> cases[] = {
        {{0.0, 0.5, 1.0}, "0.0,32.0 44.0,16.0 88.0,0.0"},
        {{-0.2, 1.7}, "0.0,32.0 88.0,0.0"},
        {{0.25}, "0.0,24.0"},
        {{}, ""},
    };
    for (const auto& [values, points] : cases) EXPECT_EQ(sparkline_points(values), points);

    const std::string markup = render_glance_row(row("x", 4), 0);
    // The view box has the same 88 by 32 size as the computed points. The text stops at the
    // opening quote, so the points themselves are left open.
    EXPECT_NE(markup.find(R"(<svg class="sparkline spark-critical" viewBox="0 0 88 32" preserveAspectRatio="none"><polyline points=")"),
              std::string::npos);
}

TEST(DesignPreview, GlanceRows) {
    struct Case {
        TriageRow row;
        std::size_t index;
        const char* opening;
        bool dot;
        bool actions;
        bool hidden_confirm;
    };
    // Severity 0 leaves its class slot empty, hence the two spaces in the first opening. Index 0
    // adds row-primary whatever the severity, and severity 3 shares the suspect class. Of these
    // rows, just the one offering a force quit carries the hidden confirm strip.
    const Case cases[] = {
        {row("a", 0), 0, R"(<div class="glance-row  row-primary">)", false, false, false},
        {row("a", 1, SuggestedAction::SelectDetail), 1, R"(<div class="glance-row severity-watch">)", true, true, false},
        {row("a", 3, SuggestedAction::Recover, SuggestedAction::Ignore), 2, R"(<div class="glance-row severity-suspect">)",
         true, true, false},
        {row("a", 4, SuggestedAction::Restart, SuggestedAction::RequestForceQuit), 0,
         R"(<div class="glance-row severity-critical row-primary">)", true, true, true},
    };
    for (const Case& c : cases) {
        const std::string markup = render_glance_row(c.row, c.index);
        SCOPED_TRACE(markup);
        EXPECT_TRUE(markup.starts_with(c.opening));
        EXPECT_EQ(markup.find("severity-dot") != std::string::npos, c.dot);
        EXPECT_EQ(markup.find("row-actions") != std::string::npos, c.actions);
        EXPECT_EQ(markup.ends_with(R"(<div class="confirm-strip" style="display:none">Force quit requires confirmation. <button class="act-btn action-destructive">Confirm</button> <button class="act-btn action-secondary">Cancel</button></div></div>)"),
                  c.hidden_confirm);
    }
    // The primary action comes before the secondary one, and the button style follows the action:
    // warning for a restart, destructive for a force quit.
    EXPECT_NE(render_glance_row(row("a", 4, SuggestedAction::Restart, SuggestedAction::RequestForceQuit), 0)
                  .find(R"(<div class="row-actions"><button class="act-btn action-warning">Restart</button><button class="act-btn action-destructive">Force Quit</button></div>)"),
              std::string::npos);
    EXPECT_EQ(render_metric_cell({"Peak <footprint>", "4.1 GB"}),
              R"(<div class="metric"><div class="line">Peak &lt;footprint&gt;</div><div class="footprint">4.1 GB</div></div>)");
}

TEST(DesignPreview, OnlyTheFirstRowOfAPopoverIsPrimary) {
    for (const Scenario& scenario : build_preview_scenarios(kNow)) {
        const std::string popover = render_popover(scenario.view_model);
        // Counts the bare class name anywhere in the popover, so another element using it would
        // fail here too.
        EXPECT_EQ(count(popover, "row-primary"), scenario.view_model.triage.rows.empty() ? 0U : 1U) << scenario.title;
    }
}

TEST(DesignPreview, EveryAttributeIsDoubleQuoted) {
    std::string page = render_design_preview();
    const auto style_start = page.find("<style>");
    const auto style_end = page.find("</style>");
    ASSERT_NE(style_end, std::string::npos);
    // The style sheet is cut out so that its text is not read as markup. The closing tag left
    // behind is skipped below, since a slash follows its "<".
    page.erase(style_start, style_end - style_start);
    // Walk every start tag: after the name only `name="value"` pairs (or a lone "/") may follow.
    std::size_t tags = 0;
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        // Passes over closing tags, the doctype and any "<" not followed by a letter. The cast is
        // required because std::isalpha is undefined for negative values, which bytes of
        // characters outside ASCII can be.
        if (at + 1 >= page.size() || !std::isalpha(static_cast<unsigned char>(page[at + 1]))) continue;
        ++tags;
        std::size_t i = at + 1;
        while (std::isalnum(static_cast<unsigned char>(page[i]))) ++i;
        // One attribute per round. For <svg class="a"> the tag name ends at 4, the attribute name
        // runs from 5 to 10, where =" must stand, the closing quote is at 13, and the round ends
        // at 14 on ">".
        for (;;) {
            while (page[i] == ' ') ++i;
            if (page[i] == '>' || page.compare(i, 2, "/>") == 0) break;
            const std::size_t name_start = i;
            while (std::isalnum(static_cast<unsigned char>(page[i])) || page[i] == '-') ++i;
            ASSERT_GT(i, name_start) << page.substr(at, 80);
            ASSERT_EQ(page.compare(i, 2, "=\""), 0) << page.substr(at, 80);
            // Jumps over the whole value, so spaces, "=" or ">" inside it are not taken for
            // syntax.
            i = page.find('"', i + 2);
            ASSERT_NE(i, std::string::npos);
            ++i;
        }
    }
    // Guards against an almost empty page, on which the loop would pass without proving anything.
    EXPECT_GT(tags, 100U);
}

TEST(DesignPreview, FixtureGroup) {
    // Three processes get consecutive ids from 4200, the dots of the key become hyphens in the
    // bundle id, and 4100 is a footprint in MiB. The given project name becomes the last part of
    // the project root. The first growth figure times 1.22 gives the one-minute slope, 7.32 for
    // 6.0.
    const AppGroup group = preview_fixture_group(FixtureGroup{"Visual Studio Code", "com.vs.code",
                                                                  Verdict::LeakSuspect, 3, 4100, "glimmerd",
                                                                  {6.0, 0.555, 0.19}});
    EXPECT_EQ(group.key, "com.vs.code");
    EXPECT_EQ(group.pids, (std::vector<std::int32_t>{4200, 4201, 4202}));
    EXPECT_EQ(group.bundle_id, "com.preview.com-vs-code");
    EXPECT_EQ(group.executable_path, "/Applications/Visual Studio Code.app/Contents/MacOS/Visual Studio Code");
    EXPECT_EQ(group.workspace.project_root, "/home/fennick/dev/glimmerd");
    EXPECT_EQ(group.archetype, Archetype::WrappedDevTarget);
    EXPECT_EQ(group.footprint_bytes, 4100ULL * 1024 * 1024);
    EXPECT_DOUBLE_EQ(group.slope_1m, 1.22 * 6.0);
    EXPECT_EQ(group.score.score, 61U);
    EXPECT_EQ(group.score.confidence, Confidence::High);
    // Ratios appear as rounded percentages: 0.555 becomes 56% and 0.19 becomes 19%.
    EXPECT_EQ(group.score.reasons,
              (std::vector<std::string>{"15m growth remains strongly monotonic (56%)",
                                        "64% of growth happened while CPU stayed low", "Release ratio remains poor (19%)"}));
    ASSERT_TRUE(group.baseline_hit.has_value());
    EXPECT_EQ(group.baseline_hit->p90_footprint_bytes, 1'363'148'800U);

    // Without a project name there is no project root, and the archetype falls back to GenericApp.
    // A Watch verdict words its first reason by the growth rate, 1.8 MB/min, instead of a
    // percentage.
    const AppGroup watch = preview_fixture_group(FixtureGroup{"glimmerd", "glimmerd", Verdict::Watch, 1, 10,
                                                                  std::nullopt, {1.8, 0.31, 0.52}});
    EXPECT_EQ(watch.score.reasons.front(), "15m growth remains mildly elevated at +1.8 MB/min");
    EXPECT_EQ(watch.archetype, Archetype::GenericApp);
    EXPECT_FALSE(watch.workspace.project_root.has_value());
    EXPECT_FALSE(preview_fixture_group(FixtureGroup{"a", "a", Verdict::Normal, 1, 1}).baseline_hit.has_value());

    const auto state = preview_fixture_state({group, watch}, kNow);
    // Just the LeakSuspect group counts as a suspect; the Watch group does not.
    EXPECT_EQ(state.suspect_count, 1U);
    EXPECT_EQ(state.total_ram_bytes, 51'539'607'552U);
    ASSERT_TRUE(state.storage_usage.has_value());
    // The last prune lies 45 minutes before the given time.
    EXPECT_EQ(state.storage_usage->last_prune_at_ms, kNow - 2'700'000);

    const auto truncated = preview_fixture_artifact("chrome", std::nullopt, true, kNow);
    EXPECT_EQ(truncated.truncation_note, "one or more outputs truncated at 16777216 byte soft cap");
    // Equal arguments still give a new artifact id on each of these calls, so no test can compare
    // the id with a fixed text.
    EXPECT_NE(truncated.artifact_id, preview_fixture_artifact("chrome", std::nullopt, true, kNow).artifact_id);
}

}  // namespace
}  // namespace tembrix::ui::preview
