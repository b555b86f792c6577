#include "reports/report_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/json.hpp"
#include "config/data_dir.hpp"
#include "platform/unique_fd.hpp"
#include "reports/state_report.hpp"

namespace tembrix::reports {

namespace {

constexpr std::string_view kReportsDirName = "reports";

struct UtcParts {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::nanoseconds> time_of_day;
};

UtcParts utc_parts(ReportTime time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    return UtcParts{std::chrono::year_month_day{day}, std::chrono::hh_mm_ss{time - day}};
}

// Year, month, day, hours, minutes and seconds of `time` in UTC, in that order, into `pattern`.
std::string format_utc(ReportTime time, std::string_view pattern) {
    const auto [date, time_of_day] = utc_parts(time);
    return fmt::format(fmt::runtime(pattern), static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), time_of_day.hours().count(),
                       time_of_day.minutes().count(), time_of_day.seconds().count());
}


}  // namespace

// Writes the report beside its final name and renames it over that name: a crash or a full disk
// leaves either no report or a whole one, never a torn file under the report's name. The file
// is private to the user like every file of the engine; the rename replaces an older report of the
// same second.
Status write_report_file(const std::filesystem::path& target, std::string_view body) {
    return replace_file(target, body);
}

// The export still leaves a file, one that says why it holds no report.
std::string serialization_error_body(const Error& error) {
    return fmt::format("{{\"error\": {}}}", json::quote(error.to_string()));
}

ReportTime system_report_time() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string rfc3339_utc(ReportTime time) {
    std::string text = format_utc(time, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}");
    const std::int64_t nanos = utc_parts(time).time_of_day.subseconds().count();
    if (nanos % 1'000'000 == 0) {
        if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        text += fmt::format(".{:06}", nanos / 1'000);
    } else {
        text += fmt::format(".{:09}", nanos);
    }
    return text + "+00:00";
}

std::string report_file_name(ReportTime time) {
    return format_utc(time, "report_{:04}{:02}{:02}_{:02}{:02}{:02}.json");
}

Result<std::filesystem::path> export_report(const app::MonitorState& state, const std::vector<ActionRecord>& actions,
                                            const TembrixConfig& config, const std::vector<BaselineRecord>& baselines,
                                            const std::optional<StorageUsage>& storage_usage,
                                            const ReportClock& clock) {
    const StateReport report =
        build_state_report(state, actions, config, baselines, storage_usage, rfc3339_utc(clock()));
    auto serialized = serialize_report(report);
    const std::string body = serialized ? std::move(*serialized) : serialization_error_body(serialized.error());

    const std::filesystem::path dir = data_dir() / kReportsDirName;
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(std::move(made.error()));

    // Read again: the name tells when the file was written, the document when it was built.
    const std::filesystem::path path = dir / report_file_name(clock());
    if (auto written = write_report_file(path, body); !written) return std::unexpected(std::move(written.error()));
    return path;
}

Result<std::filesystem::path> export_report_for_ui(const app::MonitorState& state, const SharedStore& store,
                                                   const app::ConfigHandle& config,
                                                   scoring::SharedBaselineIndex& baselines, const ReportClock& clock) {
    TembrixConfig config_copy;
    {
        const std::lock_guard lock(config->mutex);
        config_copy = config->config;
    }
    std::vector<ActionRecord> actions;
    {
        const auto guard = store.lock();
        actions = recent_actions(guard.store(), kReportActionLimit);
    }
    std::vector<BaselineRecord> baseline_rows;
    {
        const std::lock_guard lock(baselines.mutex);
        baseline_rows.reserve(baselines.index.records.size());
        for (const auto& [key, record] : baselines.index.records) baseline_rows.push_back(record);
    }
    return export_report(state, actions, config_copy, baseline_rows, state.storage_usage, clock);
}

}  // namespace tembrix::reports
