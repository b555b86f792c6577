/*
 * Turns parsed JSON values into plain C++ values or one-line errors, and separately walks raw JSON
 * text to find the byte offsets of an object and its members. The readers check a value's type
 * first and refuse a mismatch through `invalid_type`, whose text comes from `describe`; `for_key`
 * can then put the key in front. The walk does not use the parsed tree: `object_at` steps from
 * member to member and leaves the matching of quotes and brackets to `string_end` and `value_end`.
 */
#include "config/json_fields.hpp"

#include <fmt/format.h>

namespace tembrix::config_json {

// Scalars show their value, strings in full, while arrays and objects show only their kind, so a
// large container does not swell the message.
std::string describe(const json::Ordered& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Type::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Type::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Type::number_float: return fmt::format("floating point `{}`", json::format_float(value.get<double>()));
        case Type::string: return "string " + json::quote(value.get_ref<const std::string&>());
        case Type::array: return "sequence";
        case Type::object: return "map";
        // What is left are nlohmann's binary and discarded types, which JSON text has no form for.
        default: return "value";
    }
}

Error invalid_type(const json::Ordered& found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Result<std::uint64_t> read_unsigned(const json::Ordered& value, std::uint64_t max, std::string_view expected) {
    // nlohmann keeps every plain non-negative integer as unsigned; a minus sign gives a signed
    // integer and a fraction or exponent a float, both refused here.
    if (!value.is_number_unsigned()) return std::unexpected(invalid_type(value, expected));
    const auto number = value.get<std::uint64_t>();
    // The bound is inclusive: with a `max` of 4294967295 and "u32", 4294967295 passes and
    // 4294967296 gives "invalid value: integer `4294967296`, expected u32".
    if (number > max) {
        return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected {}", number, expected)));
    }
    return number;
}

Result<bool> read_bool(const json::Ordered& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<double> read_float(const json::Ordered& value) {
    // Integers pass as well, so `2` reads as 2.0; one beyond 2^53 may be rounded to a neighbouring
    // double.
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<std::vector<std::string>> read_string_list(const json::Ordered& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One wrong element refuses the whole list, and the error describes that element without
        // its position. An empty array gives an empty list.
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Error for_key(Error error, std::string_view key) {
    // One line that names the key, rather than a separate context level: the load failure is
    // logged as a single flat text.
    std::string text = fmt::format("`{}`: {}", key, error.to_string());
    return Error(std::move(text));
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_json_space(text[pos])) ++pos;
    return pos;
}

// One past the closing quote of the string whose opening quote is at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos) {
    // The byte after a backslash is stepped over unread, so an escaped quote does not end the
    // string: `"a\"b"` starting at 0 gives 6.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '"') {
            return pos + 1;
        }
    }
    return text.size();
}

// One past the value that starts at `pos`. Containers are walked with a count of open brackets,
// not by recursion: the text was accepted as JSON, so brackets pair up outside strings.
std::size_t value_end(std::string_view text, std::size_t pos) {
    // Commas and white space end a value only at depth 0. For `[1,{"a":2}],` the depth goes 1, 2,
    // 1, 0 and the result is 11, the offset of the last comma.
    std::size_t depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            pos = string_end(text, pos);
        } else if (c == '{' || c == '[') {
            ++depth;
            ++pos;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return pos;  // a scalar's end at its container's close
            --depth;
            ++pos;
        } else if (depth == 0 && (c == ',' || is_json_space(c))) {
            return pos;
        } else {
            ++pos;
        }
        if (depth == 0 && (c == '"' || c == '}' || c == ']')) return pos;
    }
    return pos;
}

Error no_object(std::size_t at) { return Error(fmt::format("no object at byte {}", at)); }

}  // namespace

Result<ObjectSpan> object_at(std::string_view text, std::size_t from) {
    ObjectSpan object{.open = skip_space(text, from), .close = 0, .members = {}};
    if (object.open >= text.size() || text[object.open] != '{') return std::unexpected(no_object(object.open));
    std::size_t pos = skip_space(text, object.open + 1);
    if (pos < text.size() && text[pos] == '}') {
        object.close = pos;
        return object;
    }
    while (pos < text.size() && text[pos] == '"') {
        MemberSpan member{.name = {}, .name_begin = pos, .value_begin = 0, .value_end = 0};
        const std::size_t name_end = string_end(text, pos);
        const auto name = nlohmann::json::parse(text.substr(pos, name_end - pos), nullptr, /*allow_exceptions=*/false);
        if (!name.is_string()) return std::unexpected(no_object(object.open));
        member.name = name.get<std::string>();
        pos = skip_space(text, name_end);
        if (pos >= text.size() || text[pos] != ':') return std::unexpected(no_object(object.open));
        member.value_begin = skip_space(text, pos + 1);
        member.value_end = value_end(text, member.value_begin);
        pos = skip_space(text, member.value_end);
        // Nothing merges equal names: a repeated name gives one entry for each time it stands in
        // the text.
        object.members.push_back(std::move(member));
        if (pos < text.size() && text[pos] == '}') {
            object.close = pos;
            return object;
        }
        if (pos >= text.size() || text[pos] != ',') break;
        // The loop goes on only at another opening quote, so `{"a":1,}` drops out to the error
        // below.
        pos = skip_space(text, pos + 1);
    }
    return std::unexpected(no_object(object.open));
}

// For `{`, a newline, two spaces and a name at offset 4, `start` stops at 2 and the two spaces are
// returned. At the very start of a line the result is an empty view, not nothing. The view points
// into `text`, so it must not outlive it, and `pos` must not be past its end.
std::optional<std::string_view> own_line_indent(std::string_view text, std::size_t pos) {
    std::size_t start = pos;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
    if (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') return std::nullopt;
    return text.substr(start, pos - start);
}

}  // namespace tembrix::config_json
