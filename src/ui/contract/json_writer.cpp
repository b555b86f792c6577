#include "ui/contract/json_writer.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/text.hpp"

namespace tembrix::ui {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes that cannot stand raw inside a JSON string. Everything from U+0020 up, "/" and DEL
// included, is copied as it is.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

bool is_ascii(std::string_view s) {
    unsigned char any_high = 0;
    for (const char c : s) any_high |= static_cast<unsigned char>(c);
    return any_high < 0x80;
}

// `s` must be valid UTF-8: multi-byte characters are copied through untouched.
void append_escaped_valid(std::string& out, std::string_view s) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!kNeedsEscape[c]) continue;
        out.append(s.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(s.data() + run_start, s.size() - run_start);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Names, paths and arguments of other people's processes may hold any bytes; the app drops a
    // whole reply line that is not UTF-8, so broken sequences are repaired before writing.
    if (is_ascii(text) || text::is_valid_utf8(text)) {
        append_escaped_valid(out, text);
    } else {
        append_escaped_valid(out, text::repair_utf8(text));
    }
    out += '"';
}

JsonWriter::JsonWriter(std::string& buffer, Layout layout) : out_(buffer), layout_(layout) {
    has_items_.reserve(16);
}

JsonWriter::JsonWriter(std::string& buffer, Layout layout, Drain drain, std::size_t drain_at)
    : out_(buffer), layout_(layout), drain_(std::move(drain)), drain_at_(drain_at) {
    has_items_.reserve(16);
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// Separators and indentation that precede a value: none after a member name; inside a list a
// comma before every element but the first and, indented, a new line at the element's depth.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = 1;
    if (layout_ == Layout::Indented) newline_indent(has_items_.size());
}

void JsonWriter::key(std::string_view name) {
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = 1;
    }
    if (layout_ == Layout::Indented) newline_indent(has_items_.size());
    append_json_string(out_, name);
    out_ += layout_ == Layout::Indented ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(0);
}

void JsonWriter::end_object() {
    const bool had_items = !has_items_.empty() && has_items_.back();
    if (!has_items_.empty()) has_items_.pop_back();
    if (had_items && layout_ == Layout::Indented) newline_indent(has_items_.size());
    out_ += '}';
    drain_if_full();
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(0);
}

void JsonWriter::end_array() {
    const bool had_items = !has_items_.empty() && has_items_.back();
    if (!has_items_.empty()) has_items_.pop_back();
    if (had_items && layout_ == Layout::Indented) newline_indent(has_items_.size());
    out_ += ']';
    drain_if_full();
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    drain_if_full();
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
}

void JsonWriter::signed_integer(std::int64_t value) {
    before_value();
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
}

void JsonWriter::fraction(double value) {
    before_value();
    out_ += json::format_float(value);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::raw(std::string_view bytes) {
    out_ += bytes;
    drain_if_full();
}

void JsonWriter::drain_if_full() {
    if (!drain_ || out_.size() < drain_at_) return;
    if (error_) {
        // Output has failed for good: drop what piles up instead of holding the whole document.
        out_.clear();
        return;
    }
    Status drained = drain_(out_);
    out_.clear();
    if (!drained) error_ = std::move(drained.error());
}

Status JsonWriter::status() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

Status JsonWriter::flush() {
    if (drain_ && !error_ && !out_.empty()) {
        Status drained = drain_(out_);
        out_.clear();
        if (!drained) error_ = std::move(drained.error());
    }
    if (error_) {
        out_.clear();  // nothing more reaches a failed output
        return std::unexpected(*error_);
    }
    return {};
}

}  // namespace tembrix::ui
