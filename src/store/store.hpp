// The history database: one SQLite connection behind a lock of its own (`Store`), the shared
// handle through which the service and the collector use one store (`SharedStore`), and the
// opening of the database with its schema and migrations.
//
// Every store operation other than opening the database "never fails its caller": a failure is
// logged once at WARN under the target "tembrix::store", naming the operation and the failing
// stage, and the operation returns its empty result. The table operations live in
// baselines.hpp, findings.hpp, action_log.hpp, sessions.hpp and artifact_metadata.hpp.
//
// A failed write must not pass for a saved one, though: the writes whose callers report to the
// person (the action record, the ignore rule, the session row) also return whether they were
// saved, and the store remembers the last write that the database itself refused (read-only,
// full, damaged, locked), until a later write succeeds, so that the popover can say that
// history is not being saved and why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "common/error.hpp"

namespace tembrix {

inline constexpr const char* kDatabaseFileName = "tembrix.sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;

// A write the database refused for a reason of its own rather than of the row: the file is
// read-only, the disk is full, the file is damaged or stays locked.
struct StoreWriteFailure {
    std::string database;  // the database file
    std::string cause;     // the database library's message

    bool operator==(const StoreWriteFailure&) const = default;
};

// "cannot write <database>: <cause>"
[[nodiscard]] std::string describe(const StoreWriteFailure& failure);

// One open connection and the lock that every operation holds for its whole duration.
// Movable; the connection closes when the Store goes away.
class Store {
public:
    explicit Store(SQLite::Database connection);
    // `database` names the file where the connection was opened through a URI.
    Store(SQLite::Database connection, std::string database);

    // The database file the connection has open.
    [[nodiscard]] const std::string& database() const { return state_->database; }

    // The last write the database refused, while no later write has succeeded.
    [[nodiscard]] std::optional<StoreWriteFailure> write_failure() const;

    // The bookkeeping of the table operations, called while they hold the connection: a write
    // that went through, and one that failed, which is logged as "<what>: <error>" and comes
    // back as the error naming the database.
    void note_write_succeeded();
    Error note_write_failed(std::string_view what, const std::exception& error);
    // The database can only be read: every write will fail for this reason.
    void note_read_only();

    // Runs `operation` on the connection while holding the store's own lock. Statements must
    // not outlive the call.
    template <typename Operation>
    decltype(auto) with_connection(Operation&& operation) {
        const std::lock_guard lock(state_->mutex);
        return std::forward<Operation>(operation)(state_->connection);
    }

private:
    struct State {
        State(SQLite::Database db, std::string file) : connection(std::move(db)), database(std::move(file)) {}
        std::mutex mutex;
        SQLite::Database connection;
        std::string database;
        // Taken alone, or inside `mutex`: the failure can be read while an operation runs.
        mutable std::mutex health_mutex;
        std::optional<StoreWriteFailure> write_failure;
    };
    std::unique_ptr<State> state_;
};

// A reference-counted owner of one Store with an outer lock. Copies share the same store.
// Callers hold a Guard around one store operation or a short sequence of them; lock order is
// the baseline-index lock, then this outer lock, then the Store's own lock.
class SharedStore {
public:
    explicit SharedStore(Store store);

    class Guard {
    public:
        [[nodiscard]] Store& store() const { return *store_; }
        Store& operator*() const { return *store_; }
        Store* operator->() const { return store_; }

    private:
        friend class SharedStore;
        Guard(std::mutex& mutex, Store& store) : lock_(mutex), store_(&store) {}
        std::unique_lock<std::mutex> lock_;
        Store* store_;
    };

    // Takes the outer lock until the guard goes away.
    [[nodiscard]] Guard lock() const;

private:
    struct Inner {
        explicit Inner(Store s) : store(std::move(s)) {}
        std::mutex outer;
        Store store;
    };
    std::shared_ptr<Inner> inner_;
};

// Opens (creating when missing) `tembrix.sqlite3` in the data directory, which must exist
// already. Sets the busy timeout, WAL, creates missing tables and indexes and adds the columns
// that older databases lack; a database that has them all is only read, so that opening never
// waits on another connection's write. Where anything is to change, the opener first waits for
// the lock of "tembrix.sqlite3-schema-lock" beside the database, so that engines opening a new
// database at once make its schema one after the other (and only the first of them changes it);
// where that lock cannot be had, the open goes on without it. Temporary files stay in memory.
// Errors are the database library's own message.
// A database the engine may only read is opened without creating -wal or -shm files beside it
// (unless its -wal holds writes, which only a normal open can read); a writable one whose own
// -wal or -shm was left read-only gets their write permission back. No journal file is removed.
[[nodiscard]] Result<Store> open_store();
// The same on an explicit database file.
[[nodiscard]] Result<Store> open_store_at(const std::filesystem::path& database_file);

// The store's own write failure, read under the shared store's lock.
[[nodiscard]] std::optional<StoreWriteFailure> store_write_failure(const SharedStore& store);

// The time the engine first ran against this database, stored on first use as `now_ms`.
// Never fails: a lookup or insert failure is logged and `now_ms` is returned.
[[nodiscard]] std::int64_t first_run_ms(Store& store, std::int64_t now_ms);

}  // namespace tembrix
