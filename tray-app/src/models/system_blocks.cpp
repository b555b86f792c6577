#include "models/system_blocks.hpp"

#include "contract/texts.hpp"

namespace tembrix::app_ui {

SystemStateSnapshot read_system_state(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return SystemStateSnapshot{
        .pressure_label = object.required("pressureLabel", read_string),
        .headroom_label = object.required("headroomLabel", read_string),
        .scope_label = object.required("scopeLabel", read_string),
        .used_memory_fraction = object.required("usedMemoryFraction", read_number),
    };
}

ReliefCandidateSnapshot read_relief_candidate(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ReliefCandidateSnapshot{
        .key = object.required("key", read_string),
        .title = object.required("title", read_string),
        .footprint_label = object.required("footprintLabel", read_string),
        .detail = object.required("detail", read_string),
        .recommended = object.required("recommended", read_flag),
        .action = object.required("action", read_action_descriptor),
    };
}

ReliefPlanSnapshot read_relief_plan(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ReliefPlanSnapshot{
        .urgency = object.required("urgency", read_enum<ReliefUrgencyTone>),
        .headline = object.required("headline", read_string),
        .summary = object.required("summary", read_string),
        .pressure_label = object.required("pressureLabel", read_string),
        .target_free_label = object.required("targetFreeLabel", read_string),
        .projected_reclaim_label = object.required("projectedReclaimLabel", read_string),
        .recommended_count = object.required("recommendedCount", read_integer<std::int64_t>),
        .candidates = object.required("candidates", list_of(read_relief_candidate)),
    };
}

BootstrapScanSnapshot read_bootstrap_scan(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return BootstrapScanSnapshot{
        .active = object.required("active", read_flag),
        .history_refining = object.required("historyRefining", read_flag),
        .watched_process_count = object.required("watchedProcessCount", read_integer<std::int64_t>),
    };
}

FooterTelemetrySnapshot read_footer_telemetry(const Json& value, const Path& path) {
    auto [storage, prune] = read_two_strings(value, path, "storageText", "pruneText");
    return FooterTelemetrySnapshot{.storage_text = std::move(storage), .prune_text = std::move(prune)};
}

ActionFeedbackSnapshot read_action_feedback(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return ActionFeedbackSnapshot{
        .id = object.required("id", read_string),
        .kind = object.required("kind", read_enum<ActionFeedbackKind>),
        .title = object.required("title", read_string),
        .message = object.required("message", read_string),
    };
}

TrustAccessSnapshot read_trust_access(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return TrustAccessSnapshot{
        .process_scope = object.required("processScope", read_string),
        .file_read_scope = object.required("fileReadScope", read_string),
        .file_write_scope = object.required("fileWriteScope", read_string),
        .network_scope = object.required("networkScope", read_string),
        .does_not_do = object.required("doesNotDo", read_strings),
        .data_dir = object.required("dataDir", read_string),
        .config_path = object.required("configPath", read_string),
        .artifacts_dir = object.required("artifactsDir", read_string),
        .logs_dir = object.required("logsDir", read_string),
        .files_read_last_pass = object.required("filesReadLastPass", read_strings),
        .recent_network_calls = object.required("recentNetworkCalls", read_strings),
    };
}

namespace {

std::vector<std::string> stand_in_does_not_do() {
    std::vector<std::string> claims(contract::kCommonDoesNotDoClaims.begin(), contract::kCommonDoesNotDoClaims.end());
    claims.emplace_back(contract::kNoBackgroundUploadsClaim);
    return claims;
}

}  // namespace

const TrustAccessSnapshot& TrustAccessSnapshot::fallback() {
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
    return value;
}

OrderedJson write_json(const SystemStateSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out["pressureLabel"] = block.pressure_label;
    out["headroomLabel"] = block.headroom_label;
    out["scopeLabel"] = block.scope_label;
    out["usedMemoryFraction"] = block.used_memory_fraction;
    return out;
}

OrderedJson write_json(const ReliefCandidateSnapshot& candidate) {
    OrderedJson out = OrderedJson::object();
    out["key"] = candidate.key;
    out["title"] = candidate.title;
    out["footprintLabel"] = candidate.footprint_label;
    out["detail"] = candidate.detail;
    out["recommended"] = candidate.recommended;
    out["action"] = write_json(candidate.action);
    return out;
}

OrderedJson write_json(const ReliefPlanSnapshot& plan) {
    OrderedJson out = OrderedJson::object();
    out["urgency"] = write_enum(plan.urgency);
    out["headline"] = plan.headline;
    out["summary"] = plan.summary;
    out["pressureLabel"] = plan.pressure_label;
    out["targetFreeLabel"] = plan.target_free_label;
    out["projectedReclaimLabel"] = plan.projected_reclaim_label;
    out["recommendedCount"] = plan.recommended_count;
    out["candidates"] = write_list(plan.candidates);
    return out;
}

OrderedJson write_json(const BootstrapScanSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out["active"] = block.active;
    out["historyRefining"] = block.history_refining;
    out["watchedProcessCount"] = block.watched_process_count;
    return out;
}

OrderedJson write_json(const FooterTelemetrySnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out["storageText"] = block.storage_text;
    out["pruneText"] = block.prune_text;
    return out;
}

OrderedJson write_json(const ActionFeedbackSnapshot& feedback) {
    OrderedJson out = OrderedJson::object();
    out["id"] = feedback.id;
    out["kind"] = write_enum(feedback.kind);
    out["title"] = feedback.title;
    out["message"] = feedback.message;
    return out;
}

OrderedJson write_json(const TrustAccessSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out["processScope"] = block.process_scope;
    out["fileReadScope"] = block.file_read_scope;
    out["fileWriteScope"] = block.file_write_scope;
    out["networkScope"] = block.network_scope;
    out["doesNotDo"] = write_strings(block.does_not_do);
    out["dataDir"] = block.data_dir;
    out["configPath"] = block.config_path;
    out["artifactsDir"] = block.artifacts_dir;
    out["logsDir"] = block.logs_dir;
    out["filesReadLastPass"] = write_strings(block.files_read_last_pass);
    out["recentNetworkCalls"] = write_strings(block.recent_network_calls);
    return out;
}

}  // namespace tembrix::app_ui
