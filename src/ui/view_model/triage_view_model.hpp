// The engine's own model of the popover, made fresh from one moment of its state: header,
// ranked triage rows, filter tabs and grouping with their sections, storage and prune lines,
// footer, empty state and the open detail. Every snapshot, and the design preview, is made
// from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "config/config.hpp"
#include "store/artifact_metadata.hpp"
#include "ui/view_model/detail_cards.hpp"
#include "ui/view_model/detail_panel.hpp"
#include "ui/view_model/list_items.hpp"
#include "ui/view_model/relief_plan.hpp"
#include "ui/view_model/triage_rows.hpp"

namespace tembrix::ui {

struct TriageBlock {
    std::string title;
    std::vector<TriageRow> rows;
    std::uint64_t hidden_count = 0;
    bool has_more = false;
    std::uint8_t tone_level = 0;  // 0, 1, 2 or 4

    bool operator==(const TriageBlock&) const = default;
};

struct HeaderBlock {
    std::string title;
    std::string subtitle;
    std::vector<std::string> chips;
    std::uint8_t tone_level = 0;

    bool operator==(const HeaderBlock&) const = default;
};

// A filter tab or grouping mode.
struct TabItem {
    std::string label;
    std::uint8_t id = 0;
    bool selected = false;

    bool operator==(const TabItem&) const = default;
};

struct TriageSection {
    std::string title;
    std::vector<ProbeSessionItem> items;

    bool operator==(const TriageSection&) const = default;
};

struct TriageViewModel {
    TriageBlock triage;
    HeaderBlock header;
    std::vector<TabItem> filter_tabs;
    std::vector<TabItem> grouping_modes;
    std::vector<TriageSection> sections;
    std::string storage_line;
    std::string prune_line;
    std::vector<ActionChoice> footer_actions;
    std::string empty_title;
    std::string empty_body;
    std::optional<std::string> update_notice;
    std::optional<DetailPanel> detail;
    std::optional<DetailCards> detail_cards;  // present exactly when `detail` is

    bool operator==(const TriageViewModel&) const = default;
};

// Pure: reads only its inputs and the wall clock (for relative ages).
[[nodiscard]] TriageViewModel build_triage_view_model(const app::MonitorState& state,
                                                      const app::UiSessionState& ui_state,
                                                      const TembrixConfig& config,
                                                      std::span<const ArtifactMetadata> artifacts);

// Only what a popover snapshot carries: the triage block, the storage and prune lines and the
// open detail with its cards; the header, tabs, sections, footer, empty texts and update notice
// stay empty. `plan` is the relief plan of the same moment, built once by the caller for every
// block that needs it.
[[nodiscard]] TriageViewModel build_snapshot_view_model(const app::MonitorState& state,
                                                        const app::UiSessionState& ui_state,
                                                        const TembrixConfig& config,
                                                        std::span<const ArtifactMetadata> artifacts,
                                                        const std::optional<ReliefPlan>& plan);

}  // namespace tembrix::ui
