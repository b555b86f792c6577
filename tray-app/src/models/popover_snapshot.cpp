#include "models/popover_snapshot.hpp"

namespace tembrix::app_ui {

namespace {

SystemStateSnapshot system_state_placeholder() {
    return SystemStateSnapshot{
        .pressure_label = "Memory state unavailable",
        .headroom_label = "Headroom unavailable",
        .scope_label = "Process scan pending",
        .used_memory_fraction = 0.0,
    };
}

FooterTelemetrySnapshot footer_placeholder() {
    return FooterTelemetrySnapshot{.storage_text = "Storage unavailable", .prune_text = "Prune unavailable"};
}

}  // namespace

PopoverSnapshot read_popover_snapshot(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return PopoverSnapshot{
        .global_tone = object.or_default("globalTone", read_enum<SnapshotTone>, SnapshotTone::AllClear),
        .summary_text = object.or_default("summaryText", read_string, std::string("ALL CLEAR")),
        .refresh_interval_ms = object.or_default("refreshIntervalMs", read_integer<std::uint64_t>, std::uint64_t{1000}),
        .system_state = object.or_default("systemState", read_system_state, system_state_placeholder()),
        .footer_telemetry = object.or_default("footerTelemetry", read_footer_telemetry, footer_placeholder()),
        .relief = object.optional("relief", read_relief_plan),
        .action_feedback = object.optional("actionFeedback", read_action_feedback),
        .bootstrap_scan = object.or_default("bootstrapScan", read_bootstrap_scan,
                                            BootstrapScanSnapshot{.active = false, .history_refining = false,
                                                                  .watched_process_count = 0}),
        .settings = object.or_default("settings", read_settings, SettingsSnapshot::fallback()),
        .incident = object.or_default("incident", read_incident, IncidentSnapshot::fallback()),
        .rows = object.or_default("rows", list_of(read_finding), std::vector<FindingSnapshot>{}),
        .recent_findings =
            object.or_default("recentFindings", list_of(read_recent_finding), std::vector<RecentFindingSnapshot>{}),
        .trust_access = object.or_default("trustAccess", read_trust_access, TrustAccessSnapshot::fallback()),
        .selected_detail = object.optional("selectedDetail", read_detail),
        .destructive_confirmation = object.optional("destructiveConfirmation", read_destructive_confirmation),
    };
}

Decoded<PopoverSnapshot> decode_popover_snapshot(const Json& value, const Path& path) {
    return catch_decode([&] { return read_popover_snapshot(value, path); });
}

Decoded<PopoverSnapshot> parse_popover_snapshot(std::string_view json_text) {
    const auto document = parse_json_document(json_text);
    if (!document) return std::unexpected(document.error());
    return decode_popover_snapshot(*document);
}

OrderedJson write_json(const PopoverSnapshot& snapshot) {
    OrderedJson out = OrderedJson::object();
    out["globalTone"] = write_enum(snapshot.global_tone);
    out["summaryText"] = snapshot.summary_text;
    out["refreshIntervalMs"] = snapshot.refresh_interval_ms;
    out["systemState"] = write_json(snapshot.system_state);
    out["footerTelemetry"] = write_json(snapshot.footer_telemetry);
    if (snapshot.relief) out["relief"] = write_json(*snapshot.relief);
    if (snapshot.action_feedback) out["actionFeedback"] = write_json(*snapshot.action_feedback);
    out["bootstrapScan"] = write_json(snapshot.bootstrap_scan);
    out["settings"] = write_json(snapshot.settings);
    out["incident"] = write_json(snapshot.incident);
    out["rows"] = write_list(snapshot.rows);
    out["recentFindings"] = write_list(snapshot.recent_findings);
    out["trustAccess"] = write_json(snapshot.trust_access);
    if (snapshot.selected_detail) out["selectedDetail"] = write_json(*snapshot.selected_detail);
    if (snapshot.destructive_confirmation) out["destructiveConfirmation"] = write_json(*snapshot.destructive_confirmation);
    return out;
}

}  // namespace tembrix::app_ui
