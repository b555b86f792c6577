/*
 * Reads and writes the smaller blocks of the popover snapshot and supplies the stand-by trust
 * claims. Each reader builds its struct in one expression, so a member that fails to read leaves
 * no half-filled block behind. Nested data goes through the shared helpers: a plan reads its
 * candidates, and a candidate reads its action with the descriptor reader. The writers mirror this
 * with the same member constants, so what a writer leaves out must be optional in its reader.
 * Apart from the stand-by claims, which are built once and then shared, the functions keep no
 * state.
 */
#include "models/system_blocks.hpp"

#include "contract/texts.hpp"

namespace tembrix::app_ui {

// The three labels and the fraction are taken as sent. Nothing here derives one from another or
// limits the fraction to a range, so code that draws it has to allow for that.
SystemStateSnapshot read_system_state(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return SystemStateSnapshot{
        .pressure_label = object.required(member::pressure_label, read_string),
        .headroom_label = object.required(member::headroom_label, read_string),
        .scope_label = object.required(member::scope_label, read_string),
        .used_memory_fraction = object.required(member::used_memory_fraction, read_number),
    };
}

// The action is required too, so a candidate without a button is rejected, not shown as plain
// text. `key` also serves as the candidate's list identity, which makes it more than a display
// text.
ReliefCandidateSnapshot read_relief_candidate(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ReliefCandidateSnapshot{
        .key = object.required(member::key, read_string),
        .title = object.required(member::title, read_string),
        .footprint_label = object.required(member::footprint_label, read_string),
        .detail = object.required(member::detail, read_string),
        .recommended = object.required(member::recommended, read_flag),
        .action = object.required(member::action, read_action_descriptor),
    };
}

// `list_of` turns the reader of one candidate into a reader of the whole list. `recommended_count`
// is taken as sent and not compared with the candidates' `recommended` flags: a count of 3 beside
// two flagged candidates is read as 3.
ReliefPlanSnapshot read_relief_plan(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ReliefPlanSnapshot{
        .urgency = object.required(member::urgency, read_enum<ReliefUrgencyTone>),
        .headline = object.required(member::headline, read_string),
        .summary = object.required(member::summary, read_string),
        .pressure_label = object.required(member::pressure_label, read_string),
        .target_free_label = object.required(member::target_free_label, read_string),
        .projected_reclaim_label = object.required(member::projected_reclaim_label, read_string),
        .recommended_count = object.required(member::recommended_count, read_integer<std::uint64_t>),
        .candidates = object.required(member::candidates, list_of(read_relief_candidate)),
    };
}

// The two flags are read independently, so any combination of them is accepted. The count is
// unsigned and 64 bits wide, the type to keep when passing it on.
BootstrapScanSnapshot read_bootstrap_scan(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return BootstrapScanSnapshot{
        .active = object.required(member::active, read_flag),
        .history_refining = object.required(member::history_refining, read_flag),
        .watched_process_count = object.required(member::watched_process_count, read_integer<std::uint64_t>),
    };
}

// The texts come back in the order of the keys passed in. Both are plain strings, so swapping the
// keys or the names on the left would still compile and would exchange the two texts.
FooterTelemetrySnapshot read_footer_telemetry(const Json& value, const Path& path) {
    auto [storage, prune] = read_two_strings(value, path, member::storage_text, member::prune_text);
    return FooterTelemetrySnapshot{.storage_text = std::move(storage), .prune_text = std::move(prune)};
}

// `kind` goes through the enum reader while the other three members are free text, so a new kind
// has to be added to the enum before the app can read it.
ActionFeedbackSnapshot read_action_feedback(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ActionFeedbackSnapshot{
        .id = object.required(member::id, read_string),
        .kind = object.required(member::kind, read_enum<ActionFeedbackKind>),
        .title = object.required(member::title, read_string),
        .message = object.required(member::message, read_string),
    };
}

// The lists are required even when there is nothing to report: the engine has to send the member
// with an empty list, since leaving it out fails the whole block.
TrustAccessSnapshot read_trust_access(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return TrustAccessSnapshot{
        .process_scope = object.required(member::process_scope, read_string),
        .file_read_scope = object.required(member::file_read_scope, read_string),
        .file_write_scope = object.required(member::file_write_scope, read_string),
        .network_scope = object.required(member::network_scope, read_string),
        .does_not_do = object.required(member::does_not_do, read_strings),
        .data_dir = object.required(member::data_dir, read_string),
        .config_path = object.required(member::config_path, read_string),
        .artifacts_dir = object.required(member::artifacts_dir, read_string),
        .logs_dir = object.required(member::logs_dir, read_string),
        .files_read_last_pass = object.required(member::files_read_last_pass, read_strings),
        .recent_network_calls = object.required(member::recent_network_calls, read_strings),
        // Newer than the rest of the block: an engine that predates it leaves it out.
        .config_unreadable_line = object.optional(member::config_unreadable_line, read_string),
    };
}

namespace {

// Copies the common claims in their order and adds the claim about uploads as the last line, so
// four common claims would give five lines. The result owns its strings, as the block's list
// needs.
std::vector<std::string> stand_in_does_not_do() {
    std::vector<std::string> claims(contract::kCommonDoesNotDoClaims.begin(), contract::kCommonDoesNotDoClaims.end());
    claims.emplace_back(contract::kNoBackgroundUploadsClaim);
    return claims;
}

}  // namespace

// The block is built on the first call and the same object is returned from then on, so callers
// may keep the reference while the program runs. C++ makes this first construction safe when
// threads call at once.
const TrustAccessSnapshot& fallback_trust_access() {
    // The paths are shown as written, "~" included: they describe where the data lives, they are
    // not opened.
    static const TrustAccessSnapshot value{
        .process_scope = std::string(contract::kStandInProcessScope),
        .file_read_scope = std::string(contract::kStandInFileReadScope),
        .file_write_scope = std::string(contract::kStandInFileWriteScope),
        .network_scope = std::string(contract::kStandInNetworkScope),
        .does_not_do = stand_in_does_not_do(),
        .data_dir = std::string(contract::kStandInDataDir),
        .config_path = std::string(contract::kStandInConfigPath),
        .artifacts_dir = std::string(contract::kStandInArtifactsDir),
        .logs_dir = std::string(contract::kStandInLogsDir),
        .files_read_last_pass = {std::string(contract::kNoFilesReadLine)},
        .recent_network_calls = {std::string(contract::kNoNetworkCallsLine)},
    };
    // `config_unreadable_line` is not set above and keeps its default, as there is no engine
    // report to take it from.
    return value;
}

// Stores the members in the order in which the reader takes them. The fraction goes out as a
// number, not as a text, because the reader expects one.
OrderedJson write_json(const SystemStateSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out[member::pressure_label] = block.pressure_label;
    out[member::headroom_label] = block.headroom_label;
    out[member::scope_label] = block.scope_label;
    out[member::used_memory_fraction] = block.used_memory_fraction;
    return out;
}

OrderedJson write_json(const ReliefCandidateSnapshot& candidate) {
    OrderedJson out = OrderedJson::object();
    out[member::key] = candidate.key;
    out[member::title] = candidate.title;
    out[member::footprint_label] = candidate.footprint_label;
    out[member::detail] = candidate.detail;
    out[member::recommended] = candidate.recommended;
    // Picks the descriptor's overload, which in turn leaves out an action's instance when there is
    // none.
    out[member::action] = write_json(candidate.action);
    return out;
}

OrderedJson write_json(const ReliefPlanSnapshot& plan) {
    OrderedJson out = OrderedJson::object();
    // The enum is written through `write_enum`, the counterpart of the `read_enum` in the reader,
    // so the tone is not stored as a bare enumerator value.
    out[member::urgency] = write_enum(plan.urgency);
    out[member::headline] = plan.headline;
    out[member::summary] = plan.summary;
    out[member::pressure_label] = plan.pressure_label;
    out[member::target_free_label] = plan.target_free_label;
    out[member::projected_reclaim_label] = plan.projected_reclaim_label;
    // Written from the field and not counted again from the candidates, so code that changes the
    // list has to update the count itself.
    out[member::recommended_count] = plan.recommended_count;
    // Keeps the candidates' order. A plan without candidates still gets an empty array, which the
    // reader needs because the member is required.
    out[member::candidates] = write_list(plan.candidates);
    return out;
}

OrderedJson write_json(const BootstrapScanSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out[member::active] = block.active;
    out[member::history_refining] = block.history_refining;
    out[member::watched_process_count] = block.watched_process_count;
    return out;
}

// Each text is stored under its own key, so the order that matters when reading the pair plays no
// part here.
OrderedJson write_json(const FooterTelemetrySnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out[member::storage_text] = block.storage_text;
    out[member::prune_text] = block.prune_text;
    return out;
}

OrderedJson write_json(const ActionFeedbackSnapshot& feedback) {
    OrderedJson out = OrderedJson::object();
    out[member::id] = feedback.id;
    out[member::kind] = write_enum(feedback.kind);
    out[member::title] = feedback.title;
    out[member::message] = feedback.message;
    return out;
}

OrderedJson write_json(const TrustAccessSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out[member::process_scope] = block.process_scope;
    out[member::file_read_scope] = block.file_read_scope;
    out[member::file_write_scope] = block.file_write_scope;
    out[member::network_scope] = block.network_scope;
    // This list and the two below are written even when empty, as the reader requires all three.
    out[member::does_not_do] = write_strings(block.does_not_do);
    out[member::data_dir] = block.data_dir;
    out[member::config_path] = block.config_path;
    out[member::artifacts_dir] = block.artifacts_dir;
    out[member::logs_dir] = block.logs_dir;
    out[member::files_read_last_pass] = write_strings(block.files_read_last_pass);
    out[member::recent_network_calls] = write_strings(block.recent_network_calls);
    // Left out when unset, so the block then has the same members as one from an engine that does
    // not know this line. An empty string that is set is still written.
    if (block.config_unreadable_line) out[member::config_unreadable_line] = *block.config_unreadable_line;
    return out;
}

}  // namespace tembrix::app_ui
