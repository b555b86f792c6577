// The engine's golden snapshot files, read by the app: every file must decode, come back
// unchanged through the app's records, and hold the members the contract lists, in its order.
// A golden file that is not there yet skips its test.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_fixtures.hpp"

namespace tembrix::app_ui {
namespace {

using testing::without_nulls;
using testing::written;
using Keys = std::vector<std::string>;

// These lists are compared as vectors with the keys of the engine's raw files, so a missing,
// added, renamed or moved member fails the test. They must be changed together with the contract,
// not with the app's records.
const Keys snapshot_keys{"globalTone", "summaryText", "refreshIntervalMs", "systemState", "relief",
                         "footerTelemetry", "actionFeedback", "bootstrapScan", "settings", "incident",
                         "rows", "recentFindings", "trustAccess", "selectedDetail", "destructiveConfirmation",
                         "endedProgramKeys"};
const Keys incident_keys{"key", "stage", "stageLabel", "headline", "suspectTitle", "attributionLine", "decisionLine",
                         "impactLine", "responseLine", "causeLine", "responsibilityLine", "confidenceLabel",
                         "evidenceLabel", "confidenceSteps", "attributionFacts", "timeline", "metricLine",
                         "primaryMetrics", "changeLine", "memoryLine", "contextLines", "whyLines", "nextAction",
                         "actionRationale", "outcomeLine"};
// Checked against each row in a file; a snapshot without rows puts nothing to this list.
const Keys row_keys{"key", "title", "rate", "sparklineSamples", "confidencePillLabel", "explanation",
                    "orderedActions", "verdict", "severity", "exhaustionEstimate", "curvatureLabel"};
const Keys recent_keys{"key", "title", "statusLabel", "explanation", "lastSeenText", "severity"};
const Keys history_keys{"generatedAtMs", "offenders", "selectedDetail"};
const Keys offender_keys{"key", "title", "liveNow", "lastSeenMs", "lastSeenText", "incidentCount7d",
                         "incidentCount30d", "criticalIncidentCount30d", "peakScore30d", "riskLabel",
                         "typicalityLabel", "lastActionOutcome", "evidenceTags", "interpretation"};

// Returns nullopt when the file cannot be opened, which the callers turn into a skip. A file that
// exists but is empty gives an empty string instead, and so fails in parsing and is not skipped.
// Binary mode keeps the bytes as they are on disk.
std::optional<std::string> golden_text(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(TEMBRIX_GOLDEN_DIR) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Works because OrderedJson keeps members in document order; the plain Json type sorts its keys,
// and the order of the file would be lost.
Keys keys_of(const OrderedJson& object) {
    Keys out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

// The member holding the payload: a golden file may hold the payload itself or a whole reply line.
std::string payload_text(const std::string& text, const char* reply_member) {
    // Parsed as OrderedJson so that the payload dumped below keeps the member order that the key
    // lists are compared with.
    const auto document = OrderedJson::parse(text);
    // Both "kind" and the reply member must be there. For example {"kind":"x","snapshot":{...}}
    // gives the inner object, while a bare snapshot that starts with globalTone has no "kind" and
    // goes back unchanged.
    if (document.is_object() && document.contains("kind") && document.contains(reply_member)) {
        return document[reply_member].dump();
    }
    return text;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body itself. It declares two names, var and var_file, in the caller's scope, so two uses in
// one test need different names, and it cannot be the single statement of an if.
#define LOAD_GOLDEN_OR_SKIP(var, name)                                                   \
    const auto var##_file = golden_text(name);                                           \
    if (!var##_file) GTEST_SKIP() << "golden file " << name << " is not there yet";      \
    const std::string var = *var##_file

class SnapshotGolden : public ::testing::TestWithParam<const char*> {};

// The same text is read twice, once into the app's records and once as raw JSON, and the two are
// compared. The checks go from the file's own shape, through selected values, to a full round trip
// that covers the members not compared one by one.
TEST_P(SnapshotGolden, DecodesAndRoundTripsThroughTheAppsRecords) {
    LOAD_GOLDEN_OR_SKIP(file_text, GetParam());
    const std::string text = payload_text(file_text, "snapshot");
    const auto decoded = parse_popover_snapshot(text);
    // Stops the test here, since the result is dereferenced on the next line; the decoder's
    // message says which member failed.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    const PopoverSnapshot& snapshot = *decoded;
    const auto raw = OrderedJson::parse(text);

    // Every member written, in the contract's order.
    EXPECT_EQ(keys_of(raw), snapshot_keys);
    // The key checks on nested objects look at the engine's file, not at the records, so they
    // catch a member that the decoder would accept without complaint.
    EXPECT_EQ(keys_of(raw["incident"]), incident_keys);
    for (const auto& row : raw["rows"]) EXPECT_EQ(keys_of(row), row_keys);
    for (const auto& recent : raw["recentFindings"]) EXPECT_EQ(keys_of(recent), recent_keys);

    // Selected members as the engine wrote them.
    EXPECT_EQ(to_string(snapshot.global_tone), raw["globalTone"].get<std::string>());
    EXPECT_EQ(snapshot.summary_text, raw["summaryText"].get<std::string>());
    EXPECT_EQ(snapshot.refresh_interval_ms, raw["refreshIntervalMs"].get<std::uint64_t>());
    EXPECT_EQ(snapshot.system_state.pressure_label, raw["systemState"]["pressureLabel"].get<std::string>());
    EXPECT_EQ(to_string(snapshot.settings.storage_mode), raw["settings"]["storageMode"].get<std::string>());
    EXPECT_EQ(to_string(snapshot.incident.stage), raw["incident"]["stage"].get<std::string>());
    // A null in the file must come out as an empty optional, and a value as a filled one; relief
    // and selectedDetail are held to the same rule below.
    EXPECT_EQ(snapshot.incident.key.has_value(), !raw["incident"]["key"].is_null());
    // Fatal on purpose: the loop uses one index for both lists, and with different sizes it would
    // run past the end of the shorter raw array.
    ASSERT_EQ(snapshot.rows.size(), raw["rows"].size());
    for (std::size_t i = 0; i < snapshot.rows.size(); ++i) {
        EXPECT_EQ(snapshot.rows[i].key, raw["rows"][i]["key"].get<std::string>());
        EXPECT_EQ(to_string(snapshot.rows[i].verdict), raw["rows"][i]["verdict"].get<std::string>());
        EXPECT_EQ(to_string(snapshot.rows[i].severity), raw["rows"][i]["severity"].get<std::string>());
    }
    EXPECT_EQ(snapshot.relief.has_value(), !raw["relief"].is_null());
    EXPECT_EQ(snapshot.selected_detail.has_value(), !raw["selectedDetail"].is_null());

    // Through the records and back: everything but the nulls, which the app leaves out.
    const Json once = written(snapshot);
    // Both sides are plain Json, so member order does not count here; it was checked above. A
    // member that the reader ignored would be missing from the left side and show up as a
    // difference.
    EXPECT_EQ(once, without_nulls(Json::parse(text)));
    // The second pass decodes the app's own output, in which absent members are left out and not
    // null. It shows that a left-out member reads the same as the null in the engine's file.
    const auto again = decode_popover_snapshot(once);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(written(*again), once);
}

INSTANTIATE_TEST_SUITE_P(EngineFiles, SnapshotGolden,
                         ::testing::Values("snapshot_minimal.json", "snapshot_minimal.compact.json",
                                           "snapshot_full.json", "snapshot_full.compact.json"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Parameterised test names may hold only letters, digits and
                             // underscores, so snapshot_full.json becomes snapshot_full_json.
                             for (auto& c : name) if (c == '.') c = '_';
                             return name;
                         });

// One payload in its two layouts. The reply member does double duty: it names the member to unwrap
// from a reply line, and it picks the decoder.
struct FormPair {
    const char* indented;
    const char* compact;
    const char* reply_member;

    // The test library finds this by argument lookup when it prints a parameter; without it a
    // failure would show the raw bytes of the struct.
    friend void PrintTo(const FormPair& pair, std::ostream* out) { *out << pair.indented << " / " << pair.compact; }
};

class GoldenForms : public ::testing::TestWithParam<FormPair> {};

TEST_P(GoldenForms, CompactAndIndentedFormsReadTheSame) {
    LOAD_GOLDEN_OR_SKIP(indented, GetParam().indented);
    // Both files must be there; if either is missing, the pair is skipped.
    LOAD_GOLDEN_OR_SKIP(compact, GetParam().compact);
    const bool snapshot = std::string(GetParam().reply_member) == "snapshot";
    // Decodes a text and writes it back, so that the comparison is between what the app understood
    // and not between layouts.
    const auto read = [&](const std::string& text) -> Json {
        const std::string payload = payload_text(text, GetParam().reply_member);
        if (snapshot) {
            const auto decoded = parse_popover_snapshot(payload);
            // ASSERT cannot be used in a lambda that returns a value, so the failure is added by
            // hand. It is also what fails the test when both forms are unreadable, since two null
            // results would compare equal.
            if (!decoded) ADD_FAILURE() << decoded.error().to_string();
            return decoded ? written(*decoded) : Json();
        }
        const auto decoded = parse_advanced_history(payload);
        if (!decoded) ADD_FAILURE() << decoded.error().to_string();
        return decoded ? written(*decoded) : Json();
    };
    EXPECT_EQ(read(indented), read(compact));
}

INSTANTIATE_TEST_SUITE_P(EngineFiles, GoldenForms,
                         ::testing::Values(FormPair{"snapshot_minimal.json", "snapshot_minimal.compact.json", "snapshot"},
                                           FormPair{"snapshot_full.json", "snapshot_full.compact.json", "snapshot"},
                                           FormPair{"advanced_history.json", "advanced_history.compact.json",
                                                    "advancedHistory"}),
                         [](const auto& info) {
                             // Names must be unique within the suite: these three give minimal,
                             // full and advanced_history. A further snapshot pair without
                             // "minimal" in its file name would also be called full and clash.
                             return std::string(info.param.reply_member) == "snapshot"
                                        ? (std::string(info.param.indented).find("minimal") != std::string::npos
                                               ? "minimal"
                                               : "full")
                                        : "advanced_history";
                         });

TEST(SnapshotGoldenContent, MinimalShowsNothingOptional) {
    LOAD_GOLDEN_OR_SKIP(text, "snapshot_minimal.json");
    const auto snapshot = parse_popover_snapshot(payload_text(text, "snapshot"));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
    // Together with the full file below, this makes sure that the golden files cover both the
    // empty and the filled state of these blocks.
    EXPECT_FALSE(snapshot->relief.has_value());
    EXPECT_FALSE(snapshot->action_feedback.has_value());
    EXPECT_FALSE(snapshot->selected_detail.has_value());
    EXPECT_FALSE(snapshot->destructive_confirmation.has_value());
    EXPECT_TRUE(snapshot->rows.empty());
}

TEST(SnapshotGoldenContent, FullShowsEveryBlock) {
    LOAD_GOLDEN_OR_SKIP(text, "snapshot_full.json");
    const auto snapshot = parse_popover_snapshot(payload_text(text, "snapshot"));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
    // If the engine's full file lost one of these blocks, the round trip would still pass while
    // testing less; these checks notice that.
    EXPECT_TRUE(snapshot->relief.has_value());
    EXPECT_TRUE(snapshot->action_feedback.has_value());
    EXPECT_TRUE(snapshot->selected_detail.has_value());
    EXPECT_TRUE(snapshot->destructive_confirmation.has_value());
    EXPECT_FALSE(snapshot->rows.empty());
}

class HistoryGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(HistoryGolden, DecodesAndRoundTripsThroughTheAppsRecords) {
    LOAD_GOLDEN_OR_SKIP(file_text, GetParam());
    // Only the name of the reply member differs from the snapshot test; a bare history file passes
    // through unchanged.
    const std::string text = payload_text(file_text, "advancedHistory");
    const auto decoded = parse_advanced_history(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    const auto raw = OrderedJson::parse(text);

    EXPECT_EQ(keys_of(raw), history_keys);
    EXPECT_EQ(decoded->generated_at_ms, raw["generatedAtMs"].get<std::int64_t>());
    // Fatal because the loop below indexes the raw array with the size of the decoded list.
    ASSERT_EQ(decoded->offenders.size(), raw["offenders"].size());
    for (std::size_t i = 0; i < decoded->offenders.size(); ++i) {
        // A reference into raw, so its members are still in file order for the key check on the
        // next line.
        const auto& offender = raw["offenders"][i];
        EXPECT_EQ(keys_of(offender), offender_keys);
        EXPECT_EQ(decoded->offenders[i].key, offender["key"].get<std::string>());
        EXPECT_EQ(decoded->offenders[i].last_seen_ms, offender["lastSeenMs"].get<std::int64_t>());
        // Each number is taken out of the raw JSON as a type of fixed width and compared with the
        // record's field.
        EXPECT_EQ(decoded->offenders[i].incident_count_30d, offender["incidentCount30d"].get<std::uint32_t>());
    }
    EXPECT_EQ(decoded->selected_detail.has_value(), !raw["selectedDetail"].is_null());

    // Every member survives the round trip, the last action's outcome included.
    EXPECT_EQ(written(*decoded), without_nulls(Json::parse(text)));
}

INSTANTIATE_TEST_SUITE_P(EngineFiles, HistoryGolden,
                         ::testing::Values("advanced_history.json", "advanced_history.compact.json"),
                         [](const auto& info) {
                             // Dots are replaced here for the same reason as in the snapshot
                             // suite.
                             std::string name = info.param;
                             for (auto& c : name) if (c == '.') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace tembrix::app_ui
