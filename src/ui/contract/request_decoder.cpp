// Decoding a request line. Reading happens in one pass: "kind" is decoded the moment it is met,
// every other member is held as read; once the object (or array) is closed, the held members
// are decoded into the chosen variant, and only then is the rest of the line checked.
#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ui/contract/protocol.hpp"

namespace tembrix::ui {

namespace {

// The type settles which JSON values decode_field accepts for a member and which alternative of
// FieldValue comes out. assemble later fetches exactly that alternative, so the two functions have
// to agree on each entry.
enum class FieldType : std::uint8_t { Text, OptionalText, Float, Flag, StorageModeWord, Instance };

// One member of a variant. The object form finds it by an exact match on the name, while the array
// form goes by position alone and uses the name for nothing.
struct FieldShape {
    std::string_view name;
    FieldType type;
    // A member the array form does not carry: its elements stay what they were before it came.
    bool object_only = false;
};

// Types whose member may be left out of an object. The slot then stays empty and assemble turns it
// into an empty optional. For the other types assemble reads the slot unchecked, so decode_members
// has to report them as missing first.
bool optional_field(FieldType type) { return type == FieldType::OptionalText || type == FieldType::Instance; }

struct VariantShape {
    std::string_view name;  // as it appears in length errors
    std::span<const FieldShape> fields;
};

// A member's place in its table is also its slot in FieldValues and, in the array form, its place
// after the tag. assemble reads slots by fixed index, so reordering a table changes both which
// arrays are accepted and what assemble finds.
constexpr FieldShape kAdvancedHistoryFields[] = {{"selectedKey", FieldType::OptionalText}};
constexpr FieldShape kRefreshFields[] = {{"refreshIntervalSeconds", FieldType::Float}};
constexpr FieldShape kStorageModeFields[] = {{"storageMode", FieldType::StorageModeWord}};
constexpr FieldShape kEvidenceFields[] = {{"enabled", FieldType::Flag}};
// The object-only member has to stay last: decode_elements counts the other members and takes that
// many from the front of the table, here actionId and targetKey.
constexpr FieldShape kActionFields[] = {
    {"actionId", FieldType::Text}, {"targetKey", FieldType::Text}, {"instance", FieldType::Instance, true}};
constexpr FieldShape kCommandFields[] = {{"commandId", FieldType::Text}};

// Indexed by the numeric value of RequestKind, so the rows must keep the order of that enum. A row
// out of place would decode one kind with the members of another.
constexpr std::array<VariantShape, 7> kVariants{{
    {"GetSnapshot", {}},
    {"GetAdvancedHistory", kAdvancedHistoryFields},
    {"UpdateRefreshInterval", kRefreshFields},
    {"UpdateStorageMode", kStorageModeFields},
    {"UpdateEvidenceCapture", kEvidenceFields},
    {"DispatchAction", kActionFields},
    {"DispatchCommand", kCommandFields},
}};

// Supplies the words for the error message and the bound for the numeric form; whether a word is
// accepted is up to storage_mode_from_word. If the list grows, the "i < 3" spelled out in
// decode_storage_mode has to follow.
constexpr std::array<std::string_view, 3> kStorageModeWordList{"low", "balanced", "deep_investigation"};

// "one of `a`, `b`, `c`", as unknown-variant messages list the accepted words.
template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& words) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

// The number 5 where text is wanted gives "invalid type: integer `5`, expected a string". Errors
// built here carry no line and column; only those recorded by JsonReader do.
Error invalid_type(const JsonValue& found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", describe_found(found), expected));
}

using FieldValue =
    std::variant<std::string, std::optional<std::string>, double, bool, StorageMode, std::optional<contract::ActionInstance>>;

constexpr std::string_view kInstanceExpected = "an instance object {\"pid\": <pid>, \"startTimeUs\": <microseconds>}";

// {"pid": N, "startTimeUs": T}: both members once, nothing else; a pid above 0 that fits 32 bits
// and a start time of 0 or more that fits 64 bits. Null is no instance.
Result<std::optional<contract::ActionInstance>> decode_instance(const JsonValue& value) {
    if (value.type == JsonValue::Type::Null) return std::optional<contract::ActionInstance>();
    if (value.type != JsonValue::Type::Object) return std::unexpected(invalid_type(value, kInstanceExpected));
    // Empty until the member is seen, which serves both the duplicate check in the loop and the
    // missing check after it. A plain 0 could not do this, since 0 is a valid start time.
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> start;
    for (const JsonMember& member : value.members) {
        const bool is_pid = member.name == "pid";
        if (!is_pid && member.name != "startTimeUs") {
            return std::unexpected(
                Error(fmt::format("unknown field `{}` in instance, expected `pid` or `startTimeUs`", member.name)));
        }
        // Tested before the value is looked at, so a repeated member is refused even when both
        // values are equal.
        if (is_pid ? pid.has_value() : start.has_value()) {
            return std::unexpected(Error(fmt::format("duplicate field `{}` in instance", member.name)));
        }
        const JsonValue& number = member.value;
        // Negative integers are numbers of the right sort but out of range, so they get a value
        // error rather than a type error: -5 as pid gives "invalid value: integer `-5`, expected a
        // pid above 0".
        if (number.type == JsonValue::Type::Signed) {
            return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected {}", number.signed_value,
                                                     is_pid ? "a pid above 0" : "a start time of 0 or more")));
        }
        if (number.type != JsonValue::Type::Unsigned) {
            return std::unexpected(invalid_type(number, is_pid ? "a pid" : "a start time in microseconds"));
        }
        // Compared as unsigned 64-bit, before the narrowing casts below. A pid of 2147483647
        // passes and 2147483648 is refused instead of wrapping to a negative number.
        const std::uint64_t limit = is_pid ? std::numeric_limits<std::int32_t>::max()
                                           : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (number.unsigned_value > limit || (is_pid && number.unsigned_value == 0)) {
            return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected {}", number.unsigned_value,
                                                     is_pid ? "a pid above 0" : "a start time within 64 bits")));
        }
        if (is_pid) pid = static_cast<std::int32_t>(number.unsigned_value);
        else start = static_cast<std::int64_t>(number.unsigned_value);
    }
    if (!pid) return std::unexpected(Error("missing field `pid` in instance"));
    if (!start) return std::unexpected(Error("missing field `startTimeUs` in instance"));
    return std::optional<contract::ActionInstance>(contract::ActionInstance{.pid = *pid, .start_time_us = *start});
}

Result<StorageMode> decode_storage_mode_word(std::string_view word) {
    if (const auto mode = storage_mode_from_word(word)) return *mode;
    return std::unexpected(Error(fmt::format("unknown variant `{}`, expected {}", word, one_of(kStorageModeWordList))));
}

// The storage mode as its word, as its index 0..2, or as an object with the word as its only key
// and null as its value.
Result<StorageMode> decode_storage_mode(const JsonValue& value) {
    switch (value.type) {
        case JsonValue::Type::String: return decode_storage_mode_word(value.text);
        case JsonValue::Type::Unsigned:
            // The index becomes the enum value by a plain cast, so StorageMode must be numbered
            // from 0 in the order of the word list. This check keeps the cast within the listed
            // modes.
            if (value.unsigned_value < kStorageModeWordList.size()) {
                return static_cast<StorageMode>(value.unsigned_value);
            }
            return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 3",
                                                     value.unsigned_value)));
        case JsonValue::Type::Object: {
            if (value.members.size() != 1) {
                return std::unexpected(Error("invalid value: map, expected map with a single key"));
            }
            const JsonMember& only = value.members.front();
            // The word is checked before its value, so an unknown word is the error reported even
            // when the value is not null either.
            const Result<StorageMode> mode = decode_storage_mode_word(only.name);
            if (!mode) return mode;
            if (only.value.type != JsonValue::Type::Null) return std::unexpected(invalid_type(only.value, "unit variant"));
            return mode;
        }
        // Negative numbers, floats, booleans, null and arrays end here. So -1 is a type error,
        // while 3 is an index out of range.
        default: return std::unexpected(invalid_type(value, "variant identifier"));
    }
}

// Checks the JSON type against the field type and wraps the result in the matching FieldValue
// alternative. Both forms of a request go through here, so a member obeys the same rules in an
// object and in an array.
Result<FieldValue> decode_field(FieldType type, const JsonValue& value) {
    switch (type) {
        case FieldType::Text:
            if (value.type == JsonValue::Type::String) return FieldValue(value.text);
            return std::unexpected(invalid_type(value, "a string"));
        case FieldType::OptionalText:
            if (value.type == JsonValue::Type::Null) return FieldValue(std::optional<std::string>());
            // The optional is spelled out on purpose: a bare string would select the std::string
            // alternative, and the std::get for an optional string in assemble would throw.
            if (value.type == JsonValue::Type::String) return FieldValue(std::optional<std::string>(value.text));
            return std::unexpected(invalid_type(value, "a string"));
        case FieldType::Float:
            // Any JSON number will do: "2" is as good as "2.0".
            if (value.type == JsonValue::Type::Unsigned) return FieldValue(static_cast<double>(value.unsigned_value));
            if (value.type == JsonValue::Type::Signed) return FieldValue(static_cast<double>(value.signed_value));
            if (value.type == JsonValue::Type::Float) return FieldValue(value.float_value);
            return std::unexpected(invalid_type(value, "f64"));
        case FieldType::Flag:
            if (value.type == JsonValue::Type::Bool) return FieldValue(value.boolean);
            return std::unexpected(invalid_type(value, "a boolean"));
        case FieldType::StorageModeWord: {
            const Result<StorageMode> mode = decode_storage_mode(value);
            if (!mode) return std::unexpected(mode.error());
            return FieldValue(*mode);
        }
        case FieldType::Instance: {
            auto instance = decode_instance(value);
            if (!instance) return std::unexpected(instance.error());
            return FieldValue(std::move(*instance));
        }
    }
    return std::unexpected(Error("unsupported field"));
}

using FieldValues = std::array<std::optional<FieldValue>, 3>;

// Builds the request from slots filled in table order. It checks nothing itself: required slots
// must be filled and hold the alternative of their field type, which both callers ensure before
// they call. Strings are moved out, so the slots are spent afterwards.
BackendRequest assemble(RequestKind kind, FieldValues& values) {
    const auto text = [&](std::size_t i) { return std::get<std::string>(std::move(*values[i])); };
    switch (kind) {
        case RequestKind::GetSnapshot: break;
        case RequestKind::GetAdvancedHistory:
            // A missing selectedKey leaves the slot empty and a null one fills it with an empty
            // optional; both end as no key.
            return GetAdvancedHistory{values[0] ? std::get<std::optional<std::string>>(std::move(*values[0]))
                                                : std::nullopt};
        case RequestKind::UpdateRefreshInterval: return UpdateRefreshInterval{std::get<double>(*values[0])};
        case RequestKind::UpdateStorageMode: return UpdateStorageMode{std::get<StorageMode>(*values[0])};
        case RequestKind::UpdateEvidenceCapture: return UpdateEvidenceCapture{std::get<bool>(*values[0])};
        case RequestKind::DispatchAction: {
            std::string action_id = text(0);
            std::string target_key = text(1);
            std::optional<contract::ActionInstance> instance;
            // The slot is empty when the object leaves the instance out and whenever the array
            // form was used, which has no place for it.
            if (values[2]) instance = std::get<std::optional<contract::ActionInstance>>(*values[2]);
            return DispatchAction{std::move(action_id), std::move(target_key), instance};
        }
        case RequestKind::DispatchCommand: return DispatchCommand{text(0)};
    }
    return GetSnapshot{};
}

// Members of the object form, in written order: the variant's own members must be there once
// each (an optional one may be missing); members of other kinds are ignored.
Result<BackendRequest> decode_members(RequestKind kind, const std::vector<JsonMember>& members) {
    const VariantShape& shape = kVariants[static_cast<std::size_t>(kind)];
    FieldValues values;
    for (const JsonMember& member : members) {
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (member.name != shape.fields[i].name) continue;
            // A slot counts as filled even when it holds an empty optional, so a null selectedKey
            // followed by a second one is still a duplicate.
            if (values[i]) return std::unexpected(Error(fmt::format("duplicate field `{}`", member.name)));
            Result<FieldValue> value = decode_field(shape.fields[i].type, member.value);
            if (!value) return std::unexpected(value.error());
            values[i] = std::move(*value);
        }
    }
    // Runs after all members are decoded, so a wrong value is reported ahead of a missing member.
    // Among several missing ones the first in table order is named: an action with neither member
    // reports actionId.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (values[i]) continue;
        if (optional_field(shape.fields[i].type)) continue;
        return std::unexpected(Error(fmt::format("missing field `{}`", shape.fields[i].name)));
    }
    return assemble(kind, values);
}

// Elements of the array form after the tag: the variant's members in table order, no more, no
// fewer.
Result<BackendRequest> decode_elements(RequestKind kind, const std::vector<JsonValue>& elements) {
    const VariantShape& shape = kVariants[static_cast<std::size_t>(kind)];
    // For DispatchAction this is 2 of its 3 members. Optional members count too, so the array form
    // of GetAdvancedHistory needs its element, if only as null.
    const std::size_t wanted = static_cast<std::size_t>(
        std::ranges::count_if(shape.fields, [](const FieldShape& field) { return !field.object_only; }));
    FieldValues values;
    for (std::size_t i = 0; i < wanted; ++i) {
        // The index of the first absent element equals the number of elements given after the tag.
        // An action with one element decodes it at i = 0 and fails at i = 1 with "invalid length
        // 1".
        if (i >= elements.size()) {
            return std::unexpected(Error(fmt::format("invalid length {}, expected struct variant BackendRequest::{} with {} element{}",
                                                     i, shape.name, wanted, wanted == 1 ? "" : "s")));
        }
        Result<FieldValue> value = decode_field(shape.fields[i].type, elements[i]);
        if (!value) return std::unexpected(value.error());
        values[i] = std::move(*value);
    }
    // Surplus elements are noticed only after the wanted ones have decoded, so a bad value among
    // those is reported first.
    if (elements.size() > wanted) {
        return std::unexpected(Error(fmt::format("invalid length {}, expected {} element{} in sequence",
                                                 elements.size(), wanted, wanted == 1 ? "" : "s")));
    }
    return assemble(kind, values);
}

// The value of "kind" at the reader's position, positioned where reading it stopped.
std::optional<RequestKind> read_kind(JsonReader& reader) {
    reader.skip_whitespace();
    if (reader.at_end()) {
        reader.fail_at_next("EOF while parsing a value");
        return std::nullopt;
    }
    JsonValue value;
    // Arrays and objects are left unread because deserialize_request_kind refuses them by type
    // alone; the error then points at the bracket. read_scalar rejects whatever cannot start a
    // value.
    switch (reader.peek()) {
        case '"':
            value.type = JsonValue::Type::String;
            if (!reader.read_string(value.text)) return std::nullopt;
            break;
        // A container is named without being read.
        case '[': value.type = JsonValue::Type::Array; break;
        case '{': value.type = JsonValue::Type::Object; break;
        default:
            if (!reader.read_scalar(value)) return std::nullopt;
    }
    const Result<RequestKind> kind = deserialize_request_kind(value);
    if (!kind) {
        // Recorded through the reader so that the message gains a position, just behind the word
        // for a string.
        reader.fail_here(kind.error().message());
        return std::nullopt;
    }
    return *kind;
}

// What one pass over the line leaves behind. Only one of the two lists is filled, as array_form
// tells, and kind means something only once the reading function has returned true.
struct TaggedRequest {
    RequestKind kind = RequestKind::GetSnapshot;
    bool array_form = false;
    std::vector<JsonMember> members;
    std::vector<JsonValue> elements;
};

// Expects the reader at the opening brace. The kind may stand anywhere among the members, which is
// why the others are kept as plain values instead of being decoded on the spot.
bool read_tagged_object(JsonReader& reader, TaggedRequest& out) {
    if (!reader.enter_container()) return false;
    reader.advance();
    std::optional<RequestKind> kind;
    std::string name;
    for (bool first = true; reader.next_member_name(first, name); first = false) {
        if (name == "kind") {
            if (kind) {
                // Refused before the second value is read; skipping whitespace first puts the
                // position at the colon.
                reader.skip_whitespace();
                return reader.fail_here("duplicate field `kind`");
            }
            if (!reader.read_colon()) return false;
            kind = read_kind(reader);
            if (!kind) return false;
            continue;
        }
        JsonMember member{std::move(name), {}};
        if (!reader.read_colon() || !reader.read_value(member.value)) return false;
        out.members.push_back(std::move(member));
    }
    // next_member_name returns false both at the closing brace and on an error, and only the
    // reader's error tells them apart.
    if (reader.error()) return false;
    reader.leave_container();
    if (!reader.close_object()) return false;
    // Checked after the brace is consumed, so a syntax error inside the object takes precedence
    // over a missing kind.
    if (!kind) return reader.fail_here("missing field `kind`");
    out.kind = *kind;
    return true;
}

// Expects the reader at the opening bracket. The tag must be the first element, so unlike in the
// object form the kind is known before any other value is read.
bool read_tagged_array(JsonReader& reader, TaggedRequest& out) {
    if (!reader.enter_container()) return false;
    reader.advance();
    out.array_form = true;
    // False here means an error or an empty array. An empty one is closed first, so "[]" reports
    // the missing kind at column 2.
    if (!reader.next_element(true)) {
        if (reader.error()) return false;
        reader.leave_container();
        if (!reader.close_array()) return false;
        return reader.fail_here("missing field `kind`");
    }
    const std::optional<RequestKind> kind = read_kind(reader);
    if (!kind) return false;
    out.kind = *kind;
    while (reader.next_element(false)) {
        JsonValue element;
        if (!reader.read_value(element)) return false;
        out.elements.push_back(std::move(element));
    }
    if (reader.error()) return false;
    reader.leave_container();
    return reader.close_array();
}

bool read_tagged(JsonReader& reader, TaggedRequest& out) {
    reader.skip_whitespace();
    if (reader.at_end()) return reader.fail_at_next("EOF while parsing a value");
    if (reader.peek() == '{') return read_tagged_object(reader, out);
    if (reader.peek() == '[') return read_tagged_array(reader, out);
    JsonValue value;
    // The whole value is read before it is refused, so broken syntax is reported as such, and the
    // type error can quote what was found.
    if (!reader.read_value(value)) return false;
    return reader.fail_here(fmt::format("invalid type: {}, expected internally tagged enum BackendRequest",
                                        describe_found(value)));
}

}  // namespace

// The position of the tag in kRequestKindTags becomes the enum value, so that table must keep the
// order of RequestKind. The match is exact, including case.
Result<RequestKind> deserialize_request_kind(const JsonValue& value) {
    if (value.type != JsonValue::Type::String) return std::unexpected(invalid_type(value, "variant identifier"));
    for (std::size_t i = 0; i < kRequestKindTags.size(); ++i) {
        if (value.text == kRequestKindTags[i]) return static_cast<RequestKind>(i);
    }
    return std::unexpected(
        Error(fmt::format("unknown variant `{}`, expected {}", value.text, one_of(kRequestKindTags))));
}

Result<BackendRequest> decode_backend_request(std::string_view line) {
    JsonReader reader(line);
    TaggedRequest tagged;
    // Dereferencing the error is sound because read_tagged returns false only after the reader has
    // recorded one.
    if (!read_tagged(reader, tagged)) return std::unexpected(Error(*reader.error()));
    Result<BackendRequest> request = tagged.array_form ? decode_elements(tagged.kind, tagged.elements)
                                                       : decode_members(tagged.kind, tagged.members);
    // A member that does not decode therefore wins over stray text behind the object or array.
    if (!request) return request;
    reader.skip_whitespace();
    if (!reader.at_end()) {
        reader.fail_at_next("trailing characters");
        return std::unexpected(Error(*reader.error()));
    }
    return request;
}

}  // namespace tembrix::ui
