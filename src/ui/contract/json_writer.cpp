#include "ui/contract/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/text.hpp"

namespace tembrix::ui {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// What each byte is to the string escaper: copied as it is, escaped, or the start of a multi-byte
// character (or an invalid byte) that needs a UTF-8 check. Everything from U+0020 up, "/" and DEL
// included, is copied as it is.
enum ByteClass : std::uint8_t { kPlain, kEscape, kMultiByte };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = kEscape;
    table['"'] = kEscape;
    table['\\'] = kEscape;
    for (std::size_t c = 0x80; c < 0x100; ++c) table[c] = kMultiByte;
    return table;
}();

// Whether none of eight bytes needs a look: no control character, quote, backslash or byte of a
// multi-byte character. Most text is plain ASCII, and this skips it eight bytes at a time.
inline bool all_plain(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return (below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | (w & kHighs)) == 0;
}

// How many bytes at the start of `text` need no look at all.
std::size_t plain_length(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::uint64_t word = 0;
    while (n - i >= sizeof word) {
        std::memcpy(&word, p + i, sizeof word);
        if (!all_plain(word)) break;
        i += sizeof word;
    }
    while (i < n && kByteClass[p[i]] == kPlain) ++i;
    return i;
}

// Length of the well-formed UTF-8 character at p (at most `left` bytes), or 0 when it is not one.
inline std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    const unsigned char b0 = p[0];
    const auto continuation = [&](std::size_t k, unsigned char lo, unsigned char hi) {
        return k < left && p[k] >= lo && p[k] <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        return continuation(1, lo, hi) && continuation(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, lo, hi) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    JsonWriter writer(out, Layout::Compact);
    writer.string(text);
}

JsonWriter::JsonWriter(std::string& buffer, Layout layout) : out_(buffer), used_(buffer.size()), layout_(layout) {}

JsonWriter::JsonWriter(std::string& buffer, Layout layout, Drain drain, std::size_t drain_at)
    : out_(buffer), used_(buffer.size()), layout_(layout), drain_(std::move(drain)), drain_at_(drain_at) {}

JsonWriter::~JsonWriter() { out_.resize(used_); }

// The buffer grows geometrically and is written into directly, which keeps each token to a copy
// instead of a call into the string's append machinery. The room ahead is always written before
// it is read, so it is not zero-filled: on a large document the page faults of zeroing fresh
// pages cost more than the writing itself. Room the buffer already has (a caller's reserve, such
// as the previous document's size) is taken first, without moving the text.
void JsonWriter::grow(std::size_t n) {
    const std::size_t size = std::max({out_.capacity(), out_.size() * 2, used_ + n + 256});
    out_.resize_and_overwrite(size, [](char*, std::size_t room) { return room; });
}

void JsonWriter::put(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
}

// Escapes in one pass, copying multi-byte characters through untouched; stops and returns false at
// the first sequence that is not UTF-8.
bool JsonWriter::put_escaped(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < n) {
        std::uint64_t word = 0;
        while (n - i >= sizeof word) {
            std::memcpy(&word, p + i, sizeof word);
            if (!all_plain(word)) break;
            i += sizeof word;
        }
        if (i >= n) break;
        const unsigned char c = p[i];
        const std::uint8_t kind = kByteClass[c];
        if (kind == kPlain) {
            ++i;
            continue;
        }
        if (kind == kMultiByte) {
            const std::size_t length = utf8_length(p + i, n - i);
            if (length == 0) return false;
            i += length;
            continue;
        }
        put(text.substr(run_start, i - run_start));
        run_start = ++i;
        switch (c) {
            case '"': put("\\\""); break;
            case '\\': put("\\\\"); break;
            case '\b': put("\\b"); break;
            case '\t': put("\\t"); break;
            case '\n': put("\\n"); break;
            case '\f': put("\\f"); break;
            case '\r': put("\\r"); break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
                put(std::string_view(escape, sizeof escape));
            }
        }
    }
    put(text.substr(run_start));
    return true;
}

void JsonWriter::put_string(std::string_view text) {
    // Most texts, and every member name, need no escape at all: one copy between the quotes.
    if (plain_length(text) == text.size()) {
        char* at = room(text.size() + 2);
        at[0] = '"';
        if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        used_ += text.size() + 2;
        return;
    }
    put('"');
    // Names, paths and arguments of other people's processes may hold any bytes; the app drops a
    // whole reply line that is not UTF-8, so broken sequences are repaired before writing.
    const std::size_t start = used_;
    if (!put_escaped(text)) {
        used_ = start;
        const bool repaired = put_escaped(text::repair_utf8(text));
        (void)repaired;  // valid by construction
    }
    put('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
    char* at = room(1 + depth * 2);
    at[0] = '\n';
    std::memset(at + 1, ' ', depth * 2);
    used_ += 1 + depth * 2;
}

// The comma and, indented, the new line and indentation before a member or a list element.
void JsonWriter::separate() {
    if (has_items_.empty()) return;
    std::uint8_t& has_items = has_items_.back();
    if (has_items) put(',');
    has_items = 1;
    if (layout_ == Layout::Indented) newline_indent(has_items_.size());
}

// A value right after its member name stands on the name's line; inside a list it is an element.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    separate();
}

void JsonWriter::key(std::string_view name) {
    separate();
    put_string(name);
    if (layout_ == Layout::Indented) {
        put(": ");
    } else {
        put(':');
    }
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    put('{');
    has_items_.push_back(0);
}

void JsonWriter::end_object() {
    const bool had_items = !has_items_.empty() && has_items_.back();
    if (!has_items_.empty()) has_items_.pop_back();
    if (had_items && layout_ == Layout::Indented) newline_indent(has_items_.size());
    put('}');
    drain_if_full();
}

void JsonWriter::begin_array() {
    before_value();
    put('[');
    has_items_.push_back(0);
}

void JsonWriter::end_array() {
    const bool had_items = !has_items_.empty() && has_items_.back();
    if (!has_items_.empty()) has_items_.pop_back();
    if (had_items && layout_ == Layout::Indented) newline_indent(has_items_.size());
    put(']');
    drain_if_full();
}

void JsonWriter::string(std::string_view text) {
    before_value();
    put_string(text);
    drain_if_full();
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    constexpr std::size_t kMaxDigits = 20;
    char* at = room(kMaxDigits);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kMaxDigits, value).ptr - at);
}

void JsonWriter::signed_integer(std::int64_t value) {
    before_value();
    constexpr std::size_t kMaxDigits = 20;  // "-9223372036854775808"
    char* at = room(kMaxDigits);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kMaxDigits, value).ptr - at);
}

void JsonWriter::fraction(double value) {
    before_value();
    put(json::format_float(value));
}

void JsonWriter::boolean(bool value) {
    before_value();
    put(value ? "true" : "false");
}

void JsonWriter::null() {
    before_value();
    put("null");
}

void JsonWriter::raw(std::string_view bytes) {
    put(bytes);
    drain_if_full();
}

void JsonWriter::drain_if_full() {
    if (!drain_ || used_ < drain_at_) return;
    if (!error_) {
        Status drained = drain_(std::string_view(out_.data(), used_));
        if (!drained) error_ = std::move(drained.error());
    }
    // After a failure, what piles up is dropped instead of holding the whole document.
    used_ = 0;
}

Status JsonWriter::status() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

Status JsonWriter::flush() {
    if (drain_) {
        if (!error_ && used_ > 0) {
            Status drained = drain_(std::string_view(out_.data(), used_));
            if (!drained) error_ = std::move(drained.error());
        }
        used_ = 0;
    }
    out_.resize(used_);
    return status();
}

}  // namespace tembrix::ui
