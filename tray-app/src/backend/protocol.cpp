/*
 * Translates between the app's records and the protocol's JSON lines. The factories each fill one
 * envelope for one operation, and encode_request then writes whatever members are set without
 * checking that they suit the kind, so the factories are what keeps kind and members matched.
 * Replies go the other way: the line is parsed as a document first, then each known member is read
 * by its own reader. Command words come from one table that serves both directions.
 */
#include "backend/protocol.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace tembrix::app_ui {

namespace {

// The order must follow the enumerators of ShellCommand, whose values are the indexes:
// ExportReport is 0 and finds "export_report", Quit is 3 and finds "quit". Reordering one without
// the other would send the wrong command.
constexpr std::array<std::string_view, 4> shell_command_words{"export_report", "open_data_folder", "open_settings",
                                                              "quit"};

RequestEnvelope of_kind(std::string_view kind) { return RequestEnvelope{.kind = std::string(kind)}; }

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and needs no copy.
std::string_view to_string(ShellCommand command) { return shell_command_words[static_cast<std::size_t>(command)]; }

std::optional<ShellCommand> shell_command_from_string(std::string_view text) {
    for (std::size_t i = 0; i < shell_command_words.size(); ++i) {
        if (shell_command_words[i] == text) return static_cast<ShellCommand>(i);
    }
    return std::nullopt;
}

RequestEnvelope RequestEnvelope::get_snapshot() { return of_kind("getSnapshot"); }

RequestEnvelope RequestEnvelope::get_advanced_history(std::optional<std::string> selected_key) {
    RequestEnvelope request = of_kind("getAdvancedHistory");
    // Without a key the member stays unset, and encode_request leaves "selectedKey" out of the
    // line.
    request.selected_key = std::move(selected_key);
    return request;
}

RequestEnvelope RequestEnvelope::dispatch_action(std::string action_id, std::string target_key,
                                                 std::optional<ActionInstance> instance) {
    RequestEnvelope request = of_kind("dispatchAction");
    request.action_id = std::move(action_id);
    request.target_key = std::move(target_key);
    request.instance = instance;
    return request;
}

RequestEnvelope RequestEnvelope::dispatch_command(ShellCommand command) {
    RequestEnvelope request = of_kind("dispatchCommand");
    request.command_id = std::string(to_string(command));
    return request;
}

RequestEnvelope RequestEnvelope::update_refresh_interval(double seconds) {
    RequestEnvelope request = of_kind("updateRefreshInterval");
    request.refresh_interval_seconds = seconds;
    return request;
}

RequestEnvelope RequestEnvelope::update_storage_mode(SettingsStorageMode mode) {
    RequestEnvelope request = of_kind("updateStorageMode");
    request.storage_mode = mode;
    return request;
}

RequestEnvelope RequestEnvelope::update_evidence_capture(bool enabled) {
    // The kind is shorter than the operation's name; the engine knows only this word.
    RequestEnvelope request = of_kind("updateEvidenceCapture");
    request.enabled = enabled;
    return request;
}

// The result of dispatch_command(ShellCommand::Quit), for example, becomes an object with "kind"
// as "dispatchCommand" and "commandId" as "quit", and nothing else.
std::expected<std::string, std::string> encode_request(const RequestEnvelope& request) {
    OrderedJson out = OrderedJson::object();
    out["kind"] = request.kind;
    if (request.action_id) out["actionId"] = *request.action_id;
    if (request.target_key) out["targetKey"] = *request.target_key;
    if (request.instance) out[member::instance] = write_json(*request.instance);
    if (request.command_id) out["commandId"] = *request.command_id;
    if (request.selected_key) out["selectedKey"] = *request.selected_key;
    if (request.refresh_interval_seconds) {
        // nlohmann would quietly write null for these, which the engine rejects as a request.
        if (!std::isfinite(*request.refresh_interval_seconds)) {
            // Gives up the whole line, including the members already put into `out`, so a caller
            // never gets a partial request.
            return std::unexpected("the refresh interval " + std::to_string(*request.refresh_interval_seconds) +
                                   " is not a finite number and has no JSON form");
        }
        out["refreshIntervalSeconds"] = *request.refresh_interval_seconds;
    }
    if (request.storage_mode) out["storageMode"] = write_enum(*request.storage_mode);
    // The condition tests for presence, not truth: an `enabled` that holds false is still written,
    // as false. Switching evidence capture off depends on this.
    if (request.enabled) out["enabled"] = *request.enabled;
    return write_compact(out);
}

Decoded<BackendEnvelope> decode_backend_envelope(std::string_view line) {
    const auto document = parse_json_document(line);
    // Text that does not parse fails here with the parser's own error, before any member is looked
    // at.
    if (!document) return std::unexpected(document.error());
    // The readers inside return plain values, so a member that does not read has no error value to
    // return there; catch_decode makes it the error of the whole reply.
    return catch_decode([&] {
        const ObjectReader object(*document, Path());
        return BackendEnvelope{
            .kind = object.required(member::kind, read_string),
            .snapshot = object.optional(member::snapshot, read_popover_snapshot),
            .advanced_history = object.optional(member::advanced_history, read_advanced_history),
            .message = object.optional(member::message, read_string),
        };
    });
}

}  // namespace tembrix::app_ui
