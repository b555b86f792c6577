// The detail cards: the open detail laid out as verdict, why, act and diagnostics blocks, with
// the steps offered for its verdict and, when evidence was captured, a notice that the artifact
// cannot be shown inline together with what can be done with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/next_commands.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "ui/view_model/detail_panel.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

struct ArtifactPreview {
    std::string title;
    std::string message;
    std::string note;
    std::vector<std::string> facts;
    std::vector<ActionChoice> actions;

    bool operator==(const ArtifactPreview&) const = default;
};

struct DetailCards {
    std::string key;
    std::string title;
    std::string verdict_label;
    std::string confidence_label;
    std::string headline;
    std::vector<std::string> top_reasons;  // at most three
    std::vector<actions::NextCommand> next_commands;
    std::vector<SuggestedAction> verdict_steps;
    std::vector<std::string> facts;
    std::vector<std::string> evidence_labels;
    std::vector<MetricRow> metrics;
    std::vector<std::string> reasons;
    std::optional<ArtifactPreview> artifact_preview;
    std::uint8_t evidence_state = kEvidencePassiveOnly;
    std::uint32_t score = 0;
    bool force_quit_pending = false;

    bool operator==(const DetailCards&) const = default;
};

// The steps offered for a verdict label, strongest claim first.
[[nodiscard]] std::vector<SuggestedAction> detail_verdict_steps(std::string_view verdict_label);

// Present only when one of the detail's evidence labels says something was captured.
[[nodiscard]] std::optional<ArtifactPreview> build_artifact_preview(const DetailPanel& detail);

[[nodiscard]] DetailCards build_detail_cards(const DetailPanel& detail);

}  // namespace tembrix::ui
