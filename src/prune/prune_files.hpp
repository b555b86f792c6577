// Removing files and evidence from the data directory by age and by storage budget. The one
// pass `prune_storage` deletes old reports and logs, evidence captures past their budget or
// retention and capture directories that never received a usable file; it never touches the
// database and never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/storage_budget.hpp"
#include "prune/storage_usage.hpp"
#include "store/artifact_metadata.hpp"
#include "store/uuid.hpp"

namespace tembrix {

struct PruneOutcome {
    std::int64_t pruned_at_ms = 0;        // wall clock at the start of the pass
    std::uint64_t total_freed_bytes = 0;  // what every rule of the pass freed together

    bool operator==(const PruneOutcome&) const = default;
};

// A budget in MiB as bytes; a budget too large to count in bytes means no limit.
[[nodiscard]] std::uint64_t mib_to_bytes(std::uint64_t mib);

// One entry of a directory listing: the directory it came from and its name.
struct ListedDirEntry {
    std::filesystem::path dir;
    std::filesystem::path name;
    [[nodiscard]] std::filesystem::path path() const { return dir / name; }
};

// One evidence capture directory with the description read from its metadata.json.
struct ArtifactDirEntry {
    std::filesystem::path path;
    ArtifactMetadata metadata;
};

// Runs every pruning rule once. Directories of the protected sessions are never deleted. The
// usage cache is empty on return, so its next use measures afresh.
PruneOutcome prune_storage(const StorageBudget& budget, std::span<const Uuid> protected_sessions,
                           StorageUsageCache& cache);

// Keeps the logs directory within its retention and its budget, oldest first; run by the collector
// every tick. A log that a writer still holds (platform/writer_hold.hpp) stays, here and in
// `prune_storage`.
void prune_log_files(const StorageBudget& budget);

// The entries of `dir` in listing order; empty when it cannot be listed.
[[nodiscard]] std::vector<ListedDirEntry> list_dir_entries(const std::filesystem::path& dir);

// Age in days of the file at `path` (following links), measured against the wall clock; nothing
// when its status cannot be read or its modification time lies after now.
[[nodiscard]] std::optional<double> file_age_days(const std::filesystem::path& path);

// The capture directories directly inside `dir` (a real directory each, not a link) that are not
// protected and whose metadata.json reads and parses; listing order.
[[nodiscard]] std::vector<ArtifactDirEntry> list_artifact_dirs(const std::filesystem::path& dir,
                                                               std::span<const Uuid> protected_sessions);

// The capture directories of every kind ("snapshots" first, then "sessions") under `artifacts_dir`.
[[nodiscard]] std::vector<ArtifactDirEntry> list_capture_dirs(const std::filesystem::path& artifacts_dir,
                                                              std::span<const Uuid> protected_sessions);

// True when the directory's name (valid UTF-8) contains the text of a protected session id, or
// equals its first 8 characters, which is how a session's evidence directory is named.
[[nodiscard]] bool is_protected_artifact_dir(const std::filesystem::path& path,
                                             std::span<const Uuid> protected_sessions);

// Measures and removes a directory with everything in it (a link in its place: only the link).
// Returns the bytes freed; 0 with a WARN line when the removal fails. A directory that is
// already gone frees 0 without a warning.
std::uint64_t delete_artifact_dir(const std::filesystem::path& path);

}  // namespace tembrix
