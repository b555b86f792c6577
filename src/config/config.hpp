// The engine's configuration: the record, its file config.json in the configuration directory, and the
// one way of printing a byte count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Whether Tembrix reads a member of this name: one of the record's keys, or of its `storage`
// object. Every other member is the person's own (a comment, a note, a key of a later version).
[[nodiscard]] bool is_config_key(std::string_view name);
[[nodiscard]] bool is_storage_key(std::string_view name);

// The text of config.json changed to hold `next`, from `text`, a file parse_config accepts. Every
// member stays as the text has it, at every level and in its place: names, values, order and
// layout, members Tembrix does not know included. Only a setting whose value differs from what
// `text` reads as is replaced where it stands, or, when it is missing, added at the end of its
// object (a missing `storage` only when the preset of the mode would not give it). The interval
// is clamped on a copy. An error only when `text` is not such a file.
[[nodiscard]] Result<std::string> config_text_with(std::string_view text, const TembrixConfig& next);

// What config.json holds now. `unreadable` is set when a file is there that cannot be read (a
// syntax error, a wrong type, a dangling link, a FIFO, a file over kMaxConfigBytes...); its
// message is "reading <path>" or "parsing <path>" and its cause says what is wrong: the line and
// column of a syntax error, the key of a wrong type or of a value out of range. `config` is then
// the defaults, as it is when there is no file yet, and the failure is logged as one WARN line.
// Reading never writes, moves or locks anything, and only a regular file (or a link to one) of at
// most kMaxConfigBytes is read, opened so that it cannot block.
struct ConfigReading {
    TembrixConfig config;
    std::optional<Error> unreadable;
};
[[nodiscard]] ConfigReading read_config();

// What is wrong with an unreadable file, without the file's name: the causes of the error.
[[nodiscard]] std::string unreadable_reason(const Error& unreadable);

// read_config's record: never fails.
[[nodiscard]] TembrixConfig load_config();

// Writes config.json (interval clamped on a copy). The new text goes to a temporary file beside
// the file it replaces, and is then renamed over it, so a failed or interrupted save leaves the
// previous file whole. A config.json that is a link to a regular file of this user's stays a
// link: the file it points to is the one replaced. Nothing is written, and the error says why,
// when the file there cannot be read (its content would be lost) or is a link to anything else
// (a device, a FIFO, another user's file, nothing).
[[nodiscard]] Status save_config(const TembrixConfig& config);

// Reads config.json again, applies `change` to what it holds (the defaults when there is no
// file yet) and saves the result, which it returns. Refused as save_config refuses, with an
// error whose one message tells the person which file, what is wrong and that it was left as it
// is; nothing is written then.
[[nodiscard]] Result<TembrixConfig> change_config(const std::function<void(TembrixConfig&)>& change);

}  // namespace tembrix
