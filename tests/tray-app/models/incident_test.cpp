// The incident block: lenient reading, its fallback, and the card's derived lists.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/incident.hpp"

namespace tembrix::app_ui {
namespace {

// Reads with the path "incident", so the error paths expected in these tests start with that word,
// as in "incident.stage".
IncidentSnapshot read(const char* text) { return read_incident(Json::parse(text), Path("incident")); }

// An incident with no lines at all, for the derived-list tests to fill in.
IncidentSnapshot bare() { return read("{}"); }

// The tone is fixed, so tests built on this vary only the label and the value.
IncidentConfidenceStep step(std::string label, std::string value) {
    return IncidentConfidenceStep{std::move(label), std::move(value), IncidentConfidenceTone::Strong};
}

TEST(IncidentSnapshot, EmptyObjectIsTheFallbackWithoutWhyLines) {
    const auto incident = bare();
    auto expected = fallback_incident();
    // The fallback carries two why lines of its own, and an object without whyLines reads as an
    // empty list. They are cleared before comparing, and the rest of the two records must match
    // exactly.
    EXPECT_EQ(expected.why_lines.size(), 2U);
    expected.why_lines.clear();
    EXPECT_EQ(incident, expected);
    // The default metric is the default metric line under the label "Metrics".
    EXPECT_EQ(incident.primary_metrics, (std::vector<DiagnosticMetric>{{"Metrics", "Memory totals unavailable"}}));
    EXPECT_EQ(fallback_incident().why_lines.front(),
              "No ranked process family is showing sustained leak-like growth.");
}

TEST(IncidentSnapshot, PrimaryMetricsDefaultFollowsTheMetricLineReadOnlyWhenMissingOrNull) {
    // The default is built from the metric line just read, here "T", so metricLine has to be read
    // before primaryMetrics is filled in.
    EXPECT_EQ(read(R"({"metricLine":"T","primaryMetrics":null})").primary_metrics,
              (std::vector<DiagnosticMetric>{{"Metrics", "T"}}));
    EXPECT_EQ(read(R"({"metricLine":"T"})").primary_metrics, (std::vector<DiagnosticMetric>{{"Metrics", "T"}}));
    // An empty list is an answer of its own and is kept; it does not bring the default back.
    EXPECT_TRUE(read(R"({"metricLine":"T","primaryMetrics":[]})").primary_metrics.empty());
}

TEST(IncidentSnapshot, NullMembersTakeDefaultsWhileMalformedOnesFail) {
    // Null is treated here like a missing member: stage and headline take their default values,
    // while key and nextAction stay unset.
    const auto incident = read(R"({"stage":null,"key":null,"headline":null,"timeline":null,"nextAction":null})");
    EXPECT_EQ(incident.stage, IncidentStage::Normal);
    EXPECT_FALSE(incident.key.has_value());
    EXPECT_EQ(incident.headline, "No active memory incident");
    EXPECT_FALSE(incident.next_action.has_value());

    struct Case {
        const char* text;
        const char* path;
    };
    // Leniency ends at a member that is present and not null: a wrong type or unknown word fails,
    // and records inside lists are read strictly. The path gives the index of the entry, as in
    // confidenceSteps[0].tone. "strong" fails in the timeline because it is a word of the
    // confidence tones and not of TimelineTone.
    const Case failures[] = {
        {R"({"stage":"Suspicious"})", "incident.stage"},
        {R"({"headline":7})", "incident.headline"},
        {R"({"decisionLine":[]})", "incident.decisionLine"},
        {R"({"confidenceSteps":[{"label":"a","value":"b"}]})", "incident.confidenceSteps[0].tone"},
        {R"({"confidenceSteps":[{"label":"a","value":"b","tone":"Strong"}]})", "incident.confidenceSteps[0].tone"},
        {R"({"attributionFacts":[{"label":"a","value":"b","detail":3,"tone":"watch"}]})",
         "incident.attributionFacts[0].detail"},
        {R"({"timeline":[{"label":"a","title":"b","detail":null,"tone":"watch"}]})", "incident.timeline[0].detail"},
        {R"({"timeline":[{"label":"a","title":"b","detail":"","tone":"strong"}]})", "incident.timeline[0].tone"},
        {R"({"nextAction":{"id":"a","label":"b","style":"primary"}})", "incident.nextAction.targetKey"},
        {R"({"primaryMetrics":[{"label":"a"}]})", "incident.primaryMetrics[0].value"},
        {R"({"whyLines":"one line"})", "incident.whyLines"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.text);
        try {
            (void)read(c.text);
            ADD_FAILURE() << "expected a decoding failure";
        } catch (const DecodeFailure& failure) {
            EXPECT_EQ(failure.error().path, c.path);
        }
    }
}

TEST(IncidentSnapshot, AttributionFactDetailIsOptional) {
    const auto incident = read(R"({"attributionFacts":[{"label":"a","value":"b","tone":"watch"},
                                                       {"label":"a","value":"b","detail":null,"tone":"watch"},
                                                       {"label":"a","value":"b","detail":"d","tone":"watch"}]})");
    ASSERT_EQ(incident.attribution_facts.size(), 3U);
    // A missing detail and a null one give the same record, whereas a null detail in a timeline
    // item is an error.
    EXPECT_EQ(incident.attribution_facts[0], incident.attribution_facts[1]);
    // An absent detail still keeps its place, which leaves two bars in a row, so the tone stays
    // the fourth part.
    EXPECT_EQ(list_identity(incident.attribution_facts[0]), "a|b||watch");
    EXPECT_EQ(list_identity(incident.attribution_facts[2]), "a|b|d|watch");
    // The app's writer leaves the absent detail out.
    EXPECT_FALSE(write_json(incident.attribution_facts[0]).contains("detail"));
}

TEST(IncidentSnapshot, ListIdentities) {
    // The tone belongs to the identity of a confidence step, but not to that of a timeline item,
    // as the next check shows.
    EXPECT_EQ(list_identity(step("Growth", "+1 MB/min")), "Growth|+1 MB/min|strong");
    const IncidentTimelineItem a{"10:02", "Seen", "d", TimelineTone::Watch};
    const IncidentTimelineItem b{"10:02", "Seen", "d", TimelineTone::Outcome};
    EXPECT_EQ(list_identity(a), list_identity(b));
    EXPECT_NE(a, b);
    // The identity is made of label and text; the flag is left out, so a fact keeps its identity
    // when its place on the card changes the flag.
    EXPECT_EQ(list_identity(IncidentPrimarySurfaceFact{"Cause", "Growth.", true}), "Cause|Growth.");
}

TEST(IncidentSnapshot, WriterLeavesAbsentMembersOutAndReadsBackEqual) {
    auto incident = bare();
    incident.cause_line = "Cause: growth.";
    incident.next_action = ActionDescriptor{"capture", "Capture", ActionStyle::Primary, "app:x"};
    const OrderedJson json = write_json(incident);
    EXPECT_FALSE(json.contains("key"));
    EXPECT_FALSE(json.contains("decisionLine"));
    EXPECT_EQ(json["causeLine"], "Cause: growth.");
    // The writer's result is turned into text and parsed again because the reader is given a Json,
    // not an OrderedJson. Equality then shows that the left-out members read back as unset.
    EXPECT_EQ(read_incident(Json::parse(json.dump()), Path()), incident);
    // The why lines have to be written out for this to hold, since reading an object without them
    // gives none.
    EXPECT_EQ(read_incident(Json::parse(write_json(fallback_incident()).dump()), Path()),
              fallback_incident());
}

TEST(PrimaryConfidenceSteps, UsableStepsUnchangedAtMostThree) {
    auto incident = bare();
    // The first step has a blank label and the second an empty value, so neither is usable. B, C
    // and D fill the three places and E is cut; had the limit been applied before the filter, only
    // B would remain.
    incident.confidence_steps = {step("   ", "x"), step("A", ""), step(" B ", " b "), step("C", "c"), step("D", "d"),
                                 step("E", "e")};
    const auto steps = primary_confidence_steps(incident);
    // The spaces in " B " survive: trimming only decides whether a step is blank, and the step
    // itself is passed on as it was.
    EXPECT_EQ(steps, (std::vector<IncidentConfidenceStep>{step(" B ", " b "), step("C", "c"), step("D", "d")}));
}

TEST(PrimarySurfaceMetrics, ConfidenceLeadsOnlyWithoutUsableSteps) {
    struct Case {
        const char* name;
        std::vector<IncidentConfidenceStep> steps;
        std::vector<DiagnosticMetric> metrics;
        std::string metric_line;
        std::vector<DiagnosticMetric> expected;
    };
    // The second A repeats a label and B has a blank value, so A, C and D are left from these
    // five.
    const std::vector<DiagnosticMetric> five{{"A", "a1"}, {"A", "a2"}, {"B", "   "}, {"C", "c"}, {"D", "d"}};
    // The confidence entry takes one of the three places, which is why D drops out in the second
    // case. It is added first, so a Confidence metric from the source counts as the repeat and its
    // "x" is lost. With an empty list the metric line stands in, unless it is blank too.
    const Case cases[] = {
        {"usable steps: repeated label and blank value skipped", {step("S", "s")}, five, "line",
         {{"A", "a1"}, {"C", "c"}, {"D", "d"}}},
        {"no usable step: confidence first, two follow", {step(" ", "s")}, five, "line",
         {{"Confidence", "Sure"}, {"A", "a1"}, {"C", "c"}}},
        {"source Confidence dropped after the added one", {}, {{"Confidence", "x"}, {"R", "r"}}, "line",
         {{"Confidence", "Sure"}, {"R", "r"}}},
        {"empty list works from the metric line", {step("S", "s")}, {}, "2.4 GB", {{"Metrics", "2.4 GB"}}},
        {"empty list and blank metric line", {step("S", "s")}, {}, "  ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh incident for each case keeps the lists of one case out of the next.
        auto incident = bare();
        incident.confidence_label = "Sure";
        incident.confidence_steps = c.steps;
        incident.primary_metrics = c.metrics;
        incident.metric_line = c.metric_line;
        EXPECT_EQ(primary_surface_metrics(incident), c.expected);
    }
    // The confidence label goes in unchanged, even when blank.
    auto incident = bare();
    incident.confidence_label = "";
    // bare() has no usable confidence step, so the label leads, and an empty label does not remove
    // the entry.
    EXPECT_EQ(primary_surface_metrics(incident).front(), (DiagnosticMetric{"Confidence", ""}));
}

TEST(PrimarySurfaceLine, TrimsStripsOnePrefixAndCapitalises) {
    constexpr std::array<std::string_view, 2> prefixes{"Cause:", "Likely owner:"};
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Traced for the second case: trimming gives "CAUSE:   steady growth", the prefix matches in
    // any case and is removed, the rest is trimmed again, and its first character is raised to
    // give "Steady growth". When nothing is left, the result is nullopt and not an empty string.
    // Raising a character can lengthen the text, as when one sharp s becomes "SS".
    const Case cases[] = {
        {"  decision: restart soon", "Decision: restart soon"},  // not one of these prefixes
        {"\t CAUSE:   steady growth \n", "Steady growth"},
        {"likely OWNER: editor", "Editor"},
        {"Cause: Likely owner: editor", "Likely owner: editor"},  // only the first match is removed
        {"Cause:", std::nullopt},
        {"Cause:   \u00a0", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\u3000cause:\u2003\u00dfig\u00a0", "SSig"},  // Unicode spaces trimmed, full upper-case mapping
        {"cause: \u0149 x", "\u02bcN x"},
        {"cause: \u00e9t\u00e9", "\u00c9t\u00e9"},
        {"cause: e\u0301t\u00e9", "E\u0301t\u00e9"},  // the first character with its combining mark
        {"cause: 42 MB", "42 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(primary_surface_line(c.text, prefixes), c.expected);
    }
    // With no prefixes the line is still trimmed and capitalised.
    EXPECT_EQ(primary_surface_line("  why not ", {}), "Why not");
}

TEST(CompactedUniqueFacts, SkipsBlankAndCaseInsensitiveRepeatsUpToTheLimit) {
    const std::vector<SurfaceFactCandidate> candidates{
        {"A", std::nullopt}, {"B", "  "}, {"C", "Growth \u0130s steady"}, {"D", "growth i\u0307s steady"},
        {"E", " spaced "},   {"F", "Third"}, {"G", "Fourth"}};
    // The flag is set on the first fact kept, here C, and not on the first candidate. Texts come
    // through unchanged, spaces included.
    EXPECT_EQ(compacted_unique_facts(candidates, 3),
              (std::vector<IncidentPrimarySurfaceFact>{{"C", "Growth \u0130s steady", true},
                                                       {"E", " spaced ", false},
                                                       {"F", "Third", false}}));
    // A limit of zero gives an empty list even though usable candidates are there.
    EXPECT_TRUE(compacted_unique_facts(candidates, 0).empty());
    EXPECT_TRUE(compacted_unique_facts({}, 3).empty());
}

// The card draws on four rows in a fixed order: the decision; the cause or else the owner; a
// pressure, history or change line; and, without a next action, the rationale or else the outcome.
// Each row gives at most one fact, and the why lines step in only when the rows give none.
TEST(PrimarySurfaceFacts, RowsPickTheirFirstPresentLine) {
    struct Case {
        const char* name;
        const char* json;
        std::vector<IncidentPrimarySurfaceFact> expected;
    };
    // A row picks its line by presence, not by content: an empty causeLine still keeps the owner
    // out. Repeats are dropped after captions are stripped, so "Cause: Heap growth" and "History:
    // heap GROWTH" give one fact, under the earlier label. With four usable rows the last, "d", is
    // cut by the limit of three.
    const Case cases[] = {
        {"decision caption stripped in any case",
         R"({"decisionLine":"   decision:   restart editor soon"})",
         {{"Decision", "Restart editor soon", true}}},
        {"caption alone gives no fact", R"({"decisionLine":"Decision:"})", {}},
        {"owner when there is no cause",
         R"({"responsibilityLine":"Likely owner: editor helpers"})",
         {{"Owner", "Editor helpers", true}}},
        {"a present but empty cause blocks the owner", R"({"causeLine":"","responsibilityLine":"Likely owner: x"})", {}},
        {"memory before change", R"({"memoryLine":"History: 3 incidents","changeLine":"Changed: doubled"})",
         {{"History", "3 incidents", true}}},
        {"change when there is no memory line", R"({"changeLine":"Changed: doubled"})", {{"Change", "Doubled", true}}},
        {"rationale when no next action", R"({"actionRationale":"Safe next move: capture evidence"})",
         {{"Next", "Capture evidence", true}}},
        {"outcome when no rationale", R"({"outcomeLine":"Last action: restart helped"})",
         {{"Outcome", "Restart helped", true}}},
        {"a next action hides the rationale",
         R"({"actionRationale":"Safe next move: capture","nextAction":{"id":"a","label":"b","style":"primary","targetKey":"k"}})",
         {}},
        {"cause and history differing in case give one fact",
         R"({"causeLine":"Cause: Heap growth","memoryLine":"History: heap GROWTH","decisionLine":"Decision: act"})",
         {{"Decision", "Act", true}, {"Cause", "Heap growth", false}}},
        {"at most three",
         R"({"decisionLine":"a","causeLine":"b","memoryLine":"c","actionRationale":"d"})",
         {{"Decision", "A", true}, {"Cause", "B", false}, {"History", "C", false}}},
        {"why lines only when the four rows give nothing",
         R"({"causeLine":"  ","whyLines":["", "steady growth for an hour", "Steady growth for an hour"]})",
         {{"Why", "Steady growth for an hour", true}}},
        {"why lines are not used beside a fact",
         R"({"decisionLine":"Act","whyLines":["other"]})",
         {{"Decision", "Act", true}}},
        {"nothing at all", R"({"whyLines":[]})", {}},
        // A family holding more memory than the card's program under pressure is a fact of its
        // own, after the decision and the cause, in the place of the history or change line.
        {"the larger family's context line follows the cause",
         R"({"decisionLine":"Decision: slowleak","causeLine":"Cause: slowleak grows","changeLine":"Changed: +1 MB",)"
         R"("contextLines":["age: 4m","pressure: hog holds the most memory (12.5 GB) under elevated pressure"]})",
         {{"Decision", "Slowleak", true},
          {"Cause", "Slowleak grows", false},
          {"Pressure", "Hog holds the most memory (12.5 GB) under elevated pressure", false}}},
        {"other context lines are no facts", R"({"changeLine":"Changed: +1 MB","contextLines":["age: 4m"]})",
         {{"Change", "+1 MB", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The incident is read from JSON first, so the facts are derived from what the lenient
        // reader makes of missing members, not from hand-filled fields.
        EXPECT_EQ(primary_surface_facts(read(c.json)), c.expected);
    }
    // The fallback's own why lines become the card's facts.
    EXPECT_EQ(primary_surface_facts(fallback_incident()).size(), 2U);
}

}  // namespace
}  // namespace tembrix::app_ui
