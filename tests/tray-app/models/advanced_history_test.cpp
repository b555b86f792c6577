// The advanced history payload: strict records, 64-bit times and 32-bit counts.
#include <string>

#include <gtest/gtest.h>

#include "model_fixtures.hpp"

namespace tembrix::app_ui {
namespace {

using testing::full_history;
using testing::without_nulls;
using testing::written;

// Decodes history payloads and checks either the fields that come out or the path of the member
// that was refused. The table tests start from a complete document, change one member at a JSON
// pointer in each row, and compare the reported path with the expected one; a null expectation
// means that the row must decode. Accepted payloads are also written back and compared with their
// input, which shows that nothing is lost or invented on the way.
TEST(AdvancedHistorySnapshot, EmptyHistoryWithOrWithoutANullDetail) {
    for (const char* text : {R"({"generatedAtMs":0,"offenders":[]})",
                             R"({"generatedAtMs":0,"offenders":[],"selectedDetail":null})"}) {
        SCOPED_TRACE(text);
        const auto history = parse_advanced_history(text);
        ASSERT_TRUE(history.has_value()) << history.error().to_string();
        EXPECT_EQ(history->generated_at_ms, 0);
        EXPECT_TRUE(history->offenders.empty());
        EXPECT_FALSE(history->selected_detail.has_value());
        // An absent detail is left out and not written as null, so both inputs end in the same
        // text.
        EXPECT_EQ(write_compact(write_json(*history)), R"({"generatedAtMs":0,"offenders":[]})");
    }
}

TEST(AdvancedHistorySnapshot, FullPayloadReadsAndRoundTrips) {
    const Json document = full_history();
    const auto history = decode_advanced_history(document);
    // Must stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(history.has_value()) << history.error().to_string();
    const auto& offender = history->offenders.at(0);
    EXPECT_EQ(offender.key, "app:editor");
    EXPECT_TRUE(offender.live_now);
    // 1700000000000 is far above 4294967295, so a time squeezed into 32 bits would fail here.
    EXPECT_EQ(offender.last_seen_ms, 1700000000000);
    EXPECT_EQ(offender.incident_count_30d, 5U);
    EXPECT_EQ(offender.peak_score_30d, 91U);
    EXPECT_EQ(list_identity(offender), "app:editor");
    ASSERT_TRUE(history->selected_detail.has_value());
    EXPECT_EQ(history->selected_detail->metrics.at(0).label, "Incidents (7d)");

    // Nulls are stripped from the input because the writer omits absent members, and the
    // comparison would otherwise fail on a difference that carries no meaning.
    EXPECT_EQ(written(*history), without_nulls(document));
}

TEST(AdvancedHistorySnapshot, OffenderCarryingALastActionOutcomeReads) {
    Json document = full_history();
    // Sets the member explicitly so that the test does not depend on what the fixture holds for
    // it.
    document["offenders"][0]["lastActionOutcome"] = "Last action helped: Restart app dropped footprint.";
    const auto history = decode_advanced_history(document);
    ASSERT_TRUE(history.has_value()) << history.error().to_string();
    EXPECT_EQ(history->offenders.at(0).last_action_outcome, "Last action helped: Restart app dropped footprint.");
}

TEST(AdvancedHistorySnapshot, EveryMemberRequiredAndRangeChecked) {
    struct Edit {
        const char* pointer;
        Json value;  // discarded: erase the member
        // Path at which decoding must fail; nullptr when the edited document must still decode.
        const char* failure;
    };
    // Null is itself a value under test, so erasing needs a marker that no ordinary row value can
    // equal. A discarded Json serves as that marker.
    const Json erase(Json::value_t::discarded);
    // The rows come in pairs around each limit: 4294967295 fits a 32-bit count and 4294967296 does
    // not. A time may be negative, but 1.7e12 is refused because it is a floating-point token,
    // though its value is whole. An empty list is fine where a missing one is not, and an empty
    // selectedDetail object fails at its key.
    const Edit edits[] = {
        {"/offenders", erase, "offenders"},
        {"/offenders", nullptr, "offenders"},
        {"/generatedAtMs", erase, "generatedAtMs"},
        {"/generatedAtMs", 1.7e12, "generatedAtMs"},
        {"/generatedAtMs", -5, nullptr},  // a signed time
        {"/offenders/0/incidentCount7d", -1, "offenders[0].incidentCount7d"},
        {"/offenders/0/incidentCount7d", 4294967296LL, "offenders[0].incidentCount7d"},
        {"/offenders/0/incidentCount7d", 4294967295LL, nullptr},
        {"/offenders/0/peakScore30d", 84.5, "offenders[0].peakScore30d"},
        {"/offenders/0/lastActionOutcome", nullptr, nullptr},
        {"/offenders/0/lastActionOutcome", 3, "offenders[0].lastActionOutcome"},
        {"/offenders/0/lastSeenMs", "1700000000000", "offenders[0].lastSeenMs"},
        {"/offenders/0/lastSeenMs", 0, nullptr},
        {"/offenders/0/liveNow", nullptr, "offenders[0].liveNow"},
        {"/offenders/0/evidenceTags", erase, "offenders[0].evidenceTags"},
        {"/offenders/0/interpretation", erase, "offenders[0].interpretation"},
        {"/selectedDetail/insightLines", erase, "selectedDetail.insightLines"},
        {"/selectedDetail/metrics", Json::array(), nullptr},
        {"/selectedDetail/insightLines", Json::array(), nullptr},
        {"/selectedDetail/metrics/0/value", erase, "selectedDetail.metrics[0].value"},
        {"/selectedDetail", Json::object(), "selectedDetail.key"},
    };
    for (const auto& edit : edits) {
        // A discarded value is named by hand, since it has no JSON text of its own to show.
        SCOPED_TRACE(std::string(edit.pointer) + " = " + (edit.value.is_discarded() ? "<erased>" : edit.value.dump()));
        // A fresh document for each row keeps the edits from piling up.
        Json document = full_history();
        const Json::json_pointer pointer(edit.pointer);
        if (edit.value.is_discarded()) {
            // Erasing works on the container: "/offenders/0/evidenceTags" splits into the parent
            // "/offenders/0" and the last part "evidenceTags".
            document[pointer.parent_pointer()].erase(pointer.back());
        } else {
            // Indexing by pointer replaces the member or creates it when it is absent.
            document[pointer] = edit.value;
        }
        const auto decoded = decode_advanced_history(document);
        if (edit.failure == nullptr) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
        } else {
            // Has to stop before the next line, because a decoded result holds no error to read.
            // It also ends the loop, so later rows do not run after such a failure.
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().path, edit.failure) << decoded.error().to_string();
        }
    }
}

// The failed runs are additive: a payload without them (or with null) has none, one with them
// reads them strictly and writes them back as they came.
TEST(AdvancedHistorySnapshot, FailedSessionsAreOptionalButStrict) {
    const Json run = {{"id", "0f1e2d3c-1111-4111-8111-111111111111"},
                      {"title", "slow leak"},
                      {"launchTimeMs", 1700000000000},
                      {"launchedText", "2m ago"},
                      {"failureReason", "The run was ended before it closed its session."}};
    Json document = full_history();
    // The list gets exactly one run, which the rows below reach as /failedSessions/0.
    document["failedSessions"] = Json::array({run});
    const auto history = decode_advanced_history(document);
    ASSERT_TRUE(history.has_value()) << history.error().to_string();
    ASSERT_EQ(history->failed_sessions.size(), 1U);
    const auto& failed = history->failed_sessions[0];
    EXPECT_EQ(failed.title, "slow leak");
    EXPECT_EQ(failed.launch_time_ms, 1700000000000);
    EXPECT_EQ(failed.launched_text, "2m ago");
    EXPECT_EQ(failed.failure_reason, "The run was ended before it closed its session.");
    // The identity is the id and not the title, so two runs with the same title stay apart.
    EXPECT_EQ(list_identity(failed), "0f1e2d3c-1111-4111-8111-111111111111");
    EXPECT_EQ(written(*history), without_nulls(document));

    struct Edit {
        const char* pointer;
        Json value;  // discarded: erase the member
        const char* failure;
    };
    const Json erase(Json::value_t::discarded);
    // The list as a whole may be missing, null or empty, but it may not be another type. Inside a
    // run the rule turns strict: a null failureReason is refused like a missing one. The launch
    // time is signed, so -1 reads.
    const Edit edits[] = {
        {"/failedSessions", erase, nullptr},
        {"/failedSessions", nullptr, nullptr},
        {"/failedSessions", Json::array(), nullptr},
        {"/failedSessions", Json::object(), "failedSessions"},
        {"/failedSessions/0/failureReason", erase, "failedSessions[0].failureReason"},
        {"/failedSessions/0/failureReason", nullptr, "failedSessions[0].failureReason"},
        {"/failedSessions/0/launchTimeMs", "1700000000000", "failedSessions[0].launchTimeMs"},
        {"/failedSessions/0/launchTimeMs", -1, nullptr},
        {"/failedSessions/0/id", erase, "failedSessions[0].id"},
        {"/failedSessions/0/title", 3, "failedSessions[0].title"},
        {"/failedSessions/0/launchedText", erase, "failedSessions[0].launchedText"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(std::string(edit.pointer) + " = " + (edit.value.is_discarded() ? "<erased>" : edit.value.dump()));
        // Copies the document with the run added, not the bare fixture, so that the pointers into
        // element 0 have something to edit.
        Json edited = document;
        const Json::json_pointer pointer(edit.pointer);
        if (edit.value.is_discarded()) {
            edited[pointer.parent_pointer()].erase(pointer.back());
        } else {
            edited[pointer] = edit.value;
        }
        const auto decoded = decode_advanced_history(edited);
        if (edit.failure == nullptr) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
        } else {
            ASSERT_FALSE(decoded.has_value());
            // The path is written in member notation, so the pointer /failedSessions/0/id is
            // reported as failedSessions[0].id.
            EXPECT_EQ(decoded.error().path, edit.failure) << decoded.error().to_string();
        }
    }
}

// The identity comes from the label alone: the values 91 and 80 make no difference. A metric
// therefore keeps its identity when its value changes, and labels within one list must differ for
// its rows to be told apart.
TEST(AdvancedHistorySnapshot, MetricsWithOneLabelShareAnIdentity) {
    EXPECT_EQ(list_identity(HistoryMetric{"Peak score", "91"}), list_identity(HistoryMetric{"Peak score", "80"}));
}

}  // namespace
}  // namespace tembrix::app_ui
