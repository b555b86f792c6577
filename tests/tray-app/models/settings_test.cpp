// The settings block: lenient reading with mode-dependent defaults, and the local update.
#include <string>

#include <gtest/gtest.h>

#include "models/settings.hpp"

namespace tembrix::app_ui {
namespace {

// Checks the settings texts in three layers. The preset functions are first held to literal
// sentences for the storage modes; the later tests then use those same functions as the expected
// values for what reading and updating produce. Most JSON goes through this helper, which parses
// the text and reads it under the path "settings", so a failure's path starts with that word. The
// last test writes a block out and reads it back to an equal value.
SettingsSnapshot read(const char* text) { return read_settings(Json::parse(text), Path("settings")); }

// Spelled out rather than computed because two tests use it: one against retention_lines itself,
// one against a block read from JSON with only the mode given. The order of the lines counts,
// since whole vectors are compared.
const std::vector<std::string> low_retention{
    "Artifacts: 3 days unless the local budget prunes earlier", "History: 7 days for recurring incident memory",
    "Logs: 3 days for local troubleshooting", "Prune: on launch and every 30m"};

TEST(StorageModePresets, TextsOfEachMode) {
    EXPECT_EQ(storage_mode_label(SettingsStorageMode::Low), "Low storage");
    EXPECT_EQ(storage_mode_label(SettingsStorageMode::Balanced), "Balanced storage");
    EXPECT_EQ(storage_mode_label(SettingsStorageMode::DeepInvestigation), "Deep investigation storage");
    // Each figure has one decimal and picks its own unit: 512.0 MB stays in MB, while the deep
    // mode mixes 2.0 GB and 1.5 GB with 192.0 MB in one line.
    EXPECT_EQ(storage_budget_line(SettingsStorageMode::Low), "128.0 MB total \u00b7 64.0 MB artifacts \u00b7 24.0 MB exports");
    EXPECT_EQ(storage_budget_line(SettingsStorageMode::Balanced),
              "512.0 MB total \u00b7 384.0 MB artifacts \u00b7 48.0 MB exports");
    EXPECT_EQ(storage_budget_line(SettingsStorageMode::DeepInvestigation),
              "2.0 GB total \u00b7 1.5 GB artifacts \u00b7 192.0 MB exports");
    EXPECT_EQ(retention_lines(SettingsStorageMode::Low), low_retention);
    EXPECT_EQ(retention_lines(SettingsStorageMode::Balanced).back(), "Prune: on launch and every 1h");
    EXPECT_EQ(retention_lines(SettingsStorageMode::DeepInvestigation),
              (std::vector<std::string>{"Artifacts: 30 days unless the local budget prunes earlier",
                                        "History: 90 days for recurring incident memory",
                                        "Logs: 14 days for local troubleshooting", "Prune: on launch and every 2h"}));
}

// One number per mode fills both places in the sentence, per session and per process/day: 1 for
// Low, 2 for Balanced, 5 for DeepInvestigation. With the flag off the mode no longer matters, and
// the loop expects the same sentence from each mode.
TEST(StorageModePresets, EvidenceCaptureLineUsesOneCapTwice) {
    EXPECT_EQ(evidence_capture_line(SettingsStorageMode::Balanced, true),
              "Wrapped dev sessions and pre-Force-Quit pressure assist may auto-capture local evidence, capped at 2 "
              "per session and 2 per process/day.");
    EXPECT_NE(evidence_capture_line(SettingsStorageMode::DeepInvestigation, true).find("capped at 5 per session and 5 per"),
              std::string::npos);
    for (const auto mode : all_storage_modes()) {
        EXPECT_EQ(evidence_capture_line(mode, false),
                  "Automatic evidence capture is off; capture starts only when you choose a proof or export action.");
    }
}

TEST(SettingsSnapshot, FallbackIsBalancedWithCaptureOn) {
    const auto& fallback = fallback_settings();
    EXPECT_EQ(fallback.sampling_line, "Enumerates every 1s; active suspects every 2s; background targets every 10s.");
    EXPECT_EQ(fallback.storage_mode, SettingsStorageMode::Balanced);
    EXPECT_EQ(fallback.storage_mode_label, "Balanced storage");
    EXPECT_EQ(fallback.retention_lines, retention_lines(SettingsStorageMode::Balanced));
    EXPECT_TRUE(fallback.evidence_capture_enabled);
    EXPECT_EQ(fallback.evidence_capture_line, evidence_capture_line(SettingsStorageMode::Balanced, true));
    EXPECT_EQ(fallback.safety_line, "Auto-manage is off; restart, recover, and force quit stay user-triggered.");
    EXPECT_EQ(fallback.workspace_scope_line,
              "Workspace attribution uses process paths, parent trees, and command-line hints.");
    // An empty object is valid input. With no member to read, the result must equal the fallback
    // in full, so a changed default has to change in both places.
    EXPECT_EQ(read("{}"), fallback);
}

// The mode and the flag are read from the JSON and choose the defaults of the texts that are
// absent. The sampling line depends on neither, so it stays the fallback's even for Low.
TEST(SettingsSnapshot, MissingTextsFollowTheModeAndFlagRead) {
    const auto low = read(R"({"storageMode":"low"})");
    EXPECT_EQ(low.storage_mode, SettingsStorageMode::Low);
    EXPECT_EQ(low.storage_mode_label, "Low storage");
    EXPECT_EQ(low.storage_budget_line, storage_budget_line(SettingsStorageMode::Low));
    EXPECT_EQ(low.retention_lines, low_retention);
    EXPECT_TRUE(low.evidence_capture_enabled);
    EXPECT_NE(low.evidence_capture_line.find("capped at 1 per session and 1 per process/day."), std::string::npos);
    EXPECT_EQ(low.sampling_line, fallback_settings().sampling_line);

    // Both inputs differ from the fallback here: the budget and retention lines must follow the
    // mode, while the capture sentence must follow the flag.
    const auto deep_off = read(R"({"storageMode":"deep_investigation","evidenceCaptureEnabled":false})");
    EXPECT_EQ(deep_off.storage_budget_line, storage_budget_line(SettingsStorageMode::DeepInvestigation));
    EXPECT_EQ(deep_off.retention_lines, retention_lines(SettingsStorageMode::DeepInvestigation));
    EXPECT_TRUE(deep_off.evidence_capture_line.starts_with("Automatic evidence capture is off"));

    // Null is missing: the computed sentence, not an empty one.
    EXPECT_EQ(read(R"({"storageMode":"low","evidenceCaptureEnabled":true,"evidenceCaptureLine":null})").evidence_capture_line,
              evidence_capture_line(SettingsStorageMode::Low, true));
    // [] is present and stays empty.
    EXPECT_TRUE(read(R"({"retentionLines":[]})").retention_lines.empty());
    // Texts are taken as sent, even when they disagree with the mode.
    EXPECT_EQ(read(R"({"storageMode":"low","storageModeLabel":"Balanced storage"})").storage_mode_label,
              "Balanced storage");
}

// Leniency covers absent members only. A mode must match its spelling exactly, case and underscore
// included, and neither 1 nor "true" passes for a boolean. A null inside the list fails although a
// null evidenceCaptureLine counts as missing, and its path carries the zero-based index, as in
// retentionLines[1].
TEST(SettingsSnapshot, PresentButMalformedMembersFail) {
    struct Case {
        const char* text;
        const char* path;
    };
    const Case cases[] = {
        {R"({"storageMode":"medium"})", "settings.storageMode"},
        {R"({"storageMode":"deepInvestigation"})", "settings.storageMode"},
        {R"({"storageMode":"Deep_investigation"})", "settings.storageMode"},
        {R"({"evidenceCaptureEnabled":"true"})", "settings.evidenceCaptureEnabled"},
        {R"({"evidenceCaptureEnabled":1})", "settings.evidenceCaptureEnabled"},
        {R"({"retentionLines":"Artifacts: 3 days"})", "settings.retentionLines"},
        {R"({"retentionLines":["a",null]})", "settings.retentionLines[1]"},
        {R"({"safetyLine":false})", "settings.safetyLine"},
        {R"([])", "settings"},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the trace adds the JSON text to a failure
        // message to tell which case failed.
        SCOPED_TRACE(c.text);
        try {
            (void)read(c.text);
            // This records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "expected a decoding failure";
        } catch (const DecodeFailure& failure) {
            EXPECT_EQ(failure.error().path, c.path);
        }
    }
}

TEST(SettingsSnapshot, UpdatingRecomputesTheModeTextsAndKeepsTheRest) {
    // The json delimiter is needed: "Balanced (engine)" contains a parenthesis followed by a
    // quote, which would end a plain raw string early. Each text differs from the computed one, so
    // kept and recomputed texts can be told apart. The flag is left out and therefore reads as
    // true, which the later expectations rely on.
    const SettingsSnapshot engine_wrote = read(R"json({"storageMode":"balanced","storageModeLabel":"Balanced (engine)",
        "storageBudgetLine":"engine budget","retentionLines":["engine line"],"evidenceCaptureLine":"engine capture",
        "samplingLine":"engine sampling","safetyLine":"engine safety","workspaceScopeLine":"engine workspace"})json");

    // An empty optional means keep the current value. The mode stays Balanced, yet its label,
    // budget and retention lines are computed anew and replace the engine's wording.
    const auto flag_off = updated_settings(engine_wrote, std::nullopt, false);
    EXPECT_EQ(flag_off.storage_mode, SettingsStorageMode::Balanced);
    EXPECT_EQ(flag_off.storage_mode_label, "Balanced storage");
    EXPECT_EQ(flag_off.storage_budget_line, storage_budget_line(SettingsStorageMode::Balanced));
    EXPECT_EQ(flag_off.retention_lines, retention_lines(SettingsStorageMode::Balanced));
    EXPECT_FALSE(flag_off.evidence_capture_enabled);
    EXPECT_EQ(flag_off.evidence_capture_line, evidence_capture_line(SettingsStorageMode::Balanced, false));
    EXPECT_EQ(flag_off.sampling_line, "engine sampling");
    EXPECT_EQ(flag_off.safety_line, "engine safety");
    EXPECT_EQ(flag_off.workspace_scope_line, "engine workspace");
    // The receiver is a value and stays as it was.
    EXPECT_EQ(engine_wrote.storage_mode_label, "Balanced (engine)");

    const auto low = updated_settings(engine_wrote, SettingsStorageMode::Low, std::nullopt);
    EXPECT_EQ(low.storage_mode_label, "Low storage");
    EXPECT_TRUE(low.evidence_capture_enabled);
    EXPECT_EQ(low.evidence_capture_line, evidence_capture_line(SettingsStorageMode::Low, true));

    // Updating with neither value is not a plain copy: mode and flag stay, but the engine's label
    // and retention lines still give way to the computed ones.
    const auto neither = updated_settings(engine_wrote, std::nullopt, std::nullopt);
    EXPECT_EQ(neither.storage_mode, SettingsStorageMode::Balanced);
    EXPECT_TRUE(neither.evidence_capture_enabled);
    EXPECT_EQ(neither.storage_mode_label, "Balanced storage");
    EXPECT_EQ(neither.retention_lines, retention_lines(SettingsStorageMode::Balanced));
}

TEST(SettingsSnapshot, WritesEveryMemberAndReadsBackEqual) {
    // Mode and flag both differ from the fallback, so losing either in writing would read back as
    // Balanced or true and break the final equality.
    const auto block = updated_settings(fallback_settings(), SettingsStorageMode::DeepInvestigation, false);
    const OrderedJson json = write_json(block);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The round trip alone would miss a dropped text, because reading fills it in again with the
    // same default. This list catches that, and it fixes the order of the members too.
    EXPECT_EQ(keys, (std::vector<std::string>{"samplingLine", "storageMode", "storageModeLabel", "storageBudgetLine",
                                              "retentionLines", "evidenceCaptureEnabled", "evidenceCaptureLine",
                                              "safetyLine", "workspaceScopeLine"}));
    EXPECT_EQ(json["storageMode"], "deep_investigation");
    EXPECT_EQ(read_settings(Json::parse(json.dump()), Path()), block);
}

}  // namespace
}  // namespace tembrix::app_ui
