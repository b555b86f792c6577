#include "reports/persisted_history.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <exception>
#include <limits>
#include <set>
#include <utility>

#include <SQLiteCpp/Column.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "app/own_processes.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "reports/redaction.hpp"
#include "store/store.hpp"

namespace tembrix::reports {

namespace {

using json::Sorted;

constexpr std::string_view kNotPresent = "tembrix.sqlite3 was not present; persisted pressure context is unavailable";
constexpr std::string_view kCannotOpen = "could not read tembrix.sqlite3: ";
constexpr std::string_view kFindingsAbsent = "findings_log table is absent; recent findings are unavailable";
constexpr std::string_view kFindingsPrepare = "could not query recent findings: ";
constexpr std::string_view kFindingsRun = "could not read recent findings: ";
constexpr std::string_view kActionsAbsent = "action_log table is absent; recent actions are unavailable";
constexpr std::string_view kActionsPrepare = "could not query recent actions: ";
constexpr std::string_view kActionsRun = "could not read recent actions: ";
constexpr std::string_view kArtifactsAbsent = "artifact_metadata table is absent; artifact summary is unavailable";
constexpr std::string_view kArtifactsCount = "could not count artifact metadata: ";
constexpr std::string_view kArtifactsPrepare = "could not query artifact metadata: ";
constexpr std::string_view kArtifactsRun = "could not read artifact metadata: ";
constexpr std::string_view kLevelNotPersisted =
    "pressure level is not persisted unless a pressure-aware action record exists";
constexpr std::string_view kNoCountRow = "Query returned no rows";

constexpr std::string_view kLevelFromPre = "recent_actions.pre_pressure_level";
constexpr std::string_view kLevelFromPost = "recent_actions.post_pressure_level";
constexpr std::string_view kLevelNotPersistedSource = "not_persisted";

constexpr const char* kFindingsQuery =
    "SELECT timestamp_ms, app_group_key, score, verdict FROM findings_log ORDER BY timestamp_ms DESC LIMIT ?1";
constexpr const char* kArtifactsQuery =
    "SELECT artifact_id, captured_at_ms, origin, tier, confidence, score_at_capture, app_group_key, session_id, "
    "dir_path, size_bytes, truncated, truncation_note FROM artifact_metadata ORDER BY captured_at_ms DESC LIMIT ?1";

constexpr std::array<std::string_view, 4> kRequiredActionColumns{"timestamp_ms", "app_group_key", "action", "success"};
constexpr std::array<std::string_view, 7> kOptionalActionColumns{
    "pid", "reason", "pre_footprint_bytes", "post_footprint_bytes", "pre_pressure_level", "post_pressure_level",
    "outcome_summary"};

// A stored text is kept up to this many bytes: a sentence or a key is far shorter, and a field of
// megabytes would cost the bundle many times its size on the way through redaction.
constexpr std::size_t kMaxFieldBytes = 16 * 1024;

// The text whole, or its start up to the last white space within the limit (no word, and so no
// piece of a secret, is cut in two) followed by a note of the cut. Below a text of several lines
// the note stands on a line of its own: on the last line of a private key cut before its END it
// would make that line no longer look like key text, and redaction would leave it in clear.
std::string bounded_field(std::string_view stored) {
    if (stored.size() <= kMaxFieldBytes) return std::string(stored);
    std::string_view kept = stored.substr(0, kMaxFieldBytes);
    const std::size_t space = kept.find_last_of(" \t\r\n");
    kept = kept.substr(0, space == std::string_view::npos ? 0 : space);
    while (!kept.empty() && std::string_view(" \t\r\n").find(kept.back()) != std::string_view::npos) {
        kept.remove_suffix(1);
    }
    const bool lines = kept.find_first_of("\r\n") != std::string_view::npos;
    const std::string_view separator = kept.empty() ? "" : lines ? "\n" : " ";
    return fmt::format("{}{}[cut: {} bytes stored, the first {} kept]", kept, separator, stored.size(), kept.size());
}

// Typed reads of one result row. SQLite would convert a TEXT or REAL into an integer without a
// word, so every read checks the stored type first; any mismatch marks the row unreadable.
class Columns {
public:
    explicit Columns(const SQLite::Statement& row) : row_(row) {}
    [[nodiscard]] bool ok() const { return ok_; }

    std::string text(int index) {
        if (type(index) != SQLITE_TEXT) return fail<std::string>();
        const SQLite::Column column = row_.getColumn(index);
        const char* stored = column.getText();
        std::string value = bounded_field(std::string_view(stored, static_cast<std::size_t>(column.getBytes())));
        if (!text::is_valid_utf8(value)) return fail<std::string>();
        return value;
    }
    std::optional<std::string> optional_text(int index) {
        if (type(index) == SQLITE_NULL) return std::nullopt;
        return text(index);
    }
    std::int64_t integer(int index) {
        if (type(index) != SQLITE_INTEGER) return fail<std::int64_t>();
        return row_.getColumn(index).getInt64();
    }
    std::optional<std::int64_t> optional_integer(int index) {
        if (type(index) == SQLITE_NULL) return std::nullopt;
        return integer(index);
    }
    std::uint32_t u32(int index) {
        const std::int64_t value = integer(index);
        if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return fail<std::uint32_t>();
        return static_cast<std::uint32_t>(value);
    }
    bool boolean(int index) { return integer(index) != 0; }

private:
    [[nodiscard]] int type(int index) const { return row_.getColumn(index).getType(); }
    template <typename T>
    T fail() {
        ok_ = false;
        return T{};
    }

    const SQLite::Statement& row_;
    bool ok_ = true;
};

template <typename T>
Sorted or_null(const std::optional<T>& value) {
    return value ? Sorted(*value) : Sorted(nullptr);
}

std::optional<std::string> redacted(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return redact_text(*text);
}

// The last normal component of a path, as a path library names the file: trailing separators
// and "." components do not count, and ".." or a bare root has none.
std::optional<std::string> last_path_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return std::string(last);
}

std::string with_error(std::string_view text, const std::exception& error) { return std::string(text) + error.what(); }

// Runs one row query: prepare, bind the limit of rows read (-1: all), map every row until
// kPersistedRowLimit rows are kept. A statement that does not prepare or bind becomes a
// limitation; a failed step ends the list with the rows read so far.
template <typename Map>
std::vector<Sorted> query_rows(SQLite::Database& db, const std::string& sql, std::string_view prepare_text,
                               std::string_view run_text, std::vector<std::string>& limitations, Map&& map,
                               std::int64_t read_limit = kPersistedRowLimit) {
    std::vector<Sorted> rows;
    std::optional<SQLite::Statement> statement;
    try {
        statement.emplace(db, sql);
    } catch (const std::exception& e) {
        limitations.push_back(with_error(prepare_text, e));
        return rows;
    }
    try {
        statement->bind(1, read_limit);
    } catch (const std::exception& e) {
        limitations.push_back(with_error(run_text, e));
        return rows;
    }
    while (std::cmp_less(rows.size(), kPersistedRowLimit) && statement->tryExecuteStep() == SQLITE_ROW) {
        if (auto row = map(*statement)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::set<std::string> column_names(SQLite::Database& db, const std::string& table) {
    std::set<std::string> names;
    try {
        SQLite::Statement statement(db, "PRAGMA table_info(" + table + ")");
        while (statement.tryExecuteStep() == SQLITE_ROW) {
            const SQLite::Column name = statement.getColumn(1);
            if (name.getType() == SQLITE_TEXT) names.insert(name.getString());
        }
    } catch (const std::exception&) {
        // An unreadable table description leaves the set empty: the first required column is
        // then reported missing.
    }
    return names;
}

std::vector<Sorted> read_findings(SQLite::Database& db, std::vector<std::string>& limitations) {
    if (!table_exists(db, "findings_log")) {
        limitations.emplace_back(kFindingsAbsent);
        return {};
    }
    // Tembrix's own programs are no finding of the user's: rows an older engine kept of them are
    // passed over, and the newest rows after them fill the list.
    const auto user_finding = [](const SQLite::Statement& row) -> std::optional<Sorted> {
        auto finding = finding_row_json(row);
        if (finding && app::is_own_group_key((*finding)["app_group_key"].get<std::string>())) return std::nullopt;
        return finding;
    };
    return query_rows(db, kFindingsQuery, kFindingsPrepare, kFindingsRun, limitations, user_finding, -1);
}

std::vector<Sorted> read_actions(SQLite::Database& db, std::vector<std::string>& limitations) {
    if (!table_exists(db, "action_log")) {
        limitations.emplace_back(kActionsAbsent);
        return {};
    }
    const std::set<std::string> names = column_names(db, "action_log");
    for (const std::string_view column : kRequiredActionColumns) {
        if (!names.contains(std::string(column))) {
            limitations.push_back("action_log missing " + std::string(column) + "; recent actions are unavailable");
            return {};
        }
    }
    // Columns that an older database lacks are selected as NULL, so every row has the same
    // eleven positions.
    std::string sql = "SELECT timestamp_ms, app_group_key, action, success";
    for (const std::string_view column : kOptionalActionColumns) {
        sql += ", ";
        sql += names.contains(std::string(column)) ? std::string(column) : std::string("NULL");
    }
    sql += " FROM action_log ORDER BY timestamp_ms DESC LIMIT ?1";
    return query_rows(db, sql, kActionsPrepare, kActionsRun, limitations, action_row_json);
}

std::uint64_t count_artifacts(SQLite::Database& db, std::vector<std::string>& limitations) {
    try {
        SQLite::Statement statement(db, "SELECT COUNT(*) FROM artifact_metadata");
        if (!statement.executeStep()) {
            limitations.push_back(std::string(kArtifactsCount) + std::string(kNoCountRow));
            return 0;
        }
        const std::int64_t count = statement.getColumn(0).getInt64();
        return count < 0 ? 0 : static_cast<std::uint64_t>(count);
    } catch (const std::exception& e) {
        limitations.push_back(with_error(kArtifactsCount, e));
        return 0;
    }
}

// Whether the -wal beside the database may hold writes its file lacks.
bool journal_holds_writes(const std::filesystem::path& database_file) {
    struct ::stat wal {};
    if (::lstat((database_file.string() + "-wal").c_str(), &wal) != 0) return errno != ENOENT;
    return !S_ISREG(wal.st_mode) || wal.st_size > 0;
}

// The URI that opens `database_file` read-only without locks, -wal or -shm.
std::string immutable_uri(const std::filesystem::path& database_file) {
    std::string uri = "file:";
    for (const unsigned char c : database_file.string()) {
        const bool plain = std::isalnum(c) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '~';
        uri += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return uri + "?immutable=1";
}

// Opens the history read-only and private to this thread, so that it leaves no file behind. A
// plain read-only connection to a database in WAL mode makes -wal and -shm beside it when they
// are missing and, never the one to clean up, leaves them there: two files the user never had
// after every bundle. While the -wal holds nothing, the database file holds every write, and an
// immutable connection reads it without making any file or taking any lock. Only writes in a
// -wal need the plain connection, and then the -wal is there already.
void open_for_reading(std::optional<SQLite::Database>& db, const std::filesystem::path& database_file) {
    if (journal_holds_writes(database_file)) {
        db.emplace(database_file.string(), SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    } else {
        db.emplace(immutable_uri(database_file), SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX);
    }
}

}  // namespace

bool table_exists(SQLite::Database& db, const std::string& table) {
    try {
        SQLite::Statement statement(
            db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
        statement.bind(1, table);
        return statement.executeStep() && statement.getColumn(0).getInt64() != 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::string decode_stored_text(std::string_view text) {
    const auto json_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string_view inner = text;
    while (!inner.empty() && json_space(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && json_space(inner.back())) inner.remove_suffix(1);
    // Only a string literal decodes; numbers, objects and plain words stay as they are.
    if (inner.size() < 2 || inner.front() != '"' || inner.back() != '"') return std::string(text);
    const Sorted parsed = Sorted::parse(inner, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_string()) return std::string(text);
    return parsed.get<std::string>();
}

std::optional<Sorted> finding_row_json(const SQLite::Statement& row) {
    Columns columns(row);
    Sorted out = Sorted::object();
    out["timestamp_ms"] = columns.integer(0);
    out["app_group_key"] = columns.text(1);
    out["score"] = columns.u32(2);
    out["verdict"] = decode_stored_text(columns.text(3));
    if (!columns.ok()) return std::nullopt;
    return out;
}

std::optional<Sorted> action_row_json(const SQLite::Statement& row) {
    Columns columns(row);
    Sorted out = Sorted::object();
    out["timestamp_ms"] = columns.integer(0);
    out["app_group_key"] = columns.text(1);
    out["action"] = decode_stored_text(columns.text(2));
    out["success"] = columns.boolean(3);
    out["pid"] = or_null(columns.optional_integer(4));
    out["reason"] = or_null(redacted(columns.optional_text(5)));
    out["pre_footprint_bytes"] = or_null(columns.optional_integer(6));
    out["post_footprint_bytes"] = or_null(columns.optional_integer(7));
    out["pre_pressure_level"] = or_null(columns.optional_text(8));
    out["post_pressure_level"] = or_null(columns.optional_text(9));
    out["outcome_summary"] = or_null(redacted(columns.optional_text(10)));
    if (!columns.ok()) return std::nullopt;
    return out;
}

std::optional<Sorted> artifact_row_json(const SQLite::Statement& row) {
    Columns columns(row);
    Sorted out = Sorted::object();
    out["artifact_id"] = columns.text(0);
    out["captured_at_ms"] = columns.integer(1);
    out["origin"] = decode_stored_text(columns.text(2));
    out["tier"] = decode_stored_text(columns.text(3));
    out["confidence"] = decode_stored_text(columns.text(4));
    out["score_at_capture"] = columns.u32(5);
    out["app_group_key"] = columns.text(6);
    out["session_id"] = or_null(columns.optional_text(7));
    const std::string dir_path = columns.text(8);
    // The path itself never leaves the machine; its last component (the capture's own directory
    // name) says which capture it was.
    const bool has_path = !text::trim_unicode(dir_path).empty();
    out["dir_path"] = has_path ? Sorted(std::string(kRedactedLocalPath)) : Sorted(nullptr);
    out["dir_name"] = has_path ? or_null(last_path_component(dir_path)) : Sorted(nullptr);
    const std::int64_t size = columns.integer(9);
    out["size_bytes"] = size < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
    out["truncated"] = columns.boolean(10);
    out["truncation_note"] = or_null(redacted(columns.optional_text(11)));
    if (!columns.ok()) return std::nullopt;
    return out;
}

Sorted build_pressure_context(std::vector<Sorted> findings, std::vector<Sorted> actions, std::uint64_t artifact_count,
                              std::vector<Sorted> artifacts, std::vector<std::string> limitations) {
    Sorted level = nullptr;
    std::string_view source = kLevelNotPersistedSource;
    for (const Sorted& action : actions) {
        if (!action.is_object()) continue;
        const auto pre = action.find("pre_pressure_level");
        if (pre != action.end() && pre->is_string()) {
            level = *pre;
            source = kLevelFromPre;
            break;
        }
        const auto post = action.find("post_pressure_level");
        if (post != action.end() && post->is_string()) {
            level = *post;
            source = kLevelFromPost;
            break;
        }
    }
    if (level.is_null()) limitations.emplace_back(kLevelNotPersisted);

    Sorted artifact_summary = Sorted::object();
    artifact_summary["recent"] = Sorted(std::move(artifacts));
    artifact_summary["total_count"] = artifact_count;

    Sorted context = Sorted::object();
    context["artifact_summary"] = std::move(artifact_summary);
    context["limitations"] = Sorted(std::move(limitations));
    context["pressure_level"] = std::move(level);
    context["pressure_level_source"] = std::string(source);
    context["recent_actions"] = Sorted(std::move(actions));
    context["recent_findings"] = Sorted(std::move(findings));
    context["schema"] = std::string(kPressureContextSchema);
    return context;
}

json::Sorted read_persisted_history() { return read_persisted_history_at(data_dir() / kDatabaseFileName); }

json::Sorted read_persisted_history_at(const std::filesystem::path& database_file) {
    std::vector<std::string> limitations;
    struct ::stat metadata{};
    if (::stat(database_file.c_str(), &metadata) != 0) {
        limitations.emplace_back(kNotPresent);
        return build_pressure_context({}, {}, 0, {}, std::move(limitations));
    }
    std::optional<SQLite::Database> db;
    try {
        open_for_reading(db, database_file);
    } catch (const std::exception& e) {
        limitations.push_back(with_error(kCannotOpen, e));
        return build_pressure_context({}, {}, 0, {}, std::move(limitations));
    }
    std::vector<Sorted> findings = read_findings(*db, limitations);
    std::vector<Sorted> actions = read_actions(*db, limitations);
    std::uint64_t artifact_count = 0;
    std::vector<Sorted> artifacts;
    if (!table_exists(*db, "artifact_metadata")) {
        limitations.emplace_back(kArtifactsAbsent);
    } else {
        artifact_count = count_artifacts(*db, limitations);
        artifacts = query_rows(*db, kArtifactsQuery, kArtifactsPrepare, kArtifactsRun, limitations, artifact_row_json);
    }
    db.reset();
    return build_pressure_context(std::move(findings), std::move(actions), artifact_count, std::move(artifacts),
                                  std::move(limitations));
}

}  // namespace tembrix::reports
