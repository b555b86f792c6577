// The app's side of the ui-backend protocol: the request line it writes, the reply line it
// reads, the footer's commands, and the error that hands an engine message to a caller.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/advanced_history.hpp"
#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/popover_snapshot.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

enum class ShellCommand { ExportReport, OpenDataFolder, OpenSettings, Quit };

// "export_report", "open_data_folder", "open_settings", "quit".
[[nodiscard]] std::string_view to_string(ShellCommand command);
// Exact, case-sensitive; any other text makes no command.
[[nodiscard]] std::optional<ShellCommand> shell_command_from_string(std::string_view text);

// One request line. Only `kind` is always written; every other member only when it holds a
// value, never as null, since the engine reads an explicit null differently for some kinds.
struct RequestEnvelope {
    std::string kind;
    std::optional<std::string> action_id;
    std::optional<std::string> target_key;
    // The process an action that ends or relaunches a program was drawn for, so that the engine
    // acts on that program or on nothing; only the object form of the request can carry it.
    std::optional<ActionInstance> instance;
    std::optional<std::string> command_id;
    std::optional<std::string> selected_key;
    std::optional<double> refresh_interval_seconds;
    std::optional<SettingsStorageMode> storage_mode;
    std::optional<bool> enabled;

    // One request per backend operation.
    [[nodiscard]] static RequestEnvelope get_snapshot();
    [[nodiscard]] static RequestEnvelope get_advanced_history(std::optional<std::string> selected_key);
    [[nodiscard]] static RequestEnvelope dispatch_action(std::string action_id, std::string target_key,
                                                         std::optional<ActionInstance> instance = std::nullopt);
    [[nodiscard]] static RequestEnvelope dispatch_command(ShellCommand command);
    [[nodiscard]] static RequestEnvelope update_refresh_interval(double seconds);
    [[nodiscard]] static RequestEnvelope update_storage_mode(SettingsStorageMode mode);
    [[nodiscard]] static RequestEnvelope update_evidence_capture(bool enabled);
};

// The compact JSON object of the request, without the line feed. Fails (with the reason) when
// the request has no JSON form: an interval that is not a finite number.
[[nodiscard]] std::expected<std::string, std::string> encode_request(const RequestEnvelope& request);

// One reply line. `kind` is required but never compared: the app acts on which members a reply
// carries (snapshot first, then advanced history, then message).
struct BackendEnvelope {
    std::string kind;
    std::optional<PopoverSnapshot> snapshot;
    std::optional<AdvancedHistorySnapshot> advanced_history;
    std::optional<std::string> message;
};

// A member that is present must read by its own rules, or the whole reply fails; a missing or
// null member is none; unknown keys are ignored. An empty line is not a reply.
[[nodiscard]] Decoded<BackendEnvelope> decode_backend_envelope(std::string_view line);

// An engine message or a transport failure, handed to the caller of a history request.
struct BackendRequestError {
    std::string message;
    // What the user is shown: the message itself, with nothing added.
    [[nodiscard]] const std::string& localized_description() const { return message; }
    friend bool operator==(const BackendRequestError&, const BackendRequestError&) = default;
};

}  // namespace tembrix::app_ui
