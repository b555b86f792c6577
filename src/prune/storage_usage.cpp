#include "prune/storage_usage.hpp"

#include <system_error>

#include <sys/stat.h>

#include "common/clock.hpp"
#include "config/data_dir.hpp"

namespace tembrix {

namespace fs = std::filesystem;

namespace {

std::uint64_t file_bytes(const fs::path& path) {
    // A symbolic link named like the database counts what it points at, as SQLite would open it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The database with its write-ahead log and shared-memory index: while the engine runs, the log
// holds the newest history and can be many times the size of the main file.
std::uint64_t database_bytes(const fs::path& database) {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) total += file_bytes(database.string() + suffix);
    return total;
}

std::uint64_t tree_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    directory_size_bytes(dir, total);
    return total;
}

std::uint32_t count_child_dirs(const fs::path& dir) {
    std::uint32_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (!type_ec && fs::is_directory(status)) ++count;
    }
    return count;
}

std::uint32_t count_capture_dirs(const fs::path& artifacts_dir) {
    std::uint32_t count = 0;
    for (const auto kind : kCaptureKindDirNames) {
        const fs::path kind_dir = artifacts_dir / kind;
        // Only a real directory holds captures; a link in its place is not walked.
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(kind_dir, ec))) continue;
        count += count_child_dirs(kind_dir);
    }
    return count;
}

}  // namespace

void directory_size_bytes(const fs::path& dir, std::uint64_t& accumulator) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    // An error while reading further entries ends the walk of this directory, keeping what was added.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_directory(status)) {
            directory_size_bytes(it->path(), accumulator);
        } else if (fs::is_regular_file(status)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0) accumulator += static_cast<std::uint64_t>(st.st_size);
        }
    }
}

StorageUsage measure_storage_usage(StorageUsageCache& cache) {
    const fs::path root = data_dir();
    StorageUsage usage;
    usage.database_bytes = database_bytes(root / "tembrix.sqlite3");
    usage.artifacts_bytes = tree_bytes(root / "artifacts");
    usage.logs_bytes = tree_bytes(root / "logs");
    usage.exports_bytes = tree_bytes(root / "reports");
    usage.artifact_count = count_capture_dirs(root / "artifacts");
    usage.measured_at_ms = clock::now_ms();
    usage.total_bytes = usage.artifacts_bytes + usage.database_bytes + usage.logs_bytes + usage.exports_bytes;
    cache = usage;
    return usage;
}

StorageUsage cached_storage_usage(StorageUsageCache& cache) {
    const std::int64_t now = clock::now_ms();
    if (cache.has_value() && now - cache->measured_at_ms < kStorageUsageCacheMs) return *cache;
    return measure_storage_usage(cache);
}

}  // namespace tembrix
