/*
 * Checks the storage type SQLite reports for a column before taking its value. A mismatch marks
 * the row through fail() and yields a zero or empty placeholder, so reading carries on;
 * select_rows drops the row once its callback returns and ok() is false. The mark is never
 * cleared, so each row needs a fresh RowReader.
 */
#include "store/sql_support.hpp"

#include <limits>

#include "common/log.hpp"

namespace tembrix::store_detail {

void warn(std::string_view what, std::string_view error) {
    log::logger("tembrix::store")->warn("{}: {}", what, error);
}

int RowReader::type_of(int index) const { return statement_.getColumn(index).getType(); }

std::string RowReader::text(int index) {
    if (type_of(index) != SQLITE_TEXT) {
        fail();
        return {};
    }
    return statement_.getColumn(index).getString();
}

std::optional<std::string> RowReader::optional_text(int index) {
    // NULL must be caught here, since text() would fail the row for it.
    if (type_of(index) == SQLITE_NULL) return std::nullopt;
    return text(index);
}

std::int64_t RowReader::i64(int index) {
    if (type_of(index) != SQLITE_INTEGER) {
        fail();
        return 0;
    }
    return statement_.getColumn(index).getInt64();
}

std::optional<std::int64_t> RowReader::optional_i64(int index) {
    if (type_of(index) == SQLITE_NULL) return std::nullopt;
    return i64(index);
}

std::int32_t RowReader::i32(int index) {
    const std::int64_t value = i64(index);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        fail();
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> RowReader::optional_i32(int index) {
    if (type_of(index) == SQLITE_NULL) return std::nullopt;
    return i32(index);
}

std::uint32_t RowReader::u32(int index) {
    const std::int64_t value = i64(index);
    // Without this check the cast would wrap: 4294967296 would become 0 and -1 would become
    // 4294967295.
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        fail();
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint64_t RowReader::non_negative(int index) {
    const std::int64_t value = i64(index);
    if (value < 0) {
        fail();
        return 0;
    }
    return static_cast<std::uint64_t>(value);
}

double RowReader::f64(int index) {
    switch (type_of(index)) {
        case SQLITE_FLOAT: return statement_.getColumn(index).getDouble();
        // Integers beyond 2^53 in magnitude may be rounded here without failing the row.
        case SQLITE_INTEGER: return static_cast<double>(statement_.getColumn(index).getInt64());
        default: fail(); return 0.0;
    }
}

}  // namespace tembrix::store_detail
