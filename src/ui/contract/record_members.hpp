// Member helpers shared by the record writers of this module: one call per member, so a record
// writer reads like its member table. Not part of the module's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/contract/json_writer.hpp"
// Every record writer is declared before the templates below, which find them by ordinary lookup
// (the records themselves live in the contract library, where argument lookup does not reach).
#include "contract/members.hpp"
#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot_writer.hpp"

namespace tembrix::ui {

// The writers name each member by its constant from the contract library.
namespace member = contract::member;

}  // namespace tembrix::ui

namespace tembrix::ui::members {

inline void text(JsonWriter& out, std::string_view name, std::string_view value) {
    out.key(name);
    out.string(value);
}

inline void optional_text(JsonWriter& out, std::string_view name, const std::optional<std::string>& value) {
    out.key(name);
    if (value) {
        out.string(*value);
    } else {
        out.null();
    }
}

inline void flag(JsonWriter& out, std::string_view name, bool value) {
    out.key(name);
    out.boolean(value);
}

inline void count(JsonWriter& out, std::string_view name, std::uint64_t value) {
    out.key(name);
    out.unsigned_integer(value);
}

inline void signed_count(JsonWriter& out, std::string_view name, std::int64_t value) {
    out.key(name);
    out.signed_integer(value);
}

// An enumeration member, written as its word.
template <typename Enum>
void word(JsonWriter& out, std::string_view name, Enum value) {
    out.key(name);
    out.string(json_word(value));
}

template <typename Record>
void record(JsonWriter& out, std::string_view name, const Record& value) {
    out.key(name);
    write_json(out, value);
}

template <typename Record>
void optional_record(JsonWriter& out, std::string_view name, const std::optional<Record>& value) {
    out.key(name);
    if (value) {
        write_json(out, *value);
    } else {
        out.null();
    }
}

inline void write_item(JsonWriter& out, const std::string& value) { out.string(value); }
inline void write_item(JsonWriter& out, std::uint16_t value) { out.unsigned_integer(value); }
template <typename Record>
void write_item(JsonWriter& out, const Record& value) {
    write_json(out, value);
}

// A list member; always written, [] when empty. Stops early once the output has failed.
template <typename Item>
void list(JsonWriter& out, std::string_view name, const std::vector<Item>& items) {
    out.key(name);
    out.begin_array();
    for (const Item& item : items) {
        if (!out.ok()) break;
        write_item(out, item);
    }
    out.end_array();
}

}  // namespace tembrix::ui::members
