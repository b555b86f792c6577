#include "support_bundle/incident_digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/golden.hpp"

namespace tembrix::support_bundle {
namespace {

using json::Sorted;

// Rows as the persisted-history reader writes them.
Sorted finding(std::int64_t at, const std::string& key = "chrome", Sorted score = 76,
               Sorted verdict = "ProbableLeak") {
    return Sorted{{"app_group_key", key}, {"score", score}, {"timestamp_ms", at}, {"verdict", verdict}};
}
Sorted action(std::int64_t at, bool success, const std::string& key = "chrome", const std::string& kind = "RestartApp") {
    return Sorted{{"action", kind}, {"app_group_key", key}, {"success", success}, {"timestamp_ms", at}};
}
Sorted artifact(std::int64_t at, const std::string& key = "chrome", const std::string& dir = "chrome_1700000000000") {
    return Sorted{{"app_group_key", key}, {"artifact_id", "a-" + std::to_string(at)}, {"captured_at_ms", at},
                  {"dir_name", dir}};
}

Sorted context(std::vector<Sorted> findings, std::vector<Sorted> actions, std::vector<Sorted> artifacts,
               std::uint64_t total, std::vector<std::string> limitations, Sorted level = nullptr) {
    return Sorted{{"artifact_summary", {{"recent", Sorted(artifacts)}, {"total_count", total}}},
                  {"limitations", limitations},
                  {"pressure_level", level},
                  {"recent_actions", Sorted(actions)},
                  {"recent_findings", Sorted(findings)},
                  {"schema", "tembrix-pressure-context-v1"}};
}

constexpr std::int64_t kT = 1'700'000'000'000;
const std::vector<std::string> kLevelMissing{
    "pressure level is not persisted unless a pressure-aware action record exists"};

struct PostureCase {
    const char* name;
    Sorted context;
    const char* posture;
    bool related;
};

TEST(IncidentDigest, PostureFollowsTheEvidenceInOrder) {
    const PostureCase cases[] = {
        {"nothing at all", context({}, {}, {}, 0, {}), "no_recent_incident", false},
        {"only limitations", context({}, {}, {}, 0, kLevelMissing), "context_limited", false},
        {"finding only", context({finding(kT)}, {}, {}, 0, {}), "stronger_evidence_needed", false},
        {"finding and failed action", context({finding(kT)}, {action(kT, false)}, {}, 0, {}), "triage_context_ready",
         false},
        {"finding and good action, no artifact", context({finding(kT)}, {action(kT, true)}, {}, 0, {}),
         "triage_context_ready", false},
        {"artifact exactly 30 min after the finding", context({finding(kT)}, {}, {artifact(kT + 1'800'000)}, 1, {}),
         "actionable_evidence_ready", true},
        {"artifact 30 min and 1 ms after", context({finding(kT)}, {}, {artifact(kT + 1'800'001)}, 1, {}),
         "stronger_evidence_needed", false},
        {"artifact 30 min before", context({finding(kT)}, {}, {artifact(kT - 1'800'000)}, 1, {}),
         "actionable_evidence_ready", true},
        {"late artifact saved by the action's time",
         context({finding(kT)}, {action(kT + 60'000, false)}, {artifact(kT + 1'800'001)}, 1, {}),
         "actionable_evidence_ready", true},
        {"other group's artifact", context({finding(kT)}, {}, {artifact(kT, "slack")}, 1, {}),
         "stronger_evidence_needed", false},
        {"related through the action, action failed", context({}, {action(kT, false)}, {artifact(kT)}, 1, {}),
         "triage_context_ready", true},
        {"related through the action, action succeeded", context({}, {action(kT, true)}, {artifact(kT)}, 1, {}),
         "actionable_evidence_ready", true},
        {"float times do not count",
         context({Sorted{{"app_group_key", "chrome"}, {"timestamp_ms", 1.7e12}}}, {}, {artifact(kT)}, 1, {}),
         "stronger_evidence_needed", false},
        {"not a context", Sorted("garbage"), "no_recent_incident", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sorted digest = build_incident_digest(c.context);
        EXPECT_EQ(digest["posture"], c.posture);
        EXPECT_EQ(digest["related_artifact_available"], c.related);
        EXPECT_EQ(digest["related_artifact"].is_null(), !c.related);
        EXPECT_EQ(digest["schema"], "tembrix-incident-digest-v1");
    }
}

TEST(IncidentDigest, LatestArtifactIsTheNewestEvenWhenAnOlderOneIsRelated) {
    const Sorted digest = build_incident_digest(
        context({finding(kT)}, {}, {artifact(kT + 9'000'000, "slack", "newest"), artifact(kT, "chrome", "older")}, 2, {}));
    EXPECT_EQ(digest["latest_artifact"]["dir_name"], "newest");
    EXPECT_EQ(digest["related_artifact"]["dir_name"], "older");
}

TEST(IncidentDigest, ReplySummaryParts) {
    struct Case {
        const char* name;
        Sorted context;
        const char* summary;
    };
    const Case cases[] = {
        {"no database", context({}, {}, {}, 0, kLevelMissing), "No artifact metadata captured yet."},
        {"finding alone", context({finding(kT)}, {}, {}, 0, {}),
         "Latest finding: chrome scored 76 (probable leak); No artifact metadata captured yet."},
        {"stored JSON verdict", context({finding(kT, "chrome", 92, "\"CriticalRunaway\"")}, {}, {}, 1, {}),
         "Latest finding: chrome scored 92 (critical runaway); 1 artifact metadata record available."},
        {"unknown verdict name and no score",
         context({Sorted{{"app_group_key", "chrome"}, {"verdict", "Sideways"}}}, {}, {}, 2, {}),
         "Latest finding: chrome scored unknown score (Sideways); 2 artifact metadata records available."},
        {"missing verdict", context({Sorted{{"app_group_key", "chrome"}, {"score", -4}}}, {}, {}, 0, {}),
         "Latest finding: chrome scored unknown score (unknown verdict); No artifact metadata captured yet."},
        {"action and pressure",
         context({}, {action(kT, true, "chrome", "\"TryRecovery\"")}, {}, 0, {}, "high"),
         "Latest action: Try recovery succeeded; No artifact metadata captured yet; Pressure level reported as "
         "high."},
        {"unknown action text is kept, redacted",
         context({}, {action(kT, false, "chrome", "poke ops@example.com")}, {}, 0, {}),
         "Latest action: poke [REDACTED] did not succeed; No artifact metadata captured yet."},
        {"key with a local path", context({finding(kT, "/Users/fennick/dev/glimmerd")}, {}, {}, 0, {}),
         "Latest finding: [REDACTED_LOCAL_PATH] scored 76 (probable leak); No artifact metadata captured yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_incident_digest(c.context)["reply_summary"], c.summary);
    }
}

TEST(IncidentDigest, ActionLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"Ignore24h\"", "Ignore for 24h"},
        {"ForceTerminate", "Force terminate"},
        {" \"CaptureStrongerEvidence\" ", "Capture stronger evidence"},
        {"{\"TerminateGently\":null}", "Terminate gently"},
        {"forceterminate", "forceterminate"},
        {"   ", "   "},
        {"/home/fennick/run.sh", "[REDACTED_LOCAL_PATH]"},
    };
    for (const auto& [stored, label] : cases) {
        EXPECT_EQ(action_kind_digest_label(stored), label) << stored;
    }
}

TEST(IncidentDigest, DigestIsRedacted) {
    const Sorted digest = build_incident_digest(
        context({finding(kT, "workspace:/Users/fennick/dev/secret-project")}, {},
                {Sorted{{"app_group_key", "x"}, {"captured_at_ms", kT}, {"dir_path", "/Users/fennick/a"}}}, 1,
                {"contact fennick@example.org"}));
    const std::string text = json::write(digest);
    EXPECT_EQ(text.find("fennick"), std::string::npos) << text;
}

TEST(IncidentDigest, MarkdownOfAFullContext) {
    const Sorted digest = build_incident_digest(context(
        {finding(kT), finding(kT - 5000, "slack")}, {action(kT + 120'000, true)},
        {artifact(kT + 60'000), artifact(kT - 999'999'999, "slack")}, 2, {"compact history is not bundled", "x"},
        "elevated"));
    EXPECT_TRUE(tembrix::testing::matches_golden("support_bundle/digest_of_full_context.md", render_incident_digest_markdown(digest)));
    EXPECT_TRUE(tembrix::testing::matches_golden("support_bundle/digest_of_full_context.json", json::write(digest)));
}

TEST(IncidentDigest, MarkdownWithoutRowsEndsWithLimitations) {
    Sorted digest = build_incident_digest(context({}, {}, {}, 0, kLevelMissing));
    digest["limitations"].push_back(42);  // kept in JSON, passed over on the page
    const std::string page = render_incident_digest_markdown(digest);
    EXPECT_EQ(page,
              "# Tembrix Incident Digest\n"
              "\n"
              "Posture: context_limited\n"
              "Evidence boundary: Suspicion is not proof; treat passive scoring as triage context until an explicit "
              "probe, export, or captured artifact strengthens the evidence.\n"
              "\n"
              "## Reply Summary\n"
              "No artifact metadata captured yet.\n"
              "\n"
              "## Next Step\n"
              "Run Tembrix during the problematic workload, then export a fresh support bundle after suspicion "
              "appears.\n"
              "\n"
              "## Evidence Inventory\n"
              "Artifact metadata records: 0\n"
              "\n"
              "## Limitations\n"
              "- pressure level is not persisted unless a pressure-aware action record exists\n");
    EXPECT_TRUE(digest["latest_finding"].is_null());
    EXPECT_TRUE(digest["latest_action"].is_null());
    EXPECT_TRUE(digest["latest_artifact"].is_null());
}

TEST(IncidentDigest, MarkdownFallsBackForAForeignDigest) {
    EXPECT_EQ(render_incident_digest_markdown(Sorted{{"posture", 3}, {"artifact_count", -1}}),
              "# Tembrix Incident Digest\n\nPosture: unknown\nEvidence boundary: " + std::string(kEvidenceBoundary) +
                  "\n\n## Reply Summary\nNo incident summary available.\n\n## Next Step\nExport a fresh support bundle "
                  "after reproducing the issue.\n\n## Evidence Inventory\nArtifact metadata records: 0\n");
}

}  // namespace
}  // namespace tembrix::support_bundle
