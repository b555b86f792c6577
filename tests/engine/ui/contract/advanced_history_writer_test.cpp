/*
 * Checks the JSON text written for the advanced history, from whole documents down to single
 * members. The larger tests serialize the shared fixture and compare it with golden files or parse
 * it back to read the key order. The smaller ones build tiny snapshots or drive a JsonWriter by
 * hand, where the caller opens and closes the object and flushes before reading the string.
 */
#include "ui/contract/advanced_history.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "contract_fixtures.hpp"

namespace tembrix::ui {
namespace {

TEST(AdvancedHistoryWriterGolden, MatchesTheGoldenFilesByteForByte) {
    const AdvancedHistorySnapshot history = fixtures::advanced_history();
    const std::string pretty = serialize_advanced_history_pretty(history);
    const std::string compact = serialize_advanced_history_compact(history);
    EXPECT_TRUE(fixtures::matches_golden("advanced_history.json", pretty));
    EXPECT_TRUE(fixtures::matches_golden("advanced_history.compact.json", compact));
    // Also checked apart from the golden file, so a newline accepted into that file by mistake
    // would still fail here.
    EXPECT_EQ(compact.find('\n'), std::string::npos);
}

TEST(AdvancedHistoryWriter, MembersInOrderWithNullsAndEmptyLists) {
    using Keys = std::vector<std::string>;
    // Collects keys in the order the parsed object holds them, so the vector comparisons below
    // fail on a reordered member as well as on a missing or extra one.
    const auto keys_of = [](const json::Ordered& object) {
        Keys keys;
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
        return keys;
    };
    const auto parsed = json::parse_strict(serialize_advanced_history_compact(fixtures::advanced_history()));
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(parsed.has_value());
    const json::Ordered& h = *parsed;
    EXPECT_EQ(keys_of(h), (Keys{"generatedAtMs", "offenders", "selectedDetail"}));
    EXPECT_EQ(keys_of(h["offenders"][0]),
              (Keys{"key", "title", "liveNow", "lastSeenMs", "lastSeenText", "incidentCount7d", "incidentCount30d",
                    "criticalIncidentCount30d", "peakScore30d", "riskLabel", "typicalityLabel", "lastActionOutcome",
                    "evidenceTags", "interpretation"}));
    EXPECT_EQ(keys_of(h["selectedDetail"]),
              (Keys{"key", "title", "riskLabel", "typicalityLabel", "lastSeenText", "evidenceTags", "interpretation",
                    "metrics", "insightLines"}));
    EXPECT_EQ(keys_of(h["selectedDetail"]["metrics"][0]), (Keys{"label", "value"}));

    const std::string second = serialize_advanced_history_compact(fixtures::advanced_history());
    // The fixture's second offender has no last outcome and no tags. Searching for the three
    // neighbouring members as one string proves that null and [] are written out rather than
    // dropped.
    EXPECT_NE(second.find(R"("lastActionOutcome":null,"evidenceTags":[],"interpretation":)"), std::string::npos);

    // Nothing to show: an empty list and a null detail, both written.
    const AdvancedHistorySnapshot empty{.generated_at_ms = -5};
    // The negative time shows that the value is written with its sign.
    EXPECT_EQ(serialize_advanced_history_compact(empty), R"({"generatedAtMs":-5,"offenders":[],"selectedDetail":null})");
    EXPECT_EQ(serialize_advanced_history_pretty(empty),
              "{\n  \"generatedAtMs\": -5,\n  \"offenders\": [],\n  \"selectedDetail\": null\n}");
}

// The failed runs come last and only when there are any, so every history without them is
// written byte for byte as before (the empty history above).
TEST(AdvancedHistoryWriter, FailedSessionsLastAndOnlyWhenThereAreAny) {
    // The quotes in the title must come out as \" in the JSON; the raw strings below hold that
    // backslash literally.
    const AdvancedHistorySnapshot history{
        .generated_at_ms = 7,
        .failed_sessions = {{.id = "0f1e2d3c-1111-4111-8111-111111111111",
                             .title = "slow \"leak\"",
                             .launch_time_ms = -1,
                             .launched_text = "2m ago",
                             .failure_reason = "The run was ended."}},
    };
    EXPECT_EQ(serialize_advanced_history_compact(history),
              R"({"generatedAtMs":7,"offenders":[],"selectedDetail":null,"failedSessions":[{"id":)"
              R"("0f1e2d3c-1111-4111-8111-111111111111","title":"slow \"leak\"","launchTimeMs":-1,)"
              R"("launchedText":"2m ago","failureReason":"The run was ended."}]})");
}

// serialize_history_metrics writes the "metrics" key together with its array, so it has to be
// called inside an open object.
TEST(AdvancedHistoryWriter, HistoryMetricsMember) {
    std::string out;
    JsonWriter writer(out, Layout::Compact);
    writer.begin_object();
    serialize_history_metrics(writer, {{"Peak score", "91"}, {"Release ratio", "12%"}});
    writer.end_object();
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(out, R"({"metrics":[{"label":"Peak score","value":"91"},{"label":"Release ratio","value":"12%"}]})");
}

TEST(AdvancedHistoryWriter, FieldInsideAReplyObject) {
    std::string line;
    JsonWriter reply(line, Layout::Compact);
    reply.begin_object();
    reply.key("kind");
    reply.string("advancedHistory");
    // The call adds its own "advancedHistory" key, which is why the test writes no key before it.
    // The reply object stays open afterwards and is closed by the caller.
    ASSERT_TRUE(serialize_advanced_history_field(reply, AdvancedHistorySnapshot{.generated_at_ms = 1}));
    reply.end_object();
    ASSERT_TRUE(reply.flush());
    EXPECT_EQ(line,
              R"({"kind":"advancedHistory","advancedHistory":{"generatedAtMs":1,"offenders":[],"selectedDetail":null}})");
}

}  // namespace
}  // namespace tembrix::ui
