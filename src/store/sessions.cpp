/*
 * Stores sessions and ignore rules and closes sessions that have ended. A session is saved as a
 * whole row, read back by column position, and closed by updates that touch only the closing
 * columns. Writes run straight on the connection rather than through Store::write, so none is held
 * for a busy database and the caller gets success or an error from the call itself. Statuses are
 * stored as JSON text, so a filter on them has to use the form enum_to_json gives.
 */
#include "store/sessions.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "store/sql_support.hpp"
#include "store/stored_forms.hpp"

namespace tembrix {

namespace {

using store_detail::RowReader;

constexpr const char* kSessionColumns =
    "SELECT id, root_pid, launch_time_ms, command_line, command_argv, env_flags, artifact_dir, status, "
    "failure_reason, run_pid, run_start_time_us FROM sessions";

// Unreadable columns or a negative run start give nullopt, while damaged JSON falls back to an
// empty list or Running. The stored status text is not repaired, so such a row shows as Running
// here, yet load_running_sessions does not match it, as its filter compares the text.
std::optional<SessionRecord> read_session_row(RowReader& row) {
    SessionRecord record;
    const std::string id = row.text(0);
    record.root_pid = row.optional_i32(1);
    record.launch_time_ms = row.i64(2);
    record.command_line = row.text(3);
    const std::string argv = row.text(4);
    const std::string env_flags = row.text(5);
    record.artifact_dir = row.text(6);
    const std::string status = row.text(7);
    record.failure_reason = row.optional_text(8);
    record.run_pid = row.optional_i32(9);
    const auto run_start = row.optional_i64(10);
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (!row.ok() || (run_start && *run_start < 0)) return std::nullopt;
    if (run_start) record.run_start_time_us = static_cast<std::uint64_t>(*run_start);
    // A damaged id still yields the row, under an id of its own that matches no stored row.
    const auto parsed_id = Uuid::parse(id);
    record.id = parsed_id ? *parsed_id : Uuid::new_v4();
    record.command_argv = parse_string_list_json(argv).value_or(std::vector<std::string>{});
    record.env_flags = parse_string_list_json(env_flags).value_or(std::vector<std::string>{});
    record.status = parse_session_status_json(status).value_or(SessionStatus::Running);
    return record;
}

}  // namespace

// On a key conflict OR REPLACE removes the old row and inserts this one. Nothing is merged, so a
// failure_reason or root_pid that is empty in the record does not preserve a stored one.
Status save_session(Store& store, const SessionRecord& record) {
    return store.with_connection([&](SQLite::Database& db) -> Status {
        try {
            SQLite::Statement insert(db,
                                     "INSERT OR REPLACE INTO sessions (id, root_pid, launch_time_ms, command_line, "
                                     "command_argv, env_flags, artifact_dir, status, failure_reason, run_pid, "
                                     "run_start_time_us) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
            insert.bind(1, record.id.to_string());
            store_detail::bind_optional(insert, 2, record.root_pid);
            insert.bind(3, record.launch_time_ms);
            insert.bind(4, record.command_line);
            insert.bind(5, string_list_to_json(record.command_argv));
            insert.bind(6, string_list_to_json(record.env_flags));
            insert.bind(7, record.artifact_dir);
            insert.bind(8, enum_to_json(record.status));
            store_detail::bind_optional(insert, 9, record.failure_reason);
            store_detail::bind_optional(insert, 10, record.run_pid);
            // A start beyond the signed range cannot be a real one; it is not kept.
            std::optional<std::int64_t> run_start;
            // 9223372036854775807 is still stored; one more leaves run_start empty and the rest of
            // the session is saved. Casting it would store a negative number, for which
            // read_session_row rejects the whole row.
            if (record.run_start_time_us && *record.run_start_time_us <= INT64_MAX) {
                run_start = static_cast<std::int64_t>(*record.run_start_time_us);
            }
            store_detail::bind_optional(insert, 11, run_start);
            insert.exec();
            store.note_write_succeeded();
            return {};
        } catch (const std::exception& e) {
            return std::unexpected(store.note_write_failed("save_session failed", e));
        }
    });
}

// status_text is compared with the column as it stands, so it must be in the stored JSON form.
// Neither query sorts, so callers cannot rely on an order.
std::vector<SessionRecord> load_sessions(Store& store, const std::optional<std::string>& status_text) {
    if (!status_text) {
        return store_detail::select_rows<SessionRecord>(store, "load_sessions", kSessionColumns,
                                                        store_detail::bind_nothing, read_session_row);
    }
    const std::string sql = std::string(kSessionColumns) + " WHERE status = ?1";
    return store_detail::select_rows<SessionRecord>(
        store, "load_sessions", sql.c_str(), [&](SQLite::Statement& statement) { statement.bind(1, *status_text); },
        read_session_row);
}

std::vector<SessionRecord> load_running_sessions(Store& store) {
    return load_sessions(store, enum_to_json(SessionStatus::Running));
}

// False means the query ran and found no row; an error means the question could not be answered,
// so callers have to tell the two apart.
Result<bool> session_on_record(Store& store, const Uuid& id) {
    return store.with_connection([&](SQLite::Database& db) -> Result<bool> {
        try {
            SQLite::Statement query(db, "SELECT 1 FROM sessions WHERE id = ?1");
            query.bind(1, id.to_string());
            return query.executeStep();
        } catch (const std::exception& e) {
            return std::unexpected(Error(e.what()).context("reading " + store.database()));
        }
    });
}

// Sets Completed without looking at the current status, so a session marked failed is completed
// too.
Status update_session_status(Store& store, const Uuid& id) {
    return store.with_connection([&](SQLite::Database& db) -> Status {
        try {
            // A completed session has no failure: a reason a sweep left on the row goes.
            SQLite::Statement update(db, "UPDATE sessions SET status = ?1, failure_reason = NULL WHERE id = ?2");
            update.bind(1, enum_to_json(SessionStatus::Completed));
            update.bind(2, id.to_string());
            // SQLite counts matched rows even when their values stay the same, so completing a
            // session twice gives 1 both times.
            const int changed = update.exec();
            store.note_write_succeeded();
            // The database took the statement, but there was no row to complete: the session is
            // not on record, which its caller must not take for a closed one.
            if (changed == 0) {
                return std::unexpected(
                    Error(fmt::format("session {} is not on record", id.to_string())).context("writing " +
                                                                                             store.database()));
            }
            return {};
        } catch (const std::exception& e) {
            return std::unexpected(store.note_write_failed("update_session_status failed", e));
        }
    });
}

// The status test sits in the UPDATE itself, so check and change are one step. When two callers
// end the same session, the first gets true and its status and reason stand; the second gets
// false, as does a call with an unknown id.
Result<bool> end_running_session(Store& store, const Uuid& id, SessionStatus status,
                                 const std::optional<std::string>& reason, std::optional<std::int32_t> root_pid) {
    return store.with_connection([&](SQLite::Database& db) -> Result<bool> {
        try {
            // With 410 on the row, a call without a root_pid leaves 410 through COALESCE, and one
            // with 512 replaces it. The reason has no such guard, so an empty one clears the
            // column.
            SQLite::Statement update(db,
                                     "UPDATE sessions SET status = ?1, failure_reason = ?4, root_pid = COALESCE(?5, root_pid) "
                                     "WHERE id = ?2 AND status = ?3");
            update.bind(1, enum_to_json(status));
            update.bind(2, id.to_string());
            update.bind(3, enum_to_json(SessionStatus::Running));
            store_detail::bind_optional(update, 4, reason);
            store_detail::bind_optional(update, 5, root_pid);
            const int changed = update.exec();
            store.note_write_succeeded();
            return changed > 0;
        } catch (const std::exception& e) {
            return std::unexpected(store.note_write_failed("end_running_session failed", e));
        }
    });
}

Result<bool> fail_running_session(Store& store, const Uuid& id, const std::string& reason) {
    return end_running_session(store, id, SessionStatus::Failed, reason, std::nullopt);
}

Status save_ignore_rule(Store& store, const IgnoreRule& rule) {
    return store.with_connection([&](SQLite::Database& db) -> Status {
        try {
            SQLite::Statement insert(db, "INSERT OR REPLACE INTO ignore_rules (app_group_key, until_ms) VALUES (?1, ?2)");
            insert.bind(1, rule.app_group_key);
            store_detail::bind_optional(insert, 2, rule.until_ms);
            insert.exec();
            store.note_write_succeeded();
            return {};
        } catch (const std::exception& e) {
            return std::unexpected(store.note_write_failed("save_ignore_rule failed", e));
        }
    });
}

// Rules come back whatever their until_ms, with no comparison to the current time, so deciding
// whether one still applies is left to the caller.
std::vector<IgnoreRule> load_ignore_rules(Store& store) {
    return store_detail::select_rows<IgnoreRule>(
        store, "load_ignore_rules", "SELECT app_group_key, until_ms FROM ignore_rules", store_detail::bind_nothing,
        [](RowReader& row) -> std::optional<IgnoreRule> {
            IgnoreRule rule;
            rule.app_group_key = row.text(0);
            rule.until_ms = row.optional_i64(1);
            return rule;
        });
}

}  // namespace tembrix
