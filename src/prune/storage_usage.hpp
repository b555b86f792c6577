// How much room the engine's files take under the data directory: the database file, the
// evidence, the logs and the exported reports. Measuring walks whole trees, so callers keep a
// small cache that reuses one measurement for a minute.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tembrix {

struct StorageUsage {
    // Filled only on the collector's own copy, from its last periodic prune; empty in a measurement.
    std::optional<std::int64_t> last_prune_at_ms;
    std::optional<std::uint64_t> last_prune_freed_bytes;
    std::int64_t measured_at_ms = 0;  // 0 when the clock reads before the epoch
    std::uint64_t total_bytes = 0;
    std::uint64_t database_bytes = 0;   // tembrix.sqlite3 with its -wal and -shm files
    std::uint64_t artifacts_bytes = 0;  // recursive size of "artifacts"
    std::uint64_t logs_bytes = 0;       // recursive size of "logs"
    std::uint64_t exports_bytes = 0;    // recursive size of "reports"
    // Evidence captures: the directories inside "artifacts/snapshots" and "artifacts/sessions".
    std::uint32_t artifact_count = 0;

    bool operator==(const StorageUsage&) const = default;
};

// Evidence lives one level down inside "artifacts": group snapshots in "snapshots/<key>_<ms>/",
// wrapped sessions in "sessions/<first 8 characters of the id>/".
inline constexpr std::string_view kSnapshotsDirName = "snapshots";
inline constexpr std::string_view kSessionsDirName = "sessions";
inline constexpr std::array<std::string_view, 2> kCaptureKindDirNames{kSnapshotsDirName, kSessionsDirName};

// The caller-owned cache: empty, or the last measurement taken through it.
using StorageUsageCache = std::optional<StorageUsage>;

// How long a cached measurement is reused.
inline constexpr std::int64_t kStorageUsageCacheMs = 60000;

// Measures now, stores the measurement in `cache` and returns it. Never fails: whatever cannot
// be read counts as 0.
StorageUsage measure_storage_usage(StorageUsageCache& cache);

// The cached measurement while it is younger than a minute (a measurement stamped after the
// current clock reading counts as fresh), else a new measurement through the same cache.
StorageUsage cached_storage_usage(StorageUsageCache& cache);

// Adds to `accumulator` the sizes of all regular files below `dir`. Symbolic links are neither
// followed nor counted; anything that cannot be listed or read adds nothing.
void directory_size_bytes(const std::filesystem::path& dir, std::uint64_t& accumulator);

}  // namespace tembrix
