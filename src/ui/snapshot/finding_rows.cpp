/*
 * Turns one ranked triage row into the snapshot the interface shows. Most texts are copied as they
 * stand, while the sparkline, buttons, time estimate and curvature label are derived here. The
 * functions keep no state, so equal input gives equal output.
 */
#include "ui/snapshot/finding_rows.hpp"

#include <algorithm>
#include <cmath>

#include "ui/snapshot/growth_projection.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

constexpr double kCurvatureLabelThreshold = 0.01;
constexpr double kBytesPerMiB = 1048576.0;

void append_unless_present(std::vector<ActionDescriptor>& actions, SuggestedAction action, const std::string& key) {
    if (action == SuggestedAction::None) return;
    ActionDescriptor descriptor = action_descriptor_for(action, key);
    // Buttons are compared by id, so two suggestions that map to the same id leave one button, and
    // the earlier one keeps its place.
    const bool present = std::any_of(actions.begin(), actions.end(),
                                     [&](const ActionDescriptor& existing) { return existing.id == descriptor.id; });
    if (!present) actions.push_back(std::move(descriptor));
}

}  // namespace

std::vector<std::uint16_t> sparkline_per_mille(std::span<const double> values) {
    std::vector<std::uint16_t> samples;
    samples.reserve(values.size());
    for (const double raw : values) {
        // NaN has to be caught first because clamp compares, and would hand it through to the
        // integer cast. A value of 0.4567 becomes 457.
        const double v = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 1.0);
        const double scaled = std::round(v * 1000.0);
        samples.push_back(static_cast<std::uint16_t>(std::min(scaled, 65535.0)));
    }
    return samples;
}

std::optional<std::string> curvature_label(double curvature) {
    if (curvature > kCurvatureLabelThreshold) return "Accelerating (" + format_signed_hundredths(curvature) + " MB/min\u00b2)";
    if (curvature < -kCurvatureLabelThreshold) return "Decelerating (" + format_signed_hundredths(curvature) + " MB/min\u00b2)";
    return std::nullopt;
}

FindingSnapshot build_finding_row(const TriageRow& row, std::uint64_t available_bytes) {
    FindingSnapshot out;
    out.key = row.key;
    out.title = row.title;
    out.rate = row.rate_text;
    out.sparkline_samples = sparkline_per_mille(row.sparkline);
    out.confidence_pill_label = row.pill_label;
    out.explanation = row.explanation;
    out.ordered_actions.push_back(action_descriptor("select_detail", "Inspect", ActionStyle::Secondary, row.key));
    append_unless_present(out.ordered_actions, row.primary_action, row.key);
    append_unless_present(out.ordered_actions, row.secondary_action, row.key);
    out.verdict = finding_verdict_for_level(row.severity);
    out.severity = finding_severity_for_level(row.severity);
    // The projection works in MiB: 2,147,483,648 bytes are 2048 MiB, which at a steady 16 MiB a
    // minute last 128 minutes and read "~2.1h until RAM full".
    const double available_mib = static_cast<double>(available_bytes) / kBytesPerMiB;
    if (const auto minutes = minutes_until_ram_full(row.rate, row.projection_curvature, available_mib)) {
        out.exhaustion_estimate = ram_full_text(*minutes);
    }
    out.curvature_label = curvature_label(row.curvature);
    return out;
}

}  // namespace tembrix::ui
