#include "store/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "platform/unique_fd.hpp"
#include "store/sql_support.hpp"

namespace tembrix {

namespace {

// What the schema holds, each table and index named once. Every statement only creates what is
// missing, so an existing table or index (older shapes included) is left exactly as it is; the
// column migrations below bring old tables up to date.
enum class SchemaKind { Table, Index };

struct SchemaObject {
    SchemaKind kind;
    const char* name;
    const char* definition;  // what follows the name in its CREATE statement
};

constexpr SchemaObject kSchema[] = {
    {SchemaKind::Table, "baselines", R"sql((
    app_group_key TEXT NOT NULL,
    uptime_bucket_secs INTEGER NOT NULL,
    median_footprint_bytes INTEGER NOT NULL,
    p90_footprint_bytes INTEGER NOT NULL,
    healthy_run_count INTEGER NOT NULL,
    PRIMARY KEY (app_group_key, uptime_bucket_secs)
))sql"},
    {SchemaKind::Table, "action_log", R"sql((
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp_ms INTEGER NOT NULL,
    app_group_key TEXT NOT NULL,
    pid INTEGER,
    action TEXT NOT NULL,
    reason TEXT NOT NULL,
    success INTEGER NOT NULL,
    pre_footprint_bytes INTEGER,
    post_footprint_bytes INTEGER,
    pre_pressure_level TEXT,
    post_pressure_level TEXT,
    outcome_summary TEXT
))sql"},
    {SchemaKind::Table, "ignore_rules", R"sql((
    app_group_key TEXT PRIMARY KEY,
    until_ms INTEGER
))sql"},
    {SchemaKind::Table, "sessions", R"sql((
    id TEXT PRIMARY KEY,
    root_pid INTEGER,
    launch_time_ms INTEGER NOT NULL,
    command_line TEXT NOT NULL,
    env_flags TEXT NOT NULL,
    artifact_dir TEXT NOT NULL,
    status TEXT NOT NULL
))sql"},
    {SchemaKind::Table, "findings_log", R"sql((
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp_ms INTEGER NOT NULL,
    app_group_key TEXT NOT NULL,
    score INTEGER NOT NULL,
    verdict TEXT NOT NULL,
    confidence TEXT NOT NULL,
    reasons TEXT NOT NULL,
    tags TEXT NOT NULL
))sql"},
    {SchemaKind::Table, "compact_history", R"sql((
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    app_group_key TEXT NOT NULL,
    period_start_ms INTEGER NOT NULL,
    period_end_ms INTEGER NOT NULL,
    min_footprint_bytes INTEGER NOT NULL,
    max_footprint_bytes INTEGER NOT NULL,
    avg_footprint_bytes INTEGER NOT NULL,
    slope_estimate REAL NOT NULL,
    max_score INTEGER NOT NULL,
    dominant_verdict TEXT NOT NULL,
    release_ratio REAL NOT NULL,
    anomaly_flagged INTEGER NOT NULL,
    sample_count INTEGER NOT NULL
))sql"},
    {SchemaKind::Table, "artifact_metadata", R"sql((
    artifact_id TEXT PRIMARY KEY,
    captured_at_ms INTEGER NOT NULL,
    origin TEXT NOT NULL,
    tier TEXT NOT NULL,
    confidence TEXT NOT NULL,
    score_at_capture INTEGER NOT NULL,
    app_group_key TEXT NOT NULL,
    session_id TEXT,
    dir_path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    truncated INTEGER NOT NULL,
    truncation_note TEXT
))sql"},
    {SchemaKind::Table, "runtime_meta", R"sql((
    key TEXT PRIMARY KEY,
    value_ms INTEGER NOT NULL
))sql"},
    {SchemaKind::Index, "idx_compact_history_period_end", "ON compact_history(period_end_ms)"},
    {SchemaKind::Index, "idx_compact_history_group_key", "ON compact_history(app_group_key)"},
    {SchemaKind::Index, "idx_findings_log_timestamp", "ON findings_log(timestamp_ms)"},
    {SchemaKind::Index, "idx_action_log_timestamp", "ON action_log(timestamp_ms)"},
    {SchemaKind::Index, "idx_sessions_status", "ON sessions(status)"},
};

// The names and definitions are fixed here; nothing from outside reaches these statements.
std::string create_statement(const SchemaObject& object) {
    return fmt::format("CREATE {} IF NOT EXISTS {} {}", object.kind == SchemaKind::Table ? "TABLE" : "INDEX",
                       object.name, object.definition);
}

struct ColumnMigration {
    const char* table;
    const char* column;
    const char* definition;
};

// Columns added after the first release, in the order they were added. The names are fixed
// here; nothing from outside reaches these statements.
constexpr ColumnMigration kColumnMigrations[] = {
    {"sessions", "command_argv", "TEXT NOT NULL DEFAULT '[]'"},
    {"action_log", "pre_footprint_bytes", "INTEGER"},
    {"action_log", "post_footprint_bytes", "INTEGER"},
    {"action_log", "pre_pressure_level", "TEXT"},
    {"action_log", "post_pressure_level", "TEXT"},
    {"action_log", "outcome_summary", "TEXT"},
    // The processes an action acted on and started: rows written before it hold NULL and are
    // measured by their pid.
    {"action_log", "acted_processes", "TEXT"},
    {"sessions", "failure_reason", "TEXT"},
    {"sessions", "run_pid", "INTEGER"},
    {"sessions", "run_start_time_us", "INTEGER"},
};

bool has_column(SQLite::Database& db, const ColumnMigration& migration) {
    SQLite::Statement info(db, std::string("PRAGMA table_info(") + migration.table + ")");
    while (info.executeStep()) {
        const auto name = info.getColumn(1);
        if (name.getType() != SQLITE_TEXT) continue;
        if (name.getString() == migration.column) return true;
    }
    return false;
}

// Adds `column` to `table` unless a column of exactly that name exists. Throws the database
// library's error.
void ensure_column(SQLite::Database& db, const ColumnMigration& migration) {
    if (has_column(db, migration)) return;
    db.exec(std::string("ALTER TABLE ") + migration.table + " ADD COLUMN " + migration.column + " " +
            migration.definition);
}

bool has_schema_object(SQLite::Database& db, const SchemaObject& object) {
    SQLite::Statement lookup(db, "SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2");
    lookup.bind(1, object.kind == SchemaKind::Table ? "table" : "index");
    lookup.bind(2, object.name);
    return lookup.executeStep();
}

// Every table, index and migrated column is there: the database needs no change. Only reads,
// which never wait on another connection's write in write-ahead logging.
bool schema_complete(SQLite::Database& db) {
    for (const SchemaObject& object : kSchema) {
        if (!has_schema_object(db, object)) return false;
    }
    for (const auto& migration : kColumnMigrations) {
        if (!has_column(db, migration)) return false;
    }
    return true;
}

// Creates what is missing and adds the columns an older database lacks, all under the write
// lock of one immediate transaction: connections that get here at once all the same (where the
// schema lock below cannot be had) take turns, and none adds a column that another has just
// added. A database that has it all already is only read.
void create_schema(SQLite::Database& db) {
    if (schema_complete(db)) return;
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    for (const SchemaObject& object : kSchema) db.exec(create_statement(object));
    for (const auto& migration : kColumnMigrations) ensure_column(db, migration);
    transaction.commit();
}

// In write-ahead logging with every table, index and column there: nothing to change. Only
// reads, which never wait on another connection's write. The schema is read first: that is when
// a connection learns that the file is in write-ahead logging.
bool ready_for_use(SQLite::Database& db) {
    return schema_complete(db) && db.execAndGet("PRAGMA journal_mode").getString() == "wal";
}

// Causes that lie with the database rather than with the row written: while one holds, no
// history is saved.
bool refused_by_database(const std::exception& error) {
    const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
    if (sqlite == nullptr) return false;
    switch (sqlite->getErrorCode() & 0xff) {
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS: return true;
        default: return false;
    }
}

// ---- files beside the database ----------------------------------------------------------------
//
// SQLite creates the -wal and -shm files with the database's own mode. A run on a database the
// engine may only read would leave them read-only (0444) beside it, and every later writable
// open would then fail with "attempt to write a readonly database". So a read-only database whose
// journal holds nothing is opened as immutable, which creates no file at all; and a writable
// start gives its own journal files back their write permission. Neither ever removes a file: a
// -wal may hold the only copy of the last writes.

bool can_write(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Anything else (a missing file, a directory) is left for SQLite to report in its own words.
    return errno != EACCES && errno != EPERM && errno != EROFS;
}

std::filesystem::path beside(const std::filesystem::path& database_file, const char* suffix) {
    return std::filesystem::path(database_file.string() + suffix);
}

// Whether a -wal may hold writes that the database file lacks: any -wal that is not empty, or
// one whose size cannot be told.
bool journal_holds_anything(const std::filesystem::path& database_file) {
    struct stat st {};
    if (::lstat(beside(database_file, "-wal").c_str(), &st) != 0) return errno != ENOENT;
    return !S_ISREG(st.st_mode) || st.st_size > 0;
}

void make_own_journal_files_writable(const std::filesystem::path& database_file) {
    struct stat database {};
    if (::stat(database_file.c_str(), &database) != 0) return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const auto path = beside(database_file, suffix);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (can_write(path)) continue;
        const mode_t mode = (database.st_mode & 0666) | S_IRUSR | S_IWUSR;
        if (::chmod(path.c_str(), mode) == 0) {
            log::logger("tembrix::store")->info("made {} writable again (mode {:o})", path.string(), mode);
        } else {
            store_detail::warn("open_store", "cannot make " + path.string() + " writable: " +
                                                 last_os_error().to_string());
        }
    }
}

// ---- the schema lock ----------------------------------------------------------------------------
//
// Engines that open a new or older database at the same moment (a hundred wraps started at once
// on a fresh data directory) would each switch it to write-ahead logging and make its schema in
// write transactions of their own. Queued for the database's write lock behind every other, the
// last of them would use up their busy timeout there, and their runs' first writes with it. So
// the first opener makes the schema while the others wait on the lock of a file beside the
// database, and then find it made; a database that needs nothing takes no lock at all. The lock
// is housekeeping: where the file cannot be made or locked (a filesystem without locks), the
// opener goes on without it, on the database's busy timeout alone.

constexpr const char* kSchemaLockSuffix = "-schema-lock";

platform::UniqueFd lock_schema_changes(const std::filesystem::path& database_file) {
    const auto path = beside(database_file, kSchemaLockSuffix);
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    const auto without_lock = [&](std::string_view what, const Error& error) {
        store_detail::warn("open_store", fmt::format("cannot {} {}: {}; the schema is checked without its lock", what,
                                                     path.string(), error.to_string()));
        return platform::UniqueFd();
    };
    if (!fd) return without_lock("open", last_os_error());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return without_lock("lock", last_os_error());
    }
    return fd;
}

// Switches to write-ahead logging. SQLite refuses the switch at once, without waiting out the
// busy timeout, while another connection holds the write lock of a database still in rollback
// mode (another opener making the schema where the schema lock cannot be had): so the switch is
// asked for again until the busy timeout has passed.
void switch_to_write_ahead_logging(SQLite::Database& db) {
    constexpr std::chrono::milliseconds kPause{10};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            db.exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const SQLite::Exception& e) {
            if (!database_was_busy(e) || std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(kPause);
    }
}

// Switches a writable database to write-ahead logging and brings its schema up to date, under the
// schema lock where anything is to change.
void prepare_writable(SQLite::Database& db, const std::filesystem::path& database_file) {
    if (ready_for_use(db)) return;
    const platform::UniqueFd held = lock_schema_changes(database_file);
    switch_to_write_ahead_logging(db);
    create_schema(db);
}

// The URI that opens `database_file` read-only without locks, -wal or -shm.
std::string immutable_uri(const std::filesystem::path& database_file) {
    std::string uri = "file:";
    for (const unsigned char c : database_file.string()) {
        if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

std::string describe(const StoreWriteFailure& failure) {
    return "cannot write " + failure.database + ": " + failure.cause;
}

Store::Store(SQLite::Database connection) {
    std::string file = connection.getFilename();
    state_ = std::make_unique<State>(std::move(connection), std::move(file));
}

Store::Store(SQLite::Database connection, std::string database)
    : state_(std::make_unique<State>(std::move(connection), std::move(database))) {}

std::optional<StoreWriteFailure> Store::write_failure() const {
    const std::lock_guard lock(state_->health_mutex);
    return state_->write_failure;
}

void Store::note_write_succeeded() {
    const std::lock_guard lock(state_->health_mutex);
    state_->write_failure.reset();
}

Error Store::note_write_failed(std::string_view what, const std::exception& error) {
    store_detail::warn(what, error.what());
    // A brief wait that met a busy database waits no more until the next retry.
    if (state_->wait.load() == StoreWait::Brief && database_was_busy(error)) state_->busy_met = true;
    if (refused_by_database(error)) {
        const std::lock_guard lock(state_->health_mutex);
        state_->write_failure = StoreWriteFailure{.database = state_->database, .cause = error.what()};
    }
    return Error(error.what()).context("writing " + state_->database);
}

bool database_was_busy(const std::exception& error) {
    const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
    if (sqlite == nullptr) return false;
    const int code = sqlite->getErrorCode() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

void Store::set_wait(StoreWait wait) { state_->wait.store(wait); }

void Store::set_busy_timeout(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(state_->mutex);
    state_->full_timeout_ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, kBusyTimeoutMs));
}

void Store::set_wait_deadline(std::chrono::steady_clock::time_point deadline) {
    const std::lock_guard lock(state_->mutex);
    state_->deadline = deadline;
}

void Store::apply_busy_timeout() {
    State& state = *state_;
    int wanted = state.full_timeout_ms;
    if (state.deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*state.deadline - std::chrono::steady_clock::now());
        wanted = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, wanted));
    }
    if (state.wait.load() == StoreWait::Brief) wanted = state.busy_met ? 0 : kBriefBusyTimeoutMs;
    if (wanted == state.applied_timeout_ms) return;
    if (sqlite3_busy_timeout(state.connection.getHandle(), wanted) == SQLITE_OK) state.applied_timeout_ms = wanted;
}

void Store::note_read_only() {
    const std::lock_guard lock(state_->health_mutex);
    state_->write_failure = StoreWriteFailure{.database = state_->database, .cause = sqlite3_errstr(SQLITE_READONLY)};
}

SharedStore::SharedStore(Store store) : inner_(std::make_shared<Inner>(std::move(store))) {}

SharedStore::Guard SharedStore::lock() const { return Guard(inner_->outer, inner_->store, wait_); }

SharedStore SharedStore::brief() const {
    SharedStore copy = *this;
    copy.wait_ = StoreWait::Brief;
    return copy;
}

std::optional<StoreWriteFailure> store_write_failure(const SharedStore& store) {
    return store.lock()->write_failure();
}

Result<Store> open_store() { return open_store_at(data_dir() / kDatabaseFileName); }

Result<Store> open_store_at(const std::filesystem::path& database_file) {
    // History holds the user's command lines: a new database is the user's alone, and SQLite
    // gives its journal files the database's own mode.
    if (const int fd = ::open(database_file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
        ::close(fd);
    }
    const bool writable = can_write(database_file);
    if (writable) make_own_journal_files_writable(database_file);
    const bool immutable = !writable && !journal_holds_anything(database_file);
    try {
        // The Store's lock serialises every use of the connection, so SQLite's own
        // per-connection mutex is not needed.
        SQLite::Database db = immutable
                                  ? SQLite::Database(immutable_uri(database_file),
                                                     SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX)
                                  : SQLite::Database(database_file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                                        SQLite::OPEN_NOMUTEX);
        // The busy timeout goes first: switching to WAL needs a lock, and another engine process
        // opening the same database at that moment would otherwise fail with "database is locked".
        db.exec("PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs));
        if (immutable) {
            create_schema(db);
        } else {
            prepare_writable(db, database_file);
        }
        // The temporary files of sorts and of a vacuum stay in memory: the system's temporary
        // folder (/var/tmp) may be shared, small or another disk, and they hold history rows.
        db.exec("PRAGMA temp_store = MEMORY");
        // A file the engine may only read opens all the same: the history stays readable, and
        // the store knows from the start that nothing it writes will be kept.
        const bool read_only = sqlite3_db_readonly(db.getHandle(), "main") == 1;
        Store store(std::move(db), database_file.string());
        if (read_only) {
            store.note_read_only();
            store_detail::warn("open_store", describe(*store.write_failure()));
        }
        return store;
    } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()).context("opening database at " + database_file.string()));
    }
}

std::int64_t first_run_ms(Store& store, std::int64_t now_ms) {
    return store.with_connection([&](SQLite::Database& db) -> std::int64_t {
        try {
            SQLite::Statement lookup(db, "SELECT value_ms FROM runtime_meta WHERE key = 'first_run_ms'");
            if (lookup.executeStep()) {
                const auto value = lookup.getColumn(0);
                if (value.getType() == SQLITE_INTEGER) return value.getInt64();
                // A damaged row is neither trusted nor overwritten.
                store_detail::warn("first_run_ms lookup failed", "stored value is not an integer");
                return now_ms;
            }
        } catch (const std::exception& e) {
            store_detail::warn("first_run_ms lookup failed", e.what());
            return now_ms;
        }
        try {
            SQLite::Statement insert(db, "INSERT INTO runtime_meta (key, value_ms) VALUES ('first_run_ms', ?1)");
            insert.bind(1, static_cast<std::int64_t>(now_ms));
            insert.exec();
            store.note_write_succeeded();
        } catch (const std::exception& e) {
            (void)store.note_write_failed("first_run_ms insert failed", e);
        }
        return now_ms;
    });
}

}  // namespace tembrix
