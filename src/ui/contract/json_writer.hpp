// The streaming JSON writer of the popover contract: records are written member by member
// straight into an output buffer, with no document tree in between, in either the compact layout
// of protocol lines or the two-space indented layout of the exported document.
//
// What the app's decoder relies on, whatever a record holds: strings are valid UTF-8 (invalid
// bytes become U+FFFD), only the double quote, the backslash and characters below U+0020 are
// escaped (\b \t \n \f \r, otherwise lower-case \u00xx; "/" and DEL stay raw), and a float that is
// not finite is written as null. The output never contains a raw line feed outside the indented
// layout's own whitespace, so a compact reply stays one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace tembrix::ui {

using json::Layout;

class JsonWriter {
public:
    // Takes the buffered bytes when the writer drains; an error stops all further output.
    using Drain = std::function<Status(std::string_view)>;

    // Appends to `buffer`, which the caller owns; writing to memory cannot fail. The text is in
    // `buffer` after flush() or once the writer is gone (it works ahead in the buffer's spare
    // room, so the buffer's tail is scratch space meanwhile).
    JsonWriter(std::string& buffer, Layout layout);
    // Hands the buffered text to `drain` whenever it holds at least `drain_at` bytes, and on
    // flush(), so a large document streams through a small buffer.
    JsonWriter(std::string& buffer, Layout layout, Drain drain, std::size_t drain_at);
    ~JsonWriter();

    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // A member name inside an object; the member's value follows with the next call.
    void key(std::string_view name);

    void string(std::string_view text);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    // Shortest round-trip digits ("1.0", "0.00001", "1e-7", "1e+16"); null when not finite.
    void fraction(double value);
    void boolean(bool value);
    void null();
    // Bytes outside the JSON value, such as the line feed that ends a reply line.
    void raw(std::string_view bytes);

    // False once a drain has failed; writers of long lists stop early then.
    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    // The first drain error, if any, without draining.
    [[nodiscard]] Status status() const;
    // Settles the text in the buffer, or hands it to the drain; returns the first drain error.
    [[nodiscard]] Status flush();

private:
    // `n` writable bytes at the end of the text.
    char* room(std::size_t n) {
        if (out_.size() - used_ < n) grow(n);
        return out_.data() + used_;
    }
    void grow(std::size_t n);
    void put(char c) { *room(1) = c; ++used_; }
    void put(std::string_view bytes);
    void put_string(std::string_view text);
    bool put_escaped(std::string_view text);
    void separate();
    void before_value();
    void newline_indent(std::size_t depth);
    void drain_if_full();

    std::string& out_;
    // Bytes of `out_` that hold text; the rest of `out_` is room to write ahead into.
    std::size_t used_ = 0;
    Layout layout_;
    Drain drain_;
    std::size_t drain_at_ = 0;
    // One entry per open object or list: whether it has a member or element yet.
    std::vector<std::uint8_t> has_items_;
    bool after_key_ = false;
    std::optional<Error> error_;
};

// Appends `text` as a JSON string literal with the contract's escapes (see above).
void append_json_string(std::string& out, std::string_view text);

}  // namespace tembrix::ui
