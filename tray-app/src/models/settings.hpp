// The settings block: the engine's settings as texts, plus the two settings the app can change
// (storage mode, automatic evidence capture). The app keeps each storage mode's preset texts so
// that it can fill gaps in a snapshot and show a change before the engine confirms it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

using contract::SettingsSnapshot;

// The block shown while the engine has sent none.
[[nodiscard]] const SettingsSnapshot& fallback_settings();

// A new block with the given mode and flag (the given block's where not given), keeping the
// sampling, safety and workspace lines and recomputing the four mode texts from the presets.
[[nodiscard]] SettingsSnapshot updated_settings(const SettingsSnapshot& block,
                                                std::optional<SettingsStorageMode> storage_mode,
                                                std::optional<bool> evidence_capture_enabled);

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

}  // namespace tembrix::app_ui
