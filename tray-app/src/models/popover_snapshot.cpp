/*
 * Reads and writes the popover's whole state as one JSON object. Text enters through
 * parse_popover_snapshot and an already parsed value through decode_popover_snapshot; both lead to
 * read_popover_snapshot, which hands the blocks to their own readers and fills absent ones with
 * defaults. A failure in a reader travels as an exception up to the decode step, which returns it
 * as an error value. Writing leaves out the optional blocks that hold nothing.
 */
#include "models/popover_snapshot.hpp"

#include "contract/texts.hpp"

namespace tembrix::app_ui {

namespace {

// Used when the whole block is missing; it isn't merged into a block that came incomplete, which
// is left to read_system_state. The 0.0 goes with the "unavailable" labels and isn't a measured
// value.
SystemStateSnapshot system_state_placeholder() {
    return SystemStateSnapshot{
        .pressure_label = std::string(contract::kMemoryStateUnavailable),
        .headroom_label = "Headroom unavailable",
        .scope_label = "Process scan pending",
        .used_memory_fraction = 0.0,
    };
}

FooterTelemetrySnapshot footer_placeholder() {
    return FooterTelemetrySnapshot{.storage_text = "Storage unavailable", .prune_text = "Prune unavailable"};
}

}  // namespace

// An empty object reads as all clear, with a refresh interval of 1000 ms, no rows and no optional
// blocks. One bad entry is enough to fail everything: a row without its title isn't skipped, it
// ends the read. The defaults are arguments, so they are built even when the member is present.
PopoverSnapshot read_popover_snapshot(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return PopoverSnapshot{
        .global_tone = object.or_default(member::global_tone, read_enum<SnapshotTone>, SnapshotTone::AllClear),
        .summary_text = object.or_default(member::summary_text, read_string, std::string("ALL CLEAR")),
        .refresh_interval_ms = object.or_default(member::refresh_interval_ms, read_integer<std::uint64_t>, std::uint64_t{1000}),
        .system_state = object.or_default(member::system_state, read_system_state, system_state_placeholder()),
        .relief = object.optional(member::relief, read_relief_plan),
        .footer_telemetry = object.or_default(member::footer_telemetry, read_footer_telemetry, footer_placeholder()),
        .action_feedback = object.optional(member::action_feedback, read_action_feedback),
        .bootstrap_scan = object.or_default(member::bootstrap_scan, read_bootstrap_scan,
                                            BootstrapScanSnapshot{.active = false, .history_refining = false,
                                                                  .watched_process_count = 0}),
        .settings = object.or_default(member::settings, read_settings, fallback_settings()),
        .incident = object.or_default(member::incident, read_incident, fallback_incident()),
        .rows = object.or_default(member::rows, list_of(read_finding), std::vector<FindingSnapshot>{}),
        .recent_findings =
            object.or_default(member::recent_findings, list_of(read_recent_finding), std::vector<RecentFindingSnapshot>{}),
        .trust_access = object.or_default(member::trust_access, read_trust_access, fallback_trust_access()),
        .selected_detail = object.optional(member::selected_detail, read_detail),
        .destructive_confirmation = object.optional(member::destructive_confirmation, read_destructive_confirmation),
        .ended_program_keys = object.or_default(member::ended_program_keys, read_strings, std::vector<std::string>{}),
    };
}

// The lambda may capture by reference because it runs within this call. Code that already works
// inside a decode calls read_popover_snapshot directly, so that the exception reaches its own
// handler.
Decoded<PopoverSnapshot> decode_popover_snapshot(const Json& value, const Path& path) {
    return catch_decode([&] { return read_popover_snapshot(value, path); });
}

Decoded<PopoverSnapshot> parse_popover_snapshot(std::string_view json_text) {
    const auto document = parse_json_document(json_text);
    // A text that isn't valid JSON returns here with the parser's error, before a member is looked
    // at. Past this line, errors come from the readers, with paths that start at the document
    // root.
    if (!document) return std::unexpected(document.error());
    return decode_popover_snapshot(*document);
}

// Relief is written after the footer although the reader takes it before; members are looked up by
// name, so the order doesn't affect reading. Empty lists are written, and just the four optional
// blocks can be missing.
OrderedJson write_json(const PopoverSnapshot& snapshot) {
    OrderedJson out = OrderedJson::object();
    out[member::global_tone] = write_enum(snapshot.global_tone);
    out[member::summary_text] = snapshot.summary_text;
    out[member::refresh_interval_ms] = snapshot.refresh_interval_ms;
    out[member::system_state] = write_json(snapshot.system_state);
    out[member::footer_telemetry] = write_json(snapshot.footer_telemetry);
    if (snapshot.relief) out[member::relief] = write_json(*snapshot.relief);
    if (snapshot.action_feedback) out[member::action_feedback] = write_json(*snapshot.action_feedback);
    out[member::bootstrap_scan] = write_json(snapshot.bootstrap_scan);
    out[member::settings] = write_json(snapshot.settings);
    out[member::incident] = write_json(snapshot.incident);
    out[member::rows] = write_list(snapshot.rows);
    out[member::recent_findings] = write_list(snapshot.recent_findings);
    out[member::trust_access] = write_json(snapshot.trust_access);
    if (snapshot.selected_detail) out[member::selected_detail] = write_json(*snapshot.selected_detail);
    if (snapshot.destructive_confirmation) out[member::destructive_confirmation] = write_json(*snapshot.destructive_confirmation);
    out[member::ended_program_keys] = write_strings(snapshot.ended_program_keys);
    return out;
}

}  // namespace tembrix::app_ui
