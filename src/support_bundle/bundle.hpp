// The support bundle: one folder of small, redacted files a user can attach when asking for
// help: configuration, the tail of the newest log, database size, machine facts, the persisted
// pressure context and the incident digest, with a manifest. No local path, credential-like
// value or e-mail address of the machine leaves in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::support_bundle {

inline constexpr std::string_view kSupportBundlesDirName = "support-bundles";
// Lines of the newest log that go into the bundle.
inline constexpr std::size_t kRecentLogLines = 100;

// Writes a bundle under <data dir>/support-bundles/bundle_<UTC %Y%m%d_%H%M%S>/ and returns that
// directory. A second bundle of the same second gets its own directory (…_2, …_3): bundles
// never share files. The bundle is made in a hidden folder beside it and moved into place only
// when every file is written: a folder that cannot be made ("creating bundle dir at <path>") or
// a file that cannot be written ("writing <path of the file in the bundle>", with the system's
// error) ends the export with nothing left behind. Files with nothing to hold (no configuration,
// no log) are left out. Outside files are read only as far as the bundle keeps them.
[[nodiscard]] Result<std::filesystem::path> export_support_bundle();
// The same, with the machine facts read through `platform` (tests pass a fake).
[[nodiscard]] Result<std::filesystem::path> export_support_bundle(const platform::ProcessPlatform& platform);

// The redacted last lines of the newest entry of `logs_dir`, or nothing when there is no readable
// UTF-8 regular file to take it from. Only the file's last MiB is read; a line that starts
// before it is left out whole. Entries are compared by their own modification time and a
// symbolic link is never followed, so a link planted in the folder cannot pull another file in.
[[nodiscard]] std::optional<std::string> recent_log_text(const std::filesystem::path& logs_dir);

// config_redacted.json from the raw configuration text: the value of every member Tembrix does not
// read, in the file or in its `storage` object, is kRedacted whole, and so is that of a setting
// Tembrix would refuse to read (not of its kind: an object, words where a number belongs).
[[nodiscard]] std::string redacted_config_text(std::string_view config_text);
[[nodiscard]] json::Sorted db_summary_json(const std::filesystem::path& database_file);
[[nodiscard]] json::Sorted system_info_json(std::uint64_t total_ram_bytes);

// Architecture and operating system the engine was built for,
// in the usual target words ("x86_64", "aarch64"; "linux", "macos").
[[nodiscard]] std::string_view build_arch();
[[nodiscard]] std::string_view build_os();

}  // namespace tembrix::support_bundle
