/*
 * Deletes history rows older than a cutoff and rebuilds the database file. Deletes alone leave
 * their freed pages inside the file, so vacuum gives space back only when it runs after them.
 * Nothing here goes through Store::write, so an operation that meets a busy database is noted as
 * failed, not kept for later.
 */
#include "store/retention.hpp"

#include <exception>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "store/sql_support.hpp"

namespace tembrix {

namespace {

// Each sql text must take the cutoff as ?1. A row exactly at the cutoff stays, as the callers
// compare with a strict less-than.
void run_delete(Store& store, const char* operation, const char* sql, std::int64_t cutoff_ms) {
    store.with_connection([&](SQLite::Database& db) {
        try {
            SQLite::Statement statement(db, sql);
            statement.bind(1, static_cast<std::int64_t>(cutoff_ms));
            statement.exec();
            store.note_write_succeeded();
        } catch (const std::exception& e) {
            (void)store.note_write_failed(std::string(operation) + " failed", e);
        }
    });
}

}  // namespace

void delete_old_compact_history(Store& store, std::int64_t cutoff_ms) {
    run_delete(store, "delete_old_compact_history", "DELETE FROM compact_history WHERE period_end_ms < ?1", cutoff_ms);
}

void delete_old_findings(Store& store, std::int64_t cutoff_ms) {
    run_delete(store, "delete_old_findings", "DELETE FROM findings_log WHERE timestamp_ms < ?1", cutoff_ms);
}

void delete_old_actions(Store& store, std::int64_t cutoff_ms) {
    run_delete(store, "delete_old_actions", "DELETE FROM action_log WHERE timestamp_ms < ?1", cutoff_ms);
}

void vacuum(Store& store) {
    store.with_connection([&](SQLite::Database& db) {
        try {
            db.exec("VACUUM");
            store.note_write_succeeded();
        } catch (const std::exception& e) {
            (void)store.note_write_failed("vacuum failed", e);
        }
    });
}

}  // namespace tembrix
