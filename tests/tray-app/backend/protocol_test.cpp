/*
 * Checks the text exchanged with the backend and the rule for its polling rate. Requests are built
 * by factory functions, encoded to one JSON line and compared character for character; replies
 * take the other way, from a line to an envelope whose optional members show what it carried.
 * Snapshot and history texts come from the scenario library through the project's own JSON writer,
 * so decoding is tested on complete documents. The last test covers the clamping and rounding of
 * the interval. The cases share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backend/polling.hpp"
#include "backend/protocol.hpp"
#include "backend/scenario_library.hpp"

namespace tembrix::app_ui {
namespace {

TEST(BackendProtocol, RequestsCarryOnlyTheirOwnKeys) {
    // The exact text fixes member order as well as content. An absent `selectedKey` or `instance`
    // is left out entirely, while an empty target key is still written as an empty string.
    const std::vector<std::pair<RequestEnvelope, std::string>> cases{
        {RequestEnvelope::get_snapshot(), R"({"kind":"getSnapshot"})"},
        {RequestEnvelope::get_advanced_history(std::nullopt), R"({"kind":"getAdvancedHistory"})"},
        {RequestEnvelope::get_advanced_history("com.google.Chrome"),
         R"({"kind":"getAdvancedHistory","selectedKey":"com.google.Chrome"})"},
        {RequestEnvelope::dispatch_action("recover", ""), R"({"kind":"dispatchAction","actionId":"recover","targetKey":""})"},
        {RequestEnvelope::dispatch_command(ShellCommand::OpenDataFolder),
         R"({"kind":"dispatchCommand","commandId":"open_data_folder"})"},
        {RequestEnvelope::update_refresh_interval(2.5), R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":2.5})"},
        {RequestEnvelope::update_storage_mode(SettingsStorageMode::DeepInvestigation),
         R"({"kind":"updateStorageMode","storageMode":"deep_investigation"})"},
        {RequestEnvelope::update_evidence_capture(false), R"({"kind":"updateEvidenceCapture","enabled":false})"},
        // A line break inside a text is escaped, so the request stays on one line.
        {RequestEnvelope::dispatch_action("a\nb", "k"), R"({"kind":"dispatchAction","actionId":"a\nb","targetKey":"k"})"},
        // The process a button was drawn for goes back with its action, and only when it named one.
        {RequestEnvelope::dispatch_action("recover", "k", ActionInstance{.pid = 4242, .start_time_us = 1765950000123456}),
         R"({"kind":"dispatchAction","actionId":"recover","targetKey":"k","instance":{"pid":4242,"startTimeUs":1765950000123456}})"},
        {RequestEnvelope::dispatch_action("recover", "k", std::nullopt),
         R"({"kind":"dispatchAction","actionId":"recover","targetKey":"k"})"},
    };
    for (const auto& [request, expected] : cases) {
        const auto encoded = encode_request(request);
        // ASSERT ends the test here, so the dereference below is not reached without a value.
        ASSERT_TRUE(encoded.has_value()) << expected;
        EXPECT_EQ(*encoded, expected);
    }
}

TEST(BackendProtocol, AnIntervalWithoutJsonFormIsNotEncoded) {
    // JSON has no number for NaN or infinity, so encoding must fail instead of sending a line that
    // is not valid JSON.
    for (const double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(encode_request(RequestEnvelope::update_refresh_interval(seconds)).has_value());
    }
}

TEST(BackendProtocol, ShellCommandsMatchExactly) {
    EXPECT_EQ(shell_command_from_string("export_report"), ShellCommand::ExportReport);
    EXPECT_EQ(shell_command_from_string("quit"), ShellCommand::Quit);
    // Other case, hyphens for underscores, a trailing blank and empty text are all refused: a
    // command has one spelling.
    for (const char* text : {"Quit", "open-data-folder", "EXPORT_REPORT", "", "quit "}) {
        EXPECT_FALSE(shell_command_from_string(text).has_value()) << text;
    }
    for (const auto command : {ShellCommand::ExportReport, ShellCommand::OpenDataFolder, ShellCommand::OpenSettings,
                               ShellCommand::Quit}) {
        // Text and value must convert back and forth without loss, so a command added to one
        // direction alone fails once it is listed here.
        EXPECT_EQ(shell_command_from_string(to_string(command)), command);
    }
}

TEST(BackendProtocol, RepliesDecodeByTheirMembers) {
    const std::string snapshot = write_compact(write_json(ScenarioLibrary::suspect()));
    const std::string history = write_compact(write_json(ScenarioLibrary::advanced_history()));
    struct Case {
        std::string line;
        // Which optional members the decoded reply must have; all false describes a bare
        // acknowledgement.
        bool snapshot, history, message;
    };
    // `kind` does not decide what is read: a snapshot arrives under "ack" and even under an
    // unknown kind with an extra member. An explicit null counts as absent.
    const std::vector<Case> cases{
        {R"({"kind":"ack"})", false, false, false},
        {R"({"kind":"snapshot","snapshot":)" + snapshot + "}", true, false, false},
        {R"({"kind":"ack","snapshot":)" + snapshot + "}", true, false, false},
        {R"({"kind":"somethingNew","snapshot":)" + snapshot + R"(,"extra":[1,2]})", true, false, false},
        {R"({"kind":"advancedHistory","advancedHistory":)" + history + "}", false, true, false},
        {R"({"kind":"error","snapshot":null,"message":"invalid request: x"})", false, false, true},
        // A carriage return before the line feed is JSON whitespace.
        {"{\"kind\":\"ack\"}\r", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        const auto reply = decode_backend_envelope(c.line);
        // The streamed text is evaluated only when the assertion fails, so `error()` is not called
        // on a reply that has a value.
        ASSERT_TRUE(reply.has_value()) << reply.error().to_string();
        EXPECT_EQ(reply->snapshot.has_value(), c.snapshot);
        EXPECT_EQ(reply->advanced_history.has_value(), c.history);
        EXPECT_EQ(reply->message.has_value(), c.message);
    }
    EXPECT_EQ(decode_backend_envelope(R"({"kind":"snapshot","snapshot":)" + snapshot + "}")->snapshot->summary_text,
              "2 SUSPECTS DETECTED");
}

TEST(BackendProtocol, AFaultyReplyFailsAsAWhole) {
    const std::string snapshot = write_compact(write_json(ScenarioLibrary::all_clear()));
    // The lines cover text that is not JSON, a wrong top-level type, a missing or non-string
    // `kind`, incomplete payloads and trailing text. In the one with `"message":5` the snapshot
    // itself is complete, yet no partial reply may come back.
    for (const std::string line : {
             std::string(),
             std::string("junk"),
             std::string("[]"),
             std::string(R"({"snapshot":)" + snapshot + "}"),
             std::string(R"({"kind":7})"),
             std::string(R"({"kind":null})"),
             std::string(R"({"kind":"ack","snapshot":)" + snapshot + R"(,"message":5})"),
             std::string(R"({"kind":"snapshot","snapshot":{"globalTone":"calm"}})"),
             std::string(R"({"kind":"advancedHistory","advancedHistory":{}})"),
             std::string(R"({"kind":"ack"} trailing)"),
         }) {
        EXPECT_FALSE(decode_backend_envelope(line).has_value()) << line.substr(0, 60);
    }
}

TEST(BackendProtocol, RequestErrorDescribesItselfByItsMessage) {
    const BackendRequestError error{.message = "invalid request: missing field `kind`"};
    EXPECT_EQ(error.localized_description(), "invalid request: missing field `kind`");
}

TEST(PollingInterval, ClampsAndIgnoresSmallChanges) {
    struct Case {
        // `expected` is empty when the running interval should stay as it is; otherwise it holds
        // the clamped value to switch to.
        double current, requested;
        bool force;
        std::optional<double> expected;
    };
    // Clamping comes before the comparison: from 0.5, a request for 0.1 becomes 0.5 and changes
    // nothing. A step from 1.5 to 1.549 is ignored while 1.55 is taken, so the smallest accepted
    // change lies at about 0.05 s. Force returns the value even when it is equal.
    const std::vector<Case> cases{
        {1.0, 0.0, false, 0.5},        {1.0, 0.25, false, 0.5},  {1.0, 0.5, false, 0.5},
        {1.0, 60.0, false, 10.0},      {1.0, 20.0, false, 10.0}, {1.5, 1.549, false, std::nullopt},
        {1.5, 1.54, false, std::nullopt}, {1.5, 1.55, false, 1.55}, {1.0, 2.0, false, 2.0},
        {1.0, 1.0, true, 1.0},         {0.5, 0.1, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " -> " + std::to_string(c.requested));
        EXPECT_EQ(next_polling_interval(c.current, c.requested, c.force), c.expected);
    }
    EXPECT_EQ(polling_period_ms(1.55), 1550);
    // 2.0625 s is an exact tie at 2062.5 ms and goes up to 2063, the same rounding the demo
    // backend is tested for.
    EXPECT_EQ(polling_period_ms(2.0625), 2063);
    EXPECT_EQ(polling_period_ms(0.5), 500);
}

}  // namespace
}  // namespace tembrix::app_ui
