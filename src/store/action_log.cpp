/*
 * Stores what was done to app groups in the `action_log` table, reads it back, and later fills in
 * the footprint and pressure that followed. An insert normally leaves the post-action columns
 * null; `observe_pending_action_outcomes` selects recent successful rows still without a post
 * footprint, measures each through `acted_footprint` against the live groups it is given, and
 * updates the row. Measuring follows the processes recorded with the action, matched by pid and
 * start time, rather than the whole group where per-process figures exist. The readers share one
 * column list and one row reader, so a change to the columns must reach both.
 */
#include "store/action_log.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "store/sql_support.hpp"
#include "store/stored_forms.hpp"

namespace tembrix {

namespace {

using store_detail::RowReader;

// The order here is the contract with `read_action_row`, which reads by position from 0, while the
// insert in `log_action` binds the same columns from 1. A column added in the middle shifts every
// later index in both.
constexpr const char* kActionColumns =
    "SELECT timestamp_ms, app_group_key, pid, action, reason, success, pre_footprint_bytes, post_footprint_bytes, "
    "pre_pressure_level, post_pressure_level, outcome_summary, acted_processes FROM action_log";

// SQLite integers are signed 64-bit, so this is the largest footprint a row can hold.
constexpr std::uint64_t kMaxStoredFootprint = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Without the clamp a value above the signed maximum would be stored as a negative number, and
// `read_footprint` would turn it into 0.
std::int64_t clamped_footprint(std::uint64_t bytes) {
    return static_cast<std::int64_t>(std::min(bytes, kMaxStoredFootprint));
}

using platform::ProcessIdentity;

// Each process becomes a two-element array: pid 41 started at 7000 is written as [41,7000].
// `identities_from_json` relies on that length and order.
nlohmann::json identities_to_json(const std::vector<ProcessIdentity>& processes) {
    nlohmann::json out = nlohmann::json::array();
    for (const ProcessIdentity& p : processes) out.push_back(nlohmann::json::array({p.pid, p.start_time_us}));
    return out;
}

// {"acted_on":[[pid,start_us],...],"started":[...],"replaced":[...]}; none when the record kept no
// process.
std::optional<std::string> acted_processes_text(const ActionRecord& record) {
    // `replaced` is not consulted: its entries go with those of `started` by position, so alone
    // they would not be kept. The null stored here later makes `watched_processes` fall back to
    // the row's pid.
    if (record.acted_on.empty() && record.started.empty()) return std::nullopt;
    nlohmann::ordered_json out;
    out["acted_on"] = identities_to_json(record.acted_on);
    out["started"] = identities_to_json(record.started);
    if (!record.replaced.empty()) out["replaced"] = identities_to_json(record.replaced);
    return out.dump();
}

// `keep_none` reads a {0, 0} entry, or one that does not read, as {0, 0} in its place.
std::vector<ProcessIdentity> identities_from_json(const nlohmann::json& list, bool keep_none = false) {
    std::vector<ProcessIdentity> out;
    if (!list.is_array()) return out;
    for (const nlohmann::json& item : list) {
        // The parser gives non-negative integers the unsigned type, so a negative start time is
        // refused here, while a negative pid passes and is refused by the range check below.
        if (!item.is_array() || item.size() != 2 || !item[0].is_number_integer() || !item[1].is_number_unsigned()) {
            // The placeholder keeps the later entries in position. With a damaged first entry of
            // two, the second still stands at index 1, beside the second started process.
            if (keep_none) out.push_back({0, 0});
            continue;
        }
        const auto pid = item[0].get<std::int64_t>();
        // A pid too large for the signed type wraps to a negative number in the conversion above,
        // so the lower bound catches it too.
        if (pid <= 0 || pid > std::numeric_limits<platform::Pid>::max()) {
            if (keep_none) out.push_back({0, 0});
            continue;
        }
        out.push_back({static_cast<platform::Pid>(pid), item[1].get<std::uint64_t>()});
    }
    return out;
}

// A text that does not read leaves both lists empty: the row itself stays readable and its
// outcome falls back to its pid.
void read_acted_processes(const std::optional<std::string>& text, ActionRecord& record) {
    if (!text) return;
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so ends at the next check.
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return;
    if (const auto it = parsed.find("acted_on"); it != parsed.end()) record.acted_on = identities_from_json(*it);
    if (const auto it = parsed.find("started"); it != parsed.end()) record.started = identities_from_json(*it);
    if (const auto it = parsed.find("replaced"); it != parsed.end()) {
        record.replaced = identities_from_json(*it, true);
        // Entries beyond the length of `started` would have no partner; a shorter list is left
        // short.
        record.replaced.resize(std::min(record.replaced.size(), record.started.size()));
    }
}

// A negative footprint can only come from a damaged row; it reads as 0.
std::optional<std::uint64_t> read_footprint(RowReader& row, int index) {
    const auto stored = row.optional_i64(index);
    if (!stored) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*stored, 0));
}

std::optional<ActionRecord> read_action_row(RowReader& row) {
    ActionRecord record;
    record.timestamp_ms = row.i64(0);
    record.app_group_key = row.text(1);
    record.pid = row.optional_i32(2);
    const std::string action = row.text(3);
    record.reason = row.text(4);
    record.success = row.i32(5) != 0;
    record.pre_footprint_bytes = read_footprint(row, 6);
    record.post_footprint_bytes = read_footprint(row, 7);
    const auto pre_pressure = row.optional_text(8);
    const auto post_pressure = row.optional_text(9);
    record.outcome_summary = row.optional_text(10);
    const auto acted = row.optional_text(11);
    // Checked once after all the columns are read and before anything is parsed, so a row that
    // failed to read gives no half-filled record.
    if (!row.ok()) return std::nullopt;
    read_acted_processes(acted, record);
    // An unknown action word reads as a snapshot, a kind `awaits_outcome` does not accept, so such
    // a row stays visible in listings but is never measured.
    record.action = parse_action_kind(action).value_or(ActionKind::CaptureSnapshot);
    record.pre_pressure_level = parse_pressure_level(pre_pressure);
    record.post_pressure_level = parse_pressure_level(post_pressure);
    return record;
}

// Binding an index without a value stores null, which keeps an unknown level distinct from any
// real one.
void bind_pressure(SQLite::Statement& statement, int index, const std::optional<PressureLevel>& level) {
    if (level) {
        statement.bind(index, std::string(pressure_level_word(*level)));
    } else {
        statement.bind(index);
    }
}

// Null and 0 must stay apart: a null post footprint is what marks a row as still waiting for its
// outcome, whereas 0 is a finished measurement.
void bind_footprint(SQLite::Statement& statement, int index, const std::optional<std::uint64_t>& bytes) {
    if (bytes) {
        statement.bind(index, clamped_footprint(*bytes));
    } else {
        statement.bind(index);
    }
}

// The kinds whose effect on the group's footprint is worth measuring afterwards.
bool awaits_outcome(ActionKind kind) {
    return kind == ActionKind::TryRecovery || kind == ActionKind::RestartApp || kind == ActionKind::TerminateGently ||
           kind == ActionKind::ForceTerminate;
}

// The start time tells a process from a later one that was given the same pid. A start time of 0
// means unknown and matches on the pid alone: {41, 0} matches {41, 7000}, but {41, 7000} does not
// match {41, 9000}.
bool same_process(const ProcessIdentity& a, const ProcessIdentity& b) {
    return a.pid == b.pid && (a.start_time_us == b.start_time_us || a.start_time_us == 0 || b.start_time_us == 0);
}

bool among(std::span<const ProcessIdentity> list, const ProcessIdentity& process) {
    return std::ranges::any_of(list, [&](const ProcessIdentity& p) { return same_process(p, process); });
}

// The processes an outcome is measured on: those acted on and those started in their place; a
// record that kept neither (written before they were kept) by its pid.
std::vector<ProcessIdentity> watched_processes(const ActionRecord& record) {
    std::vector<ProcessIdentity> watched = record.acted_on;
    watched.insert(watched.end(), record.started.begin(), record.started.end());
    // The start time 0 makes this entry match whatever process now has that pid.
    if (watched.empty() && record.pid) watched.push_back({*record.pid, 0});
    return watched;
}

}  // namespace

bool holds_acted_process(const ActionRecord& record, std::span<const ProcessIdentity> group_processes) {
    const std::vector<ProcessIdentity> watched = watched_processes(record);
    return std::ranges::any_of(group_processes, [&](const ProcessIdentity& member) { return among(watched, member); });
}

// Returns none when the group holds no watched process, which lets the caller try another group or
// wait, and is different from a measured 0. Only descendants of started processes are added to the
// sum; children of a process that is merely in `acted_on` count only if they are watched
// themselves.
std::optional<std::uint64_t> acted_footprint(const ActionRecord& record, const LiveGroupFootprint& group) {
    const std::vector<ProcessIdentity> watched = watched_processes(record);
    const std::vector<ProcessIdentity>& processes = group.processes;
    std::vector<bool> measured(processes.size(), false);
    // The pids of the started processes and of what they started: their children are theirs.
    std::vector<std::int32_t> started_tree;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        measured[i] = among(watched, processes[i]);
        if (among(record.started, processes[i])) started_tree.push_back(processes[i].pid);
    }
    if (std::ranges::none_of(measured, std::identity{})) return std::nullopt;
    // Without per-process figures the group's own total stands in, other members included.
    if (group.footprints.empty()) return group.footprint_bytes;
    // Passes repeat until one adds nothing, because a child may be listed before its parent. With
    // 50 started and the list 52 (parent 51), 51 (parent 50), 50, the first pass adds 51, the
    // second 52, and the third ends the loop. A process already measured is skipped, so the loop
    // always ends.
    for (bool grew = !started_tree.empty(); grew;) {
        grew = false;
        for (std::size_t i = 0; i < processes.size() && i < group.parent_pids.size(); ++i) {
            if (measured[i] || std::ranges::find(started_tree, group.parent_pids[i]) == started_tree.end()) continue;
            measured[i] = true;
            started_tree.push_back(processes[i].pid);
            grew = true;
        }
    }
    std::uint64_t total = 0;
    // The lists run in parallel by index; a process beyond the end of `footprints` adds nothing.
    for (std::size_t i = 0; i < processes.size() && i < group.footprints.size(); ++i) {
        if (measured[i]) total = saturating_add(total, group.footprints[i]);
    }
    return total;
}

// Several groups may carry the same key, so one without a watched process is passed over and the
// search goes on.
std::optional<std::uint64_t> acted_footprint(const ActionRecord& record, std::span<const LiveGroupFootprint> groups) {
    for (const LiveGroupFootprint& group : groups) {
        if (group.key != record.app_group_key) continue;
        if (auto footprint = acted_footprint(record, group)) return footprint;
    }
    return std::nullopt;
}

// The record is captured by value, so a write that runs later does not depend on the caller's
// object.
Status log_action(Store& store, const ActionRecord& record) {
    // Under the collector's brief wait (auto-manage's record) a busy database keeps the row for a
    // later pass rather than losing it; a remediation's record waits as long as it must.
    return accepted(store.write("log_action insert failed", [record](SQLite::Database& db, Store& written) {
        SQLite::Statement insert(db,
                                 "INSERT INTO action_log (timestamp_ms, app_group_key, pid, action, reason, "
                                 "success, pre_footprint_bytes, post_footprint_bytes, pre_pressure_level, "
                                 "post_pressure_level, outcome_summary, acted_processes) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        insert.bind(1, record.timestamp_ms);
        insert.bind(2, record.app_group_key);
        store_detail::bind_optional(insert, 3, record.pid);
        insert.bind(4, enum_to_json(record.action));
        insert.bind(5, record.reason);
        insert.bind(6, record.success ? 1 : 0);
        bind_footprint(insert, 7, record.pre_footprint_bytes);
        bind_footprint(insert, 8, record.post_footprint_bytes);
        bind_pressure(insert, 9, record.pre_pressure_level);
        bind_pressure(insert, 10, record.post_pressure_level);
        store_detail::bind_optional(insert, 11, record.outcome_summary);
        store_detail::bind_optional(insert, 12, acted_processes_text(record));
        insert.exec();
        // Reached only when the insert succeeded, since `exec` throws on an error.
        written.note_write_succeeded();
    }));
}

// Newest first. SQLite treats a negative limit as no limit, and 0 gives no rows.
std::vector<ActionRecord> recent_actions(Store& store, std::int64_t limit) {
    const std::string sql = std::string(kActionColumns) + " ORDER BY timestamp_ms DESC LIMIT ?1";
    return store_detail::select_rows<ActionRecord>(
        store, "recent_actions", sql.c_str(), [&](SQLite::Statement& statement) { statement.bind(1, limit); },
        read_action_row);
}

// The cutoff is inclusive: a record stamped exactly `cutoff_ms` is returned.
std::vector<ActionRecord> action_records_since(Store& store, std::int64_t cutoff_ms) {
    const std::string sql = std::string(kActionColumns) + " WHERE timestamp_ms >= ?1 ORDER BY timestamp_ms DESC";
    return store_detail::select_rows<ActionRecord>(
        store, "action_records_since", sql.c_str(),
        [&](SQLite::Statement& statement) { statement.bind(1, cutoff_ms); }, read_action_row);
}

std::vector<ActionRecord> action_records_for_key_since(Store& store, const std::string& app_group_key,
                                                       std::int64_t cutoff_ms) {
    const std::string sql = std::string(kActionColumns) +
                            " WHERE timestamp_ms >= ?1 AND app_group_key = ?2 ORDER BY timestamp_ms DESC";
    return store_detail::select_rows<ActionRecord>(
        store, "action_records_for_key_since", sql.c_str(),
        [&](SQLite::Statement& statement) {
            statement.bind(1, cutoff_ms);
            statement.bind(2, app_group_key);
        },
        read_action_row);
}

// Call it with groups and pressure that belong to `state_time_ms`, as that time decides which
// actions the state can speak for. A row that finds no process stays pending and is tried again by
// later calls until it falls out of the window.
void observe_pending_action_outcomes(Store& store, std::int64_t state_time_ms, PressureLevel pressure,
                                     std::span<const LiveGroupFootprint> groups) {
    if (groups.empty()) return;
    // Subtracting the window from a time close to the smallest value would overflow, which is
    // undefined for signed integers, so the start stops at that smallest value.
    const std::int64_t window_start = state_time_ms < std::numeric_limits<std::int64_t>::min() + kOutcomeWindowMs
                                          ? std::numeric_limits<std::int64_t>::min()
                                          : state_time_ms - kOutcomeWindowMs;
    // The upper bound leaves out actions logged after the state was taken, as that state cannot
    // show their effect.
    const std::string sql = std::string(kActionColumns) +
                            " WHERE timestamp_ms >= ?1 AND timestamp_ms <= ?2 AND success = 1 AND "
                            "post_footprint_bytes IS NULL ORDER BY timestamp_ms DESC";
    const auto pending = store_detail::select_rows<ActionRecord>(
        store, "observe_pending_action_outcomes", sql.c_str(),
        [&](SQLite::Statement& statement) {
            statement.bind(1, window_start);
            statement.bind(2, state_time_ms);
        },
        read_action_row);
    if (pending.empty()) return;

    store.with_connection([&](SQLite::Database& db) {
        for (const auto& record : pending) {
            if (!awaits_outcome(record.action)) continue;
            // The first group of the key that still runs the program acted on (or the one a
            // relaunch started), measured on that program alone: another instance under the same
            // key, new or left alone by the action, is not its outcome.
            const std::optional<std::uint64_t> footprint = acted_footprint(record, groups);
            if (!footprint) continue;
            // Caught per record, so one failed update does not keep the remaining records from
            // being written.
            try {
                // The row is found again by the values it was read with, so the action must be
                // bound in the same form `log_action` stored. The null check leaves alone a row
                // whose outcome was filled in since the select.
                SQLite::Statement update(db,
                                         "UPDATE action_log SET post_footprint_bytes = ?1, post_pressure_level = ?2, "
                                         "outcome_summary = NULL WHERE timestamp_ms = ?3 AND app_group_key = ?4 AND "
                                         "action = ?5 AND reason = ?6 AND post_footprint_bytes IS NULL");
                update.bind(1, clamped_footprint(*footprint));
                update.bind(2, std::string(pressure_level_word(pressure)));
                update.bind(3, record.timestamp_ms);
                update.bind(4, record.app_group_key);
                update.bind(5, enum_to_json(record.action));
                update.bind(6, record.reason);
                update.exec();
                store.note_write_succeeded();
            } catch (const std::exception& e) {
                (void)store.note_write_failed("observe_pending_action_outcomes update failed", e);
            }
        }
    });
}

}  // namespace tembrix
