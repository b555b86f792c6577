// The design preview: one static HTML page showing the popover in eight fixed scenarios, each in
// a light and a dark frame, for reviewing contrast, hierarchy and state clarity in a browser.
// The scenarios are fixture monitor states run through the engine's own view-model builder, so
// the page follows every change of the popover's model.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "config/config.hpp"
#include "store/artifact_metadata.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui::preview {

struct Scenario {
    std::string title;
    std::string subtitle;
    TriageViewModel view_model;
};

// ---- fixtures ---------------------------------------------------------------------------------

// Growth of a fixture group: 15-minute slope (MiB/min), monotonicity and release ratio.
struct GrowthParams {
    double slope = 0.2;
    double monotonicity = 0.12;
    double release_ratio = 0.91;
};

struct FixtureGroup {
    std::string display_name;
    std::string app_name;
    Verdict verdict = Verdict::Normal;
    std::size_t process_count = 1;
    std::uint64_t footprint_mb = 0;
    std::optional<std::string> workspace;
    GrowthParams growth;
};

[[nodiscard]] TembrixConfig preview_config();
[[nodiscard]] AppGroup preview_fixture_group(const FixtureGroup& fixture);
// A state holding `groups` in the given order at `now_ms`.
[[nodiscard]] app::MonitorState preview_fixture_state(std::vector<AppGroup> groups, std::int64_t now_ms);
[[nodiscard]] ArtifactMetadata preview_fixture_artifact(const std::string& key, const std::optional<Uuid>& session_id,
                                                        bool truncated, std::int64_t now_ms);

// The eight scenarios in page order, built at `now_ms`.
[[nodiscard]] std::vector<Scenario> build_preview_scenarios(std::int64_t now_ms);

// ---- markup -----------------------------------------------------------------------------------

// "&" first, then "<", ">" and the double quote; single quotes stay.
[[nodiscard]] std::string html_escape(std::string_view text);
// The polyline points of a sparkline in its 88 × 32 box: values clamped to 0..1, one decimal.
[[nodiscard]] std::string sparkline_points(std::span<const double> values);
[[nodiscard]] std::string render_glance_row(const TriageRow& row, std::size_t index);
[[nodiscard]] std::string render_metric_cell(const MetricRow& metric);
// The popover of one view model, as both frames show it.
[[nodiscard]] std::string render_popover(const TriageViewModel& model);
[[nodiscard]] std::string render_case_section(const Scenario& scenario);
[[nodiscard]] std::string render_page(std::span<const Scenario> scenarios);

// The whole page for the scenarios as of now.
[[nodiscard]] std::string render_design_preview();

// The page's stylesheet.
[[nodiscard]] std::string_view preview_stylesheet();

}  // namespace tembrix::ui::preview
