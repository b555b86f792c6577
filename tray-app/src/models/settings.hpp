// The settings block: the engine's settings as texts, plus the two settings the app can change
// (storage mode, automatic evidence capture). The app keeps each storage mode's preset texts so
// that it can fill gaps in a snapshot and show a change before the engine confirms it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/decode.hpp"
#include "models/enums.hpp"

namespace tembrix::app_ui {

struct SettingsSnapshot {
    std::string sampling_line;
    SettingsStorageMode storage_mode;
    std::string storage_mode_label;
    std::string storage_budget_line;
    std::vector<std::string> retention_lines;
    bool evidence_capture_enabled;
    std::string evidence_capture_line;
    std::string safety_line;
    std::string workspace_scope_line;

    [[nodiscard]] static const SettingsSnapshot& fallback();

    // A new block with the given mode and flag (the receiver's where not given), keeping the
    // sampling, safety and workspace lines and recomputing the four mode texts from the presets.
    [[nodiscard]] SettingsSnapshot updating(std::optional<SettingsStorageMode> storage_mode,
                                            std::optional<bool> evidence_capture_enabled) const;

    friend bool operator==(const SettingsSnapshot&, const SettingsSnapshot&) = default;
};

// The preset texts of each storage mode.
[[nodiscard]] std::string_view storage_mode_label(SettingsStorageMode mode);
[[nodiscard]] std::string_view storage_budget_line(SettingsStorageMode mode);
[[nodiscard]] std::vector<std::string> retention_lines(SettingsStorageMode mode);
// At most this many automatic captures per wrapped session and per process per day.
[[nodiscard]] int capture_cap(SettingsStorageMode mode);
[[nodiscard]] std::string evidence_capture_line(SettingsStorageMode mode, bool enabled);

// Lenient: a missing or null member takes the default, which for the mode texts follows the
// mode and flag actually read.
[[nodiscard]] SettingsSnapshot read_settings(const Json& value, const Path& path);
[[nodiscard]] OrderedJson write_json(const SettingsSnapshot& block);

}  // namespace tembrix::app_ui
