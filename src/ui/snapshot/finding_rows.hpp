// The snapshot form of a ranked triage row: its texts, its sparkline as per-mille samples, its
// buttons in display order, and two derived texts (time until RAM is full, curvature label).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/contract/snapshot.hpp"
#include "ui/view_model/triage_rows.hpp"

namespace tembrix::ui {

// `available_bytes` is the machine's available RAM from the monitor state.
[[nodiscard]] FindingSnapshot build_finding_row(const TriageRow& row, std::uint64_t available_bytes);

// Samples of a sparkline: each value clamped to 0..1 (NaN as 0) times 1000, rounded half away
// from zero.
[[nodiscard]] std::vector<std::uint16_t> sparkline_per_mille(std::span<const double> values);

// "Accelerating (+0.25 MB/min²)" above 0.01, "Decelerating (-0.20 MB/min²)" below -0.01.
[[nodiscard]] std::optional<std::string> curvature_label(double curvature);

}  // namespace tembrix::ui
