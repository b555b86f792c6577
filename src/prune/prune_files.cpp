#include "prune/prune_files.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/writer_hold.hpp"
#include "prune/artifact_metadata_file.hpp"

namespace tembrix {

namespace fs = std::filesystem;

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::shared_ptr<spdlog::logger> prune_log() { return log::logger("tembrix::prune"); }

// The wall clock as seconds and nanoseconds, so that ages compare exactly against file times.
struct WallTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
};

WallTime wall_now() {
    const std::int64_t ms = clock::now_ms();
    return {ms / 1000, (ms % 1000) * 1'000'000};
}

// Age in days of a modification time, or nothing when it lies after `now` or is not a valid time.
std::optional<double> age_days(const timespec& mtime, const WallTime& now) {
    if (mtime.tv_nsec < 0 || mtime.tv_nsec >= 1'000'000'000) return std::nullopt;
    const auto mtime_sec = static_cast<std::int64_t>(mtime.tv_sec);
    if (mtime_sec > now.sec || (mtime_sec == now.sec && mtime.tv_nsec > now.nsec)) return std::nullopt;
    const auto whole = static_cast<__int128>(now.sec) - mtime_sec;
    const auto nanos = now.nsec - static_cast<std::int64_t>(mtime.tv_nsec);
    const double seconds = static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
    return seconds / kSecondsPerDay;
}

std::optional<double> file_age_days_at(const fs::path& path, const WallTime& now) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return age_days(st.st_mtim, now);
}

// Size of the entry itself (a link's own size, not its target's); 0 when it cannot be read.
std::uint64_t own_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Removes a directory entry as a file. unlink never removes a directory, not even an empty one,
// so a subdirectory of "reports" or "logs" stays whatever its age.
bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

// A log that a program still writes stays, whatever its age or size: removing it frees nothing
// while the writer holds it open, and loses what the program says next. One whose writers cannot
// be told (it cannot be opened) is treated as any other file.
bool written_now(const fs::path& path) { return platform::writers_hold(path).value_or(false); }

enum class HeldFiles { Spared, Ignored };

// Reports or logs older than `retention_days`.
std::uint64_t prune_files_by_age(const fs::path& dir, std::uint32_t retention_days, const WallTime& now,
                                 HeldFiles held) {
    std::uint64_t freed = 0;
    const double limit = static_cast<double>(retention_days);
    for (const auto& entry : list_dir_entries(dir)) {
        const auto path = entry.path();
        const auto age = file_age_days_at(path, now);
        if (!age || *age <= limit) continue;
        if (held == HeldFiles::Spared && written_now(path)) continue;
        const std::uint64_t size = own_size(path);
        if (remove_file(path)) freed += size;
    }
    return freed;
}

void sort_by_capture_time(std::vector<ArtifactDirEntry>& entries) {
    std::ranges::stable_sort(entries, {}, [](const ArtifactDirEntry& e) { return e.metadata.captured_at_ms; });
}

// The captures of one origin whose directory is older than `limit` days, earliest capture first.
std::vector<ArtifactDirEntry> captures_older_than(const fs::path& artifacts_dir, std::span<const Uuid> protected_ids,
                                                  ArtifactOrigin origin, double limit, const WallTime& now) {
    auto entries = list_capture_dirs(artifacts_dir, protected_ids);
    std::erase_if(entries, [&](const ArtifactDirEntry& e) {
        if (e.metadata.origin != origin) return true;
        // A directory whose age cannot be read counts as new.
        return file_age_days_at(e.path, now).value_or(0.0) <= limit;
    });
    sort_by_capture_time(entries);
    return entries;
}

// Automatic low-confidence captures, oldest first, while the evidence is at or over its budget.
std::uint64_t prune_low_confidence_over_budget(const fs::path& artifacts_dir, const StorageBudget& budget,
                                               std::span<const Uuid> protected_ids) {
    auto candidates = list_capture_dirs(artifacts_dir, protected_ids);
    std::erase_if(candidates, [](const ArtifactDirEntry& e) {
        return e.metadata.origin != ArtifactOrigin::Automatic || e.metadata.confidence != Confidence::Low;
    });
    sort_by_capture_time(candidates);

    StorageUsageCache own_cache;
    std::uint64_t artifact_bytes = cached_storage_usage(own_cache).artifacts_bytes;
    const std::uint64_t budget_bytes = mib_to_bytes(budget.artifact_storage_budget_mb);
    std::uint64_t freed_total = 0;
    for (const auto& candidate : candidates) {
        if (artifact_bytes < budget_bytes) break;
        const std::uint64_t freed = delete_artifact_dir(candidate.path);
        freed_total += freed;
        artifact_bytes = freed > artifact_bytes ? 0 : artifact_bytes - freed;
    }
    return freed_total;
}

std::uint64_t delete_all(const std::vector<ArtifactDirEntry>& entries) {
    std::uint64_t freed = 0;
    for (const auto& entry : entries) freed += delete_artifact_dir(entry.path);
    return freed;
}

bool is_usable_file(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.ends_with(".tmp") || name.starts_with('.') || name.starts_with('~')) return false;
    return own_size(path) != 0;
}

// A capture directory is complete when it holds a subdirectory or at least one usable file.
bool holds_usable_content(const fs::path& dir, bool& listable) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    listable = !ec;
    if (ec) return false;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_directory(status)) return true;
        if (fs::is_regular_file(status) && is_usable_file(it->path())) return true;
    }
    return false;
}

// Capture directories that never received a usable file (a crash or a failed capture).
std::uint64_t prune_incomplete_captures(const fs::path& artifacts_dir, std::span<const Uuid> protected_ids) {
    std::uint64_t freed = 0;
    for (const auto kind : kCaptureKindDirNames) {
        const fs::path kind_dir = artifacts_dir / kind;
        if (!is_real_directory(kind_dir)) continue;
        for (const auto& entry : list_dir_entries(kind_dir)) {
            const auto path = entry.path();
            if (!is_real_directory(path) || is_protected_artifact_dir(path, protected_ids)) continue;
            bool listable = false;
            if (!holds_usable_content(path, listable) || !listable) freed += delete_artifact_dir(path);
        }
    }
    return freed;
}

// Manual captures go only when the whole data directory is still over its budget, and only
// when older than twice the retention of automatic ones.
std::uint64_t prune_manual_over_total_budget(const fs::path& artifacts_dir, const StorageBudget& budget,
                                             std::span<const Uuid> protected_ids, StorageUsageCache& cache,
                                             const WallTime& now) {
    cache.reset();
    const StorageUsage usage = cached_storage_usage(cache);
    if (usage.total_bytes < mib_to_bytes(budget.total_storage_budget_mb)) return 0;
    const double limit = static_cast<double>(budget.artifact_retention_days) +
                         static_cast<double>(budget.artifact_retention_days);
    const auto candidates = captures_older_than(artifacts_dir, protected_ids, ArtifactOrigin::Manual, limit, now);
    if (candidates.empty()) return 0;
    prune_log()->warn("pruning {} manual artifacts older than {:.0f} days because storage is over budget",
                      candidates.size(), limit);
    return delete_all(candidates);
}

}  // namespace

std::uint64_t mib_to_bytes(std::uint64_t mib) {
    constexpr std::uint64_t kMiB = 1048576;
    if (mib > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::numeric_limits<std::uint64_t>::max();
    return mib * kMiB;
}

std::vector<ListedDirEntry> list_dir_entries(const fs::path& dir) {
    std::vector<ListedDirEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return entries;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        entries.push_back(ListedDirEntry{dir, it->path().filename()});
    }
    return entries;
}

std::optional<double> file_age_days(const fs::path& path) { return file_age_days_at(path, wall_now()); }

bool is_protected_artifact_dir(const fs::path& path, std::span<const Uuid> protected_sessions) {
    if (!path.has_filename()) return false;
    const std::string name = path.filename().string();
    if (!text::is_valid_utf8(name)) return false;
    return std::ranges::any_of(protected_sessions, [&](const Uuid& id) {
        const std::string full = id.to_string();
        return text::contains(name, full) || name == std::string_view(full).substr(0, 8);
    });
}

std::vector<ArtifactDirEntry> list_artifact_dirs(const fs::path& dir, std::span<const Uuid> protected_sessions) {
    std::vector<ArtifactDirEntry> found;
    for (const auto& entry : list_dir_entries(dir)) {
        const auto path = entry.path();
        if (!is_real_directory(path) || is_protected_artifact_dir(path, protected_sessions)) continue;
        auto metadata = read_artifact_metadata(path);
        if (!metadata) continue;
        found.push_back(ArtifactDirEntry{path, std::move(*metadata)});
    }
    return found;
}

std::vector<ArtifactDirEntry> list_capture_dirs(const fs::path& artifacts_dir,
                                                std::span<const Uuid> protected_sessions) {
    std::vector<ArtifactDirEntry> all;
    for (const auto kind : kCaptureKindDirNames) {
        const fs::path kind_dir = artifacts_dir / kind;
        // A link in place of a kind directory could lead the deletions out of the data directory.
        if (!is_real_directory(kind_dir)) continue;
        auto entries = list_artifact_dirs(kind_dir, protected_sessions);
        std::ranges::move(entries, std::back_inserter(all));
    }
    return all;
}

std::uint64_t delete_artifact_dir(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return 0;
    std::uint64_t size = 0;
    if (!fs::is_symlink(status)) directory_size_bytes(path, size);
    fs::remove_all(path, ec);
    if (ec) {
        // Another process (a second engine's pass) may remove the same tree at the same time;
        // once it is gone, the removal did what it was asked to.
        std::error_code check;
        if (fs::symlink_status(path, check).type() == fs::file_type::not_found) return size;
        prune_log()->warn("failed to delete directory: {}", path.string());
        return 0;
    }
    return size;
}

PruneOutcome prune_storage(const StorageBudget& budget, std::span<const Uuid> protected_sessions,
                           StorageUsageCache& cache) {
    const WallTime now = wall_now();
    PruneOutcome outcome;
    outcome.pruned_at_ms = now.sec * 1000 + now.nsec / 1'000'000;

    const fs::path root = data_dir();
    const fs::path artifacts = root / "artifacts";

    std::uint64_t freed = 0;
    freed += prune_files_by_age(root / "reports", budget.artifact_retention_days, now, HeldFiles::Ignored);
    freed += prune_files_by_age(root / "logs", budget.logs_retention_days, now, HeldFiles::Spared);
    freed += prune_low_confidence_over_budget(artifacts, budget, protected_sessions);
    freed += delete_all(captures_older_than(artifacts, protected_sessions, ArtifactOrigin::Automatic,
                                            static_cast<double>(budget.artifact_retention_days), now));
    freed += prune_incomplete_captures(artifacts, protected_sessions);
    freed += prune_manual_over_total_budget(artifacts, budget, protected_sessions, cache, now);

    cache.reset();
    outcome.total_freed_bytes = freed;
    return outcome;
}

void prune_log_files(const StorageBudget& budget) {
    const fs::path logs = data_dir() / "logs";
    struct LogFile {
        fs::path path;
        std::uint64_t size = 0;
        double age_days = 0.0;
    };
    // Regular files (links followed) with readable status; a future time counts as age 0.
    const auto list_logs = [&logs](const WallTime& now, bool& listable) {
        std::vector<LogFile> files;
        std::error_code ec;
        fs::directory_iterator it(logs, ec);
        listable = !ec;
        if (ec) return files;
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const double age = age_days(st.st_mtim, now).value_or(0.0);
            files.push_back(LogFile{it->path(), static_cast<std::uint64_t>(st.st_size), age});
        }
        return files;
    };

    bool listable = false;
    const double retention = static_cast<double>(budget.logs_retention_days);
    for (const auto& file : list_logs(wall_now(), listable)) {
        if (file.age_days > retention && !written_now(file.path)) remove_file(file.path);
    }
    if (!listable) return;

    auto files = list_logs(wall_now(), listable);
    std::ranges::stable_sort(files, std::ranges::greater{}, &LogFile::age_days);
    std::uint64_t sum = 0;
    for (const auto& file : files) sum += file.size;
    const std::uint64_t budget_bytes = mib_to_bytes(budget.logs_storage_budget_mb);
    for (const auto& file : files) {
        if (sum <= budget_bytes) break;
        // A log being written keeps its place in the sum (it still takes its room), so younger
        // logs go in its place. Each relaunch's log is capped at a share of the budget, so the
        // logs being written leave room for the others.
        if (written_now(file.path)) continue;
        remove_file(file.path);
        // A file that cannot be removed still comes off the sum; otherwise one stuck file would
        // make the loop remove every younger log in its place.
        sum = file.size > sum ? 0 : sum - file.size;
    }
}

}  // namespace tembrix
