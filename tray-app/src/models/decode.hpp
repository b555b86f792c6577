// Typed reading of the engine's snapshot contract over nlohmann/json.
//
// The engine writes 64-bit byte counts and times; QJsonValue would carry them as doubles, so the
// app reads the parsed document with these helpers instead: every integer is range-checked in
// its own width straight from the parser's integer token, and every failure names the member
// path where it happened ("rows[2].orderedActions[0].targetKey: missing required member").
//
// The readers throw `DecodeFailure`; one failure anywhere ends the whole payload, which is what
// the contract asks for. Callers outside the models use the `decode_*` entry points, which turn
// the failure into a `DecodeError` value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tembrix::app_ui {

using Json = nlohmann::json;                // documents read from the engine
using OrderedJson = nlohmann::ordered_json;  // documents the app writes (member order kept)

struct DecodeError {
    std::string path;     // member path such as "rows[2].key"; empty for the document itself
    std::string message;  // what was wrong there

    // "<path>: <message>", or the message alone for the document itself.
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <typename T>
using Decoded = std::expected<T, DecodeError>;

class DecodeFailure : public std::exception {
public:
    explicit DecodeFailure(DecodeError error);
    [[nodiscard]] const DecodeError& error() const noexcept { return error_; }
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

private:
    DecodeError error_;
    std::string text_;
};

// Where a value sits in the document. A child refers to its parent on the caller's stack, so the
// path text is only built when something fails.
class Path {
public:
    Path() = default;
    // A root with a name, e.g. "snapshot" for the snapshot member of a reply line; the name is
    // not copied and must outlive the path.
    explicit Path(std::string_view root_name) : name_(root_name), kind_(Kind::Named) {}

    [[nodiscard]] Path member(std::string_view key) const { return Path(this, key); }
    [[nodiscard]] Path element(std::size_t index) const { return Path(this, index); }
    [[nodiscard]] std::string render() const;

    [[noreturn]] void fail(std::string message) const;

private:
    enum class Kind { Root, Named, Member, Element };
    Path(const Path* parent, std::string_view key) : parent_(parent), name_(key), kind_(Kind::Member) {}
    Path(const Path* parent, std::size_t index) : parent_(parent), index_(index), kind_(Kind::Element) {}
    void render_into(std::string& out) const;

    const Path* parent_ = nullptr;
    std::string_view name_;
    std::size_t index_ = 0;
    Kind kind_ = Kind::Root;
};

// Parses one JSON document. Beyond plain JSON it refuses a key given twice in one object (the
// parser alone would keep the last one silently) and a leading byte order mark.
[[nodiscard]] Decoded<Json> parse_json_document(std::string_view text);

// Runs a throwing reader and hands its failure back as a value.
template <typename Read>
[[nodiscard]] auto catch_decode(Read&& read) -> Decoded<decltype(read())> {
    try {
        return read();
    } catch (const DecodeFailure& failure) {
        return std::unexpected(failure.error());
    }
}

// "string", "number", "object", ... as the messages name JSON types.
[[nodiscard]] std::string_view json_type_name(const Json& value);

// Readers of one present, non-null value. Each fails on a value of another JSON type.
[[nodiscard]] std::string read_string(const Json& value, const Path& path);
[[nodiscard]] bool read_flag(const Json& value, const Path& path);
// Any JSON number, integer tokens included.
[[nodiscard]] double read_number(const Json& value, const Path& path);
[[nodiscard]] std::vector<std::string> read_strings(const Json& value, const Path& path);

namespace detail {
[[nodiscard]] std::string integer_type_name(bool is_signed, std::size_t bits);
}

// An integer token within the range of I. A fractional or exponent token ("1.5", "2.0", "1e3")
// is not an integer, and a token beyond 64 bits arrives from the parser as a float, so both fail.
template <typename I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
[[nodiscard]] I read_integer(const Json& value, const Path& path) {
    const auto type_name = [] { return detail::integer_type_name(std::is_signed_v<I>, sizeof(I) * 8); };
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            path.fail(std::to_string(raw) + " is out of range for " + type_name());
        }
        return static_cast<I>(raw);
    }
    if (value.is_number_integer()) {
        const auto raw = value.get<std::int64_t>();
        if (std::cmp_less(raw, std::numeric_limits<I>::min()) || std::cmp_greater(raw, std::numeric_limits<I>::max())) {
            path.fail(std::to_string(raw) + " is out of range for " + type_name());
        }
        return static_cast<I>(raw);
    }
    if (value.is_number_float()) path.fail("expected " + type_name() + ", got " + value.dump());
    path.fail("expected " + type_name() + ", got " + std::string(json_type_name(value)));
}

// A JSON array whose every element reads with `read_element(element, element_path)`.
template <typename ReadElement>
[[nodiscard]] auto read_list(const Json& value, const Path& path, ReadElement&& read_element) {
    using Element = std::decay_t<decltype(read_element(value, path))>;
    if (!value.is_array()) path.fail("expected an array, got " + std::string(json_type_name(value)));
    std::vector<Element> out;
    out.reserve(value.size());
    std::size_t index = 0;
    for (const auto& element : value) {
        out.push_back(read_element(element, path.element(index)));
        ++index;
    }
    return out;
}

// A list reader for `ObjectReader` members: list_of(read_action_descriptor).
template <typename ReadElement>
[[nodiscard]] auto list_of(ReadElement read_element) {
    return [read_element](const Json& value, const Path& path) { return read_list(value, path, read_element); };
}

// The members of one JSON object. Keys the record does not ask for are never looked at.
class ObjectReader {
public:
    // Fails unless `value` is an object.
    ObjectReader(const Json& value, const Path& path);

    // The member's value, or nullptr when the key is missing or its value is null: the contract
    // treats the two alike wherever a member may be left out.
    [[nodiscard]] const Json* find(std::string_view key) const;

    // A member that must be present and non-null.
    template <typename Read>
    [[nodiscard]] auto required(std::string_view key, Read&& read) const {
        const Path at = path_.member(key);
        const auto it = object_.find(key);
        if (it == object_.end()) at.fail("missing required member");
        if (it->is_null()) at.fail("required member is null");
        return read(*it, at);
    }

    // A member that is absent when missing or null.
    template <typename Read>
    [[nodiscard]] auto optional(std::string_view key, Read&& read) const
        -> std::optional<std::decay_t<decltype(read(std::declval<const Json&>(), std::declval<const Path&>()))>> {
        const Json* found = find(key);
        if (found == nullptr) return std::nullopt;
        return read(*found, path_.member(key));
    }

    // A member of a lenient record: the default stands in when missing or null, while a present
    // value still has to read by its own rules.
    template <typename Read, typename Default>
    [[nodiscard]] auto or_default(std::string_view key, Read&& read, Default&& fallback) const
        -> std::decay_t<decltype(read(std::declval<const Json&>(), std::declval<const Path&>()))> {
        const Json* found = find(key);
        if (found == nullptr) return std::forward<Default>(fallback);
        return read(*found, path_.member(key));
    }

    [[nodiscard]] const Path& path() const { return path_; }

private:
    const Json& object_;
    Path path_;
};

// The compact text of a document the app writes; text that is not valid UTF-8 (only possible in
// values the app built itself) is repaired rather than thrown on.
[[nodiscard]] std::string write_compact(const OrderedJson& document);

}  // namespace tembrix::app_ui
