#include "store/baselines.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "store/sql_support.hpp"

namespace tembrix {

namespace {

using store_detail::RowReader;

std::optional<BaselineRecord> read_baseline_row(RowReader& row) {
    BaselineRecord record;
    record.app_group_key = row.text(0);
    record.uptime_bucket_secs = row.non_negative(1);
    record.median_footprint_bytes = row.non_negative(2);
    record.p90_footprint_bytes = row.non_negative(3);
    record.healthy_run_count = row.u32(4);
    // A healthy median never lies above its p90. Rows written before the learning kept to that,
    // and groups that no longer learn, may still hold one; every reader gets the mended pair.
    record.median_footprint_bytes = std::min(record.median_footprint_bytes, record.p90_footprint_bytes);
    return record;
}

// Unsigned values above the signed 64-bit range cannot be stored: the insert fails rather
// than write a negative number that no reader accepts.
std::int64_t stored_unsigned(std::uint64_t value, const char* field) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw std::out_of_range(fmt::format("{} {} does not fit in a signed 64-bit column", field, value));
    }
    return static_cast<std::int64_t>(value);
}

constexpr const char* kSelectColumns =
    "SELECT app_group_key, uptime_bucket_secs, median_footprint_bytes, p90_footprint_bytes, healthy_run_count "
    "FROM baselines";

}  // namespace

std::vector<BaselineRecord> load_baselines(Store& store) {
    return store_detail::select_rows<BaselineRecord>(store, "load_baselines", kSelectColumns,
                                                     store_detail::bind_nothing, read_baseline_row);
}

std::vector<BaselineRecord> load_baselines_for_key(Store& store, const std::string& app_group_key) {
    const std::string sql = std::string(kSelectColumns) + " WHERE app_group_key = ?1";
    return store_detail::select_rows<BaselineRecord>(
        store, "load_baselines_for_key", sql.c_str(),
        [&](SQLite::Statement& statement) { statement.bind(1, app_group_key); }, read_baseline_row);
}

BaselineMap index_baselines(std::vector<BaselineRecord> records) {
    BaselineMap map;
    map.reserve(records.size());
    for (auto& record : records) {
        BaselineKey key{record.app_group_key, record.uptime_bucket_secs};
        map.insert_or_assign(std::move(key), std::move(record));
    }
    return map;
}

std::vector<BaselineRecord> baseline_records_for_keys(const BaselineKeySet& keys, const BaselineMap& records) {
    std::vector<BaselineRecord> out;
    for (const auto& key : keys) {
        if (const auto it = records.find(key); it != records.end()) out.push_back(it->second);
    }
    return out;
}

void save_baselines(Store& store, const std::vector<BaselineRecord>& records) {
    if (records.empty()) return;
    // The write lock is taken at the start, so a busy database refuses the batch before any row
    // (and the batch can be kept whole for later); a row refused for a reason of its own is
    // reported and the others are saved.
    (void)store.write("save_baselines begin transaction failed", [records](SQLite::Database& db, Store& written) {
        // Inside a transaction of its caller (the writes a busy database kept, written at once),
        // the batch is a savepoint of it.
        const bool own_transaction = sqlite3_get_autocommit(db.getHandle()) != 0;
        // A batch that could not begin wrote nothing: the write fails (or, busy, is kept) as a
        // whole, and is never answered as committed.
        db.exec(own_transaction ? "BEGIN IMMEDIATE" : "SAVEPOINT save_baselines");
        // A commit after failed rows saved only part of the batch: it proves nothing about the
        // database, so only a batch saved whole clears an earlier failure.
        bool all_saved = true;
        // One statement for the whole batch: every healthy group's baseline changes every tick,
        // and compiling the same insert once per row cost more than writing the rows. A row that
        // exists is updated where it lies: a replace would delete it and insert it again, key
        // index and all.
        std::optional<SQLite::Statement> insert;
        try {
            insert.emplace(db,
                           "INSERT INTO baselines (app_group_key, uptime_bucket_secs, "
                           "median_footprint_bytes, p90_footprint_bytes, healthy_run_count) "
                           "VALUES (?1, ?2, ?3, ?4, ?5) "
                           "ON CONFLICT (app_group_key, uptime_bucket_secs) DO UPDATE SET "
                           "median_footprint_bytes = excluded.median_footprint_bytes, "
                           "p90_footprint_bytes = excluded.p90_footprint_bytes, "
                           "healthy_run_count = excluded.healthy_run_count");
        } catch (const std::exception& e) {
            (void)written.note_write_failed("save_baselines insert failed", e);
            all_saved = false;
        }
        for (const auto& record : records) {
            if (!insert) break;
            try {
                // Ready for the next row whatever became of the last; the code tryReset returns
                // is the last row's own failure, already reported.
                (void)insert->tryReset();
                insert->clearBindings();
                insert->bind(1, record.app_group_key);
                insert->bind(2, stored_unsigned(record.uptime_bucket_secs, "uptime_bucket_secs"));
                insert->bind(3, stored_unsigned(record.median_footprint_bytes, "median_footprint_bytes"));
                insert->bind(4, stored_unsigned(record.p90_footprint_bytes, "p90_footprint_bytes"));
                insert->bind(5, record.healthy_run_count);
                insert->exec();
            } catch (const std::exception& e) {
                (void)written.note_write_failed("save_baselines insert failed", e);
                all_saved = false;
            }
        }
        // The statement must be finished before the commit, or SQLite keeps it as a pending read.
        insert.reset();
        try {
            db.exec(own_transaction ? "COMMIT" : "RELEASE save_baselines");
            if (all_saved) written.note_write_succeeded();
        } catch (const std::exception& e) {
            (void)written.note_write_failed("save_baselines commit failed", e);
            try {
                db.exec(own_transaction ? "ROLLBACK" : "ROLLBACK TO save_baselines; RELEASE save_baselines");
            } catch (const std::exception&) {
                // SQLite may already have rolled the transaction back on its own.
            }
        }
    });
}

}  // namespace tembrix
