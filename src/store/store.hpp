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
//
// Another program may hold the database for as long as it likes (a database browser with unsaved
// edits keeps its write lock). The collector's writes must not stop the service answering while
// it does: under a brief wait (`SharedStore::brief`), a write the database keeps waiting is not
// waited for past a short moment, once per try; it is kept in memory, in order, and written by
// `retry_deferred_writes` once the database lets go. What is kept is bounded
// (kDeferredWritesLimit); beyond that a write is dropped. A write's answer tells which of these
// became of it (WriteOutcome): only a write the database took is answered as committed, a kept one
// may still be lost (the engine stops while the database is held), and a dropped one is an error.
// The log names what was dropped, and what was kept but lost when the store goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "common/error.hpp"

namespace tembrix {

inline constexpr const char* kDatabaseFileName = "tembrix.sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;
// How long a brief wait waits for a database that another connection keeps busy: about once per
// collector pass, and never again in that pass once the database was found busy.
inline constexpr int kBriefBusyTimeoutMs = 200;
// The most writes kept for a database that stays busy: at a pass a second, this holds hours of
// findings and compact history; its rows take a few MB at most.
inline constexpr std::size_t kDeferredWritesLimit = 20000;

// How long the store's operations wait for a database that another connection keeps busy:
// the whole busy timeout, or briefly, keeping the writes that could be kept for later.
enum class StoreWait { Full, Brief };

// What became of a write that was not refused: in the database, or kept in memory for a busy
// database until `retry_deferred_writes` writes it. Records that exist elsewhere only until the
// history holds them (a run's records in its folder) must wait for Committed.
enum class WriteOutcome { Committed, Kept };
using WriteResult = Result<WriteOutcome>;

// Success only for a write the database took; a kept write is an error that says it waits.
[[nodiscard]] Status committed(const WriteResult& result);
// Success for a write the store took on, committed or kept: for a caller to whom a row written at
// a later pass is as good.
[[nodiscard]] Status accepted(const WriteResult& result);

// Whether the database library's error says the database was busy or locked.
[[nodiscard]] bool database_was_busy(const std::exception& error);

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

    // How long operations wait from now on for a busy database: `wait`, with the whole busy
    // timeout (`set_busy_timeout`, kBusyTimeoutMs at first) for Full. SharedStore's guards set it.
    void set_wait(StoreWait wait);
    // The busy timeout of Full waits.
    void set_busy_timeout(std::chrono::milliseconds timeout);
    // From now on no operation waits for a busy database past `deadline` (a monotonic time):
    // the waits of a sequence of writes that must end in time, however many there are.
    void set_wait_deadline(std::chrono::steady_clock::time_point deadline);

    // A write whose statements `statements` runs on the connection: all or nothing, throwing the
    // database library's error when nothing was written, noting on the store (given to it) what it
    // wrote or failed to write otherwise. Under a brief wait, a write that meets a busy database,
    // and every write while earlier ones wait, is kept for `retry_deferred_writes` (Kept); once
    // kDeferredWritesLimit writes are kept, a further one is dropped, which is an error naming the
    // database and why. Otherwise a thrown failure is logged as "<what>: <error>" and comes back
    // as the error naming the database; a write that went through is Committed. `what` names the
    // operation first ("log_finding insert failed").
    using Write = std::function<void(SQLite::Database&, Store&)>;
    WriteResult write(std::string_view what, Write statements);
    // Writes the kept writes in the order they came, until the database is found busy again
    // (after one brief wait). Starts a new round: the first busy wait after it is brief again,
    // not none. A kept write the database refuses for any other reason is dropped with a warning.
    void retry_deferred_writes();
    // How many writes wait for the database.
    [[nodiscard]] std::size_t deferred_writes() const;

    // Runs `operation` on the connection while holding the store's own lock. Statements must
    // not outlive the call.
    template <typename Operation>
    decltype(auto) with_connection(Operation&& operation) {
        const std::lock_guard lock(state_->mutex);
        apply_busy_timeout();
        return std::forward<Operation>(operation)(state_->connection);
    }

private:
    struct DeferredWrite {
        std::string what;
        Write write;
    };
    struct State {
        State(SQLite::Database db, std::string file) : connection(std::move(db)), database(std::move(file)) {}
        // Writes still kept are lost with the connection: the log says which.
        ~State();
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        std::mutex mutex;
        SQLite::Database connection;
        std::string database;
        // Taken alone, or inside `mutex`: the failure can be read while an operation runs.
        mutable std::mutex health_mutex;
        std::optional<StoreWriteFailure> write_failure;
        // The rest is used under `mutex`, except `wait`, which the holder of the shared store's
        // outer lock sets.
        std::atomic<StoreWait> wait{StoreWait::Full};
        int full_timeout_ms = kBusyTimeoutMs;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        int applied_timeout_ms = kBusyTimeoutMs;
        // A brief wait found the database busy since the last retry: no more waiting until then.
        bool busy_met = false;
        std::deque<DeferredWrite> deferred;
        // Writes dropped since the kept ones last reached the database, by operation, in the order
        // each operation first lost one.
        std::vector<std::pair<std::string, std::size_t>> dropped;
    };
    // Sets the connection's busy timeout for the wait in force; under `mutex`.
    void apply_busy_timeout();
    // Keeps a write for later, or drops it when kDeferredWritesLimit wait already; under `mutex`.
    WriteResult defer(std::string_view what, Write write, std::string_view error);
    std::unique_ptr<State> state_;
};

// A reference-counted owner of one Store with an outer lock. Copies share the same store.
// Callers hold a Guard around one store operation or a short sequence of them; lock order is
// the baseline-index lock, then this outer lock, then the Store's own lock. A guard's operations
// wait for a busy database as its handle says: the whole busy timeout, or briefly for the copy
// that `brief` makes (the collector's, and the reads that replies need), so that the outer lock
// is never held through a long wait while a request waits for it.
class SharedStore {
public:
    explicit SharedStore(Store store);

    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { store_->set_wait(StoreWait::Full); }

        [[nodiscard]] Store& store() const { return *store_; }
        Store& operator*() const { return *store_; }
        Store* operator->() const { return store_; }

    private:
        friend class SharedStore;
        Guard(std::mutex& mutex, Store& store, StoreWait wait) : lock_(mutex), store_(&store) { store.set_wait(wait); }
        std::unique_lock<std::mutex> lock_;
        Store* store_;
    };

    // Takes the outer lock until the guard goes away.
    [[nodiscard]] Guard lock() const;

    // A handle to the same store whose guards wait briefly (StoreWait::Brief).
    [[nodiscard]] SharedStore brief() const;

private:
    struct Inner {
        explicit Inner(Store s) : store(std::move(s)) {}
        std::mutex outer;
        Store store;
    };
    std::shared_ptr<Inner> inner_;
    StoreWait wait_ = StoreWait::Full;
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
