// The page's markup. Every text that comes from a view model (and every scenario title and
// subtitle) goes through html_escape; class names and fixed texts are inserted as they are, and
// every attribute value is double-quoted.
#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "ui/preview/design_preview.hpp"

namespace tembrix::ui::preview {

namespace {

// These two must match the literal viewBox "0 0 88 32" in render_glance_row and the 88px by 32px
// .sparkline rule in the stylesheet. sparkline_points scales its coordinates with them, so
// changing one alone makes the curve overrun its box or leave part of it empty.
constexpr double kSparkWidth = 88.0;
constexpr double kSparkHeight = 32.0;
// Drawn in the 24 by 24 viewBox that status_icon sets, and its lowest point lies at y = 24, right
// on the edge. It is inserted into a double-quoted attribute without escaping, so it must hold no
// double quote.
constexpr std::string_view kDropPath =
    "M12 2C7.3 9 5 13.5 5 16.5C5 20.6 8.4 24 12.5 24S20 20.6 20 16.5C20 13.5 17.7 9 13 2Z";

// The views point at string literals, which live as long as the program, so a Tone can be returned
// and copied freely. A view of a temporary string here would dangle. The badge carries its own
// leading space, because render_popover puts it straight behind the icon.
struct Tone {
    std::string_view css_class;
    std::string_view label;
    std::string_view icon_colour;
    std::string_view badge;
};

// Levels 2 and 3 share one look, and every level above 3 falls to the default: 7 gives "Critical",
// just as 4 does. The badge is a fixed text for each level, not a count of rows. The icon colours
// are CSS variables, so the same markup takes the light or dark value from the frame around it.
Tone tone_of(std::uint8_t level) {
    switch (level) {
        case 0: return {"tone-normal", "Stable", "var(--ink)", ""};
        case 1: return {"tone-watch", "Watch", "var(--slate)", " 1"};
        case 2:
        case 3: return {"tone-suspect", "Suspect", "var(--amber)", " 2"};
        default: return {"tone-critical", "Critical", "var(--red)", " 1"};
    }
}

// These are the class names for one glance row, again as views of literals. An empty row or
// confidence class leaves only the base class in the attribute, so the element keeps its plain
// look.
struct Severity {
    std::string_view row;
    std::string_view dot;  // empty: no dot
    std::string_view spark;
    std::string_view confidence;
};

// The levels are grouped exactly as in tone_of, with 2 and 3 together and all above 3 critical.
// Keep both switches in step, or a header and a row of the same level would show different
// colours. Level 0 still names a spark class, because the curve is stroked in currentColor and
// takes its colour from that class.
Severity severity_of(std::uint8_t level) {
    switch (level) {
        case 0: return {"", "", "spark-normal", ""};
        case 1: return {"severity-watch", "severity-dot dot-watch", "spark-watch", "conf-watch"};
        case 2:
        case 3: return {"severity-suspect", "severity-dot dot-suspect", "spark-suspect", "conf-suspect"};
        default: return {"severity-critical", "severity-dot dot-critical", "spark-critical", "conf-critical"};
    }
}

// Both fields go into the button markup unescaped, so they must stay fixed texts and never carry
// data from a view model.
struct ActionLook {
    std::string_view css_class;
    std::string_view label;
};

// An action not listed here yields nullopt, which action_button turns into no button at all. A new
// action that should be clickable therefore needs a case here, otherwise it silently leaves no
// trace in the page.
std::optional<ActionLook> action_look(SuggestedAction action) {
    switch (action) {
        case SuggestedAction::CaptureStrongerEvidence: return ActionLook{"action-primary", "Capture stronger evidence"};
        case SuggestedAction::Recover: return ActionLook{"action-primary", "Recover"};
        case SuggestedAction::Restart: return ActionLook{"action-warning", "Restart"};
        case SuggestedAction::RequestForceQuit: return ActionLook{"action-destructive", "Force Quit"};
        case SuggestedAction::SelectDetail: return ActionLook{"action-secondary", "Inspect"};
        case SuggestedAction::Ignore: return ActionLook{"action-secondary", "Ignore"};
        default: return std::nullopt;
    }
}

// The empty string means "no button". render_glance_row tests for it to leave out the whole action
// line, while render_detail_cards just appends it, which changes nothing.
std::string action_button(SuggestedAction action) {
    const auto look = action_look(action);
    if (!look) return {};
    return fmt::format(R"(<button class="act-btn {}">{}</button>)", look->css_class, look->label);
}

// The style text follows the closing quote of the class attribute directly, so it must be empty or
// a complete attribute with a leading space: ' style="display:none"' gives '<div
// class="confirm-strip" style="display:none">'. Neither argument is escaped, so pass only fixed
// texts. The text should end in a space to stand off from the Confirm button.
std::string confirm_strip(std::string_view style, std::string_view text) {
    return fmt::format(R"(<div class="confirm-strip"{}>{}<button class="act-btn action-destructive">Confirm</button> )"
                       R"(<button class="act-btn action-secondary">Cancel</button></div>)",
                       style, text);
}

// The svg has no size of its own; the .status-item svg rule sets it to 14px, and the viewBox
// scales the path down to that.
std::string status_icon(const Tone& tone) {
    return fmt::format(R"(<svg viewBox="0 0 24 24" style="fill:{}"><path d="{}"/></svg>)", tone.icon_colour,
                       kDropPath);
}

// Builds the cards in the order Verdict, Why, Act, then the optional diagnostics, all inside one
// detail-cards div that is closed only at the very end. The pieces open and close their divs in
// separate appends, so moving one means checking the nesting by hand.
std::string render_detail_cards(const DetailCards& cards) {
    std::string out = R"(<div class="detail-cards">)";
    out += fmt::format(R"(<div class="card"><div class="card-label">Verdict</div><div class="card-score">{}</div>)"
                       R"(<div class="card-verdict">{}</div><div class="card-explanation">{}. {}</div></div>)",
                       cards.score, html_escape(cards.verdict_label), html_escape(cards.headline),
                       html_escape(cards.confidence_label));
    out += R"(<div class="card"><div class="card-label">Why</div>)";
    // With no reasons the card still appears, holding just its "Why" label, so the layout keeps
    // its three cards.
    for (const std::string& reason : cards.top_reasons) {
        out += fmt::format(R"(<div class="card-reason">• {}</div>)", html_escape(reason));
    }
    out += "</div>";
    out += R"(<div class="card"><div class="card-label">Act</div><div class="card-actions">)";
    for (const SuggestedAction step : cards.verdict_steps) out += action_button(step);
    out += "</div>";
    // At this point card-actions is closed but the Act card is still open, so the strip sits
    // inside the card, below the buttons. The empty style leaves it visible, unlike the strip in a
    // glance row, which starts hidden.
    if (cards.force_quit_pending) out += confirm_strip("", "Force quit requires explicit confirmation. ");
    out += "</div>";
    // One non-empty list is enough to open the disclosure; when both are empty it is left out, so
    // no toggle opens onto an empty body.
    if (!cards.metrics.empty() || !cards.next_commands.empty()) {
        out += R"(<details><summary class="diagnostics-toggle">More diagnostics ▸</summary>)"
               R"(<div class="diagnostics-body">)";
        for (const MetricRow& metric : cards.metrics) out += render_metric_cell(metric);
        for (const auto& command : cards.next_commands) {
            // Shell commands often contain characters that HTML reserves: "a && b" must arrive as
            // "a &amp;&amp; b" to be shown unchanged.
            out += fmt::format(R"(<div class="line">{}</div>)", html_escape(command.command));
        }
        out += "</div></details>";
    }
    out += "</div>";
    return out;
}

}  // namespace

// Makes one pass over the input, so the ampersands it writes are not escaped again: 'a<b & "c"'
// becomes 'a&lt;b &amp; &quot;c&quot;'. Call it exactly once per text, since a second call would
// turn "&lt;" into "&amp;lt;". The apostrophe is left alone, which holds only while attribute
// values use double quotes. Bytes of multi-byte UTF-8 characters never equal the four ASCII
// characters and pass through whole.
std::string html_escape(std::string_view text) {
    std::string out;
    // The input size is only a lower bound for the result; each escape makes the string longer,
    // and it may grow again.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Turns values in the range 0 to 1 into "x,y" pairs spread evenly over the full width. For {0,
// 0.5, 1} steps is 2, x runs 0, 44, 88 and y runs 32, 16, 0, giving "0.0,32.0 44.0,16.0 88.0,0.0".
// Values outside the range are pinned to the floor or the top, infinities included. Empty input
// gives an empty string.
std::string sparkline_points(std::span<const double> values) {
    std::string out;
    // Counts the gaps between points, but at least one. A single value would otherwise compute 0 /
    // 0 for x and write "nan" into the markup, and for an empty span the unsigned size minus one
    // would wrap around.
    const double steps = static_cast<double>(std::max<std::size_t>(values.size(), 2) - 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value that is no number is drawn on the floor rather than poisoning the polyline.
        const double value = std::isnan(values[i]) ? 0.0 : std::clamp(values[i], 0.0, 1.0);
        const double x = static_cast<double>(i) / steps * kSparkWidth;
        // SVG's y axis points down, so the value is subtracted from the height: 1 lands at y = 0,
        // the top, and 0 at y = 32, the bottom.
        const double y = kSparkHeight - value * kSparkHeight;
        if (i > 0) out += ' ';
        out += fmt::format("{:.1f},{:.1f}", x, y);
    }
    return out;
}

// The outer .metric div is a flex row that pushes label and value to opposite ends, so the order
// of the two inner divs decides which side each one takes.
std::string render_metric_cell(const MetricRow& metric) {
    return fmt::format(R"(<div class="metric"><div class="line">{}</div><div class="footprint">{}</div></div>)",
                       html_escape(metric.label), html_escape(metric.value));
}

// The index serves only to mark the first row as row-primary; the stylesheet strips the frame and
// background from the buttons of all other rows. For level 2 at index 0 the class reads
// "glance-row severity-suspect row-primary". At level 0 the severity part is empty and leaves a
// harmless extra space.
std::string render_glance_row(const TriageRow& row, std::size_t index) {
    const Severity severity = severity_of(row.severity);
    std::string out = fmt::format(R"(<div class="glance-row {}{}">)", severity.row, index == 0 ? " row-primary" : "");
    out += R"(<div class="glance-row-top"><div class="glance-left">)";
    if (!severity.dot.empty()) out += fmt::format(R"(<span class="{}"></span>)", severity.dot);
    out += fmt::format(R"(<span class="glance-title">{}</span></div><div class="glance-right">)",
                       html_escape(row.title));
    // Without values the svg is left out, so the rate and the pill close up instead of standing
    // beside an empty 88px box.
    if (!row.sparkline.empty()) {
        out += fmt::format(R"(<svg class="sparkline {}" viewBox="0 0 88 32" preserveAspectRatio="none">)"
                           R"(<polyline points="{}" fill="none" stroke="currentColor" stroke-width="3" )"
                           R"(stroke-linecap="round" stroke-linejoin="round"/></svg>)",
                           severity.spark, sparkline_points(row.sparkline));
    }
    // Besides the two spans this closes both glance-right and glance-row-top. What follows is
    // therefore stacked below the top line, still inside the row.
    out += fmt::format(R"(<span class="glance-rate">{}</span><span class="glance-confidence {}">{}</span></div></div>)",
                       html_escape(row.rate_text), severity.confidence, html_escape(row.pill_label));
    if (!row.explanation.empty()) {
        out += fmt::format(R"(<div class="row-expand">{}</div>)", html_escape(row.explanation));
    }
    // Both buttons are built before the wrapper is written, so a row whose actions have no look
    // gets no empty row-actions div with its top margin.
    const std::string primary = action_button(row.primary_action);
    const std::string secondary = action_button(row.secondary_action);
    if (!primary.empty() || !secondary.empty()) {
        out += fmt::format(R"(<div class="row-actions">{}{}</div>)", primary, secondary);
    }
    // The strip is tied to the secondary action and starts with display:none, so it is present in
    // the markup but takes no room in the row.
    if (row.secondary_action == SuggestedAction::RequestForceQuit) {
        out += confirm_strip(R"( style="display:none")", "Force quit requires confirmation. ");
    }
    out += "</div>";
    return out;
}

// Lays out one popover from top to bottom: mock menu bar, status strip, summary, rows, the
// optional "more" line, the optional detail cards and the footer. The header tone comes from the
// model's own tone_level and is not derived from the rows here. The menu bar's clock is a fixed
// text, so it does not follow the time the scenarios are built with.
std::string render_popover(const TriageViewModel& model) {
    const Tone tone = tone_of(model.header.tone_level);
    std::string out = R"(<div class="popover-shell">)";
    out += fmt::format(R"(<div class="mac-menu-bar"><div class="mac-menus"><span></span> <strong>Tembrix</strong></div>)"
                       R"(<div class="mac-status"><span>11:42 AM</span><div class="status-item">{}{}</div></div></div>)",
                       status_icon(tone), tone.badge);
    out += R"(<div class="popover">)";
    out += fmt::format(R"(<div class="status-strip"><div class="status-label">System State</div>)"
                       R"(<div class="tone-badge {}">{}</div></div>)",
                       tone.css_class, tone.label);
    out += fmt::format(R"(<div class="summary-strip">{}</div>)", html_escape(model.header.subtitle));
    // Rows keep the model's order, and the index passed along makes whichever comes first the
    // primary one. Sorting and limiting must already have happened in the model.
    for (std::size_t i = 0; i < model.triage.rows.size(); ++i) out += render_glance_row(model.triage.rows[i], i);
    if (model.triage.has_more) {
        out += fmt::format(R"(<div class="glance-more">{} more…</div>)", model.triage.hidden_count);
    }
    if (model.detail_cards) out += render_detail_cards(*model.detail_cards);
    out += fmt::format(R"(<div class="footer"><div class="meta">{}</div><div class="meta">{}</div>)"
                       R"(<div class="footer-actions">)",
                       html_escape(model.storage_line), html_escape(model.prune_line));
    for (const ActionChoice& action : model.footer_actions) {
        out += fmt::format(R"(<button class="footer-button">{}</button>)", html_escape(action.label));
    }
    // Closes, from the inside out, footer-actions, footer, popover and popover-shell. A new
    // wrapper above needs a matching closing tag here.
    out += "</div></div></div></div>";
    return out;
}

// The popover is rendered once and inserted twice; only the wrapper class differs, and the colour
// variables do the rest. This works because the popover markup carries no id attributes that would
// then occur twice. The popover string is finished HTML and must not be escaped again.
std::string render_case_section(const Scenario& scenario) {
    const std::string popover = render_popover(scenario.view_model);
    return fmt::format(R"(<section class="case"><div class="case-copy"><h2>{}</h2><p>{}</p></div>)"
                       R"(<div class="case-previews">)"
                       R"(<div class="theme-wrapper theme-light"><div class="theme-label">Light Mode</div>{}</div>)"
                       R"(<div class="theme-wrapper theme-dark"><div class="theme-label">Dark Mode</div>{}</div>)"
                       R"(</div></section>)",
                       html_escape(scenario.title), html_escape(scenario.subtitle), popover, popover);
}

// The page is itself a format string: the first placeholder takes the stylesheet, the second the
// joined sections, so the argument order matters. A literal brace in this template would have to
// be doubled, whereas the braces of the CSS need no such care because it arrives as an argument.
// With no scenarios the page is still complete, with an empty grid.
std::string render_page(std::span<const Scenario> scenarios) {
    std::vector<std::string> sections;
    for (const Scenario& scenario : scenarios) sections.push_back(render_case_section(scenario));
    return fmt::format(
        R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tembrix Popover Design Tests</title>
<style>
{}</style>
</head>
<body>
<div class="page">
<section class="hero"><div class="hero-copy"><div class="eyebrow">Tembrix Preview Harness</div>)"
        R"(<h1>Popover design review, rebuilt from the engine's real view models</h1>)"
        R"(<p class="subtitle">Generated directly from <code>src/ui/view_model/triage_view_model.cpp</code> through )"
        R"(<code>src/ui/preview/scenarios.cpp</code>, so every scenario stays tied to production state shaping )"
        R"(instead of drifting into static mockups.</p></div>)"
        R"(<div class="hero-meta"><div class="meta-card"><p class="meta-label">Intent</p><p class="meta-copy">Review )"
        R"(contrast, hierarchy, and state clarity across calm, watch, suspect, critical, probe, storage, empty, and )"
        R"(detail flows.</p></div><div class="meta-card"><p class="meta-label">Regenerate</p><p class="meta-copy">)"
        R"(<code>tembrix generate-design-tests --output design-tests.html</code></p></div></div></section>
<div class="grid">
{}
</div>
</div>
</body>
</html>
)",
        preview_stylesheet(), fmt::join(sections, "\n"));
}

// The clock is read once and handed down, so every scenario is built against the same moment and
// its relative times agree.
std::string render_design_preview() {
    const auto scenarios = build_preview_scenarios(clock::now_ms());
    return render_page(scenarios);
}

}  // namespace tembrix::ui::preview
