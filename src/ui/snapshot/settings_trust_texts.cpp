/*
 * Fills the settings and trust snapshots for display. build_settings_snapshot hands the
 * configuration to small helpers that each return one finished sentence, with the shared wording
 * coming from the contract texts. build_trust_access_snapshot combines fixed claims with
 * directories derived from its path arguments and a list of paths derived from the groups. That
 * list is the only state kept between calls: a process-wide memo behind a mutex, rebuilt when the
 * groups' paths or roots differ from those it was made from. Everything else is computed afresh
 * from the arguments.
 */
#include "ui/snapshot/settings_trust_texts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "contract/texts.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {
namespace {

// Budgets are configured in binary megabytes, so one unit is 1024 * 1024 bytes.
constexpr std::uint64_t kBytesPerMib = 1'048'576;

// The workspace markers the scanner looks for, in the order the trust panel lists them.
constexpr std::array<std::string_view, 8> kWorkspaceMarkers{
    ".git", "Cargo.toml", "package.json", "pyproject.toml", "go.mod", "pom.xml", "Makefile", "justfile"};

// A budget far beyond any disk still has to print as a size, not wrap around to a small one.
std::uint64_t mib_to_bytes_saturating(std::uint64_t mib) {
    // The product stops fitting 64 bits at 2^44 MiB, since 2^44 * 2^20 is 2^64. From there on the
    // largest value is returned, while a budget of 512 gives 536870912.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(mib, kBytesPerMib, &bytes)) return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

// Only exactly 1 takes the singular; 0 reads as "0 days".
std::string days_text(std::uint32_t days) { return days == 1 ? std::string("1 day") : fmt::format("{} days", days); }

// Hours are used only when they lose nothing: 120 minutes reads "2h", while 90 does not divide by
// 60 and stays "90m".
std::string prune_interval_text(std::uint64_t minutes) {
    if (minutes == 1) return "1m";
    if (minutes % 60 != 0) return fmt::format("{}m", minutes);
    return fmt::format("{}h", minutes / 60);
}

// With pruning on start switched off the configured interval is not shown either, as the line then
// speaks of pruning set up elsewhere.
std::string prune_line(const StorageBudget& storage) {
    if (!storage.auto_prune_on_start) return "Prune: manual/configured outside Settings";
    return fmt::format("Prune: on launch and every {}", prune_interval_text(storage.auto_prune_interval_minutes));
}

// The three intervals go through format_seconds_label, so this sentence and the critical hold in
// safety_line write durations the same way.
std::string sampling_line(const TembrixConfig& config) {
    return fmt::format("Enumerates every {}; active suspects every {}; background targets every {}.",
                       format_seconds_label(config.enumerate_interval_secs),
                       format_seconds_label(static_cast<double>(config.active_sample_interval_secs)),
                       format_seconds_label(static_cast<double>(config.background_sample_interval_secs)));
}

// Each budget is converted before it is formatted, because format_bytes takes bytes and the
// configuration holds megabytes.
std::string storage_budget_line(const StorageBudget& storage) {
    return fmt::format("{} total · {} artifacts · {} exports",
                       format_bytes(mib_to_bytes_saturating(storage.total_storage_budget_mb)),
                       format_bytes(mib_to_bytes_saturating(storage.artifact_storage_budget_mb)),
                       format_bytes(mib_to_bytes_saturating(storage.exports_storage_budget_mb)));
}

// The two capture limits are mentioned only while automatic capture is on; otherwise the fixed off
// line stands alone.
std::string evidence_capture_line(const TembrixConfig& config) {
    if (!config.auto_capture_wrapped) return std::string(contract::kCaptureOffLine);
    return contract::capture_on_line(config.storage.max_auto_captures_per_session,
                                     config.storage.max_auto_captures_per_process_per_day);
}

// The hold time appears only when auto-manage is enabled in the configuration. The enabled
// sentence also says that destructive actions in the UI still ask for confirmation, so the setting
// is not read as covering them.
std::string safety_line(const TembrixConfig& config) {
    if (!config.auto_manage_enabled) return std::string(contract::kAutoManageOffLine);
    return fmt::format(
        "Config-file auto-manage is enabled after {} critical hold; UI destructive actions still require "
        "confirmation.",
        format_seconds_label(static_cast<double>(config.critical_hold_secs)));
}

// At most three roots are spelled out, in configuration order, and the rest are counted. Five
// roots give the first three followed by "+2 more"; exactly three give no count. An empty list has
// its own sentence, so the joined text is never blank for want of roots.
std::string workspace_scope_line(const std::vector<std::string>& roots) {
    if (roots.empty()) return std::string(contract::kNoWorkspaceRootsLine);
    std::string joined;
    // Bounds the loop below by the real size, so one or two roots are not read past their end.
    const std::size_t shown = std::min<std::size_t>(roots.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) joined += ", ";
        joined += roots[i];
    }
    if (roots.size() <= 3) return fmt::format("Workspace roots: {}.", joined);
    // Reached only with more than three roots, which keeps the unsigned subtraction from wrapping.
    return fmt::format("Workspace roots: {}, +{} more.", joined, roots.size() - 3);
}

// A native path is a plain byte string that need not be valid UTF-8, so it is repaired before it
// goes into the snapshot's text.
std::string path_text(const std::filesystem::path& path) { return text::repair_utf8(path.native()); }

// Derives the lines from the groups' recorded paths and touches no file itself. A group with an
// executable path and a workspace root gives nine lines: one for the executable and one for each
// of the eight markers. The result is never empty, since a pass without paths or roots gives the
// contract's placeholder line.
std::vector<std::string> make_files_read_lines(std::span<const AppGroup> groups) {
    constexpr std::string_view kExecutablePrefix = "executable path observed: ";
    constexpr std::string_view kMarkerPrefix = "workspace marker checked: ";
    std::vector<std::string> lines;
    // A starting size only; groups with a workspace root add eight lines more and the vector grows
    // as needed.
    lines.reserve(groups.size());
    for (const AppGroup& group : groups) {
        if (group.executable_path && !group.executable_path->empty()) {
            lines.push_back(std::string(kExecutablePrefix) + text::escape_for_display(*group.executable_path));
        }
        if (const auto& root = workspace_root(group)) {
            // Escaped once per group and reused for all eight marker lines.
            const std::string shown_root = text::escape_for_display(*root);
            for (const std::string_view marker : kWorkspaceMarkers) {
                // The line is built in place in the vector, with its exact length reserved first:
                // prefix, root, one slash and marker. The reference is used only until the next
                // iteration, because a further emplace_back may move the strings.
                std::string& line = lines.emplace_back();
                line.reserve(kMarkerPrefix.size() + shown_root.size() + 1 + marker.size());
                line.append(kMarkerPrefix).append(shown_root).append("/").append(marker);
            }
        }
    }
    if (lines.empty()) return {std::string(contract::kNoFilesReadLine)};
    // std::string's < is byte order: a prefix sorts before the longer text.
    std::sort(lines.begin(), lines.end());
    // unique drops only neighbouring repeats, so it depends on the sort above. Two groups sharing
    // a root each produce the same eight marker lines, and one set remains.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// The list depends on the groups' executable paths and workspace roots alone, which a pass
// seldom changes and which every snapshot of the same pass shares: the last list is kept with
// the inputs it was made from and handed out again while they are the same, in the same order.
class FilesReadMemo {
public:
    // Compares and, if needed, rebuilds under one lock, so that concurrent callers cannot see
    // inputs from one pass beside lines from another. The inputs are copied rather than
    // referenced, because the groups belong to the caller and may be gone by the next call.
    std::vector<std::string> lines_for(std::span<const AppGroup> groups) {
        const std::lock_guard lock(mutex_);
        // made_ is tested first: before the first build, an empty span would match the empty
        // stored inputs and return no lines instead of the placeholder.
        if (!made_ || !same_inputs(groups)) {
            paths_.clear();
            roots_.clear();
            paths_.reserve(groups.size());
            roots_.reserve(groups.size());
            for (const AppGroup& group : groups) {
                paths_.push_back(group.executable_path);
                roots_.push_back(workspace_root(group));
            }
            lines_ = make_files_read_lines(groups);
            made_ = true;
        }
        // Returns a copy, made while the lock is still held, so a later rebuild cannot change what
        // the caller received.
        return lines_;
    }

private:
    // The size check comes first because the loop indexes the stored vectors by the new groups'
    // positions. Any further input that make_files_read_lines comes to use must be stored and
    // compared here too, or stale lines would be handed out.
    [[nodiscard]] bool same_inputs(std::span<const AppGroup> groups) const {
        if (groups.size() != paths_.size()) return false;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (groups[i].executable_path != paths_[i] || workspace_root(groups[i]) != roots_[i]) return false;
        }
        return true;
    }

    // Guards every field below it; same_inputs takes no lock and relies on lines_for holding it.
    std::mutex mutex_;
    bool made_ = false;
    // paths_ and roots_ run in parallel, one entry per group in the order last seen, with an empty
    // optional where the group has none.
    std::vector<std::optional<std::string>> paths_;
    std::vector<std::optional<std::string>> roots_;
    std::vector<std::string> lines_;
};

// The memo is a function-local static: created once on first use, even with several threads
// arriving together, and shared by all later calls.
std::vector<std::string> files_read_last_pass(std::span<const AppGroup> groups) {
    static FilesReadMemo memo;
    return memo.lines_for(groups);
}

}  // namespace

// The 0.01 tolerance absorbs small floating-point error: 4.995 is 0.005 away from 5 and reads
// "5s", while 2.5 rounds to 3, is 0.5 away and reads "2.5s".
std::string format_seconds_label(double seconds) {
    // NaN needs its own test, because comparing it with 0.0 is false and it would otherwise pass
    // through.
    const double x = (std::isnan(seconds) || seconds < 0.0) ? 0.0 : seconds;
    const double whole = std::round(x);  // halves away from zero
    if (std::fabs(x - whole) < 0.01) return fmt::format("{:.0f}s", whole);
    return fmt::format("{:.1f}s", x);
}

// Reads the configuration only, so equal configurations give equal snapshots. Both the enabled
// flag for capture and its sentence come from auto_capture_wrapped and therefore agree.
SettingsSnapshot build_settings_snapshot(const TembrixConfig& config) {
    const StorageBudget& storage = config.storage;
    SettingsSnapshot settings;
    settings.sampling_line = sampling_line(config);
    settings.storage_mode = settings_storage_mode(config.storage_mode);
    settings.storage_mode_label = capitalize_first(storage_mode_words(config.storage_mode)) + " storage";
    settings.storage_budget_line = storage_budget_line(storage);
    // The order of this list is the order of the lines in the snapshot: artifacts, history, logs,
    // then the prune schedule.
    settings.retention_lines = {
        fmt::format("Artifacts: {} unless the local budget prunes earlier", days_text(storage.artifact_retention_days)),
        fmt::format("History: {} for recurring incident memory", days_text(storage.history_retention_days)),
        fmt::format("Logs: {} for local troubleshooting", days_text(storage.logs_retention_days)),
        prune_line(storage),
    };
    settings.evidence_capture_enabled = config.auto_capture_wrapped;
    settings.evidence_capture_line = evidence_capture_line(config);
    settings.safety_line = safety_line(config);
    settings.workspace_scope_line = workspace_scope_line(config.workspace_roots);
    return settings;
}

// The scope sentences are fixed claims about the whole program, not measurements, so a change in
// what it reads, writes or sends has to be matched here by hand. Only the directories and the
// files-read list follow the arguments.
TrustAccessSnapshot build_trust_access_snapshot(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& config_path,
                                                std::span<const AppGroup> groups) {
    TrustAccessSnapshot trust;
    // A Restart or a wrapped relaunch reads the program's environment and start folder from the
    // running process, and its output is kept in the data directory: the claim says so.
    trust.process_scope =
        "Same-user running processes only; no root, kernel module, or privileged helper. Tembrix reads a program's "
        "environment and start folder to start it again as it was; a relaunched program's output goes to a log in "
        "the data directory.";
    // Repeats the names in kWorkspaceMarkers; a marker added or removed there must be changed in
    // this sentence as well.
    trust.file_read_scope =
        "Executable paths and bounded workspace marker checks (.git, Cargo.toml, package.json, pyproject.toml, "
        "go.mod, pom.xml, Makefile, justfile); never source file contents.";
    trust.file_write_scope =
        "Writes only under its local data and configuration directories: SQLite state, baselines, artifacts, "
        "exports, logs, and configuration.";
    trust.network_scope = "Leak scoring runs on this machine and never uploads process data.";
    // assign replaces the whole list, so the shared claims go in first and the two that belong to
    // this panel are appended after them.
    trust.does_not_do.assign(contract::kCommonDoesNotDoClaims.begin(), contract::kCommonDoesNotDoClaims.end());
    trust.does_not_do.emplace_back("No background uploads of process data.");
    trust.does_not_do.emplace_back("No source-file reading for scoring.");
    trust.data_dir = path_text(data_dir);
    trust.config_path = path_text(config_path);
    // Joined from data_dir as text only; nothing here checks that the directory exists or creates
    // it.
    trust.artifacts_dir = path_text(data_dir / "artifacts");
    trust.logs_dir = path_text(data_dir / "logs");
    trust.files_read_last_pass = files_read_last_pass(groups);
    return trust;
}

// The path is repaired by path_text and the reason escaped for display, as both may carry bytes
// unfit for a one-line message.
std::string config_unreadable_line(const std::filesystem::path& config_path, const Error& unreadable) {
    return fmt::format(
        "Defaults in use: {} could not be read ({}). It is left as it is, and settings changes are refused until "
        "it is mended.",
        path_text(config_path), text::escape_for_display(unreadable_reason(unreadable)));
}

}  // namespace tembrix::ui
