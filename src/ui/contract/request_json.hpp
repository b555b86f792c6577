// Reading the JSON of a request line. An undecodable line is answered with the reader's message
// ("expected value", "trailing characters", "recursion limit exceeded", ...) followed by
// " at line L column C" where it stopped, so the reader is our own rather than a general library:
// it words every syntax problem that way, keeps members in their written order (duplicates
// included, for the decoder to judge, where a library keeps the last silently), and bounds the
// nesting depth, whatever a peer sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrix::ui {

struct JsonMember;

// One JSON value as read, before the decoder gives it a meaning.
struct JsonValue {
    enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // a non-negative integer that fits 64 bits
    std::int64_t signed_value = 0;     // a negative integer that fits 64 bits
    double float_value = 0.0;          // any other number
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in written order, duplicates kept
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// How an unexpected value is named in "invalid type: <found>, expected ..." messages:
// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_found(const JsonValue& value);

// A cursor over one request line. Each read either succeeds or records the first error with its
// position; after an error every further read fails.
class JsonReader {
public:
    // Containers may nest this deep; one level more is an error.
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips JSON white space (space, tab, line feed, carriage return).
    void skip_whitespace();
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }

    // A whole value (nested ones included) at the current position, white space first.
    bool read_value(JsonValue& out);
    // A string whose opening quote is the current character.
    bool read_string(std::string& out);
    // A scalar at the current position, for naming it in an error: null, true, false or a number.
    // Containers and strings are not read.
    bool read_scalar(JsonValue& out);
    // Counts one more open container; fails with "recursion limit exceeded" beyond kMaxDepth.
    bool enter_container();
    void leave_container() { --depth_; }
    // After the members of an object: "}" (or the error end_map would give).
    bool close_object();
    // The member separator and name before the next member: false at "}" without an error.
    bool next_member_name(bool first, std::string& name);
    // The colon between a member's name and its value.
    bool read_colon();
    // The separator before the next list element: false at "]" without an error.
    bool next_element(bool first);
    bool close_array();

    // Records an error positioned after the last character read ("... at line L column C").
    bool fail_here(std::string_view message);
    // Records an error positioned at the next character.
    bool fail_at_next(std::string_view message);

    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

private:
    bool read_literal(std::string_view rest);
    bool read_number(JsonValue& out);
    bool read_escape(std::string& out);
    bool read_hex4(std::uint16_t& out);
    bool read_array(JsonValue& out);
    bool read_object(JsonValue& out);
    [[nodiscard]] std::string position_suffix(std::size_t index) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::optional<std::string> error_;
};

}  // namespace tembrix::ui
