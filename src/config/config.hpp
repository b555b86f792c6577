// The engine's configuration: the record, its file config.json in the configuration directory, and the
// one way of printing a byte count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "config/data_dir.hpp"
#include "config/storage_budget.hpp"

namespace tembrix {

// Members in key order of config.json, each at its default.
struct TembrixConfig {
    double enumerate_interval_secs = 1.0;  // kept within 0.5..10 on load and save
    std::uint64_t active_sample_interval_secs = 2;
    std::uint64_t background_sample_interval_secs = 10;
    std::uint64_t startup_grace_secs = 120;
    std::uint64_t footprint_floor_mb = 20;
    std::uint32_t suspect_threshold = 50;
    std::uint32_t probable_threshold = 70;
    std::uint32_t critical_threshold = 85;
    std::uint64_t suspect_hold_secs = 10;
    bool auto_manage_enabled = false;
    bool auto_capture_wrapped = true;
    std::uint64_t termination_grace_secs = 10;
    std::uint64_t critical_hold_secs = 90;
    std::vector<std::string> denylist_patterns;
    StorageMode storage_mode = StorageMode::Balanced;
    StorageBudget storage;  // the balanced preset
    std::vector<std::string> workspace_roots;

    bool operator==(const TembrixConfig&) const = default;
};

// The most of config.json that is ever read; the engine's own is a few hundred bytes.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// <configuration directory>/config.json
[[nodiscard]] std::filesystem::path config_path();

// Not finite gives 1.0; otherwise clamped to 0.5..10 seconds.
[[nodiscard]] double clamp_enumerate_interval(double secs);

// Reads config.json text: unknown keys are skipped, missing keys take their defaults, and a
// missing `storage` object takes the preset of `storage_mode`. A duplicate key, a wrong type,
// an integer beyond its key's width, an unknown storage mode or trailing text is an error.
[[nodiscard]] Result<TembrixConfig> parse_config(std::string_view text);

// The record as config.json holds it, keys in member order.
[[nodiscard]] json::Ordered config_to_json(const TembrixConfig& config);

// Never fails: a missing or broken file is logged as one WARN line and gives the defaults. Only a
// regular file of at most kMaxConfigBytes is read, opened so that it cannot block: anything else
// in its place (a FIFO, a device, a directory, a larger file) gives the defaults with a warning
// that names the file and what is wrong with it.
[[nodiscard]] TembrixConfig load_config();

// Writes config.json (interval clamped on a copy). The new text goes to a temporary file in the
// configuration directory that then replaces config.json, so a failed or interrupted save leaves the
// previous file whole.
[[nodiscard]] Status save_config(const TembrixConfig& config);

}  // namespace tembrix
