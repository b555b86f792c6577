/*
 * Reads JSON text one value at a time through a cursor, turning it into JsonValue trees, and words
 * the values found for type errors. read_value looks at the next character and hands over to the
 * string, scalar, array or object reader, and the last two call it again for their contents.
 * Position, nesting depth and error are shared by all these steps. The first error recorded stays,
 * and later steps refuse to go on, so a caller may test once after a chain of calls. The container
 * steps are separate so that a caller can walk an object or array itself.
 */
#include "ui/contract/request_json.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace tembrix::ui {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decimal exponent of a number's leading non-zero digit, saturated; tells an overflow from an
// underflow when a number is out of the range of a double.
long long leading_exponent(std::string_view number) {
    std::size_t i = number.starts_with('-') ? 1 : 0;
    bool found = false;
    long long lead = 0;
    long long int_len = 0;
    for (; i < number.size() && is_digit(number[i]); ++i, ++int_len) {
        if (!found && number[i] != '0') {
            found = true;
            lead = int_len;  // index for now; turned into an exponent below
        }
    }
    // Turns the index into a power of ten: in "1200" the 1 has index 0 and the integer part has 4
    // digits, so 4 - 0 - 1 = 3.
    if (found) lead = int_len - lead - 1;
    if (i < number.size() && number[i] == '.') {
        ++i;
        for (long long k = 0; i < number.size() && is_digit(number[i]); ++i, ++k) {
            if (!found && number[i] != '0') {
                found = true;
                lead = -(k + 1);
            }
        }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        for (; i < number.size() && is_digit(number[i]); ++i) {
            // The cap keeps an endless row of exponent digits from overflowing the sum.
            exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    return lead + exponent;
}

// A string as a Rust-style debug literal, the way the found value of a type error is quoted.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = 0;
        const std::size_t len = text::decode_utf8(s, pos, c);
        // Only the characters that need an escape are rewritten; the rest are copied as the bytes
        // they came in, so text beyond ASCII stays readable in the message.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(s.substr(pos, len));
                }
        }
        pos += len;
    }
    return out + "\"";
}

}  // namespace

std::string describe_found(const JsonValue& value) {
    switch (value.type) {
        case JsonValue::Type::Null: return "null";
        case JsonValue::Type::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
        case JsonValue::Type::Unsigned: return fmt::format("integer `{}`", value.unsigned_value);
        case JsonValue::Type::Signed: return fmt::format("integer `{}`", value.signed_value);
        case JsonValue::Type::Float: {
            // The shortest digits, with an exponent written without its "+".
            std::string digits = json::format_float(value.float_value);
            // Drops the sign alone: "1e+20" becomes "1e20", while a negative exponent is left as
            // it is.
            if (const auto plus = digits.find("e+"); plus != std::string::npos) digits.erase(plus + 1, 1);
            return fmt::format("floating point `{}`", digits);
        }
        case JsonValue::Type::String: return "string " + debug_quoted(value.text);
        case JsonValue::Type::Array: return "sequence";
        case JsonValue::Type::Object: break;
    }
    return "map";
}

// Lines count from 1, and the column is the number of bytes between the line start and the index,
// not the number of characters. The index is clamped, because fail_at_next may ask for one past
// the end.
std::string JsonReader::position_suffix(std::size_t index) const {
    index = std::min(index, text_.size());
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    return fmt::format(" at line {} column {}", line, index - line_start);
}

// For errors about something already consumed: the column is that of the last byte read. An
// earlier error is kept, since what follows it is usually only a consequence. Returning false lets
// callers fail in one statement.
bool JsonReader::fail_here(std::string_view message) {
    if (!error_) error_ = std::string(message) + position_suffix(pos_);
    return false;
}

// For errors about a byte that was only peeked at; counting it in gives its own column. In {"a" 1}
// the missing colon is noticed with the cursor at index 5 and reported at column 6.
bool JsonReader::fail_at_next(std::string_view message) {
    if (!error_) error_ = std::string(message) + position_suffix(pos_ + 1);
    return false;
}

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        // Just the four characters JSON allows between tokens; a form feed or other space is left
        // for the next step to refuse.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

bool JsonReader::enter_container() {
    // Bounds the recursion of read_value, so deeply nested input ends in an error rather than an
    // exhausted stack. Callers step over the bracket only afterwards, which lets the error point
    // at it.
    if (depth_ >= kMaxDepth) return fail_at_next("recursion limit exceeded");
    ++depth_;
    return true;
}

bool JsonReader::read_value(JsonValue& out) {
    if (error_) return false;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing a value");
    const char c = peek();
    if (c == '"') {
        out.type = JsonValue::Type::String;
        return read_string(out.text);
    }
    if (c == '[') return read_array(out);
    if (c == '{') return read_object(out);
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || is_digit(c)) return read_scalar(out);
    return fail_at_next("expected value");
}

// Reads null, a boolean or a number exactly at the cursor. Whitespace is not skipped here, so
// callers do that first.
bool JsonReader::read_scalar(JsonValue& out) {
    if (error_) return false;
    if (at_end()) return fail_at_next("EOF while parsing a value");
    switch (peek()) {
        case 'n':
            advance();
            out.type = JsonValue::Type::Null;
            return read_literal("ull");
        case 't':
            advance();
            out.type = JsonValue::Type::Bool;
            out.boolean = true;
            return read_literal("rue");
        case 'f':
            advance();
            out.type = JsonValue::Type::Bool;
            out.boolean = false;
            return read_literal("alse");
        default: break;
    }
    if (peek() == '-' || is_digit(peek())) return read_number(out);
    return fail_at_next("expected value");
}

bool JsonReader::read_literal(std::string_view rest) {
    for (const char expected : rest) {
        if (at_end()) return fail_here("EOF while parsing a value");
        // Consumed before it is compared, so the error column is that of the wrong character:
        // "nulx" fails at column 4. What follows a complete word is left to the caller.
        const char c = text_[pos_++];
        if (c != expected) return fail_here("expected ident");
    }
    return true;
}

// Checks the grammar by hand while adding up the integer part, then picks the narrowest fitting
// type: unsigned, signed, or a double parsed from the original text when there is a fraction, an
// exponent or too many digits.
bool JsonReader::read_number(JsonValue& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) advance();
    if (at_end()) return fail_here("EOF while parsing a value");
    const char first = text_[pos_++];
    std::uint64_t magnitude = 0;
    bool too_long = false;
    if (first == '0') {
        // JSON allows no leading zeros, so "01" is refused, while "0", "0.5" and "0e1" go on.
        if (!at_end() && is_digit(peek())) return fail_at_next("invalid number");
    } else if (is_digit(first)) {
        magnitude = static_cast<std::uint64_t>(first - '0');
        while (!at_end() && is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Asks whether the next step would exceed 64 bits without performing it. At
            // 1844674407370955161 a further 5 still fits, being the largest value, and a further 6
            // does not. Once set, the flag stays and the digits are only skipped.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_long = true;
            if (!too_long) magnitude = magnitude * 10 + digit;
            advance();
        }
    } else {
        return fail_here("invalid number");
    }
    bool is_float = too_long;
    if (!at_end() && peek() == '.') {
        is_float = true;
        advance();
        if (at_end()) return fail_at_next("EOF while parsing a value");
        if (!is_digit(peek())) return fail_at_next("invalid number");
        while (!at_end() && is_digit(peek())) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        is_float = true;
        advance();
        if (!at_end() && (peek() == '+' || peek() == '-')) advance();
        if (at_end()) return fail_here("EOF while parsing a value");
        if (!is_digit(text_[pos_++])) return fail_here("invalid number");
        while (!at_end() && is_digit(peek())) advance();
    }
    if (!is_float) {
        // The magnitude of the smallest signed 64-bit integer, which is one more than the largest
        // positive one. It has no positive counterpart to negate, so it is assigned directly
        // below.
        constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
        if (!negative) {
            out.type = JsonValue::Type::Unsigned;
            out.unsigned_value = magnitude;
        } else if (magnitude != 0 && magnitude <= kMostNegative) {
            out.type = JsonValue::Type::Signed;
            out.signed_value = magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(magnitude);
        } else {
            // "-0" and negative integers beyond 64 bits are read as floats.
            out.type = JsonValue::Type::Float;
            out.float_value = -static_cast<double>(magnitude);
        }
        return true;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars gives this one code for numbers too large and too small and leaves the value
    // alone. The leading exponent decides: 1e400 gives 400 and is refused, 1e-400 gives -400 and
    // becomes zero.
    if (result.ec == std::errc::result_out_of_range) {
        if (leading_exponent(number) > 0) return fail_here("number out of range");
        value = negative ? -0.0 : 0.0;  // too small for a double: zero, as the sign says
    } else if (result.ec != std::errc{}) {
        return fail_here("invalid number");
    }
    out.type = JsonValue::Type::Float;
    out.float_value = value;
    return true;
}

// Expects the cursor at the opening quote, which it steps over unchecked. The target is cleared
// first, so a name that was moved from in the previous round of a member loop can be reused.
bool JsonReader::read_string(std::string& out) {
    if (error_) return false;
    advance();  // the opening quote
    out.clear();
    // Start of the stretch not yet copied. Plain bytes are appended in one go when a quote or a
    // backslash ends the stretch.
    std::size_t run_start = pos_;
    while (true) {
        if (at_end()) {
            pos_ = text_.size();
            return fail_here("EOF while parsing a string");
        }
        // Unsigned, because bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 text would be taken for control characters.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.substr(run_start, pos_ - run_start));
            advance();
            break;
        }
        if (c == '\\') {
            out.append(text_.substr(run_start, pos_ - run_start));
            advance();
            if (!read_escape(out)) return false;
            run_start = pos_;
            continue;
        }
        if (c < 0x20) {
            advance();
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        advance();
    }
    // The service checks whole lines before they get here; a string of other bytes is still refused.
    if (!text::is_valid_utf8(out)) return fail_here("invalid unicode code point");
    return true;
}

bool JsonReader::read_hex4(std::uint16_t& out) {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    unsigned value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
        if (digit < 0) valid = false;
        // A bad digit counts as 0 here, only to keep -1 out of the unsigned sum; the flag already
        // rules the result out.
        value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
    }
    pos_ += 4;
    if (!valid) return fail_here("invalid escape");
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Called with the cursor just behind the backslash; appends the character meant and leaves the
// cursor after the escape.
bool JsonReader::read_escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail_here("invalid escape");
    }
    std::uint16_t first = 0;
    if (!read_hex4(first)) return false;
    char32_t code_point = first;
    // The second half of a pair cannot come first. Surrogates are not characters of their own and
    // have no valid UTF-8 form, so none may reach append_utf8.
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (first >= 0xD800 && first <= 0xDBFF) {
        // A character beyond the BMP comes as a pair of escapes; half a pair is refused.
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) return fail_here("EOF while parsing a string");
            if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
        }
        std::uint16_t second = 0;
        if (!read_hex4(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        code_point = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
    }
    text::append_utf8(out, code_point);
    return true;
}

// Moves to the next element, past the comma unless it is the first. False means either the closing
// bracket, which is left for close_array, or an error, so callers check the error after their
// loop.
bool JsonReader::next_element(bool first) {
    if (error_) return false;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing a list");
    const char c = peek();
    if (c == ']') return false;
    if (first) return true;
    if (c != ',') return fail_at_next("expected `,` or `]`");
    advance();
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing a value");
    // In "[1,]" the bracket behind the comma must not pass for the end of the list.
    if (peek() == ']') return fail_at_next("trailing comma");
    return true;
}

bool JsonReader::close_array() {
    if (error_) return false;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing a list");
    if (peek() == ']') {
        advance();
        return true;
    }
    return fail_at_next("trailing characters");
}

// The counterpart of next_element for objects: it also reads the name, and leaves the colon and
// the value to the caller. False again means the closing brace or an error.
bool JsonReader::next_member_name(bool first, std::string& name) {
    if (error_) return false;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing an object");
    const char c = peek();
    if (c == '}') return false;
    if (!first) {
        if (c != ',') return fail_at_next("expected `,` or `}`");
        advance();
        skip_whitespace();
    }
    if (at_end()) return fail_at_next("EOF while parsing a value");
    if (peek() == '"') return read_string(name);
    // Reached only behind a comma, since a brace right after the opening one has already ended the
    // loop above.
    if (peek() == '}') return fail_at_next("trailing comma");
    return fail_at_next("key must be a string");
}

bool JsonReader::read_colon() {
    if (error_) return false;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing an object");
    if (peek() != ':') return fail_at_next("expected `:`");
    advance();
    return true;
}

bool JsonReader::close_object() {
    if (error_) return false;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing an object");
    if (peek() == '}') {
        advance();
        return true;
    }
    if (peek() == ',') return fail_at_next("trailing comma");
    return fail_at_next("trailing characters");
}

// Appends to the items of the value it is given, so callers pass a fresh one. The depth goes back
// down only on success; after an error the reader is not used further.
bool JsonReader::read_array(JsonValue& out) {
    if (!enter_container()) return false;
    advance();
    out.type = JsonValue::Type::Array;
    for (bool first = true; next_element(first); first = false) {
        JsonValue item;
        if (!read_value(item)) return false;
        out.items.push_back(std::move(item));
    }
    if (error_) return false;
    leave_container();
    return close_array();
}

bool JsonReader::read_object(JsonValue& out) {
    if (!enter_container()) return false;
    advance();
    out.type = JsonValue::Type::Object;
    std::string name;
    for (bool first = true; next_member_name(first, name); first = false) {
        // Members are kept in written order and repeated names are kept too, so whoever decodes
        // the object can refuse duplicates.
        JsonMember member{std::move(name), {}};
        if (!read_colon() || !read_value(member.value)) return false;
        out.members.push_back(std::move(member));
    }
    if (error_) return false;
    leave_container();
    return close_object();
}

}  // namespace tembrix::ui
