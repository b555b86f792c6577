// What the engine has persisted about recent memory incidents (the newest findings, remediation
// actions and captured evidence), read for a support bundle through a read-only connection of
// its own and turned into one JSON document: the pressure context.
//
// Findings stored under a key of Tembrix's own programs (app::is_own_group_key) are left out.
//
// The reader works on whatever database it finds. A missing file, a missing table or required
// column and a failing query each become a sentence in the context's `limitations`; rows that
// cannot be read (NULLs, wrong types, values out of range, text that is not UTF-8) are left out;
// the context is always produced. A stored text longer than 16 KiB is cut after a whole word and
// ends in "[cut: <stored> bytes stored, the first <kept> kept]", so a huge field costs the reader
// no more than its limit. Nothing is written to the database, and a missing file is not created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "common/json.hpp"

namespace tembrix::reports {

inline constexpr std::string_view kPressureContextSchema = "tembrix-pressure-context-v1";
// Each of the three row queries returns at most this many rows, newest first.
inline constexpr std::int64_t kPersistedRowLimit = 12;

// The pressure context of <data dir>/tembrix.sqlite3. Never fails.
[[nodiscard]] json::Sorted read_persisted_history();
// The same for an explicit database file.
[[nodiscard]] json::Sorted read_persisted_history_at(const std::filesystem::path& database_file);

// Whether the database has a table of that name; false also when the check itself fails.
[[nodiscard]] bool table_exists(SQLite::Database& db, const std::string& table);

// The string a column holds as a JSON string literal (JSON white space around allowed), decoded;
// any other text unchanged. The store keeps enum variants as "\"LeakSuspect\"".
[[nodiscard]] std::string decode_stored_text(std::string_view text);

// Row objects of the three queries; nothing when a column is NULL where a value is needed, of the
// wrong type, out of range or not UTF-8. Column positions are those of the reader's queries.
[[nodiscard]] std::optional<json::Sorted> finding_row_json(const SQLite::Statement& row);
[[nodiscard]] std::optional<json::Sorted> action_row_json(const SQLite::Statement& row);
[[nodiscard]] std::optional<json::Sorted> artifact_row_json(const SQLite::Statement& row);

// Assembles the context; the pressure level comes from the newest action row that carries one
// (its level before the action, else after), and without one the "not persisted" limitation is
// added after all the others.
[[nodiscard]] json::Sorted build_pressure_context(std::vector<json::Sorted> findings, std::vector<json::Sorted> actions,
                                                  std::uint64_t artifact_count, std::vector<json::Sorted> artifacts,
                                                  std::vector<std::string> limitations);

}  // namespace tembrix::reports
