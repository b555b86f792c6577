#include "support_bundle/bundle.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "reports/persisted_history.hpp"
#include "reports/redaction.hpp"
#include "reports/report_export.hpp"
#include "support_bundle/incident_digest.hpp"
#include "support_bundle/release_version.hpp"

namespace tembrix::support_bundle {

namespace {

using json::Sorted;

constexpr std::string_view kDatabaseFileName = "tembrix.sqlite3";
constexpr std::string_view kDataDirLabel = "Tembrix local data directory";
constexpr std::string_view kConfigNotParseable = "[config not parseable]";
constexpr int kBundleVersion = 1;
// Bundles of one second beyond this many are not worth another try.
constexpr int kMaxSameSecondBundles = 1000;

reports::ReportTime report_time(std::int64_t ms) {
    return reports::ReportTime(std::chrono::milliseconds(ms));
}

std::string utc_stamp(std::int64_t ms) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(report_time(ms));
    return fmt::format("{:%Y%m%d_%H%M%S}", seconds);
}

// Creates bundle_<stamp>, or bundle_<stamp>_2, _3 … when an earlier bundle of the same second
// holds the name, so two bundles never write into one folder.
Result<std::filesystem::path> create_bundle_dir(const std::filesystem::path& parent, const std::string& stamp) {
    const std::filesystem::path first = parent / ("bundle_" + stamp);
    const auto failure = [](const std::filesystem::path& path, Error cause) {
        return std::unexpected(std::move(cause).context("creating bundle dir at " + path.string()));
    };
    if (auto made = create_private_dirs(parent.parent_path()); !made) return failure(first, std::move(made.error()));
    // Something else in the folder's place shows as the bundle's own "Not a directory" below.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return failure(first, last_os_error());
    for (int attempt = 1; attempt <= kMaxSameSecondBundles; ++attempt) {
        const std::filesystem::path candidate =
            attempt == 1 ? first : parent / fmt::format("bundle_{}_{}", stamp, attempt);
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
        if (errno != EEXIST) return failure(candidate, last_os_error());
    }
    return failure(first, os_error(EEXIST));
}

// A bundle file that cannot be written is left out; the rest of the bundle is still useful.
void write_member(const std::filesystem::path& dir, std::string_view name, std::string_view body) {
    static_cast<void>(reports::write_report_file(dir / name, body));
}

Sorted manifest_json(std::int64_t now_ms) {
    return Sorted{{"app_version", bundle_app_version()},
                  {"bundle_version", kBundleVersion},
                  {"created_at", reports::rfc3339_utc(report_time(now_ms))},
                  {"data_dir", reports::kRedactedLocalPath},
                  {"data_dir_label", kDataDirLabel}};
}

}  // namespace

std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string_view build_os() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#else
    return "unknown";
#endif
}

std::string redacted_config_text(std::string_view config_text) {
    Sorted parsed = Sorted::parse(config_text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::string(kConfigNotParseable);
    // Free text inside a setting can name a path or an address too, so strings that the
    // configuration rule keeps still go through the text rule.
    reports::redact_bundle_value(parsed);
    return json::write(parsed);
}

Sorted db_summary_json(const std::filesystem::path& database_file) {
    const std::string name = database_file.filename().string();
    struct stat info {};
    const std::uint64_t size =
        ::stat(database_file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return Sorted{{"db_filename", !name.empty() && text::is_valid_utf8(name) ? name : std::string(kDatabaseFileName)},
                  {"db_path", reports::kRedactedLocalPath},
                  {"size_bytes", size},
                  {"size_human", format_bytes(size)}};
}

Sorted system_info_json(std::uint64_t total_ram_bytes) {
    return Sorted{{"app_version", bundle_app_version()},
                  {"arch", build_arch()},
                  {"os", build_os()},
                  {"total_ram_bytes", total_ram_bytes},
                  {"total_ram_human", format_bytes(total_ram_bytes)}};
}

Result<std::filesystem::path> export_support_bundle() {
    const auto platform = platform::make_linux_platform();
    return export_support_bundle(*platform);
}

Result<std::filesystem::path> export_support_bundle(const platform::ProcessPlatform& platform) {
    const std::filesystem::path data = data_dir();
    auto created = create_bundle_dir(data / kSupportBundlesDirName, utc_stamp(clock::now_ms()));
    if (!created) return std::unexpected(std::move(created.error()));
    const std::filesystem::path dir = *std::move(created);

    if (const auto config = read_text_file(config_path())) {
        write_member(dir, "config_redacted.json", redacted_config_text(*config));
    }
    if (const auto log = recent_log_text(data / "logs")) write_member(dir, "recent_log.txt", *log);
    write_member(dir, "db_summary.json", json::write(db_summary_json(data / kDatabaseFileName)));
    write_member(dir, "system_info.json", json::write(system_info_json(platform.total_ram_bytes())));

    const Sorted context = reports::read_persisted_history();
    write_member(dir, "pressure_context.json", json::write(reports::redacted_copy(context)));
    const Sorted digest = build_incident_digest(context);
    write_member(dir, "incident_digest.json", json::write(digest));
    write_member(dir, "incident_digest.md", render_incident_digest_markdown(digest));
    write_member(dir, "manifest.json", json::write(manifest_json(clock::now_ms())));

    log::logger("tembrix::support_bundle")->info("support bundle exported to {}", dir.string());
    return dir;
}

}  // namespace tembrix::support_bundle
