// What the data directory lookups need of the one-time move: a run whose move failed keeps
// using the old directory in place. Not part of the module's interface for other modules.
#pragma once

#include <filesystem>
#include <optional>

namespace tembrix::config_detail {

// The directories the XDG places name, whatever this run uses.
[[nodiscard]] std::filesystem::path xdg_data_dir();
[[nodiscard]] std::filesystem::path xdg_config_dir();

// The old directory when this run uses it in place of `xdg_data` (the move failed, or another
// engine uses it so); nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> legacy_in_place_of(const std::filesystem::path& xdg_data);

// The old directory when, beside that, it holds the config.json the move would have carried
// to `xdg_config`; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> legacy_config_in_place_of(const std::filesystem::path& xdg_data,
                                                                             const std::filesystem::path& xdg_config);

}  // namespace tembrix::config_detail
