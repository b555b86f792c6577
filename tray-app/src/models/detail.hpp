// The selected finding's drill-down and the pending force-quit confirmation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/decode.hpp"
#include "models/incident.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

struct VerdictBlock {
    std::string verdict_label;
    std::string confidence_label;
    std::string explanation;
};

struct WhyBlock {
    std::vector<std::string> reasons;
};

// One suggested diagnostic command line with the button that acts on it.
struct NextCommandDescriptor {
    std::string command;
    std::string explanation;
    ActionDescriptor action;

    friend bool operator==(const NextCommandDescriptor&, const NextCommandDescriptor&) = default;
};

struct ActBlock {
    std::vector<ActionDescriptor> actions;
    std::vector<NextCommandDescriptor> next_commands;
    bool requires_destructive_confirmation;
};

struct DiagnosticsBlock {
    std::vector<std::string> identity_lines;
    std::vector<std::string> evidence_lines;
    std::vector<DiagnosticMetric> metrics;
};

struct ArtifactBoundaryBlock {
    std::string title;
    std::string body;
    std::string reason;
    std::vector<std::string> meta_lines;
    std::vector<ActionDescriptor> actions;
};

// The view model compares details by `key` only; there is no equality of the whole.
struct DetailSnapshot {
    std::string key;
    std::string title;
    VerdictBlock verdict_block;
    WhyBlock why_block;
    ActBlock act_block;
    std::vector<IncidentTimelineItem> timeline;
    DiagnosticsBlock diagnostics_block;
    std::optional<ArtifactBoundaryBlock> artifact_boundary;
};

// The view model compares confirmations by `title` only.
struct DestructiveConfirmationSnapshot {
    std::string title;
    std::string message;
    ActionDescriptor confirm_action;
    ActionDescriptor cancel_action;
};

[[nodiscard]] inline std::string list_identity(const NextCommandDescriptor& command) { return command.action.id; }

// Strict blocks.
[[nodiscard]] VerdictBlock read_verdict_block(const Json& value, const Path& path);
[[nodiscard]] WhyBlock read_why_block(const Json& value, const Path& path);
[[nodiscard]] NextCommandDescriptor read_next_command(const Json& value, const Path& path);
[[nodiscard]] DiagnosticsBlock read_diagnostics_block(const Json& value, const Path& path);
[[nodiscard]] ArtifactBoundaryBlock read_artifact_boundary(const Json& value, const Path& path);
[[nodiscard]] DestructiveConfirmationSnapshot read_destructive_confirmation(const Json& value, const Path& path);
// Lenient: a missing or null member takes its default.
[[nodiscard]] ActBlock read_act_block(const Json& value, const Path& path);
[[nodiscard]] DetailSnapshot read_detail(const Json& value, const Path& path);

[[nodiscard]] OrderedJson write_json(const VerdictBlock& block);
[[nodiscard]] OrderedJson write_json(const WhyBlock& block);
[[nodiscard]] OrderedJson write_json(const NextCommandDescriptor& command);
[[nodiscard]] OrderedJson write_json(const ActBlock& block);
[[nodiscard]] OrderedJson write_json(const DiagnosticsBlock& block);
[[nodiscard]] OrderedJson write_json(const ArtifactBoundaryBlock& block);
[[nodiscard]] OrderedJson write_json(const DetailSnapshot& detail);
[[nodiscard]] OrderedJson write_json(const DestructiveConfirmationSnapshot& confirmation);

}  // namespace tembrix::app_ui
