// The settings and trust panels of the popover: plain sentences made from the configuration
// (every setting the app can change is reported back here) and from what the engine read in
// its last pass. Pure; nothing here can fail.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "config/config.hpp"
#include "process_meta/records.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

// "5s", "2.5s": whole seconds when within 0.01 of one, else one decimal. Negative values and
// NaN read as 0s.
[[nodiscard]] std::string format_seconds_label(double seconds);

[[nodiscard]] SettingsSnapshot build_settings_snapshot(const TembrixConfig& config);

// `data_dir` is the engine's data directory and `config_path` its config.json; the groups are
// the monitor's, in its order.
[[nodiscard]] TrustAccessSnapshot build_trust_access_snapshot(const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& config_path,
                                                              std::span<const AppGroup> groups);

// The line the Settings window and the trust panel show while the engine runs on its defaults
// because config.json could not be read: `unreadable` as read_config gave it.
[[nodiscard]] std::string config_unreadable_line(const std::filesystem::path& config_path, const Error& unreadable);

}  // namespace tembrix::ui
