// The snapshot root: defaults for missing members, one failure fails the whole snapshot, and the
// bad input an engine (or anything posing as one) might send.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_fixtures.hpp"

namespace tembrix::app_ui {
namespace {

using testing::decode_good;
using testing::full_snapshot;
using testing::full_snapshot_text;
using testing::without_nulls;
using testing::written;

TEST(PopoverSnapshot, EmptyObjectReadsAsTheDefaults) {
    const auto snapshot = decode_good(Json::object());
    EXPECT_EQ(snapshot.global_tone, SnapshotTone::AllClear);
    EXPECT_EQ(snapshot.summary_text, "ALL CLEAR");
    EXPECT_EQ(snapshot.refresh_interval_ms, 1000U);
    // Compares the whole record, so the three texts and the fraction are checked together and in
    // member order.
    EXPECT_EQ(snapshot.system_state, (SystemStateSnapshot{"Memory state unavailable", "Headroom unavailable",
                                                           "Process scan pending", 0.0}));
    EXPECT_EQ(snapshot.footer_telemetry.storage_text, "Storage unavailable");
    EXPECT_EQ(snapshot.footer_telemetry.prune_text, "Prune unavailable");
    EXPECT_FALSE(snapshot.relief.has_value());
    EXPECT_FALSE(snapshot.action_feedback.has_value());
    EXPECT_EQ(snapshot.bootstrap_scan, (BootstrapScanSnapshot{false, false, 0}));
    // These checks show that the decoder uses the shared fallback record; they don't fix its
    // wording. For the trust texts that is done in FallbackTexts below.
    EXPECT_EQ(snapshot.settings, fallback_settings());
    EXPECT_EQ(snapshot.incident, fallback_incident());
    EXPECT_TRUE(snapshot.rows.empty());
    EXPECT_TRUE(snapshot.recent_findings.empty());
    EXPECT_EQ(snapshot.trust_access, fallback_trust_access());
    EXPECT_FALSE(snapshot.selected_detail.has_value());
    EXPECT_FALSE(snapshot.destructive_confirmation.has_value());
    EXPECT_TRUE(snapshot.ended_program_keys.empty());
}

// Sets the sixteen root members of the full fixture to null and expects the same result as for an
// empty object. The names are listed by hand, so a new root member has to be added here too, or
// its null goes untested.
TEST(PopoverSnapshot, NullMembersAreMissingMembers) {
    Json document = Json::object();
    for (const char* key : {"globalTone", "summaryText", "refreshIntervalMs", "systemState", "footerTelemetry", "relief",
                            "actionFeedback", "bootstrapScan", "settings", "incident", "rows", "recentFindings",
                            "trustAccess", "selectedDetail", "destructiveConfirmation", "endedProgramKeys"}) {
        // Assigning nullptr leaves the member in the document with a JSON null, which is a
        // different input from a member that isn't there.
        document[key] = nullptr;
    }
    // Comparing the written documents covers the written members in one step, and a mismatch
    // prints both as JSON.
    EXPECT_EQ(written(decode_good(document)), written(decode_good(Json::object())));
}

// Fixes the wording shown when the engine has sent no trust block. These sentences are promises to
// the user about what is read, written and sent, so a change to one has to be made on purpose in
// both places.
TEST(TrustAccessSnapshot, FallbackTexts) {
    const auto& fallback = fallback_trust_access();
    EXPECT_EQ(fallback.process_scope,
              "Same-user running processes only; a program's environment and start folder are read to start it "
              "again as it was, and its output then goes to a log in the data directory.");
    EXPECT_EQ(fallback.file_read_scope, "Executable paths and workspace markers; never source file contents.");
    EXPECT_EQ(fallback.file_write_scope, "Local Tembrix data under ~/.local/share/tembrix and ~/.config/tembrix.");
    EXPECT_EQ(fallback.does_not_do,
              (std::vector<std::string>{"No telemetry.", "No analytics.", "No cloud sync.", "No background uploads."}));
    EXPECT_EQ(fallback.data_dir, "~/.local/share/tembrix");
    EXPECT_EQ(fallback.config_path, "~/.config/tembrix/config.json");
    EXPECT_EQ(fallback.artifacts_dir, "~/.local/share/tembrix/artifacts");
    EXPECT_EQ(fallback.logs_dir, "~/.local/share/tembrix/logs");
    EXPECT_EQ(fallback.files_read_last_pass, (std::vector<std::string>{"No process file paths in the latest snapshot."}));
    // Only the number of entries is pinned here, and for the network scope only that there is some
    // text, so both can be reworded without touching this test.
    EXPECT_EQ(fallback.recent_network_calls.size(), 1U);
    EXPECT_FALSE(fallback.network_scope.empty());
}

// Samples each root block except the summary text and the footer, with fixture values that differ
// from the defaults: the tone is suspect, not all clear, and the interval 2000, not 1000. A member
// that was skipped and defaulted would therefore show. Full coverage of the members comes from the
// round trip in the next test.
TEST(PopoverSnapshot, FullDocumentReadsEveryMember) {
    const auto snapshot = decode_good(full_snapshot());
    EXPECT_EQ(snapshot.global_tone, SnapshotTone::Suspect);
    EXPECT_EQ(snapshot.refresh_interval_ms, 2000U);
    // An exact comparison of doubles works because 0.75 has an exact binary form and the value is
    // not rescaled on the way.
    EXPECT_EQ(snapshot.system_state.used_memory_fraction, 0.75);
    // Fatal, because the lines below reach into the optional.
    ASSERT_TRUE(snapshot.relief.has_value());
    EXPECT_EQ(snapshot.relief->urgency, ReliefUrgencyTone::ActNow);
    EXPECT_EQ(snapshot.relief->candidates.at(0).action.style, ActionStyle::Warning);
    EXPECT_EQ(snapshot.action_feedback->kind, ActionFeedbackKind::Success);
    EXPECT_EQ(snapshot.bootstrap_scan.watched_process_count, 42U);
    EXPECT_EQ(snapshot.settings.storage_mode, SettingsStorageMode::Low);
    EXPECT_FALSE(snapshot.settings.evidence_capture_enabled);
    EXPECT_EQ(snapshot.incident.stage, IncidentStage::StrongSignal);
    EXPECT_EQ(snapshot.incident.key, "app:editor");
    // The fixture sends null for this text, and the record keeps that as an empty optional, not as
    // an empty string.
    EXPECT_FALSE(snapshot.incident.memory_line.has_value());
    EXPECT_FALSE(snapshot.incident.attribution_facts.at(0).detail.has_value());
    // The sent verdict has to be what is read: with severity suspect, the pill "High" and the
    // explanation "Steady growth." the fallback would give Suspect instead of Probable.
    EXPECT_EQ(snapshot.rows.at(0).verdict, FindingVerdict::Probable);
    EXPECT_EQ(snapshot.rows.at(0).exhaustion_estimate, "~3h to RAM full");
    EXPECT_FALSE(snapshot.rows.at(0).curvature_label.has_value());
    EXPECT_EQ(snapshot.recent_findings.at(0).severity, FindingSeverity::Watch);
    // An empty list that was sent stays empty. The fallback record has one entry here, so this
    // also shows that the fallback did not replace a list for being empty.
    EXPECT_TRUE(snapshot.trust_access.recent_network_calls.empty());
    ASSERT_TRUE(snapshot.selected_detail.has_value());
    EXPECT_TRUE(snapshot.selected_detail->act_block.requires_destructive_confirmation);
    EXPECT_EQ(snapshot.selected_detail->artifact_boundary->meta_lines, std::vector<std::string>{"12 KB"});
    EXPECT_EQ(snapshot.destructive_confirmation->cancel_action.id, "cancel_force_quit");
    EXPECT_EQ(snapshot.ended_program_keys, std::vector<std::string>{"app:crashed"});
}

// Reading and writing must lose nothing but the nulls. If a reader or writer forgets a member, the
// first comparison shows it missing against the fixture, which is why the fixture has to hold
// every member.
TEST(PopoverSnapshot, RoundTripsThroughTheRecordsLeavingNullsOut) {
    const Json document = full_snapshot();
    const auto once = written(decode_good(document));
    EXPECT_EQ(once, without_nulls(document));
    // The second pass starts from a document without nulls and must give the same one again, so
    // leaving a member out and sending null for it mean the same to the reader.
    EXPECT_EQ(written(decode_good(once)), once);
    // The writer keeps the records' member order.
    const OrderedJson ordered = write_json(decode_good(document));
    // Order can be seen only in the OrderedJson itself, since written() sorts the keys. The two
    // ends of the document stand for the order here.
    EXPECT_EQ(ordered.begin().key(), "globalTone");
    EXPECT_EQ((--ordered.end()).key(), "endedProgramKeys");
}

// One change to the full fixture and its expected outcome. The pointer uses JSON Pointer form and
// the failure uses the decoder's own path form, so "/rows/0/key" goes with "rows[0].key".
struct Edit {
    const char* pointer;
    Json value;          // the new value; discarded() erases the member instead
    const char* failure; // the member path the decoder names, or nullptr when the edit still reads
};

// A marker for removing the member. Null can't serve, because several edits write a real null and
// expect another outcome than for a missing member; a discarded value does not occur in a parsed
// document.
Json erased() { return Json(Json::value_t::discarded); }

// Applies each edit alone to an otherwise good document, so a failure can only come from that
// edit, and checks that the decoder names the exact member instead of falling back to a default.
TEST(PopoverSnapshot, EachEditEitherReadsOrFailsTheWholeSnapshotAtItsMember) {
    // The large numbers sit on the edges of the integer types. 18446744073709551615 is the highest
    // unsigned 64-bit value and reads; one more no longer fits, is parsed as a floating-point
    // number and fails like 1.5. 9223372036854775808 is one past the signed 64-bit range and must
    // still read. 2.0 fails although it is whole, because it too is parsed as floating point. For
    // the fraction the reverse holds: the integer 1 reads, and values outside 0 to 1 are accepted.
    const std::vector<Edit> edits{
        // Root members: a default stands in only for missing or null.
        {"/globalTone", "critical", nullptr},
        {"/globalTone", "Critical", "globalTone"},
        {"/globalTone", 3, "globalTone"},
        {"/refreshIntervalMs", 0, nullptr},
        {"/refreshIntervalMs", -1, "refreshIntervalMs"},
        {"/refreshIntervalMs", 1.5, "refreshIntervalMs"},
        {"/refreshIntervalMs", "1000", "refreshIntervalMs"},
        {"/refreshIntervalMs", Json::parse("18446744073709551615"), nullptr},
        {"/rows", Json::object(), "rows"},
        {"/rows", Json::array(), nullptr},
        {"/summaryText", "", nullptr},
        {"/extraKey", Json::object({{"anything", 1}}), nullptr},
        // Strict blocks are all or nothing.
        {"/systemState", Json::object({{"pressureLabel", "x"}}), "systemState.headroomLabel"},
        {"/systemState/usedMemoryFraction", 1.2, nullptr},
        {"/systemState/usedMemoryFraction", -0.1, nullptr},
        {"/systemState/usedMemoryFraction", 1, nullptr},
        {"/systemState/usedMemoryFraction", nullptr, "systemState.usedMemoryFraction"},
        {"/relief", Json::object(), "relief.urgency"},
        {"/relief/urgency", "normal", "relief.urgency"},
        {"/relief/candidates", Json::array(), nullptr},
        {"/relief/recommendedCount", 0, nullptr},
        {"/relief/recommendedCount", 5, nullptr},
        // The counts are unsigned 64-bit on both sides: a negative or fractional count is no count.
        {"/relief/recommendedCount", Json::parse("18446744073709551615"), nullptr},
        {"/relief/recommendedCount", -1, "relief.recommendedCount"},
        {"/relief/recommendedCount", 2.0, "relief.recommendedCount"},
        {"/relief/candidates/0/action/targetKey", erased(), "relief.candidates[0].action.targetKey"},
        {"/relief/candidates/0/recommended", "true", "relief.candidates[0].recommended"},
        {"/footerTelemetry/extra", "ignored", nullptr},
        {"/footerTelemetry/pruneText", erased(), "footerTelemetry.pruneText"},
        {"/actionFeedback", Json::object(), "actionFeedback.id"},
        {"/actionFeedback/kind", "info", "actionFeedback.kind"},
        {"/bootstrapScan/watchedProcessCount", Json::parse("9223372036854775808"), nullptr},
        {"/bootstrapScan/watchedProcessCount", Json::parse("18446744073709551616"), "bootstrapScan.watchedProcessCount"},
        {"/bootstrapScan/watchedProcessCount", -1, "bootstrapScan.watchedProcessCount"},
        {"/trustAccess/recentNetworkCalls", erased(), "trustAccess.recentNetworkCalls"},
        {"/trustAccess/recentNetworkCalls", nullptr, "trustAccess.recentNetworkCalls"},
        {"/trustAccess/doesNotDo/0", 1, "trustAccess.doesNotDo[0]"},
        // A strict child inside a lenient parent still fails.
        {"/incident/nextAction/targetKey", nullptr, "incident.nextAction.targetKey"},
        {"/incident/stage", "Suspicious", "incident.stage"},
        {"/incident/attributionFacts/1/detail", erased(), nullptr},
        {"/settings/storageMode", "deepInvestigation", "settings.storageMode"},
        {"/rows/0/key", erased(), "rows[0].key"},
        {"/rows/0/title", nullptr, "rows[0].title"},
        {"/rows/0/sparklineSamples/1", 70000, "rows[0].sparklineSamples[1]"},
        {"/rows/0/orderedActions/0/style", "Secondary", "rows[0].orderedActions[0].style"},
        {"/recentFindings/0/lastSeenText", erased(), "recentFindings[0].lastSeenText"},
        {"/selectedDetail/whyBlock", Json::object(), "selectedDetail.whyBlock.reasons"},
        {"/selectedDetail/whyBlock", nullptr, nullptr},
        {"/selectedDetail/verdictBlock/explanation", erased(), "selectedDetail.verdictBlock.explanation"},
        {"/selectedDetail/artifactBoundary/metaLines", erased(), "selectedDetail.artifactBoundary.metaLines"},
        {"/selectedDetail/actBlock/nextCommands/0/action/targetKey", erased(),
         "selectedDetail.actBlock.nextCommands[0].action.targetKey"},
        {"/destructiveConfirmation/cancelAction", erased(), "destructiveConfirmation.cancelAction"},
        {"/destructiveConfirmation", Json::array(), "destructiveConfirmation"},
        {"/endedProgramKeys", Json::array(), nullptr},
        {"/endedProgramKeys/0", 7, "endedProgramKeys[0]"},
    };
    for (const auto& edit : edits) {
        // Names the edit in any failure below; without it the loop would report the same line for
        // every entry.
        SCOPED_TRACE(std::string(edit.pointer) + " = " + (edit.value.is_discarded() ? "<erased>" : edit.value.dump()));
        // A new copy for each edit, so that changes don't pile up from one entry to the next.
        Json document = full_snapshot();
        const Json::json_pointer pointer(edit.pointer);
        if (edit.value.is_discarded()) {
            // A member can only be erased through the object that holds it, so the pointer is
            // split: "/rows/0/key" becomes the parent "/rows/0" and the name "key". This form
            // needs the last part to be an object member, not a list index.
            document[pointer.parent_pointer()].erase(pointer.back());
        } else {
            // Assigning through a pointer creates a member that isn't there, which is how
            // "/extraKey" and "/footerTelemetry/extra" add unknown names to the document.
            document[pointer] = edit.value;
        }
        const auto decoded = decode_popover_snapshot(document);
        if (edit.failure == nullptr) {
            // The streamed error is evaluated only when the check fails, so error() isn't called
            // on a good result.
            EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
        } else {
            // Fatal, because the next line needs the error. It leaves the whole test, so the
            // entries after the first wrong success are not tried.
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().path, edit.failure) << decoded.error().to_string();
        }
    }
}

// The table above only shows that odd values are accepted; this shows that they arrive as sent,
// neither clamped nor recomputed. The fraction 1.2 stays above 1, and the count 7 stays although
// the fixture flags one candidate as recommended.
TEST(PopoverSnapshot, ValuesReadUnchanged) {
    Json document = full_snapshot();
    document["relief"]["recommendedCount"] = 7;  // differs from the flagged candidates: kept as sent
    document["systemState"]["usedMemoryFraction"] = 1.2;
    // Parsed from text so that the number takes the same route as one from the engine; it is the
    // highest value the field can hold and must not wrap or lose digits by passing through a
    // double.
    document["refreshIntervalMs"] = Json::parse("18446744073709551615");
    const auto snapshot = decode_good(document);
    EXPECT_EQ(snapshot.relief->recommended_count, 7U);
    EXPECT_EQ(snapshot.system_state.used_memory_fraction, 1.2);
    EXPECT_EQ(snapshot.refresh_interval_ms, UINT64_MAX);
}

// Equality covers the whole record and not just the id, so a feedback that keeps its id but
// changes its text counts as a change.
TEST(ActionFeedbackSnapshot, SameIdDifferentMessageIsUnequal) {
    const ActionFeedbackSnapshot a{"feedback-1", ActionFeedbackKind::Success, "t", "one"};
    ActionFeedbackSnapshot b = a;
    b.message = "two";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, b.id);
}

TEST(PopoverSnapshotText, EveryTruncationFailsCleanly) {
    // A prime stride lands the cut in every kind of token (names, strings, escapes, numbers,
    // literals, between members) without parsing thousands of near-copies.
    const std::string compact = Json::parse(full_snapshot_text).dump();
    // Starts with the empty text and stays below the full length, so the last brace is missing
    // from each piece and none can be a complete document. The cuts fall at 0, 7, 14 and so on.
    for (std::size_t length = 0; length < compact.size(); length += 7) {
        const auto decoded = parse_popover_snapshot(std::string_view(compact).substr(0, length));
        ASSERT_FALSE(decoded.has_value()) << "a document cut at byte " << length << " must not read";
        // The prefix shows that the text itself was refused. A failure about a missing member
        // would mean that a cut document had got through to the decoder.
        ASSERT_TRUE(decoded.error().message.starts_with("invalid JSON")) << decoded.error().to_string();
    }
    // The control: the uncut text reads, so the failures above come from the cuts.
    EXPECT_TRUE(parse_popover_snapshot(compact).has_value());
}

// Has to start from text, because a parsed Json keeps one value per name and the repeat would be
// gone. The name "key" also appears in the first row, which is fine: names must be unique within
// one object, not across the list. Indexes count from zero, so the second row is rows[1].
TEST(PopoverSnapshotText, RepeatedMembersFailAtTheirPath) {
    const std::string with_repeat = R"({"rows":[{"key":"a","title":"A"},{"key":"b","title":"B","key":"c"}]})";
    const auto decoded = parse_popover_snapshot(with_repeat);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(), "rows[1].key: member given more than once");

    const auto top = parse_popover_snapshot(R"({"globalTone":"watch","globalTone":"critical"})");
    ASSERT_FALSE(top.has_value());
    EXPECT_EQ(top.error().path, "globalTone");
}

// Puts other string literals in place of the incident headline, quotes included, so the
// surrounding JSON stays well formed and only the bytes of the string decide the outcome.
TEST(PopoverSnapshotText, InvalidUtf8FailsAndValidUnicodeIsKept) {
    std::string text(full_snapshot_text);
    const std::string original = "\"Editor keeps growing\"";
    const auto at = text.find(original);
    ASSERT_NE(at, std::string::npos);

    // Four ways to break UTF-8: a byte that never occurs in it, a two-byte sequence without its
    // second byte, a three-byte sequence without its third, and a complete sequence that encodes
    // the surrogate U+DC00, which UTF-8 forbids.
    for (const std::string bad : {"\"\xff\"", "\"\xc3\"", "\"\xe2\x82\"", "\"\xed\xb0\x80\""}) {
        std::string broken = text;
        broken.replace(at, original.size(), bad);
        EXPECT_FALSE(parse_popover_snapshot(broken).has_value());
    }
    std::string unicode = text;
    // Mixes raw UTF-8 with JSON escapes. The chart character comes once as four raw bytes and once
    // as an escaped surrogate pair, and both must give the same bytes; the last escape is a NUL
    // inside the text.
    unicode.replace(at, original.size(), "\"\\u00e9\xe2\x80\xa6 \xf0\x9f\x93\x88 \\ud83d\\udcc8 \\u0000\"");
    const auto decoded = parse_popover_snapshot(unicode);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    // The length is given because the text ends in a NUL, which the constructor without a length
    // would take as the end. It adds up as 2 + 3 + 1 + 4 + 1 + 4 + 1 + 1 = 17 bytes.
    EXPECT_EQ(decoded->incident.headline, std::string("\u00e9\u2026 \U0001F4C8 \U0001F4C8 \0", 17));
}

TEST(PopoverSnapshotText, TenMegabyteTextsReadIntact) {
    Json document = full_snapshot();
    std::string huge;
    // The repeated piece is 11 bytes long, with three for the arrow, so the loop stops at
    // 10,485,761 bytes, one past the 10 MiB mark.
    huge.reserve(10 << 20);
    while (huge.size() < (10U << 20)) huge += "memory \u2192 ";
    document["rows"][0]["title"] = huge;
    const auto decoded = parse_popover_snapshot(document.dump());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    // Compares the full text, so a cut or a changed byte anywhere in it would show.
    EXPECT_EQ(decoded->rows.at(0).title, huge);

    // The same text as an unknown enumeration word fails with a short message.
    document["globalTone"] = huge;
    // Decodes the document directly, without the text step, since only the refusal of the word
    // matters here.
    const auto refused = decode_popover_snapshot(document);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().path, "globalTone");
    // Holds only if the message doesn't repeat the refused value in full, which would make it over
    // ten million bytes long.
    EXPECT_LT(refused.error().message.size(), 300U);
}

TEST(PopoverSnapshotText, DeepNestingInIgnoredMembersDoesNotCrash) {
    // The nesting sits in a member the decoder doesn't know, so the result is a good snapshot. The
    // parser still has to walk all 100,000 levels, and using call stack for each level could
    // exhaust it. The opening and closing brackets must match in number, or the text would fail as
    // invalid JSON instead.
    std::string deep = R"({"unknown":)";
    deep += std::string(100000, '[');
    deep += std::string(100000, ']');
    deep += "}";
    const auto decoded = parse_popover_snapshot(deep);
    EXPECT_TRUE(decoded.has_value());
}

// Each text is valid JSON with the wrong kind of root. Null is refused here although a null member
// counts as missing: the defaults need an object to stand in for.
TEST(PopoverSnapshotText, NotAnObject) {
    for (const char* text : {"[]", "null", "\"snapshot\"", "42"}) {
        SCOPED_TRACE(text);
        const auto decoded = parse_popover_snapshot(text);
        ASSERT_FALSE(decoded.has_value());
        // The root has no name of its own, so the path is empty unless the caller passes one, as
        // the last case does with "snapshot".
        EXPECT_EQ(decoded.error().path, "");
        EXPECT_TRUE(decoded.error().message.starts_with("expected an object")) << decoded.error().message;
    }
    const auto named = decode_popover_snapshot(Json::array(), Path("snapshot"));
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().to_string(), "snapshot: expected an object, got an array");
}

}  // namespace
}  // namespace tembrix::app_ui
