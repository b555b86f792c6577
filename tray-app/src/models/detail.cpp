/*
 * Reads a detail record with its nested blocks, and the separate confirmation record, from JSON
 * and writes them back as ordered JSON. read_detail calls the block readers for the members that
 * are present and fills in defaults for most of the others, then checks the one rule that spans
 * two members. A failure in any nested block travels up as an exception, so no half-read record is
 * returned. Readers and writers share the member name constants, so a renamed key changes on both
 * sides together.
 */
#include "models/detail.hpp"

namespace tembrix::app_ui {

namespace {

// Stands in only when the whole block is missing or null. A block that is present but lacks one
// label still fails in read_verdict_block, so these texts are never mixed with received ones.
VerdictBlock default_verdict_block() {
    return VerdictBlock{
        .verdict_label = "Unknown",
        .confidence_label = "Unavailable",
        .explanation = "No verdict details available.",
    };
}

}  // namespace

// The initialisers run in the order written, so when several members are bad the error names the
// first of them in this order.
VerdictBlock read_verdict_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return VerdictBlock{
        .verdict_label = object.required(member::verdict_label, read_string),
        .confidence_label = object.required(member::confidence_label, read_string),
        .explanation = object.required(member::explanation, read_string),
    };
}

// The list must be present but may be empty: [] gives a block without reasons, while a missing or
// null list fails. A non-string element fails under its own index.
WhyBlock read_why_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return WhyBlock{.reasons = object.required(member::reasons, read_strings)};
}

// The action has to be complete, since list_identity takes the command's identity from the
// action's id, not from the command text.
NextCommandDescriptor read_next_command(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return NextCommandDescriptor{
        .command = object.required(member::command, read_string),
        .explanation = object.required(member::explanation, read_string),
        .action = object.required(member::action, read_action_descriptor),
    };
}

// Each member falls back by itself, so {} gives two empty lists and false. The leniency stops
// there: a list that is present is read in full, and one bad action or command fails the whole
// block instead of being skipped.
ActBlock read_act_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ActBlock{
        .actions = object.or_default(member::actions, list_of(read_action_descriptor), std::vector<ActionDescriptor>{}),
        .next_commands =
            object.or_default(member::next_commands, list_of(read_next_command), std::vector<NextCommandDescriptor>{}),
        .requires_destructive_confirmation = object.or_default(member::requires_destructive_confirmation, read_flag, false),
    };
}

// All three lists must be there, though each may be empty. The empty block that read_detail uses
// by default applies only when the block as a whole is missing or null.
DiagnosticsBlock read_diagnostics_block(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return DiagnosticsBlock{
        .identity_lines = object.required(member::identity_lines, read_strings),
        .evidence_lines = object.required(member::evidence_lines, read_strings),
        .metrics = object.required(member::metrics, list_of(read_diagnostic_metric)),
    };
}

// Strict inside although the block itself is optional in read_detail: leaving out the block means
// there is none, while leaving out one of its members is an error.
ArtifactBoundaryBlock read_artifact_boundary(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ArtifactBoundaryBlock{
        .title = object.required(member::title, read_string),
        .body = object.required(member::body, read_string),
        .reason = object.required(member::reason, read_string),
        .meta_lines = object.required(member::meta_lines, read_strings),
        .actions = object.required(member::actions, list_of(read_action_descriptor)),
    };
}

// The defaults are built on each call, whether needed or not, and used only for a member that is
// missing or null. A member that is present with the wrong type or content fails and never falls
// back to its default.
DetailSnapshot read_detail(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    DetailSnapshot detail{
        .key = object.or_default(member::key, read_string, std::string()),
        .title = object.or_default(member::title, read_string, std::string("Detail")),
        .verdict_block = object.or_default(member::verdict_block, read_verdict_block, default_verdict_block()),
        .why_block = object.or_default(member::why_block, read_why_block, WhyBlock{}),
        .act_block = object.or_default(member::act_block, read_act_block, ActBlock{.requires_destructive_confirmation = false}),
        .timeline = object.or_default(member::timeline, list_of(read_incident_timeline_item), std::vector<IncidentTimelineItem>{}),
        .diagnostics_block = object.or_default(member::diagnostics_block, read_diagnostics_block, DiagnosticsBlock{}),
        .artifact_boundary = object.optional(member::artifact_boundary, read_artifact_boundary),
        .started_instance = object.optional(member::started_instance, read_action_instance),
        .replaced_instance = object.optional(member::replaced_instance, read_action_instance),
        .acts_on_line = object.optional(member::acts_on_line, read_string),
    };
    // This check needs both members, so it waits until the record is built. Null counts as
    // missing, so a started instance beside a null replaced one fails here. The error path points
    // to the member that is present, and the message names its absent partner.
    if (detail.started_instance && !detail.replaced_instance) {
        path.member(member::started_instance).fail("present without replacedInstance");
    }
    // The mirror case. At most one of the two checks can fire, and both members absent or both
    // present pass.
    if (detail.replaced_instance && !detail.started_instance) {
        path.member(member::replaced_instance).fail("present without startedInstance");
    }
    return detail;
}

// Both actions are required, so a confirmation that offers only a way to confirm, or only a way to
// cancel, is refused as a whole.
DestructiveConfirmationSnapshot read_destructive_confirmation(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return DestructiveConfirmationSnapshot{
        .title = object.required(member::title, read_string),
        .message = object.required(member::message, read_string),
        .confirm_action = object.required(member::confirm_action, read_action_descriptor),
        .cancel_action = object.required(member::cancel_action, read_action_descriptor),
    };
}

// OrderedJson keeps members in the order they are first assigned, so the order of these lines is
// the order in the output. The same holds for the other writers here.
OrderedJson write_json(const VerdictBlock& block) {
    OrderedJson out = OrderedJson::object();
    out[member::verdict_label] = block.verdict_label;
    out[member::confidence_label] = block.confidence_label;
    out[member::explanation] = block.explanation;
    return out;
}

// The member is set without a condition because read_why_block requires it.
OrderedJson write_json(const WhyBlock& block) {
    OrderedJson out = OrderedJson::object();
    out[member::reasons] = write_strings(block.reasons);
    return out;
}

OrderedJson write_json(const NextCommandDescriptor& command) {
    OrderedJson out = OrderedJson::object();
    out[member::command] = command.command;
    out[member::explanation] = command.explanation;
    out[member::action] = write_json(command.action);
    return out;
}

// Writes all three members even when they equal the defaults, so the output does not depend on the
// defaults in read_act_block.
OrderedJson write_json(const ActBlock& block) {
    OrderedJson out = OrderedJson::object();
    out[member::actions] = write_list(block.actions);
    out[member::next_commands] = write_list(block.next_commands);
    out[member::requires_destructive_confirmation] = block.requires_destructive_confirmation;
    return out;
}

// Unlike the act block, no member may be dropped here when its list is empty:
// read_diagnostics_block has no defaults and would refuse the result.
OrderedJson write_json(const DiagnosticsBlock& block) {
    OrderedJson out = OrderedJson::object();
    out[member::identity_lines] = write_strings(block.identity_lines);
    out[member::evidence_lines] = write_strings(block.evidence_lines);
    out[member::metrics] = write_list(block.metrics);
    return out;
}

OrderedJson write_json(const ArtifactBoundaryBlock& block) {
    OrderedJson out = OrderedJson::object();
    out[member::title] = block.title;
    out[member::body] = block.body;
    out[member::reason] = block.reason;
    out[member::meta_lines] = write_strings(block.meta_lines);
    out[member::actions] = write_list(block.actions);
    return out;
}

// Members up to the diagnostics block are always written, including those that hold a default from
// reading. A record read from {} therefore comes out with its default title and verdict texts
// spelled out.
OrderedJson write_json(const DetailSnapshot& detail) {
    OrderedJson out = OrderedJson::object();
    out[member::key] = detail.key;
    out[member::title] = detail.title;
    out[member::verdict_block] = write_json(detail.verdict_block);
    out[member::why_block] = write_json(detail.why_block);
    out[member::act_block] = write_json(detail.act_block);
    out[member::timeline] = write_list(detail.timeline);
    out[member::diagnostics_block] = write_json(detail.diagnostics_block);
    // Optional members are left out when absent instead of being written as null; read_detail
    // treats the two alike.
    if (detail.artifact_boundary) out[member::artifact_boundary] = write_json(*detail.artifact_boundary);
    // The caller must set both instances or neither, as read_detail refuses a document that has
    // only one of them.
    if (detail.started_instance) out[member::started_instance] = write_json(*detail.started_instance);
    if (detail.replaced_instance) out[member::replaced_instance] = write_json(*detail.replaced_instance);
    if (detail.acts_on_line) out[member::acts_on_line] = *detail.acts_on_line;
    return out;
}

// All four members are written each time, matching the four that read_destructive_confirmation
// requires.
OrderedJson write_json(const DestructiveConfirmationSnapshot& confirmation) {
    OrderedJson out = OrderedJson::object();
    out[member::title] = confirmation.title;
    out[member::message] = confirmation.message;
    out[member::confirm_action] = write_json(confirmation.confirm_action);
    out[member::cancel_action] = write_json(confirmation.cancel_action);
    return out;
}

}  // namespace tembrix::app_ui
