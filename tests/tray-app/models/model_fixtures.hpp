// Small documents in the engine's snapshot form, complete in every member, for the decoding
// tests to take apart one member at a time.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "models/advanced_history.hpp"
#include "models/popover_snapshot.hpp"

namespace tembrix::app_ui::testing {

// Every member written, optional blocks present, as the engine writes a busy popover.
inline constexpr std::string_view full_snapshot_text = R"json({
  "globalTone": "suspect",
  "summaryText": "1 suspect · 3 watched",
  "refreshIntervalMs": 2000,
  "systemState": {"pressureLabel": "Elevated pressure", "headroomLabel": "12.0 GB used · 4.0 GB free",
                  "scopeLabel": "3 process families · 1 suspect", "usedMemoryFraction": 0.75},
  "relief": {"urgency": "actNow", "headline": "Free memory now", "summary": "Restart one app to win back 2.4 GB.",
             "pressureLabel": "High", "targetFreeLabel": "2.0 GB", "projectedReclaimLabel": "2.4 GB",
             "recommendedCount": 1,
             "candidates": [{"key": "app:editor", "title": "Editor", "footprintLabel": "2.4 GB",
                             "detail": "Restarting Editor frees its memory.", "recommended": true,
                             "action": {"id": "restart", "label": "Restart", "style": "warning", "targetKey": "app:editor"}}]},
  "footerTelemetry": {"storageText": "Storage 12.0 MB of 512.0 MB", "pruneText": "Last prune 2h ago"},
  "actionFeedback": {"id": "feedback-1700000000000", "kind": "success", "title": "Snapshot captured",
                     "message": "Evidence saved."},
  "bootstrapScan": {"active": false, "historyRefining": true, "watchedProcessCount": 42},
  "settings": {"samplingLine": "Enumerates every 2s.", "storageMode": "low", "storageModeLabel": "Low storage",
               "storageBudgetLine": "128.0 MB total", "retentionLines": ["Artifacts: 3 days"],
               "evidenceCaptureEnabled": false, "evidenceCaptureLine": "Capture is off.",
               "safetyLine": "Nothing happens without you.", "workspaceScopeLine": "Paths and parents."},
  "incident": {"key": "app:editor", "stage": "strongSignal", "stageLabel": "Strong signal",
               "headline": "Editor keeps growing", "suspectTitle": "Editor", "attributionLine": "Your app · ~/src",
               "decisionLine": "Decision: restart Editor soon.", "impactLine": "Uses 2.4 GB.",
               "responseLine": "Restart when convenient.", "causeLine": "Cause: steady heap growth.",
               "responsibilityLine": "Likely owner: Editor.", "confidenceLabel": "High confidence",
               "evidenceLabel": "Snapshot captured",
               "confidenceSteps": [{"label": "Growth", "value": "+12.0 MB/min", "tone": "strong"}],
               "attributionFacts": [{"label": "Owner", "value": "Editor", "detail": null, "tone": "neutral"},
                                    {"label": "Tree", "value": "3 processes", "detail": "main + 2 helpers", "tone": "evidence"}],
               "timeline": [{"label": "10:02", "title": "Growth seen", "detail": "+12.0 MB/min", "tone": "watch"}],
               "metricLine": "2.4 GB · +12.0 MB/min",
               "primaryMetrics": [{"label": "Footprint", "value": "2.4 GB"}, {"label": "Rate", "value": "+12.0 MB/min"}],
               "changeLine": "Changed: doubled in an hour.", "memoryLine": null,
               "contextLines": ["Workspace ~/src"], "whyLines": ["Steady growth for 40 minutes."],
               "nextAction": {"id": "capture_stronger_evidence", "label": "Capture evidence", "style": "primary",
                              "targetKey": "app:editor"},
               "actionRationale": "Safe next move: capture evidence.", "outcomeLine": null},
  "rows": [{"key": "app:editor", "title": "Editor", "rate": "+12.0 MB/min", "sparklineSamples": [0, 500, 1000],
            "confidencePillLabel": "High", "explanation": "Steady growth.",
            "orderedActions": [{"id": "select_detail", "label": "Inspect", "style": "secondary", "targetKey": "app:editor"}],
            "verdict": "probable", "severity": "suspect", "exhaustionEstimate": "~3h to RAM full",
            "curvatureLabel": null}],
  "recentFindings": [{"key": "app:browser", "title": "Browser", "statusLabel": "Watch · 41",
                      "explanation": "Settled down.", "lastSeenText": "5m ago", "severity": "watch"}],
  "trustAccess": {"processScope": "Your processes.", "fileReadScope": "Paths only.", "fileWriteScope": "Data dir.",
                  "networkScope": "None.", "doesNotDo": ["No telemetry."], "dataDir": "/home/u/Tembrix",
                  "configPath": "/home/u/Tembrix/config.json", "artifactsDir": "/home/u/Tembrix/artifacts",
                  "logsDir": "/home/u/Tembrix/logs", "filesReadLastPass": ["/proc/1/status"], "recentNetworkCalls": []},
  "selectedDetail": {"key": "app:editor", "title": "Editor",
                     "verdictBlock": {"verdictLabel": "Probable leak", "confidenceLabel": "High", "explanation": "Grows."},
                     "whyBlock": {"reasons": ["Steady growth."]},
                     "actBlock": {"actions": [{"id": "dismiss_detail", "label": "Close", "style": "secondary", "targetKey": "app:editor"}],
                                  "nextCommands": [{"command": "pmap -x 42", "explanation": "Memory map.",
                                                    "action": {"id": "copy_next_command", "label": "Copy", "style": "secondary", "targetKey": "app:editor"}}],
                                  "requiresDestructiveConfirmation": true},
                     "timeline": [{"label": "10:02", "title": "Growth seen", "detail": "", "tone": "evidence"}],
                     "diagnosticsBlock": {"identityLines": ["pid 42"], "evidenceLines": [],
                                          "metrics": [{"label": "Score", "value": "78"}]},
                     "artifactBoundary": {"title": "Evidence", "body": "One snapshot.", "reason": "Captured by you.",
                                          "metaLines": ["12 KB"],
                                          "actions": [{"id": "open_artifact_folder", "label": "Open", "style": "secondary", "targetKey": "app:editor"}]}},
  "destructiveConfirmation": {"title": "Force quit Editor?", "message": "Unsaved work is lost.",
                              "confirmAction": {"id": "confirm_force_quit", "label": "Force Quit", "style": "destructive", "targetKey": "app:editor"},
                              "cancelAction": {"id": "cancel_force_quit", "label": "Cancel", "style": "secondary", "targetKey": "app:editor"}},
  "endedProgramKeys": ["app:crashed"]
})json";

// The history counterpart of the snapshot text: one offender, and a selected detail for that same
// key. lastActionOutcome is its only null member, so without_nulls removes just that one member
// and leaves the empty-free lists and the numbers as they stand. The raw string needs its json
// delimiter because the text "Incidents (7d)" contains a closing parenthesis followed by a quote,
// which would end a plain raw string early. Times are in milliseconds and fit only a 64-bit
// integer.
inline constexpr std::string_view full_history_text = R"json({
  "generatedAtMs": 1700000000000,
  "offenders": [{"key": "app:editor", "title": "Editor", "liveNow": true, "lastSeenMs": 1700000000000,
                 "lastSeenText": "Live now", "incidentCount7d": 2, "incidentCount30d": 5,
                 "criticalIncidentCount30d": 1, "peakScore30d": 91, "riskLabel": "Historical critical",
                 "typicalityLabel": "Recurring above baseline", "lastActionOutcome": null,
                 "evidenceTags": ["Live now", "Artifact-backed"],
                 "interpretation": "Recurring issue pattern that is active again right now."}],
  "selectedDetail": {"key": "app:editor", "title": "Editor", "riskLabel": "Historical critical",
                     "typicalityLabel": "Recurring above baseline", "lastSeenText": "Live now",
                     "evidenceTags": ["Live now"], "interpretation": "Recurring issue pattern.",
                     "metrics": [{"label": "Incidents (7d)", "value": "2"}],
                     "insightLines": ["Live now in the suspect list."]}
})json";

// Parses the text again on each call and returns the document by value, so a test may edit or
// erase members of its copy without changing what the next caller gets. The text has to stay valid
// JSON: a slip in the literal makes Json::parse throw before the decoder under test is reached.
[[nodiscard]] inline Json full_snapshot() { return Json::parse(full_snapshot_text); }
// Same contract as full_snapshot: a new, independent document per call.
[[nodiscard]] inline Json full_history() { return Json::parse(full_history_text); }

// The document without its null members, recursively: what the app's writers give back for
// a document the engine wrote (they leave absent members out where the engine writes null).
[[nodiscard]] inline Json without_nulls(const Json& value) {
    // Objects are the one kind of value that loses anything here. The recursion carries that to
    // any depth: in the snapshot it passes through incident, then the attributionFacts array, then
    // its first element, and drops the null detail there, while the second fact keeps its text.
    if (value.is_object()) {
        // Starting from an explicit object matters for {}: a default Json is null, so an empty
        // object would come back as null and no longer compare equal.
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            // Tests for null only. An empty string, an empty list, false and 0 are real values and
            // stay, such as recentNetworkCalls with its []. The test looks at the member before
            // the recursion, so an object whose members are all null is kept as {} and does not
            // vanish with them.
            if (!member.is_null()) out[key] = without_nulls(member);
        }
        return out;
    }
    // An array keeps its length and order. A null element is copied as null, since only object
    // members may be left out; dropping an element would shift the indexes of those after it.
    if (value.is_array()) {
        // As with objects, the explicit array keeps [] from turning into null when the loop has
        // nothing to add.
        Json out = Json::array();
        for (const auto& element : value) out.push_back(without_nulls(element));
        return out;
    }
    // Strings, numbers and booleans come back unchanged, and so does a null that was passed in
    // directly or sits in an array.
    return value;
}

// Through the app's records and back to a document (sorted keys, so member order is ignored).
[[nodiscard]] inline Json written(const PopoverSnapshot& snapshot) { return Json::parse(write_compact(write_json(snapshot))); }
// The overload for history records. Both overloads go out to text and parse it again, which gives
// a plain Json that can be compared with the parsed fixture by value, and shows as well that the
// writer's text is valid JSON.
[[nodiscard]] inline Json written(const AdvancedHistorySnapshot& history) {
    return Json::parse(write_compact(write_json(history)));
}

// Decodes a snapshot that must be good, failing the test with the decoder's message otherwise.
[[nodiscard]] inline PopoverSnapshot decode_good(const Json& document) {
    // The document is already parsed here, so this covers the decoder alone; faults that exist
    // only in text, such as a cut or a repeated member, need parse_popover_snapshot.
    auto decoded = decode_popover_snapshot(document);
    // ADD_FAILURE records the failure and carries on. The fatal ASSERT macros cannot be used here,
    // because they return without a value and this function has to return a snapshot.
    if (!decoded) ADD_FAILURE() << "unexpected decoding failure: " << decoded.error().to_string();
    // After a failure the caller gets a default-constructed snapshot and goes on with its own
    // checks, so more failures may follow; the decoder's message recorded above is the one that
    // explains them. On success the records are moved out of the local result, not copied.
    return decoded ? std::move(*decoded) : PopoverSnapshot{};
}

}  // namespace tembrix::app_ui::testing
