#include "models/detail.hpp"

namespace tembrix::app_ui {

namespace {

VerdictBlock default_verdict_block() {
    return VerdictBlock{
        .verdict_label = "Unknown",
        .confidence_label = "Unavailable",
        .explanation = "No verdict details available.",
    };
}

}  // namespace

VerdictBlock read_verdict_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return VerdictBlock{
        .verdict_label = object.required("verdictLabel", read_string),
        .confidence_label = object.required("confidenceLabel", read_string),
        .explanation = object.required("explanation", read_string),
    };
}

WhyBlock read_why_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return WhyBlock{.reasons = object.required("reasons", read_strings)};
}

NextCommandDescriptor read_next_command(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return NextCommandDescriptor{
        .command = object.required("command", read_string),
        .explanation = object.required("explanation", read_string),
        .action = object.required("action", read_action_descriptor),
    };
}

ActBlock read_act_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ActBlock{
        .actions = object.or_default("actions", list_of(read_action_descriptor), std::vector<ActionDescriptor>{}),
        .next_commands =
            object.or_default("nextCommands", list_of(read_next_command), std::vector<NextCommandDescriptor>{}),
        .requires_destructive_confirmation = object.or_default("requiresDestructiveConfirmation", read_flag, false),
    };
}

DiagnosticsBlock read_diagnostics_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return DiagnosticsBlock{
        .identity_lines = object.required("identityLines", read_strings),
        .evidence_lines = object.required("evidenceLines", read_strings),
        .metrics = object.required("metrics", list_of(read_diagnostic_metric)),
    };
}

ArtifactBoundaryBlock read_artifact_boundary(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ArtifactBoundaryBlock{
        .title = object.required("title", read_string),
        .body = object.required("body", read_string),
        .reason = object.required("reason", read_string),
        .meta_lines = object.required("metaLines", read_strings),
        .actions = object.required("actions", list_of(read_action_descriptor)),
    };
}

DetailSnapshot read_detail(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return DetailSnapshot{
        .key = object.or_default("key", read_string, std::string()),
        .title = object.or_default("title", read_string, std::string("Detail")),
        .verdict_block = object.or_default("verdictBlock", read_verdict_block, default_verdict_block()),
        .why_block = object.or_default("whyBlock", read_why_block, WhyBlock{}),
        .act_block = object.or_default("actBlock", read_act_block, ActBlock{.requires_destructive_confirmation = false}),
        .timeline = object.or_default("timeline", list_of(read_incident_timeline_item), std::vector<IncidentTimelineItem>{}),
        .diagnostics_block = object.or_default("diagnosticsBlock", read_diagnostics_block, DiagnosticsBlock{}),
        .artifact_boundary = object.optional("artifactBoundary", read_artifact_boundary),
    };
}

DestructiveConfirmationSnapshot read_destructive_confirmation(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return DestructiveConfirmationSnapshot{
        .title = object.required("title", read_string),
        .message = object.required("message", read_string),
        .confirm_action = object.required("confirmAction", read_action_descriptor),
        .cancel_action = object.required("cancelAction", read_action_descriptor),
    };
}

OrderedJson write_json(const VerdictBlock& block) {
    OrderedJson out = OrderedJson::object();
    out["verdictLabel"] = block.verdict_label;
    out["confidenceLabel"] = block.confidence_label;
    out["explanation"] = block.explanation;
    return out;
}

OrderedJson write_json(const WhyBlock& block) {
    OrderedJson out = OrderedJson::object();
    out["reasons"] = write_strings(block.reasons);
    return out;
}

OrderedJson write_json(const NextCommandDescriptor& command) {
    OrderedJson out = OrderedJson::object();
    out["command"] = command.command;
    out["explanation"] = command.explanation;
    out["action"] = write_json(command.action);
    return out;
}

OrderedJson write_json(const ActBlock& block) {
    OrderedJson out = OrderedJson::object();
    out["actions"] = write_list(block.actions);
    out["nextCommands"] = write_list(block.next_commands);
    out["requiresDestructiveConfirmation"] = block.requires_destructive_confirmation;
    return out;
}

OrderedJson write_json(const DiagnosticsBlock& block) {
    OrderedJson out = OrderedJson::object();
    out["identityLines"] = write_strings(block.identity_lines);
    out["evidenceLines"] = write_strings(block.evidence_lines);
    out["metrics"] = write_list(block.metrics);
    return out;
}

OrderedJson write_json(const ArtifactBoundaryBlock& block) {
    OrderedJson out = OrderedJson::object();
    out["title"] = block.title;
    out["body"] = block.body;
    out["reason"] = block.reason;
    out["metaLines"] = write_strings(block.meta_lines);
    out["actions"] = write_list(block.actions);
    return out;
}

OrderedJson write_json(const DetailSnapshot& detail) {
    OrderedJson out = OrderedJson::object();
    out["key"] = detail.key;
    out["title"] = detail.title;
    out["verdictBlock"] = write_json(detail.verdict_block);
    out["whyBlock"] = write_json(detail.why_block);
    out["actBlock"] = write_json(detail.act_block);
    out["timeline"] = write_list(detail.timeline);
    out["diagnosticsBlock"] = write_json(detail.diagnostics_block);
    if (detail.artifact_boundary) out["artifactBoundary"] = write_json(*detail.artifact_boundary);
    return out;
}

OrderedJson write_json(const DestructiveConfirmationSnapshot& confirmation) {
    OrderedJson out = OrderedJson::object();
    out["title"] = confirmation.title;
    out["message"] = confirmation.message;
    out["confirmAction"] = write_json(confirmation.confirm_action);
    out["cancelAction"] = write_json(confirmation.cancel_action);
    return out;
}

}  // namespace tembrix::app_ui
