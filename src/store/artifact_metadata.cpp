/*
 * Saves, loads and counts capture records in the `artifact_metadata` table. A save turns enums
 * into their stored text and the size into a signed number, and the row reader reverses both, so
 * the two must change together. The counts never build records: they let SQL compare the stored
 * text directly, which works because they bind the same `enum_to_json` form that the save wrote. A
 * failed count is logged and answered as 0.
 */
#include "store/artifact_metadata.hpp"

#include <bit>
#include <limits>

#include "common/clock.hpp"
#include "store/sql_support.hpp"
#include "store/stored_forms.hpp"

namespace tembrix {

namespace {

using store_detail::RowReader;

// Column numbers start at 0 here and follow the SELECT list in `load_artifact_metadata`, while the
// insert's parameters start at 1: `dir_path` is read at 8 and bound at 9. A column added in the
// middle shifts both.
std::optional<ArtifactMetadata> read_artifact_metadata_row(RowReader& row) {
    ArtifactMetadata record;
    record.artifact_id = row.text(0);
    record.captured_at_ms = row.i64(1);
    const std::string origin = row.text(2);
    const std::string tier = row.text(3);
    const std::string confidence = row.text(4);
    record.score_at_capture = row.u32(5);
    record.app_group_key = row.text(6);
    const auto session_id = row.optional_text(7);
    record.dir_path = row.text(8);
    // Stored with the same bit pattern as the unsigned size, so it reads back unchanged.
    record.size_bytes = std::bit_cast<std::uint64_t>(row.i64(9));
    record.truncated = row.i32(10) != 0;
    record.truncation_note = row.optional_text(11);
    // One check after the last read covers every column. It comes before the enum parsing, so the
    // fallbacks below apply only to rows whose columns were read properly.
    if (!row.ok()) return std::nullopt;
    // Unknown enum text does not lose the row: it becomes the same value a fresh
    // `ArtifactMetadata` starts with. The fallback exists only in the loaded record; the table
    // keeps its text, and the counts still go by that.
    record.origin = parse_artifact_origin_json(origin).value_or(ArtifactOrigin::Manual);
    record.tier = parse_artifact_tier_json(tier).value_or(ArtifactTier::SummaryOnly);
    record.confidence = parse_confidence_json(confidence).value_or(Confidence::Low);
    if (session_id) record.session_id = Uuid::parse(*session_id);
    return record;
}

// Runs a COUNT(*) query; 0 with a warning when it fails.
template <typename Bind>
std::uint32_t count_rows(Store& store, const char* operation, const char* sql, Bind&& bind) {
    return store.with_connection([&](SQLite::Database& db) -> std::uint32_t {
        try {
            SQLite::Statement query(db, sql);
            bind(query);
            if (!query.executeStep()) return 0;
            const std::int64_t count = query.getColumn(0).getInt64();
            if (count <= 0) return 0;
            // Clamped before narrowing, so a count of 5000000000 gives 4294967295 instead of
            // wrapping round to 705032704.
            return static_cast<std::uint32_t>(
                std::min<std::int64_t>(count, std::numeric_limits<std::uint32_t>::max()));
        } catch (const std::exception& e) {
            store_detail::warn(std::string(operation) + " failed", e.what());
            return 0;
        }
    });
}

}  // namespace

WriteResult save_artifact_metadata(Store& store, const ArtifactMetadata& record) {
    // The record is captured by value because a busy database can make the store keep this write
    // and run it after the caller's reference has gone.
    return store.write("save_artifact_metadata failed", [record](SQLite::Database& db, Store& written) {
        SQLite::Statement insert(db,
                                 "INSERT OR REPLACE INTO artifact_metadata (artifact_id, captured_at_ms, origin, "
                                 "tier, confidence, score_at_capture, app_group_key, session_id, dir_path, "
                                 "size_bytes, truncated, truncation_note) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        insert.bind(1, record.artifact_id);
        insert.bind(2, record.captured_at_ms);
        insert.bind(3, enum_to_json(record.origin));
        insert.bind(4, enum_to_json(record.tier));
        insert.bind(5, enum_to_json(record.confidence));
        insert.bind(6, record.score_at_capture);
        insert.bind(7, record.app_group_key);
        if (record.session_id) {
            insert.bind(8, record.session_id->to_string());
        } else {
            // Binding without a value stores NULL, which no `session_id = ?1` test matches, so
            // captures without a session count towards none.
            insert.bind(8);
        }
        insert.bind(9, record.dir_path);
        // A size of 2^64 - 1 is stored as -1 and restored on reading. SQL that compares or sums
        // this column would see the negative number.
        insert.bind(10, std::bit_cast<std::int64_t>(record.size_bytes));
        insert.bind(11, record.truncated ? 1 : 0);
        store_detail::bind_optional(insert, 12, record.truncation_note);
        insert.exec();
        // Reached only when the insert did not throw.
        written.note_write_succeeded();
    });
}

std::vector<ArtifactMetadata> load_artifact_metadata(Store& store) {
    return store_detail::select_rows<ArtifactMetadata>(
        store, "load_artifact_metadata",
        "SELECT artifact_id, captured_at_ms, origin, tier, confidence, score_at_capture, app_group_key, session_id, "
        "dir_path, size_bytes, truncated, truncation_note FROM artifact_metadata",
        store_detail::bind_nothing, read_artifact_metadata_row);
}

std::uint32_t count_auto_captures_for_session(Store& store, const Uuid& session_id) {
    return count_rows(store, "count_auto_captures_for_session",
                      "SELECT COUNT(*) FROM artifact_metadata WHERE session_id = ?1 AND origin = ?2",
                      [&](SQLite::Statement& query) {
                          query.bind(1, session_id.to_string());
                          query.bind(2, enum_to_json(ArtifactOrigin::Automatic));
                      });
}

std::uint32_t count_auto_captures_today(Store& store, const std::string& app_group_key) {
    // A sliding window, not a calendar day. With the clock at 100000000 the cutoff is 13600000: a
    // capture at exactly that time is left out by the strict comparison, one a millisecond later
    // counts.
    const std::int64_t cutoff = clock::now_ms() - kAutoCaptureDayMs;
    return count_rows(store, "count_auto_captures_today",
                      "SELECT COUNT(*) FROM artifact_metadata WHERE app_group_key = ?1 AND origin = ?2 AND "
                      "captured_at_ms > ?3",
                      [&](SQLite::Statement& query) {
                          query.bind(1, app_group_key);
                          query.bind(2, enum_to_json(ArtifactOrigin::Automatic));
                          query.bind(3, cutoff);
                      });
}

}  // namespace tembrix
