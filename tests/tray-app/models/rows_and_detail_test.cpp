// Finding rows, recent findings, the selected detail and the force-quit confirmation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/detail.hpp"
#include "models/finding_rows.hpp"

namespace tembrix::app_ui {
namespace {

// Runs a reader on JSON text and returns the path of the member it refuses. Reading starts at the
// path "x", so the expected paths begin with it and show that the reader extends the path it was
// given instead of starting a new one.
template <typename Read>
std::string failure_path(Read read, const char* text) {
    // Only DecodeFailure is caught. A typing error in the JSON of a test throws the parser's own
    // exception, which leaves this helper and fails the test instead of passing as a refusal.
    try {
        (void)read(Json::parse(text), Path("x"));
    } catch (const DecodeFailure& failure) {
        return failure.error().path;
    }
    // Returned when the reader accepts the text. It can't be confused with a result, since the
    // expected paths start with "x".
    return "no failure";
}

// Key and title are the two members a row can't do without; the others have a default. The missing
// verdict is worked out from the severity, which itself defaults to Watch, so both come out as
// Watch.
TEST(FindingSnapshot, KeyAndTitleAloneReadWithDefaults) {
    const auto row = read_finding(Json::parse(R"({"key":"app:x","title":"X"})"), Path());
    EXPECT_EQ(row.key, "app:x");
    EXPECT_EQ(row.title, "X");
    EXPECT_EQ(row.rate, "N/A");
    EXPECT_TRUE(row.sparkline_samples.empty());
    EXPECT_EQ(row.confidence_pill_label, "unknown");
    EXPECT_EQ(row.explanation, "");
    EXPECT_TRUE(row.ordered_actions.empty());
    EXPECT_EQ(row.severity, FindingSeverity::Watch);
    EXPECT_EQ(row.verdict, FindingVerdict::Watch);
    EXPECT_FALSE(row.exhaustion_estimate.has_value());
    EXPECT_FALSE(row.curvature_label.has_value());
    // Written back, the absent texts stay out and the defaults are spelled out.
    const OrderedJson json = write_json(row);
    // The two optional texts have no default to write, so their members are left out, while the
    // list that was never sent is written as an empty one.
    EXPECT_FALSE(json.contains("exhaustionEstimate"));
    EXPECT_EQ(json["verdict"], "watch");
    EXPECT_EQ(json["sparklineSamples"], OrderedJson::array());
}

// When no verdict is sent, the severity decides it: allClear gives Normal, watch gives Watch and
// critical gives CriticalRunaway. Only for suspect do the texts count: "probable" in the pill
// label or the explanation, in any case of letters, raises it to Probable.
TEST(FindingSnapshot, VerdictFallbackFromSeverityAndTexts) {
    struct Case {
        const char* json;
        FindingVerdict expected;
    };
    // The search is for a piece of text and not a whole word, so "IMPROBABLE" counts as well. A
    // null verdict is treated as missing and goes through the fallback. With watch or critical the
    // word "probable" changes nothing.
    const Case cases[] = {
        {R"({"severity":"suspect","confidencePillLabel":"Probable leak"})", FindingVerdict::Probable},
        {R"({"severity":"suspect","confidencePillLabel":"High","explanation":"Looks IMPROBABLE to settle"})",
         FindingVerdict::Probable},
        {R"({"severity":"suspect","confidencePillLabel":"High","explanation":"Steady growth"})", FindingVerdict::Suspect},
        {R"({"severity":"suspect","verdict":null,"confidencePillLabel":"PROBABLE"})", FindingVerdict::Probable},
        {R"({"severity":"critical","confidencePillLabel":"probable"})", FindingVerdict::CriticalRunaway},
        {R"({"severity":"allClear"})", FindingVerdict::Normal},
        {R"({"severity":"watch","explanation":"probable"})", FindingVerdict::Watch},
        {R"({})", FindingVerdict::Watch},
        {R"({"severity":"critical","verdict":"normal"})", FindingVerdict::Normal},  // sent verdicts are kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Json row = Json::parse(c.json);
        // Key and title are added here to keep the table short; without them the reader would
        // refuse the row before the verdict mattered.
        row["key"] = "k";
        row["title"] = "t";
        EXPECT_EQ(read_finding(row, Path()).verdict, c.expected);
    }
    // The probable test lower-cases with the full mapping; a word in capitals still counts.
    EXPECT_EQ(finding_verdict_fallback(FindingSeverity::Suspect, "", "PROBABLE"), FindingVerdict::Probable);
    // The two texts are searched one at a time. Joined together, "prob" and "able" would make the
    // word and wrongly give Probable.
    EXPECT_EQ(finding_verdict_fallback(FindingSeverity::Suspect, "prob", "able"), FindingVerdict::Suspect);
}

// Defaults cover members that are missing; a member that was sent with a bad value still fails. So
// "Probable" with a capital is refused as a verdict, and the fallback doesn't step in for it.
TEST(FindingSnapshot, StrictPartsStillFail) {
    const auto read = [](const Json& v, const Path& p) { return read_finding(v, p); };
    EXPECT_EQ(failure_path(read, R"({"title":"t"})"), "x.key");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":null})"), "x.title");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","verdict":"Probable"})"), "x.verdict");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","severity":"high"})"), "x.severity");
    // Samples are unsigned 16-bit, from 0 to 65535. 70000, -1 and 12.5 are refused at their own
    // index, not clamped or rounded.
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","sparklineSamples":[0,70000]})"), "x.sparklineSamples[1]");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","sparklineSamples":[-1]})"), "x.sparklineSamples[0]");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","sparklineSamples":[12.5]})"), "x.sparklineSamples[0]");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","orderedActions":[{"id":"a","label":"b","style":"primary"}]})"),
              "x.orderedActions[0].targetKey");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","rate":1.5})"), "x.rate");

    // The two ends of the range, 0 and 65535, still read.
    const auto row = read_finding(Json::parse(R"({"key":"k","title":"t","sparklineSamples":[0,1000,65535]})"), Path());
    EXPECT_EQ(row.sparkline_samples, (std::vector<std::uint16_t>{0, 1000, 65535}));
}

// Unlike a row, a recent finding has no defaults: a missing or null member fails the record.
TEST(RecentFindingSnapshot, EveryMemberRequired) {
    const auto read = [](const Json& v, const Path& p) { return read_recent_finding(v, p); };
    const char* good = R"({"key":"k","title":"t","statusLabel":"s","explanation":"e","lastSeenText":"5m ago","severity":"watch"})";
    // The control for the cases below: the complete text reads, so they fail because of what was
    // changed in them.
    EXPECT_EQ(failure_path(read, good), "no failure");
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","statusLabel":"s","explanation":"e","severity":"watch"})"),
              "x.lastSeenText");
    // The path names the null severity. Where a finding row falls back to Watch for a missing
    // severity, this reader refuses.
    EXPECT_EQ(failure_path(read, R"({"key":"k","title":"t","statusLabel":"s","explanation":"e","lastSeenText":"","severity":null})"),
              "x.severity");
    // A list tells its findings apart by key, not by title or position.
    EXPECT_EQ(list_identity(read_recent_finding(Json::parse(good), Path())), "k");
}

// A detail reads even without a key, which becomes an empty string, whereas a finding row without
// one is refused.
TEST(DetailSnapshot, EmptyObjectReadsWithDefaults) {
    const auto detail = read_detail(Json::object(), Path());
    EXPECT_EQ(detail.key, "");
    EXPECT_EQ(detail.title, "Detail");
    EXPECT_EQ(detail.verdict_block.verdict_label, "Unknown");
    EXPECT_EQ(detail.verdict_block.confidence_label, "Unavailable");
    EXPECT_EQ(detail.verdict_block.explanation, "No verdict details available.");
    EXPECT_TRUE(detail.why_block.reasons.empty());
    EXPECT_TRUE(detail.act_block.actions.empty());
    EXPECT_TRUE(detail.act_block.next_commands.empty());
    EXPECT_FALSE(detail.act_block.requires_destructive_confirmation);
    EXPECT_TRUE(detail.timeline.empty());
    EXPECT_TRUE(detail.diagnostics_block.identity_lines.empty());
    EXPECT_TRUE(detail.diagnostics_block.evidence_lines.empty());
    EXPECT_TRUE(detail.diagnostics_block.metrics.empty());
    EXPECT_FALSE(detail.artifact_boundary.has_value());

    // Null blocks must give the same result as missing ones. An empty object in place of null is
    // another matter for the strict blocks, as the next test shows with whyBlock.
    const auto nulls = read_detail(Json::parse(R"({"verdictBlock":null,"whyBlock":null,"actBlock":null,
                                                   "artifactBoundary":null,"key":null})"), Path());
    EXPECT_EQ(nulls.verdict_block.verdict_label, "Unknown");
    EXPECT_FALSE(nulls.act_block.requires_destructive_confirmation);
    EXPECT_FALSE(nulls.artifact_boundary.has_value());
}

// Inside actBlock each member has its own default, so a block with only actions reads. The other
// blocks may be left out as a whole, but once present they must be complete.
TEST(DetailSnapshot, LenientActBlockStrictEverythingElse) {
    const auto only_actions = read_act_block(
        Json::parse(R"({"actions":[{"id":"a","label":"b","style":"primary","targetKey":"k"}]})"), Path());
    EXPECT_EQ(only_actions.actions.size(), 1U);
    EXPECT_TRUE(only_actions.next_commands.empty());
    EXPECT_FALSE(only_actions.requires_destructive_confirmation);

    const auto read = [](const Json& v, const Path& p) { return read_detail(v, p); };
    EXPECT_EQ(failure_path(read, R"({"verdictBlock":{"verdictLabel":"a","confidenceLabel":"b"}})"),
              "x.verdictBlock.explanation");
    // An empty object counts as a block that was sent, so its missing reasons are a failure, while
    // a null whyBlock would read as no reasons.
    EXPECT_EQ(failure_path(read, R"({"whyBlock":{}})"), "x.whyBlock.reasons");
    EXPECT_EQ(failure_path(read, R"({"actBlock":{"requiresDestructiveConfirmation":"yes"}})"),
              "x.actBlock.requiresDestructiveConfirmation");
    // The descriptors inside the lenient block remain strict: the action lacks its targetKey, and
    // the path leads through the list index down to it.
    EXPECT_EQ(failure_path(read, R"({"actBlock":{"nextCommands":[{"command":"c","explanation":"e",
                                      "action":{"id":"a","label":"b","style":"primary"}}]}})"),
              "x.actBlock.nextCommands[0].action.targetKey");
    EXPECT_EQ(failure_path(read, R"({"artifactBoundary":{"title":"t","body":"b","reason":"r","actions":[]}})"),
              "x.artifactBoundary.metaLines");
    EXPECT_EQ(failure_path(read, R"({"diagnosticsBlock":{"identityLines":[],"evidenceLines":[]}})"),
              "x.diagnosticsBlock.metrics");
    EXPECT_EQ(failure_path(read, R"({"timeline":[{"label":"a","title":"b","detail":"c"}]})"), "x.timeline[0].tone");
    EXPECT_EQ(failure_path(read, R"({"title":false})"), "x.title");
}

// The process an action started and the one it started it in place of come together: a held
// button moves from the second to the first, so one without the other is no pair to act on.
TEST(DetailSnapshot, StartedAndReplacedProcessesReadAsAPair) {
    // The values differ between the two instances, so a reader that swapped them would fail the
    // checks below.
    const auto pair = read_detail(Json::parse(R"({"key":"k","startedInstance":{"pid":97,"startTimeUs":2},
                                                  "replacedInstance":{"pid":41,"startTimeUs":1}})"), Path());
    EXPECT_EQ(pair.started_instance, (ActionInstance{.pid = 97, .start_time_us = 2}));
    EXPECT_EQ(pair.replaced_instance, (ActionInstance{.pid = 41, .start_time_us = 1}));
    // Writing and reading again must give an equal record, which covers the writer's names for
    // both instances.
    EXPECT_EQ(read_detail(Json::parse(write_json(pair).dump()), Path()), pair);
    // Both missing, here as nulls, is a valid state and leaves two empty optionals.
    const auto neither = read_detail(Json::parse(R"({"startedInstance":null,"replacedInstance":null})"), Path());
    EXPECT_FALSE(neither.started_instance);
    EXPECT_FALSE(neither.replaced_instance);

    const auto read = [](const Json& v, const Path& p) { return read_detail(v, p); };
    struct Case {
        const char* text;
        const char* path;
    };
    // When one half is missing or null, the failure names the half that was sent, for example
    // x.startedInstance. When both are there but one is malformed, the path points into the bad
    // one. The pid 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can
    // hold, and must be refused rather than wrap round to 0.
    const Case cases[] = {
        {R"({"startedInstance":{"pid":97,"startTimeUs":2}})", "x.startedInstance"},
        {R"({"startedInstance":{"pid":97,"startTimeUs":2},"replacedInstance":null})", "x.startedInstance"},
        {R"({"replacedInstance":{"pid":41,"startTimeUs":1}})", "x.replacedInstance"},
        {R"({"startedInstance":{"pid":97,"startTimeUs":2},"replacedInstance":{"pid":41}})",
         "x.replacedInstance.startTimeUs"},
        {R"({"startedInstance":{"pid":97,"startTimeUs":2},"replacedInstance":{"pid":4294967296,"startTimeUs":1}})",
         "x.replacedInstance.pid"},
        {R"({"startedInstance":{"pid":97,"startTimeUs":2},"replacedInstance":[41,1]})", "x.replacedInstance"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_path(read, c.text), c.path) << c.text;
}

// The line naming the process the buttons act on is a text or nothing; anything else is a fault
// of the engine, not a line to show.
TEST(DetailSnapshot, TheProcessLineIsATextOrNothing) {
    // The json delimiter on the raw string is needed because the line ends in "(pid 97)" and a
    // quote, which would close a plain raw string too soon.
    const auto named = read_detail(Json::parse(R"json({"key":"k","actsOnLine":"Acts on python3 g44.py a (pid 97)"})json"), Path());
    EXPECT_EQ(named.acts_on_line, "Acts on python3 g44.py a (pid 97)");
    EXPECT_EQ(read_detail(Json::parse(write_json(named).dump()), Path()), named);
    // Null and missing both mean no line, held as an empty optional and not as an empty text.
    EXPECT_FALSE(read_detail(Json::parse(R"({"actsOnLine":null})"), Path()).acts_on_line);
    EXPECT_FALSE(read_detail(Json::parse(R"({})"), Path()).acts_on_line);
    const auto read = [](const Json& v, const Path& p) { return read_detail(v, p); };
    // A number, a list and an object are refused and not turned into text, and the failure stops
    // at the member itself without an index.
    for (const char* text : {R"({"actsOnLine":97})", R"({"actsOnLine":["Acts on"]})", R"({"actsOnLine":{}})"}) {
        EXPECT_EQ(failure_path(read, text), "x.actsOnLine") << text;
    }
}

// A list identifies a command by the id of its action, so two commands with the same copy action
// share one identity while the records still compare as different. Code that looks for changes has
// to compare the records, not the identities.
TEST(NextCommandDescriptor, IdentityIsTheActionId) {
    const ActionDescriptor copy{"copy_next_command", "Copy", ActionStyle::Secondary, "k"};
    const NextCommandDescriptor a{"pmap -x 1", "map", copy};
    const NextCommandDescriptor b{"lsof -p 1", "files", copy};
    EXPECT_EQ(list_identity(a), list_identity(b));
    EXPECT_NE(a, b);
    // The round trip goes through text, so the nested action has to survive writing and reading as
    // well.
    EXPECT_EQ(read_next_command(Json::parse(write_json(a).dump()), Path()), a);
}

// A confirmation without a way to cancel must not be read. The confirm button here is complete, so
// the missing cancelAction is the only thing left to refuse.
TEST(DestructiveConfirmationSnapshot, BothButtonsRequired) {
    const auto read = [](const Json& v, const Path& p) { return read_destructive_confirmation(v, p); };
    const char* missing_cancel = R"({"title":"t","message":"m",
        "confirmAction":{"id":"a","label":"b","style":"destructive","targetKey":"k"}})";
    EXPECT_EQ(failure_path(read, missing_cancel), "x.cancelAction");
}

}  // namespace
}  // namespace tembrix::app_ui
