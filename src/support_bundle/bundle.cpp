#include "support_bundle/bundle.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/file.hpp"
#include "common/format_bytes.hpp"
#include "common/json_depth.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "platform/unique_fd.hpp"
#include "reports/persisted_history.hpp"
#include "reports/redaction.hpp"
#include "reports/report_export.hpp"
#include "support_bundle/bounded_read.hpp"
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

// Where a bundle is made before it is whole: a hidden name beside the bundles, moved into place
// only once every file is written, so that a bundle under its final name is always complete.
constexpr std::string_view kPartialPrefix = ".bundle_";
constexpr std::string_view kPartialMarker = ".partial-";
// A partial bundle this old was left by an export that died; a younger one may be in progress.
constexpr std::chrono::minutes kStalePartialAge{10};

Error failure_at(const std::filesystem::path& path, Error cause) {
    return std::move(cause).context("creating bundle dir at " + path.string());
}

void remove_tree(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Partial bundles of exports that were killed midway.
void remove_stale_partials(const std::filesystem::path& parent) {
    std::error_code ec;
    std::filesystem::directory_iterator it(parent, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPartialPrefix) || name.find(kPartialMarker) == std::string::npos) continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - modified >= kStalePartialAge) remove_tree(it->path());
    }
}

// The hidden folder the bundle is written into.
Result<std::filesystem::path> create_partial_dir(const std::filesystem::path& parent, const std::string& stamp) {
    const std::filesystem::path first = parent / ("bundle_" + stamp);
    if (auto made = create_private_dirs(parent.parent_path()); !made) {
        return std::unexpected(failure_at(first, std::move(made.error())));
    }
    // Something else in the folder's place shows as the bundle's own "Not a directory" below.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure_at(first, last_os_error()));
    remove_stale_partials(parent);
    std::string name = (parent / fmt::format("{}{}{}XXXXXX", kPartialPrefix, stamp, kPartialMarker)).string();
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(failure_at(first, last_os_error()));
    return std::filesystem::path(name);
}

// Moves the whole bundle to bundle_<stamp>, or bundle_<stamp>_2, _3 … when an earlier bundle of
// the same second holds the name: a bundle never replaces or mixes with another.
Result<std::filesystem::path> move_into_place(const std::filesystem::path& partial, const std::string& stamp) {
    const std::filesystem::path parent = partial.parent_path();
    const std::filesystem::path first = parent / ("bundle_" + stamp);
    for (int attempt = 1; attempt <= kMaxSameSecondBundles; ++attempt) {
        const std::filesystem::path candidate =
            attempt == 1 ? first : parent / fmt::format("bundle_{}_{}", stamp, attempt);
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            return candidate;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a plain rename still refuses a
            // non-empty folder, and an existing empty one is only taken when nothing is there.
            std::error_code ec;
            if (std::filesystem::exists(candidate, ec) || ec) continue;
            if (::rename(partial.c_str(), candidate.c_str()) == 0) return candidate;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) return std::unexpected(failure_at(candidate, last_os_error()));
    }
    return std::unexpected(failure_at(first, os_error(EEXIST)));
}

// One whole bundle file. The error names the file as it would have been in the bundle.
Status write_member(const std::filesystem::path& partial, const std::filesystem::path& shown_dir,
                    std::string_view name, std::string_view body) {
    const std::filesystem::path path = partial / name;
    const auto failed = [&] {
        Error error = last_os_error().context("writing " + (shown_dir / name).string());
        (void)::unlink(path.c_str());
        return std::unexpected(std::move(error));
    };
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return failed();
    for (std::string_view rest = body; !rest.empty();) {
        const ssize_t put = ::write(fd.get(), rest.data(), rest.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    // A full disk may only show when the data reaches storage.
    if (::fsync(fd.get()) != 0) return failed();
    if (::close(fd.release()) != 0) return failed();
    return {};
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

namespace {

// Whether a value nests deeper than `levels` (bounded: a value may nest without end).
bool nests_deeper_than(const Sorted& value, std::size_t levels) {
    if (!value.is_array() && !value.is_object()) return false;
    if (levels == 0) return true;
    return std::ranges::any_of(value, [&](const Sorted& element) { return nests_deeper_than(element, levels - 1); });
}

// Whether Tembrix reads `value` as the setting `name` (of the file, or of its `storage` object),
// judged by the reader of config.json itself.
bool reads_as_setting(std::string_view name, const Sorted& value, bool in_storage) {
    if (nests_deeper_than(value, json::kMaxReadDepth)) return false;
    Sorted document = Sorted::object();
    Sorted& object = in_storage ? document["storage"] : document;
    object[std::string(name)] = value;
    return parse_config(json::write(document, json::Layout::Compact)).has_value();
}

// A member Tembrix does not read is the person's own text (a note, a key of another version): its
// value may hold anything, a password in words included, so none of it is copied. So is a
// setting's value that is not of its kind ({"suspect_threshold": {"note": "…"}}, words where a
// number belongs): Tembrix refuses it, and only the person's own text is left in it.
void mask_unread_members(Sorted& object, bool (*known)(std::string_view), bool in_storage) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known(it.key())) {
            it.value() = reports::kRedacted;
        } else if (!in_storage && it.key() == "storage" && it.value().is_object()) {
            mask_unread_members(it.value(), is_storage_key, true);
        } else if (!reads_as_setting(it.key(), it.value(), in_storage)) {
            it.value() = reports::kRedacted;
        }
    }
}

}  // namespace

std::string redacted_config_text(std::string_view config_text) {
    Sorted parsed = Sorted::parse(config_text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::string(kConfigNotParseable);
    // A document that is no object holds no setting at all.
    if (!parsed.is_object()) return json::write(Sorted(reports::kRedacted));
    mask_unread_members(parsed, is_config_key, false);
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

namespace {

// The bundle's files, in the order they are made.
Status write_members(const std::filesystem::path& partial, const std::filesystem::path& shown_dir,
                     const platform::ProcessPlatform& platform) {
    const std::filesystem::path data = data_dir();
    const auto write = [&](std::string_view name, std::string_view body) {
        return write_member(partial, shown_dir, name, body);
    };
    // Only a configuration of a size worth keeping is read; a larger one is left out, as an
    // unreadable one is.
    if (const auto config = read_small_file(config_path(), kMaxConfigBytes); config && text::is_valid_utf8(*config)) {
        if (auto s = write("config_redacted.json", redacted_config_text(*config)); !s) return s;
    }
    if (const auto log = recent_log_text(data / "logs")) {
        if (auto s = write("recent_log.txt", *log); !s) return s;
    }
    if (auto s = write("db_summary.json", json::write(db_summary_json(data / kDatabaseFileName))); !s) return s;
    if (auto s = write("system_info.json", json::write(system_info_json(platform.total_ram_bytes()))); !s) return s;

    const Sorted context = reports::read_persisted_history();
    if (auto s = write("pressure_context.json", json::write(reports::redacted_copy(context))); !s) return s;
    const Sorted digest = build_incident_digest(context);
    if (auto s = write("incident_digest.json", json::write(digest)); !s) return s;
    if (auto s = write("incident_digest.md", render_incident_digest_markdown(digest)); !s) return s;
    return write("manifest.json", json::write(manifest_json(clock::now_ms())));
}

}  // namespace

Result<std::filesystem::path> export_support_bundle(const platform::ProcessPlatform& platform) {
    const std::filesystem::path parent = data_dir() / kSupportBundlesDirName;
    const std::string stamp = utc_stamp(clock::now_ms());
    auto partial = create_partial_dir(parent, stamp);
    if (!partial) return std::unexpected(std::move(partial.error()));

    // A bundle that cannot be written whole is no bundle: nothing of it stays behind.
    if (Status written = write_members(*partial, parent / ("bundle_" + stamp), platform); !written) {
        remove_tree(*partial);
        return std::unexpected(std::move(written.error()));
    }
    auto dir = move_into_place(*partial, stamp);
    if (!dir) {
        remove_tree(*partial);
        return std::unexpected(std::move(dir.error()));
    }
    // Make the move itself durable.
    if (const platform::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); parent_fd) {
        (void)::fsync(parent_fd.get());
    }

    log::logger("tembrix::support_bundle")->info("support bundle exported to {}", dir->string());
    return *dir;
}

}  // namespace tembrix::support_bundle
