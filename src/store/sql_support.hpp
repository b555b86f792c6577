// Pieces the table operations share: the warning line of a failed operation, typed column
// reads that refuse NULL, wrong types and out-of-range values (SQLite itself would silently
// convert them), and the select loop with its failure stages. Not part of the module's
// interface for other modules.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "store/store.hpp"

namespace tembrix::store_detail {

// Logs "<what>: <error>" at WARN under "tembrix::store"; `what` names the operation and stage
// ("load_sessions prepare failed").
void warn(std::string_view what, std::string_view error);

// Reads the columns of the current row one by one; any column that cannot be read as asked
// marks the whole row unreadable, and the caller skips it.
class RowReader {
public:
    explicit RowReader(const SQLite::Statement& statement) : statement_(statement) {}

    [[nodiscard]] bool ok() const { return ok_; }

    // TEXT only.
    std::string text(int index);
    // NULL (absent) or TEXT.
    std::optional<std::string> optional_text(int index);
    // INTEGER only.
    std::int64_t i64(int index);
    // NULL (absent) or INTEGER.
    std::optional<std::int64_t> optional_i64(int index);
    // INTEGER within the signed 32-bit range.
    std::int32_t i32(int index);
    // NULL (absent) or INTEGER within the signed 32-bit range.
    std::optional<std::int32_t> optional_i32(int index);
    // INTEGER from 0 to 4294967295.
    std::uint32_t u32(int index);
    // INTEGER from 0 up.
    std::uint64_t non_negative(int index);
    // REAL, or INTEGER converted.
    double f64(int index);

private:
    [[nodiscard]] int type_of(int index) const;
    void fail() { ok_ = false; }

    const SQLite::Statement& statement_;
    bool ok_ = true;
};

// Prepares `sql`, lets `bind` set its parameters and collects what `read` makes of each row
// (std::optional<Row>; std::nullopt skips the row). A statement that does not compile logs
// "<operation> prepare failed", parameters that do not bind log "<operation> query failed";
// both give an empty list. An error while stepping ends the list where it stands, unlogged.
template <typename Row, typename Bind, typename Read>
std::vector<Row> select_rows(Store& store, std::string_view operation, const char* sql, Bind&& bind,
                             Read&& read) {
    return store.with_connection([&](SQLite::Database& db) {
        std::vector<Row> rows;
        std::optional<SQLite::Statement> statement;
        try {
            statement.emplace(db, sql);
        } catch (const std::exception& e) {
            warn(std::string(operation) + " prepare failed", e.what());
            return rows;
        }
        try {
            bind(*statement);
        } catch (const std::exception& e) {
            warn(std::string(operation) + " query failed", e.what());
            return rows;
        }
        while (statement->tryExecuteStep() == SQLITE_ROW) {
            RowReader reader(*statement);
            std::optional<Row> row = read(reader);
            if (row && reader.ok()) rows.push_back(std::move(*row));
        }
        return rows;
    });
}

// A statement with no parameters.
inline void bind_nothing(SQLite::Statement&) {}

// Binds an optional value, NULL when absent.
template <typename T>
void bind_optional(SQLite::Statement& statement, int index, const std::optional<T>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

}  // namespace tembrix::store_detail
