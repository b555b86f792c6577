/*
 * Holds the texts that belong to each storage mode and builds the settings block from them. A mode
 * selects one row of a constant table, and small functions return the label, budget, retention
 * lines and capture cap of that row. The fallback block, the update after a changed setting and
 * the JSON reader all go through these functions, so mode and texts agree unless the JSON brings
 * texts of its own.
 */
#include "models/settings.hpp"

#include <array>
#include <cstddef>

#include "contract/texts.hpp"

#include "models/shared_records.hpp"

namespace tembrix::app_ui {

namespace {

// The views point at string literals, so a row can be handed out without copying. A row has
// exactly four retention lines; a mode with fewer would leave empty ones to be shown.
struct StoragePreset {
    std::string_view label;
    std::string_view budget_line;
    std::array<std::string_view, 4> retention_lines;
    int capture_cap;
};

// Mirrors the engine's storage-mode presets; the app holds them as texts of its own.
constexpr std::array<StoragePreset, 3> presets{{
    {"Low storage",
     "128.0 MB total · 64.0 MB artifacts · 24.0 MB exports",
     {"Artifacts: 3 days unless the local budget prunes earlier", "History: 7 days for recurring incident memory",
      "Logs: 3 days for local troubleshooting", "Prune: on launch and every 30m"},
     1},
    {"Balanced storage",
     "512.0 MB total · 384.0 MB artifacts · 48.0 MB exports",
     {"Artifacts: 14 days unless the local budget prunes earlier", "History: 30 days for recurring incident memory",
      "Logs: 7 days for local troubleshooting", "Prune: on launch and every 1h"},
     2},
    {"Deep investigation storage",
     "2.0 GB total · 1.5 GB artifacts · 192.0 MB exports",
     {"Artifacts: 30 days unless the local budget prunes earlier", "History: 90 days for recurring incident memory",
      "Logs: 14 days for local troubleshooting", "Prune: on launch and every 2h"},
     5},
}};

// The enum's value is the row index, so the rows must stand in the order of the enumerators,
// counted from 0: Balanced has to be 1 to get "Balanced storage". A value beyond the last row
// makes `at` throw std::out_of_range.
const StoragePreset& preset(SettingsStorageMode mode) { return presets.at(static_cast<std::size_t>(mode)); }

constexpr std::string_view fallback_sampling_line =
    "Enumerates every 1s; active suspects every 2s; background targets every 10s.";
constexpr std::string_view fallback_safety_line = contract::kAutoManageOffLine;
constexpr std::string_view fallback_workspace_scope_line = contract::kNoWorkspaceRootsLine;

}  // namespace

// The returned view stays valid for the whole run, since it refers to a literal in the table.
std::string_view storage_mode_label(SettingsStorageMode mode) { return preset(mode).label; }
std::string_view storage_budget_line(SettingsStorageMode mode) { return preset(mode).budget_line; }

// Copies the four views into strings the caller owns, in table order: artifacts, history, logs,
// prune.
std::vector<std::string> retention_lines(SettingsStorageMode mode) {
    const auto& lines = preset(mode).retention_lines;
    return {lines.begin(), lines.end()};
}

int capture_cap(SettingsStorageMode mode) { return preset(mode).capture_cap; }

// With capture off the mode plays no part in the text. With capture on, the row's cap is passed
// for both arguments, so the deep investigation row calls capture_on_line(5, 5).
std::string evidence_capture_line(SettingsStorageMode mode, bool enabled) {
    if (!enabled) return std::string(contract::kCaptureOffLine);
    const auto cap = static_cast<std::uint64_t>(capture_cap(mode));
    return contract::capture_on_line(cap, cap);
}

// Built once, on the first call, and shared from then on. It describes balanced storage with
// capture on, which makes its capture line capture_on_line(2, 2).
const SettingsSnapshot& fallback_settings() {
    static const SettingsSnapshot value{
        .sampling_line = std::string(fallback_sampling_line),
        .storage_mode = SettingsStorageMode::Balanced,
        .storage_mode_label = std::string(app_ui::storage_mode_label(SettingsStorageMode::Balanced)),
        .storage_budget_line = std::string(app_ui::storage_budget_line(SettingsStorageMode::Balanced)),
        .retention_lines = app_ui::retention_lines(SettingsStorageMode::Balanced),
        .evidence_capture_enabled = true,
        .evidence_capture_line = app_ui::evidence_capture_line(SettingsStorageMode::Balanced, true),
        .safety_line = std::string(fallback_safety_line),
        .workspace_scope_line = std::string(fallback_workspace_scope_line),
    };
    return value;
}

// Returns a new block and leaves the given one as it was. The mode's texts are rebuilt from the
// table even when the mode stays the same, so texts that came from JSON are replaced. Switching a
// balanced block to the first row gives "Low storage" and a cap of 1 and keeps the capture flag;
// the sampling, safety and workspace lines are carried over.
SettingsSnapshot updated_settings(const SettingsSnapshot& block, std::optional<SettingsStorageMode> new_mode,
                                  std::optional<bool> new_flag) {
    const SettingsStorageMode mode = new_mode.value_or(block.storage_mode);
    // `value_or` looks at presence, not truth: a given `false` turns capture off, while an empty
    // optional keeps the current flag.
    const bool enabled = new_flag.value_or(block.evidence_capture_enabled);
    return SettingsSnapshot{
        .sampling_line = block.sampling_line,
        .storage_mode = mode,
        .storage_mode_label = std::string(app_ui::storage_mode_label(mode)),
        .storage_budget_line = std::string(app_ui::storage_budget_line(mode)),
        .retention_lines = app_ui::retention_lines(mode),
        .evidence_capture_enabled = enabled,
        .evidence_capture_line = app_ui::evidence_capture_line(mode, enabled),
        .safety_line = block.safety_line,
        .workspace_scope_line = block.workspace_scope_line,
    };
}

// An object holding nothing but a mode reads as that mode's full row with capture on. A text that
// is present is kept even when it differs from the table.
SettingsSnapshot read_settings(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    const auto& fallback = fallback_settings();
    // Mode and flag first: the defaults of the mode texts depend on them.
    const auto mode = object.or_default(member::storage_mode, read_enum<SettingsStorageMode>, fallback.storage_mode);
    const bool enabled = object.or_default(member::evidence_capture_enabled, read_flag, fallback.evidence_capture_enabled);
    // This line, the safety line and the workspace line don't depend on the mode, so their
    // defaults come straight from the fallback block.
    auto sampling = object.or_default(member::sampling_line, read_string, fallback.sampling_line);
    auto label = object.or_default(member::storage_mode_label, read_string, std::string(storage_mode_label(mode)));
    auto budget = object.or_default(member::storage_budget_line, read_string, std::string(storage_budget_line(mode)));
    auto retention = object.or_default(member::retention_lines, read_strings, retention_lines(mode));
    // Needs both values read above: if the flag is false and no line came, the default is the
    // capture-off text, whatever the mode.
    auto capture = object.or_default(member::evidence_capture_line, read_string, evidence_capture_line(mode, enabled));
    auto safety = object.or_default(member::safety_line, read_string, fallback.safety_line);
    auto workspace = object.or_default(member::workspace_scope_line, read_string, fallback.workspace_scope_line);
    return SettingsSnapshot{
        .sampling_line = std::move(sampling),
        .storage_mode = mode,
        .storage_mode_label = std::move(label),
        .storage_budget_line = std::move(budget),
        .retention_lines = std::move(retention),
        .evidence_capture_enabled = enabled,
        .evidence_capture_line = std::move(capture),
        .safety_line = std::move(safety),
        .workspace_scope_line = std::move(workspace),
    };
}

// The derived texts are written beside the mode and flag, so reading the result back keeps these
// exact words and doesn't derive them from the table again.
OrderedJson write_json(const SettingsSnapshot& block) {
    OrderedJson out = OrderedJson::object();
    out[member::sampling_line] = block.sampling_line;
    out[member::storage_mode] = write_enum(block.storage_mode);
    out[member::storage_mode_label] = block.storage_mode_label;
    out[member::storage_budget_line] = block.storage_budget_line;
    out[member::retention_lines] = write_strings(block.retention_lines);
    out[member::evidence_capture_enabled] = block.evidence_capture_enabled;
    out[member::evidence_capture_line] = block.evidence_capture_line;
    out[member::safety_line] = block.safety_line;
    out[member::workspace_scope_line] = block.workspace_scope_line;
    return out;
}

}  // namespace tembrix::app_ui
