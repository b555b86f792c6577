/*
 * Checks the reply lines sent to a peer: one compact JSON object that starts with "kind", holds
 * that kind's own member and ends in a single newline. Expected lines are put together from the
 * snapshot and history serializers, so these tests cover the wrapping and leave the payload's
 * layout to others. reply_line returns the whole line as a string, while write_reply sends the
 * same bytes through a JsonWriter whose drain can fail.
 */
#include <string>

#include <gtest/gtest.h>

#include "contract_fixtures.hpp"
#include "ui/contract/protocol.hpp"
#include "ui/contract/snapshot_writer.hpp"

namespace tembrix::ui {
namespace {

TEST(ReplyLine, KindFirstThenItsOwnMemberOnly) {
    const PopoverSnapshot snapshot = fixtures::minimal_snapshot();
    // The same snapshot goes into the snapshot and ack replies, so their lines differ in the kind
    // alone.
    const std::string compact = serialize_popover_snapshot_compact(snapshot);
    const std::string history =
        serialize_advanced_history_compact(AdvancedHistorySnapshot{.generated_at_ms = 42});
    struct Case {
        BackendEnvelope reply;
        ReplyKind kind;
        std::string line;
    };
    const Case cases[] = {
        {SnapshotReply{snapshot}, ReplyKind::Snapshot, R"({"kind":"snapshot","snapshot":)" + compact + "}\n"},
        {AckReply{snapshot}, ReplyKind::Ack, R"({"kind":"ack","snapshot":)" + compact + "}\n"},
        {AdvancedHistoryReply{{.generated_at_ms = 42}}, ReplyKind::AdvancedHistory,
         R"({"kind":"advancedHistory","advancedHistory":)" + history + "}\n"},
        {ErrorReply{"invalid request: x"}, ReplyKind::Error,
         "{\"kind\":\"error\",\"message\":\"invalid request: x\"}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply_kind(c.reply), c.kind);
        EXPECT_EQ(reply_line(c.reply), c.line);
    }
    EXPECT_EQ(serialize_reply_kind(ReplyKind::AdvancedHistory), "advancedHistory");
}

TEST(ReplyLine, ErrorReplyOfAnUndecodableLine) {
    const Result<BackendRequest> decoded = decode_backend_request("{}");
    ASSERT_FALSE(decoded.has_value());
    const ErrorReply reply = invalid_request_reply(decoded.error());
    // The decoder's own message is kept whole, position included, behind the "invalid request: "
    // prefix.
    EXPECT_EQ(reply.message, "invalid request: missing field `kind` at line 1 column 2");
    EXPECT_EQ(reply_line(reply), "{\"kind\":\"error\",\"message\":\"invalid request: missing field `kind` at line 1 "
                                 "column 2\"}\n");

    // A message quoting hostile input stays one escaped line.
    const Result<BackendRequest> hostile = decode_backend_request("{\"kind\":\"a\\nb\\\"c\\u0000\"}");
    ASSERT_FALSE(hostile.has_value());
    const std::string line = reply_line(invalid_request_reply(hostile.error()));
    // The decoder turns the escaped \n of the request into a real newline inside the message. The
    // first newline found must still be the last byte, or the peer would read one reply as two
    // lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find(R"(unknown variant `a\nb\"c\u0000`)"), std::string::npos) << line;
}

TEST(ReplyLine, EveryReplyIsOneLineWithoutCarriageReturn) {
    PopoverSnapshot snapshot = fixtures::full_snapshot();
    // Puts a real carriage return and newline into the payload, which must leave the writer as
    // escapes.
    snapshot.summary_text = "line one\r\nline two";
    const std::string line = reply_line(AckReply{snapshot});
    EXPECT_TRUE(line.starts_with(R"({"kind":)"));
    EXPECT_TRUE(line.ends_with("}\n"));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(WriteReply, StreamsThroughTheOutputAndReportsItsError) {
    std::string buffer;
    std::string written;
    JsonWriter out(buffer, Layout::Compact,
                   [&](std::string_view bytes) -> Status {
                       written += bytes;
                       return {};
                   },
                   8192);
    const BackendEnvelope reply = AckReply{fixtures::full_snapshot()};
    ASSERT_TRUE(write_reply(out, reply));
    // Bytes below the 8192 limit may still wait in the buffer after write_reply, so `written` is
    // complete only after this flush.
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(written, reply_line(reply));

    std::string failing_buffer;
    JsonWriter broken(failing_buffer, Layout::Compact,
                      [](std::string_view) -> Status { return std::unexpected(Error("Broken pipe (os error 32)")); },
                      256);
    // The drain's error must come back from write_reply itself; no flush is made here to collect
    // it.
    const Status failed = write_reply(broken, reply);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace tembrix::ui
