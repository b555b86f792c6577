/*
 * Appends findings and compact history rows, and reads them back by cutoff time, by group or as a
 * short newest list. Both appends go through Store::write, which runs the statement at once or
 * holds it while the database is busy, so each closure owns copies of what it binds. Reads hand
 * select_rows a query, a binder and a row reader. The readers fetch columns by position, so a
 * change to a column list has to be matched in its reader.
 */
#include "store/findings.hpp"

#include <bit>

#include "common/clock.hpp"
#include "store/sql_support.hpp"
#include "store/stored_forms.hpp"

namespace tembrix {

namespace {

using store_detail::RowReader;

// read_finding_row fetches these by index, from timestamp_ms at 0 to tags at 6. Callers append a
// WHERE clause that starts with a space.
constexpr const char* kFindingColumns =
    "SELECT timestamp_ms, app_group_key, score, verdict, confidence, reasons, tags FROM findings_log";

constexpr const char* kCompactColumns =
    "SELECT app_group_key, period_start_ms, period_end_ms, min_footprint_bytes, max_footprint_bytes, "
    "avg_footprint_bytes, slope_estimate, max_score, dominant_verdict, release_ratio, anomaly_flagged, "
    "sample_count FROM compact_history";

// Columns that cannot be read give nullopt. JSON text that reads but does not parse falls back to
// Normal, Low or an empty list, so one damaged field does not cost the whole finding.
std::optional<FindingRecord> read_finding_row(RowReader& row) {
    FindingRecord record;
    record.timestamp_ms = row.i64(0);
    record.app_group_key = row.text(1);
    record.score = row.u32(2);
    const std::string verdict = row.text(3);
    const std::string confidence = row.text(4);
    const std::string reasons = row.text(5);
    const std::string tags = row.text(6);
    if (!row.ok()) return std::nullopt;
    record.verdict = parse_verdict_json(verdict).value_or(Verdict::Normal);
    record.confidence = parse_confidence_json(confidence).value_or(Confidence::Low);
    record.reasons = parse_string_list_json(reasons).value_or(std::vector<std::string>{});
    record.tags = parse_tag_list_json(tags).value_or(std::vector<Tag>{});
    return record;
}

// The footprints are unsigned but stored with the same bit pattern in the signed column, so
// every value round-trips.
std::uint64_t as_unsigned(std::int64_t stored) { return std::bit_cast<std::uint64_t>(stored); }
// The reverse of as_unsigned: 18446744073709551615 is stored as -1 and read back unchanged. Values
// from 2^63 up are negative in the column, so SQL that sorted or compared footprints would place
// them below the small ones.
std::int64_t as_stored(std::uint64_t value) { return std::bit_cast<std::int64_t>(value); }

std::optional<CompactHistoryRecord> read_compact_row(RowReader& row) {
    CompactHistoryRecord record;
    record.app_group_key = row.text(0);
    record.period_start_ms = row.i64(1);
    record.period_end_ms = row.i64(2);
    record.min_footprint_bytes = as_unsigned(row.i64(3));
    record.max_footprint_bytes = as_unsigned(row.i64(4));
    record.avg_footprint_bytes = as_unsigned(row.i64(5));
    record.slope_estimate = row.f64(6);
    record.max_score = row.u32(7);
    const std::string verdict = row.text(8);
    record.release_ratio = row.f64(9);
    record.anomaly_flagged = row.i32(10) != 0;
    record.sample_count = row.u32(11);
    if (!row.ok()) return std::nullopt;
    record.dominant_verdict = parse_verdict_json(verdict).value_or(Verdict::Normal);
    return record;
}

}  // namespace

// The closure holds the key by copy and the enums and lists already as text, since it can run
// after this call has returned. It uses the Store it is handed and opens no transaction, as a
// retry runs it inside one already begun. The result is discarded, so a caller does not learn
// whether the row was committed, kept or refused.
void log_finding(Store& store, const std::string& app_group_key, std::uint32_t score, Verdict verdict,
                 Confidence confidence, const std::vector<std::string>& reasons, const std::vector<Tag>& tags) {
    // Stamped now: a finding kept for a busy database keeps the time it was made.
    (void)store.write("log_finding insert failed",
                      [now = clock::now_ms(), key = app_group_key, score, verdict = enum_to_json(verdict),
                       confidence = enum_to_json(confidence), reasons = string_list_to_json(reasons),
                       tags = tag_list_to_json(tags)](SQLite::Database& db, Store& written) {
                          SQLite::Statement insert(db,
                                                   "INSERT INTO findings_log (timestamp_ms, app_group_key, score, "
                                                   "verdict, confidence, reasons, tags) VALUES (?1, ?2, ?3, ?4, ?5, "
                                                   "?6, ?7)");
                          insert.bind(1, now);
                          insert.bind(2, key);
                          insert.bind(3, score);
                          insert.bind(4, verdict);
                          insert.bind(5, confidence);
                          insert.bind(6, reasons);
                          insert.bind(7, tags);
                          insert.exec();
                          // Reached only when exec did not throw; an exception goes to whatever
                          // runs the closure, which keeps the write or reports it as failed.
                          written.note_write_succeeded();
                      });
}

std::vector<RecentFinding> recent_findings(Store& store) {
    return store_detail::select_rows<RecentFinding>(
        store, "recent_findings",
        "SELECT timestamp_ms, app_group_key, score, verdict FROM findings_log ORDER BY timestamp_ms DESC LIMIT ?1",
        [](SQLite::Statement& statement) { statement.bind(1, kRecentFindingsLimit); },
        [](RowReader& row) -> std::optional<RecentFinding> {
            RecentFinding finding;
            finding.timestamp_ms = row.i64(0);
            finding.app_group_key = row.text(1);
            finding.score = row.u32(2);
            // Left unparsed, so this is the JSON form enum_to_json wrote, and damaged text shows
            // as it is instead of turning into Normal.
            finding.verdict = row.text(3);
            return finding;
        });
}

// The inclusive cutoff meets delete_old_findings without overlap: with 1000 for both, a finding at
// 1000 is returned here and kept there, while one at 999 is left out here and deleted there.
std::vector<FindingRecord> finding_events_since(Store& store, std::int64_t cutoff_ms) {
    const std::string sql = std::string(kFindingColumns) + " WHERE timestamp_ms >= ?1 ORDER BY timestamp_ms DESC";
    return store_detail::select_rows<FindingRecord>(
        store, "finding_events_since", sql.c_str(),
        [&](SQLite::Statement& statement) { statement.bind(1, cutoff_ms); }, read_finding_row);
}

std::vector<FindingRecord> finding_events_for_key_since(Store& store, const std::string& app_group_key,
                                                        std::int64_t cutoff_ms) {
    const std::string sql = std::string(kFindingColumns) +
                            " WHERE timestamp_ms >= ?1 AND app_group_key = ?2 ORDER BY timestamp_ms DESC";
    return store_detail::select_rows<FindingRecord>(
        store, "finding_events_for_key_since", sql.c_str(),
        [&](SQLite::Statement& statement) {
            statement.bind(1, cutoff_ms);
            statement.bind(2, app_group_key);
        },
        read_finding_row);
}

// Copies the whole record into the closure, as the caller's may be gone by the time a kept write
// runs.
void save_compact_history(Store& store, const CompactHistoryRecord& record) {
    (void)store.write("save_compact_history insert failed", [record](SQLite::Database& db, Store& written) {
        SQLite::Statement insert(db,
                                 "INSERT INTO compact_history (app_group_key, period_start_ms, period_end_ms, "
                                 "min_footprint_bytes, max_footprint_bytes, avg_footprint_bytes, "
                                 "slope_estimate, max_score, dominant_verdict, release_ratio, anomaly_flagged, "
                                 "sample_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        insert.bind(1, record.app_group_key);
        insert.bind(2, record.period_start_ms);
        insert.bind(3, record.period_end_ms);
        insert.bind(4, as_stored(record.min_footprint_bytes));
        insert.bind(5, as_stored(record.max_footprint_bytes));
        insert.bind(6, as_stored(record.avg_footprint_bytes));
        insert.bind(7, record.slope_estimate);
        insert.bind(8, record.max_score);
        insert.bind(9, enum_to_json(record.dominant_verdict));
        insert.bind(10, record.release_ratio);
        insert.bind(11, record.anomaly_flagged ? 1 : 0);
        insert.bind(12, record.sample_count);
        insert.exec();
        written.note_write_succeeded();
    });
}

// Selects by the end of the period, so a window across the cutoff is included: with a cutoff of
// 1000, one from 900 to 1100 is returned and one from 800 to 999 is not.
std::vector<CompactHistoryRecord> compact_history_since(Store& store, std::int64_t cutoff_ms) {
    const std::string sql = std::string(kCompactColumns) + " WHERE period_end_ms >= ?1 ORDER BY period_end_ms DESC";
    return store_detail::select_rows<CompactHistoryRecord>(
        store, "compact_history_since", sql.c_str(),
        [&](SQLite::Statement& statement) { statement.bind(1, cutoff_ms); }, read_compact_row);
}

// The key is bound rather than joined into the SQL text, so quotes in it need no escaping.
std::vector<CompactHistoryRecord> compact_history_for_key_since(Store& store, const std::string& app_group_key,
                                                                std::int64_t cutoff_ms) {
    const std::string sql = std::string(kCompactColumns) +
                            " WHERE period_end_ms >= ?1 AND app_group_key = ?2 ORDER BY period_end_ms DESC";
    return store_detail::select_rows<CompactHistoryRecord>(
        store, "compact_history_for_key_since", sql.c_str(),
        [&](SQLite::Statement& statement) {
            statement.bind(1, cutoff_ms);
            statement.bind(2, app_group_key);
        },
        read_compact_row);
}

}  // namespace tembrix
