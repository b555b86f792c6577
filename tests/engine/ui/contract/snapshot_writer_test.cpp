/*
 * Checks the JSON text written for a popover snapshot, in its one-line and its indented form. A
 * minimal and a full fixture go through the writer, and the result is held against golden files,
 * the other form, the parsed document or short expected fragments. Further tests write the
 * snapshot as a member of a larger object through a JsonWriter, which must have an open object
 * first and is flushed before its text is compared. The last group pins the words for enumeration
 * values and the mapping from numeric levels to tone, severity and verdict. The tests share no
 * mutable state, so one may alter its own snapshot freely.
 */
#include "ui/contract/snapshot_writer.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "contract_fixtures.hpp"

namespace tembrix::ui {
namespace {

// The text with every white space character outside string literals removed.
std::string without_layout(std::string_view text) {
    // A small state machine over the text. It drops just the space and the line feed, so a tab or
    // carriage return between tokens would survive and make a comparison with the compact form
    // fail.
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // Copied before the state is looked at, so that backslashes and the closing quote stay
            // in the output too.
            out += c;
            // The flag covers exactly one character. In "a\" b" the quote after the backslash does
            // not end the string, so the space behind it is kept; in "a\\" the second backslash
            // clears the flag and the quote after it does end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// Wraps the form that fills a caller's string, so the indented text can be used as a value beside
// the compact one.
std::string pretty(const PopoverSnapshot& snapshot) {
    std::string out;
    serialize_popover_snapshot_pretty(snapshot, out);
    return out;
}

// Golden files hold exactly the writer's bytes: the compact line and the indented document, each
// without a final line feed.
TEST(SnapshotWriterGolden, MatchesTheGoldenFilesByteForByte) {
    // One golden file, the snapshot it was made from, and the form it holds.
    struct Case {
        const char* file;
        PopoverSnapshot snapshot;
        bool compact;
    };
    for (const Case& c : {
             Case{"snapshot_minimal.json", fixtures::minimal_snapshot(), false},
             Case{"snapshot_minimal.compact.json", fixtures::minimal_snapshot(), true},
             Case{"snapshot_full.json", fixtures::full_snapshot(), false},
             Case{"snapshot_full.compact.json", fixtures::full_snapshot(), true},
         }) {
        const std::string written = c.compact ? serialize_popover_snapshot_compact(c.snapshot) : pretty(c.snapshot);
        // The golden check is an EXPECT, so a difference in one file does not hide differences in
        // the other three.
        EXPECT_TRUE(fixtures::matches_golden(c.file, written));
    }
}

TEST(SnapshotWriterForms, CompactIsOneLineAndTheIndentedFormWithoutLayout) {
    for (const PopoverSnapshot& snapshot : {fixtures::minimal_snapshot(), fixtures::full_snapshot()}) {
        const std::string compact = serialize_popover_snapshot_compact(snapshot);
        const std::string indented = pretty(snapshot);
        // Line feeds inside texts must come out as escapes, so a raw one anywhere in the compact
        // form is an error.
        EXPECT_EQ(compact.find('\n'), std::string::npos);
        // Fixes two spaces of indentation, one space after the colon and globalTone as the first
        // member.
        EXPECT_TRUE(indented.starts_with("{\n  \"globalTone\": "));
        EXPECT_TRUE(indented.ends_with("\n}"));
        // Ties the two forms together: with the layout gone, member order, numbers and escapes
        // must agree byte for byte. Spaces inside strings are kept on both sides, so a difference
        // there shows up as well.
        EXPECT_EQ(without_layout(indented), compact);
        EXPECT_TRUE(json::parse_strict(compact).has_value());
    }
}

// Member order checked against the parsed document, independently of the golden files.
TEST(SnapshotWriterForms, EveryMemberInItsPlaceAndAbsentOnesAsNull) {
    using Keys = std::vector<std::string>;
    // Gathers the keys in iteration order into a vector, so the comparison below covers the order
    // as well as the names. A missing, an extra or a moved member each makes the vectors differ.
    const auto keys_of = [](const json::Ordered& object) {
        Keys keys;
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
        return keys;
    };
    const auto full = json::parse_strict(serialize_popover_snapshot_compact(fixtures::full_snapshot()));
    // The next line dereferences the result, so a failed parse has to end the test here.
    ASSERT_TRUE(full.has_value());
    const json::Ordered& s = *full;
    struct Case {
        const char* where;
        // A reference into the parsed document, not a copy, so the document must outlive the
        // table.
        const json::Ordered& object;
        Keys keys;
    };
    // One entry for each kind of object in the document. Entries for list elements read index 0,
    // so the full fixture must put at least one element in each of those lists and must fill the
    // optional objects such as relief and selectedDetail. A member added to the writer needs its
    // key here at the same position.
    const Case cases[] = {
        {"snapshot", s,
         {"globalTone", "summaryText", "refreshIntervalMs", "systemState", "relief", "footerTelemetry",
          "actionFeedback", "bootstrapScan", "settings", "incident", "rows", "recentFindings", "trustAccess",
          "selectedDetail", "destructiveConfirmation", "endedProgramKeys"}},
        {"systemState", s["systemState"], {"pressureLabel", "headroomLabel", "scopeLabel", "usedMemoryFraction"}},
        {"relief", s["relief"],
         {"urgency", "headline", "summary", "pressureLabel", "targetFreeLabel", "projectedReclaimLabel",
          "recommendedCount", "candidates"}},
        {"candidate", s["relief"]["candidates"][0],
         {"key", "title", "footprintLabel", "detail", "recommended", "action"}},
        {"footerTelemetry", s["footerTelemetry"], {"storageText", "pruneText"}},
        {"actionFeedback", s["actionFeedback"], {"id", "kind", "title", "message"}},
        {"bootstrapScan", s["bootstrapScan"], {"active", "historyRefining", "watchedProcessCount"}},
        {"settings", s["settings"],
         {"samplingLine", "storageMode", "storageModeLabel", "storageBudgetLine", "retentionLines",
          "evidenceCaptureEnabled", "evidenceCaptureLine", "safetyLine", "workspaceScopeLine"}},
        {"incident", s["incident"],
         {"key", "stage", "stageLabel", "headline", "suspectTitle", "attributionLine", "decisionLine",
          "impactLine", "responseLine", "causeLine", "responsibilityLine", "confidenceLabel", "evidenceLabel",
          "confidenceSteps", "attributionFacts", "timeline", "metricLine", "primaryMetrics", "changeLine",
          "memoryLine", "contextLines", "whyLines", "nextAction", "actionRationale", "outcomeLine"}},
        {"confidenceStep", s["incident"]["confidenceSteps"][0], {"label", "value", "tone"}},
        {"attributionFact", s["incident"]["attributionFacts"][0], {"label", "value", "detail", "tone"}},
        {"timelineItem", s["incident"]["timeline"][0], {"label", "title", "detail", "tone"}},
        {"metric", s["incident"]["primaryMetrics"][0], {"label", "value"}},
        {"actionDescriptor", s["incident"]["nextAction"], {"id", "label", "style", "targetKey"}},
        {"row", s["rows"][0],
         {"key", "title", "rate", "sparklineSamples", "confidencePillLabel", "explanation", "orderedActions",
          "verdict", "severity", "exhaustionEstimate", "curvatureLabel"}},
        {"recentFinding", s["recentFindings"][0],
         {"key", "title", "statusLabel", "explanation", "lastSeenText", "severity"}},
        {"trustAccess", s["trustAccess"],
         {"processScope", "fileReadScope", "fileWriteScope", "networkScope", "doesNotDo", "dataDir", "configPath",
          "artifactsDir", "logsDir", "filesReadLastPass", "recentNetworkCalls"}},
        {"detail", s["selectedDetail"],
         {"key", "title", "verdictBlock", "whyBlock", "actBlock", "timeline", "diagnosticsBlock",
          "artifactBoundary", "startedInstance", "replacedInstance", "actsOnLine"}},
        {"startedInstance", s["selectedDetail"]["startedInstance"], {"pid", "startTimeUs"}},
        {"replacedInstance", s["selectedDetail"]["replacedInstance"], {"pid", "startTimeUs"}},
        {"verdictBlock", s["selectedDetail"]["verdictBlock"], {"verdictLabel", "confidenceLabel", "explanation"}},
        {"whyBlock", s["selectedDetail"]["whyBlock"], {"reasons"}},
        {"actBlock", s["selectedDetail"]["actBlock"], {"actions", "nextCommands", "requiresDestructiveConfirmation"}},
        {"nextCommand", s["selectedDetail"]["actBlock"]["nextCommands"][0], {"command", "explanation", "action"}},
        {"diagnosticsBlock", s["selectedDetail"]["diagnosticsBlock"], {"identityLines", "evidenceLines", "metrics"}},
        {"artifactBoundary", s["selectedDetail"]["artifactBoundary"],
         {"title", "body", "reason", "metaLines", "actions"}},
        {"confirmation", s["destructiveConfirmation"], {"title", "message", "confirmAction", "cancelAction"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.object), c.keys) << c.where;

    // The minimal snapshot keeps every member, absent ones as null and empty lists as [].
    const std::string minimal = serialize_popover_snapshot_compact(fixtures::minimal_snapshot());
    // Most fragments run across several neighbouring members, so they fix what stands next to what
    // and not just the null. For example, the end of the incident object, the empty rows and the
    // empty recentFindings must follow one another directly.
    for (const char* expected : {
             R"("systemState":{"pressureLabel":"Normal pressure",)",
             R"("usedMemoryFraction":0.0},"relief":null,"footerTelemetry":{)",
             R"(},"actionFeedback":null,"bootstrapScan":{)",
             R"("incident":{"key":null,"stage":"normal",)",
             R"("decisionLine":null,"impactLine":null,"responseLine":null,"causeLine":null,)",
             R"("confidenceSteps":[],"attributionFacts":[],"timeline":[],)",
             R"("nextAction":null,"actionRationale":null,"outcomeLine":null},"rows":[],"recentFindings":[],)",
             R"("retentionLines":[],)",
             R"(,"selectedDetail":null,"destructiveConfirmation":null,"endedProgramKeys":[]})",
         }) {
        EXPECT_NE(minimal.find(expected), std::string::npos) << expected;
    }
    const std::string minimal_pretty = pretty(fixtures::minimal_snapshot());
    // An empty list stays on one line as [] in the indented form too, with no line break between
    // the brackets.
    EXPECT_NE(minimal_pretty.find("\n  \"rows\": [],\n  \"recentFindings\": [],\n"), std::string::npos);

    // A detail whose process no action started names neither process, and one of a key that runs
    // one instance names none: each says so with a null.
    PopoverSnapshot unstarted = fixtures::full_snapshot();
    // The full fixture has a selected detail, which makes these dereferences valid; the minimal
    // one writes null there and could not be used.
    unstarted.selected_detail->started_instance.reset();
    unstarted.selected_detail->replaced_instance.reset();
    unstarted.selected_detail->acts_on_line.reset();
    // The fragment starts with the end of the artifactBoundary object and runs into
    // destructiveConfirmation, so it shows that the three nulls are the last members of the
    // detail, in this order.
    EXPECT_NE(serialize_popover_snapshot_compact(unstarted).find(
                  R"(]},"startedInstance":null,"replacedInstance":null,"actsOnLine":null},"destructiveConfirmation":{)"),
              std::string::npos);
}

TEST(SnapshotWriterForms, FractionEdgesAndSparklineIntegers) {
    struct Case {
        double fraction;
        const char* written;
    };
    // Each expected text includes the closing brace of systemState, so a longer number cannot pass
    // by its beginning: 0.55 would not match the entry for 0.5.
    for (const Case& c : {Case{std::numeric_limits<double>::quiet_NaN(), R"("usedMemoryFraction":null})"},
                          Case{0.5, R"("usedMemoryFraction":0.5})"}, Case{1.0, R"("usedMemoryFraction":1.0})"},
                          Case{0.0, R"("usedMemoryFraction":0.0})"}}) {
        PopoverSnapshot snapshot = fixtures::minimal_snapshot();
        snapshot.system_state.used_memory_fraction = c.fraction;
        EXPECT_NE(serialize_popover_snapshot_compact(snapshot).find(c.written), std::string::npos) << c.written;
    }
    PopoverSnapshot snapshot = fixtures::full_snapshot();
    // The samples replace those of the fixture, so the fixture needs at least one row. 1000 must
    // come out without a decimal part, an exponent or a group separator.
    snapshot.rows[0].sparkline_samples = {0, 1000};
    EXPECT_NE(serialize_popover_snapshot_compact(snapshot).find(R"("sparklineSamples":[0,1000])"), std::string::npos);
}

// Text from other processes can hold any bytes; a line break or a broken sequence must never
// split or spoil the reply line.
TEST(SnapshotWriterForms, HostileTextStaysOneValidLine) {
    PopoverSnapshot snapshot = fixtures::full_snapshot();
    // Holds a real line feed, quotes that could pass for a second reply object, a carriage return,
    // and the bytes FF and FE, which never occur in valid UTF-8.
    snapshot.rows[0].title = "evil\n{\"kind\":\"ack\"}\r\xFF\xFE";
    snapshot.incident.why_lines.push_back(std::string("nul\x00byte", 8));
    const std::string compact = serialize_popover_snapshot_compact(snapshot);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact.find('\r'), std::string::npos);
    // The broken bytes come out as U+FFFD, written raw like any other character.
    EXPECT_NE(compact.find(std::string(R"("title":"evil\n{\"kind\":\"ack\"}\r)") + "\xEF\xBF\xBD\xEF\xBF\xBD\""),
              std::string::npos);
    const auto parsed = json::parse_strict(compact);
    ASSERT_TRUE(parsed.has_value());
    // Parsing undoes the escapes but not the replacement: the line feed, quotes and carriage
    // return come back, while FF and FE stay U+FFFD.
    EXPECT_EQ((*parsed)["rows"][0]["title"], "evil\n{\"kind\":\"ack\"}\r\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ((*parsed)["incident"]["whyLines"].back(), std::string("nul\x00byte", 8));
}

// The field function writes both the key and the value, so the caller just opens the object, adds
// its own members and closes it.
TEST(SnapshotWriterField, WritesTheSnapshotMemberIntoAReplyObject) {
    std::string line;
    JsonWriter reply(line, Layout::Compact);
    reply.begin_object();
    reply.key("kind");
    reply.string("snapshot");
    // ASSERT is used for the status because the comparison of the text means nothing after a
    // failed write.
    ASSERT_TRUE(serialize_snapshot_field(reply, fixtures::minimal_snapshot()));
    reply.end_object();
    ASSERT_TRUE(reply.flush());
    // The nested snapshot must equal the standalone compact text exactly, so both ways of writing
    // it have to stay in step.
    EXPECT_EQ(line, R"({"kind":"snapshot","snapshot":)" + serialize_popover_snapshot_compact(fixtures::minimal_snapshot()) +
                        "}");

    // As the only member there is no comma before it.
    std::string alone;
    JsonWriter first(alone, Layout::Compact);
    first.begin_object();
    ASSERT_TRUE(serialize_snapshot_field(first, fixtures::minimal_snapshot()));
    // The object is still open here. Flushing hands over what has been written so far, which is
    // enough to check how the text begins.
    ASSERT_TRUE(first.flush());
    EXPECT_TRUE(alone.starts_with(R"({"snapshot":{"globalTone")"));
}

TEST(SnapshotWriterField, ReturnsTheOutputError) {
    std::string buffer;
    // The sink refuses each call with one fixed message, so an error carrying that message can be
    // traced back to it.
    JsonWriter reply(buffer, Layout::Compact,
                     [](std::string_view) -> Status { return std::unexpected(Error("Broken pipe (os error 32)")); },
                     64);
    reply.begin_object();
    // The test never flushes by itself, so the failure has to surface from the field's own writing
    // and reach the caller through the returned status.
    const Status written = serialize_snapshot_field(reply, fixtures::full_snapshot());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Broken pipe (os error 32)");
}

TEST(SnapshotWords, EveryEnumerationWordInDeclarationOrder) {
    // Works for any array of enumeration values; the element type selects the json_word overload.
    // The lists below are typed by hand, so a new enumerator has to be added to its list to be
    // covered.
    const auto words = [](auto values) {
        std::vector<std::string> out;
        for (const auto value : values) out.emplace_back(json_word(value));
        return out;
    };
    using V = std::vector<std::string>;
    // The expected vector stands in its own parentheses because the preprocessor would otherwise
    // split the macro's arguments at the commas between the braces.
    EXPECT_EQ(words(std::array{SnapshotTone::AllClear, SnapshotTone::Watch, SnapshotTone::Suspect,
                               SnapshotTone::Critical}),
              (V{"allClear", "watch", "suspect", "critical"}));
    EXPECT_EQ(words(std::array{FindingSeverity::AllClear, FindingSeverity::Watch, FindingSeverity::Suspect,
                               FindingSeverity::Critical}),
              (V{"allClear", "watch", "suspect", "critical"}));
    EXPECT_EQ(words(std::array{FindingVerdict::Normal, FindingVerdict::Watch, FindingVerdict::Suspect,
                               FindingVerdict::Probable, FindingVerdict::CriticalRunaway}),
              (V{"normal", "watch", "suspect", "probable", "criticalRunaway"}));
    EXPECT_EQ(words(std::array{ActionStyle::Primary, ActionStyle::Warning, ActionStyle::Destructive,
                               ActionStyle::Secondary}),
              (V{"primary", "warning", "destructive", "secondary"}));
    EXPECT_EQ(words(std::array{TimelineTone::Neutral, TimelineTone::Watch, TimelineTone::Evidence,
                               TimelineTone::Action, TimelineTone::Outcome}),
              (V{"neutral", "watch", "evidence", "action", "outcome"}));
    EXPECT_EQ(words(std::array{IncidentConfidenceTone::Neutral, IncidentConfidenceTone::Watch,
                               IncidentConfidenceTone::Strong, IncidentConfidenceTone::Evidence,
                               IncidentConfidenceTone::Outcome}),
              (V{"neutral", "watch", "strong", "evidence", "outcome"}));
    // Words of more than one part are in camel case, as strongSignal here.
    EXPECT_EQ(words(std::array{IncidentStage::Normal, IncidentStage::Watch, IncidentStage::Suspicious,
                               IncidentStage::StrongSignal, IncidentStage::EvidenceRunning,
                               IncidentStage::EvidenceCaptured, IncidentStage::ActionTaken}),
              (V{"normal", "watch", "suspicious", "strongSignal", "evidenceRunning", "evidenceCaptured",
                 "actionTaken"}));
    EXPECT_EQ(words(std::array{ReliefUrgencyTone::Advisory, ReliefUrgencyTone::ActNow, ReliefUrgencyTone::Critical}),
              (V{"advisory", "actNow", "critical"}));
    // The one word with an underscore is deep_investigation; the other enumerations write such
    // words in camel case, so it must not be changed to match them.
    EXPECT_EQ(words(std::array{SettingsStorageMode::Low, SettingsStorageMode::Balanced,
                               SettingsStorageMode::DeepInvestigation}),
              (V{"low", "balanced", "deep_investigation"}));
    EXPECT_EQ(words(std::array{ActionFeedbackKind::Success, ActionFeedbackKind::Warning, ActionFeedbackKind::Error}),
              (V{"success", "warning", "error"}));
}

// Levels 2 and 3 share tone and severity and differ in the verdict alone, Suspect against
// Probable. Values above 4 count as 4, which the entry for 200 shows.
TEST(SnapshotWords, LevelsMapToToneSeverityAndVerdict) {
    struct Case {
        std::uint8_t level;
        SnapshotTone tone;
        FindingSeverity severity;
        FindingVerdict verdict;
    };
    for (const Case& c : {
             Case{0, SnapshotTone::AllClear, FindingSeverity::AllClear, FindingVerdict::Normal},
             Case{1, SnapshotTone::Watch, FindingSeverity::Watch, FindingVerdict::Watch},
             Case{2, SnapshotTone::Suspect, FindingSeverity::Suspect, FindingVerdict::Suspect},
             Case{3, SnapshotTone::Suspect, FindingSeverity::Suspect, FindingVerdict::Probable},
             Case{4, SnapshotTone::Critical, FindingSeverity::Critical, FindingVerdict::CriticalRunaway},
             Case{200, SnapshotTone::Critical, FindingSeverity::Critical, FindingVerdict::CriticalRunaway},
         }) {
        // The cast to int makes the failure message show a number; a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(snapshot_tone_for_level(c.level), c.tone) << int(c.level);
        EXPECT_EQ(finding_severity_for_level(c.level), c.severity) << int(c.level);
        EXPECT_EQ(finding_verdict_for_level(c.level), c.verdict) << int(c.level);
    }
    EXPECT_EQ(settings_storage_mode(StorageMode::Low), SettingsStorageMode::Low);
    EXPECT_EQ(settings_storage_mode(StorageMode::Balanced), SettingsStorageMode::Balanced);
    EXPECT_EQ(settings_storage_mode(StorageMode::DeepInvestigation), SettingsStorageMode::DeepInvestigation);
}

}  // namespace
}  // namespace tembrix::ui
