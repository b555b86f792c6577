// The ui-backend protocol: one JSON object per line in each direction. The app writes requests
// tagged by "kind"; the engine answers every non-empty request line with one reply line whose
// first member is "kind".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "config/storage_budget.hpp"
#include "ui/contract/advanced_history.hpp"
#include "ui/contract/json_writer.hpp"
#include "ui/contract/request_json.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

// Request kinds in the order of their tags; a BackendRequest holds the variant of the same index.
enum class RequestKind : std::uint8_t {
    GetSnapshot,
    GetAdvancedHistory,
    UpdateRefreshInterval,
    UpdateStorageMode,
    UpdateEvidenceCapture,
    DispatchAction,
    DispatchCommand,
};
inline constexpr std::array<std::string_view, 7> kRequestKindTags{
    "getSnapshot",           "getAdvancedHistory", "updateRefreshInterval", "updateStorageMode",
    "updateEvidenceCapture", "dispatchAction",     "dispatchCommand"};

struct GetSnapshot {
    bool operator==(const GetSnapshot&) const = default;
};
struct GetAdvancedHistory {
    std::optional<std::string> selected_key;  // "selectedKey": optional, null = none
    bool operator==(const GetAdvancedHistory&) const = default;
};
struct UpdateRefreshInterval {
    double refresh_interval_seconds = 0.0;  // "refreshIntervalSeconds": any JSON number
    bool operator==(const UpdateRefreshInterval&) const = default;
};
struct UpdateStorageMode {
    StorageMode storage_mode = StorageMode::Balanced;  // "storageMode"
    bool operator==(const UpdateStorageMode&) const = default;
};
struct UpdateEvidenceCapture {
    bool enabled = false;  // "enabled"
    bool operator==(const UpdateEvidenceCapture&) const = default;
};
struct DispatchAction {
    std::string action_id;   // "actionId"
    std::string target_key;  // "targetKey"
    // "instance": {"pid": N, "startTimeUs": T}, the process of the program the button was drawn
    // for (for a Copy of a suggested command, the process the command names); object form only,
    // optional (null = none). Without it the engine acts on, or copies the command of, the
    // group's lead as it is when the action runs.
    std::optional<contract::ActionInstance> instance = std::nullopt;
    bool operator==(const DispatchAction&) const = default;
};
struct DispatchCommand {
    std::string command_id;  // "commandId"
    bool operator==(const DispatchCommand&) const = default;
};

using BackendRequest = std::variant<GetSnapshot, GetAdvancedHistory, UpdateRefreshInterval, UpdateStorageMode,
                                    UpdateEvidenceCapture, DispatchAction, DispatchCommand>;

[[nodiscard]] inline RequestKind request_kind(const BackendRequest& request) {
    return static_cast<RequestKind>(request.index());
}

// Decodes the trimmed text of one request line: the object form, members in any order, or the
// array form ["<kind>", <members in table order>...], which has no member "instance". The error's message is what the error
// reply names: syntax problems and problems with "kind" end in " at line L column C"; problems
// with the other members carry no position.
[[nodiscard]] Result<BackendRequest> decode_backend_request(std::string_view line);

// The request kind named by the value of "kind": "unknown variant `x`, expected one of ..." for
// another text, "invalid type: <found>, expected variant identifier" for a value that is not one.
[[nodiscard]] Result<RequestKind> deserialize_request_kind(const JsonValue& value);

// Reply kinds, in this order; a BackendEnvelope holds the reply of the same index.
using contract::ReplyKind;

struct SnapshotReply {
    PopoverSnapshot snapshot;
};
struct AdvancedHistoryReply {
    AdvancedHistorySnapshot advanced_history;
};
// The answer to every update, action and command request: the snapshot after its effect.
struct AckReply {
    PopoverSnapshot snapshot;
};
// The answer to a line that does not decode.
struct ErrorReply {
    std::string message;
};

using BackendEnvelope = std::variant<SnapshotReply, AdvancedHistoryReply, AckReply, ErrorReply>;

[[nodiscard]] inline ReplyKind reply_kind(const BackendEnvelope& reply) {
    return static_cast<ReplyKind>(reply.index());
}

// "snapshot", "advancedHistory", "ack", "error".
[[nodiscard]] std::string_view serialize_reply_kind(ReplyKind kind);

// The error reply to a line that failed to decode: "invalid request: <decoder message>".
[[nodiscard]] ErrorReply invalid_request_reply(const Error& decode_error);

// Writes one reply line, the compact object and a line feed, through `out`; the caller flushes.
// Returns the output's error when writing failed.
[[nodiscard]] Status write_reply(JsonWriter& out, const BackendEnvelope& reply);

// The reply line as text, line feed included.
[[nodiscard]] std::string reply_line(const BackendEnvelope& reply);

}  // namespace tembrix::ui
