// The app's bounds on engine replies: each request's kind, the capture bound against the engine's
// own longest reply (read from the engine's constants, so that a longer capture there cannot slip
// under the app's bound unnoticed), and the cap on the output held while a reply is read.
#include <gtest/gtest.h>

#include <string>

#include "artifacts/group_snapshot.hpp"
#include "backend/reply_bounds.hpp"
#include "backend/reply_reader.hpp"
#include "backend/stdio_channel.hpp"
#include "platform/capture_tools.hpp"

namespace {

using tembrix::app_ui::ReplyLineReader;
using tembrix::app_ui::ReplyWait;
using tembrix::app_ui::RequestEnvelope;
using tembrix::app_ui::ShellCommand;
using tembrix::app_ui::StdioBackendOptions;

TEST(ReplyBound, CaptureBoundLiesWellAboveTheLongestCaptureAWorkingEngineCanOwe) {
    const auto tools_per_process = tembrix::platform::capture_tool_specs(1).size();
    const auto longest_capture = std::chrono::duration_cast<std::chrono::milliseconds>(
        tembrix::platform::kCaptureTimeLimit * static_cast<int>(tembrix::artifacts::kSnapshotToolSlots * tools_per_process));
    // Twice over: the remediation waits and the engine's start-up are seconds, and a loaded
    // machine stretches every step.
    EXPECT_GE(StdioBackendOptions{}.long_reply_bound, 2 * longest_capture);
}

// A stuck engine is noticed within seconds, and replaced within a few more; what an engine may
// really take (its start-up, a long action) is never cut short by the quick bound.
TEST(ReplyBound, QuickRepliesAreLateWithinSecondsAndEveryOtherBoundIsLonger) {
    const StdioBackendOptions options;
    EXPECT_LE(options.late_after, std::chrono::seconds(5));
    EXPECT_LT(options.late_after, options.quick_reply_bound);
    EXPECT_LE(options.quick_reply_bound, std::chrono::seconds(30));
    EXPECT_GT(options.first_reply_bound, options.quick_reply_bound);
    EXPECT_GT(options.long_reply_bound, options.first_reply_bound);
}

TEST(ReplyBound, EachRequestWaitsByItsKind) {
    struct Case {
        RequestEnvelope request;
        ReplyWait wait;
    };
    const Case cases[] = {
        {RequestEnvelope::get_snapshot(), ReplyWait::Poll},
        {RequestEnvelope::get_advanced_history("com.example"), ReplyWait::Quick},
        {RequestEnvelope::update_refresh_interval(2.0), ReplyWait::Quick},
        {RequestEnvelope::update_evidence_capture(true), ReplyWait::Quick},
        {RequestEnvelope::dispatch_action("select_detail", "k"), ReplyWait::Quick},
        {RequestEnvelope::dispatch_action("dismiss_detail", "k"), ReplyWait::Quick},
        {RequestEnvelope::dispatch_action("request_force_quit", "k"), ReplyWait::Quick},
        {RequestEnvelope::dispatch_command(ShellCommand::Quit), ReplyWait::Quick},
        {RequestEnvelope::dispatch_action("capture_stronger_evidence", "k"), ReplyWait::Long},
        {RequestEnvelope::dispatch_action("recover", "k"), ReplyWait::Long},
        {RequestEnvelope::dispatch_action("confirm_force_quit", "k"), ReplyWait::Long},
        {RequestEnvelope::dispatch_action("copy_next_command_0", "k"), ReplyWait::Long},
        // An action this app does not know yet may run tools: it gets the generous bound.
        {RequestEnvelope::dispatch_action("something_new", "k"), ReplyWait::Long},
        {RequestEnvelope::dispatch_command(ShellCommand::ExportReport), ReplyWait::Long},
        {RequestEnvelope::dispatch_command(ShellCommand::OpenDataFolder), ReplyWait::Long},
    };
    for (const auto& [request, wait] : cases) {
        EXPECT_EQ(tembrix::app_ui::reply_wait(request), wait)
            << request.kind << " " << request.action_id.value_or(request.command_id.value_or(""));
    }
}

TEST(ReplyLineReader, CutsLinesWhereverTheOutputIsSplit) {
    ReplyLineReader reader(64);
    EXPECT_TRUE(reader.feed("{\"a\""));
    EXPECT_EQ(reader.next_line(), std::nullopt);
    EXPECT_TRUE(reader.feed(":1}\n\n{\"b\":2}\n{\"c\""));
    EXPECT_EQ(reader.next_line(), std::optional<std::string>("{\"a\":1}"));
    EXPECT_EQ(reader.next_line(), std::optional<std::string>(""));
    EXPECT_EQ(reader.next_line(), std::optional<std::string>("{\"b\":2}"));
    EXPECT_EQ(reader.next_line(), std::nullopt);
    EXPECT_EQ(reader.held_bytes(), 4U);
    // At the end of the stream the unfinished line is the last one; then nothing is left.
    EXPECT_EQ(reader.take_rest(), std::optional<std::string>("{\"c\""));
    EXPECT_EQ(reader.take_rest(), std::nullopt);
}

TEST(ReplyLineReader, HoldsNoMoreThanItsLimit) {
    struct Case {
        const char* name;
        std::string piece;  // fed again and again until the limit is passed
    };
    const Case cases[] = {
        {"one line without end", std::string(10, 'x')},
        {"lines nobody takes", std::string(9, '#') + "\n"},
    };
    for (const auto& [name, piece] : cases) {
        ReplyLineReader reader(100);
        int fed = 0;
        while (reader.feed(piece)) {
            ++fed;
            ASSERT_LE(reader.held_bytes(), 100U) << name;
        }
        EXPECT_EQ(fed, 10) << name;
        EXPECT_TRUE(reader.overflowed()) << name;
        EXPECT_EQ(reader.held_bytes(), 0U) << name;
        // From then on nothing is held and nothing is a line, until the reader is cleared.
        EXPECT_FALSE(reader.feed("{}\n")) << name;
        EXPECT_EQ(reader.next_line(), std::nullopt) << name;
        reader.clear();
        EXPECT_TRUE(reader.feed("{}\n")) << name;
        EXPECT_EQ(reader.next_line(), std::optional<std::string>("{}")) << name;
    }
}

// A reply exactly as long as the limit is read; lines taken as they come free their room.
TEST(ReplyLineReader, AReplyUpToTheLimitIsReadAndTakenLinesFreeTheirRoom) {
    ReplyLineReader reader(100);
    const std::string reply(99, 'r');
    ASSERT_TRUE(reader.feed(reply.substr(0, 50)));
    ASSERT_TRUE(reader.feed(reply.substr(50) + "\n"));
    EXPECT_EQ(reader.next_line(), std::optional<std::string>(reply));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(reader.feed("{\"n\":" + std::to_string(i) + "}\n"));
        ASSERT_EQ(reader.next_line(), std::optional<std::string>("{\"n\":" + std::to_string(i) + "}"));
    }
    EXPECT_FALSE(reader.overflowed());
}

}  // namespace
