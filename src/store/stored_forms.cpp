/*
 * Turns enum values and lists into JSON text and reads them back. The writers build the text by
 * hand from variant names; the JSON readers parse strictly first, then look the name up in a table
 * whose position gives the enum value. Enum columns and tag lists share that lookup, while
 * pressure levels skip JSON and are matched as plain words. No state is kept between calls.
 */
#include "store/stored_forms.hpp"

#include <cstddef>

#include "common/json.hpp"
#include "common/text.hpp"

namespace tembrix {

namespace {

// The position in `names` becomes the enum value, so a table must list the variants in the order
// of their values, from 0 and without gaps: a name found at index 2 gives the enumerator whose
// value is 2.
template <typename E, std::size_t N>
std::optional<E> from_name(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// One enum value already parsed as JSON: a string naming a variant, or {"Name": null}.
template <typename E, std::size_t N>
std::optional<E> enum_from_value(const json::Ordered& value, const std::array<std::string_view, N>& names) {
    if (value.is_string()) return from_name<E>(value.get_ref<const std::string&>(), names);
    // The size is checked before begin() is read, as an empty object has no first member; an
    // object with two members is refused even when both are null.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        return from_name<E>(value.begin().key(), names);
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
std::optional<E> parse_enum(std::string_view text, const std::array<std::string_view, N>& names) {
    const auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    return enum_from_value<E>(*parsed, names);
}

// The name goes in unescaped, which gives valid JSON only while no variant name holds a quote, a
// backslash or a control character.
template <typename E>
std::string quoted_name(E value) {
    std::string out;
    const auto name = name_of(value);
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
}

}  // namespace

std::string enum_to_json(Verdict value) { return quoted_name(value); }
std::string enum_to_json(Confidence value) { return quoted_name(value); }
std::string enum_to_json(Tag value) { return quoted_name(value); }
std::string enum_to_json(ActionKind value) { return quoted_name(value); }
std::string enum_to_json(ArtifactTier value) { return quoted_name(value); }
std::string enum_to_json(ArtifactOrigin value) { return quoted_name(value); }
std::string enum_to_json(SessionStatus value) { return quoted_name(value); }

std::string tag_list_to_json(const std::vector<Tag>& tags) {
    std::string out = "[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) out += ',';
        out += quoted_name(tags[i]);
    }
    out += ']';
    return out;
}

std::string string_list_to_json(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        // Items are free text, so unlike variant names they need JSON escaping.
        out += json::quote(items[i]);
    }
    out += ']';
    return out;
}

std::string_view pressure_level_word(PressureLevel level) { return name_of(level); }

std::optional<Verdict> parse_verdict_json(std::string_view text) { return parse_enum<Verdict>(text, kVerdictNames); }
std::optional<Confidence> parse_confidence_json(std::string_view text) {
    return parse_enum<Confidence>(text, kConfidenceNames);
}
std::optional<ActionKind> parse_action_kind(std::string_view text) {
    return parse_enum<ActionKind>(text, kActionKindNames);
}
std::optional<ArtifactTier> parse_artifact_tier_json(std::string_view text) {
    return parse_enum<ArtifactTier>(text, kArtifactTierNames);
}
std::optional<ArtifactOrigin> parse_artifact_origin_json(std::string_view text) {
    return parse_enum<ArtifactOrigin>(text, kArtifactOriginNames);
}
std::optional<SessionStatus> parse_session_status_json(std::string_view text) {
    return parse_enum<SessionStatus>(text, kSessionStatusNames);
}

std::optional<std::vector<Tag>> parse_tag_list_json(std::string_view text) {
    const auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<Tag> tags;
    tags.reserve(parsed->size());
    for (const auto& element : *parsed) {
        // The elements are parsed already, so they go to the value reader rather than parse_enum;
        // ["CacheBloat",{"HiddenHog":null}] mixes both forms and still gives two tags.
        const auto tag = enum_from_value<Tag>(element, kTagNames);
        if (!tag) return std::nullopt;
        tags.push_back(*tag);
    }
    return tags;
}

std::optional<std::vector<std::string>> parse_string_list_json(std::string_view text) {
    const auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<std::string> items;
    items.reserve(parsed->size());
    for (const auto& element : *parsed) {
        // get<std::string>() throws for a value of another type; this check turns that into a
        // rejected list.
        if (!element.is_string()) return std::nullopt;
        items.push_back(element.get<std::string>());
    }
    return items;
}

std::optional<PressureLevel> parse_pressure_level(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Trimming comes before the quotes are removed, so a space just inside the quotes stays and
    // the word matches nothing. Each end loses its quotes on its own, so an unpaired or doubled
    // quote is accepted too.
    std::string_view word = text::trim_unicode(*text);
    while (!word.empty() && word.front() == '"') word.remove_prefix(1);
    while (!word.empty() && word.back() == '"') word.remove_suffix(1);
    static constexpr std::array<std::string_view, 4> kCapitalised{"Normal", "Elevated", "High", "Emergency"};
    // One index serves both word lists and the enum, so kCapitalised must keep the order and
    // length of kPressureLevelWords. "High" stands at 2 and gives the level whose value is 2.
    for (std::size_t i = 0; i < kPressureLevelWords.size(); ++i) {
        if (word == kPressureLevelWords[i] || word == kCapitalised[i]) return static_cast<PressureLevel>(i);
    }
    return std::nullopt;
}

// Looks the text up as it stands, without parsing JSON, so what enum_to_json writes is not found
// here.
std::optional<Verdict> verdict_from_name(std::string_view name) { return from_name<Verdict>(name, kVerdictNames); }
std::optional<ActionKind> action_kind_from_name(std::string_view name) {
    return from_name<ActionKind>(name, kActionKindNames);
}

}  // namespace tembrix
