/*
 * Turns a reply envelope into one protocol line: the kind, then the payload its variant holds,
 * then the line end. write_reply works on a caller's writer, which may drain as it goes;
 * reply_line runs it over a string.
 */
#include <type_traits>

#include "contract/enums.hpp"
#include "contract/members.hpp"
#include "ui/contract/protocol.hpp"
#include "ui/contract/snapshot_writer.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kInvalidRequestPrefix = "invalid request: ";

}  // namespace

std::string_view serialize_reply_kind(ReplyKind kind) { return contract::to_string(kind); }

ErrorReply invalid_request_reply(const Error& decode_error) {
    return ErrorReply{std::string(kInvalidRequestPrefix) + decode_error.message()};
}

Status write_reply(JsonWriter& out, const BackendEnvelope& reply) {
    out.begin_object();
    // "kind" comes first: the app reads the tag before it knows what follows.
    out.key(contract::member::kind);
    // The kind is the variant's index cast to the enumeration, so both must keep the same order:
    // index 3, ErrorReply, gives "error".
    out.string(serialize_reply_kind(reply_kind(reply)));
    const Status payload = std::visit(
        [&out](const auto& body) -> Status {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, SnapshotReply> || std::is_same_v<Body, AckReply>) {
                return serialize_snapshot_field(out, body.snapshot);
            } else if constexpr (std::is_same_v<Body, AdvancedHistoryReply>) {
                return serialize_advanced_history_field(out, body.advanced_history);
            } else {
                out.key(contract::member::message);
                out.string(body.message);
                return out.status();
            }
        },
        reply);
    // A failed drain leaves the object unclosed, as the writer passes nothing on after its first
    // error.
    if (!payload) return payload;
    out.end_object();
    out.raw("\n");
    // Success here doesn't cover text still buffered; the caller's flush reports that.
    return out.status();
}

std::string reply_line(const BackendEnvelope& reply) {
    std::string line;
    {
        JsonWriter writer(line, Layout::Compact);
        // Writing to memory cannot fail.
        (void)write_reply(writer, reply);
    }
    return line;
}

}  // namespace tembrix::ui
