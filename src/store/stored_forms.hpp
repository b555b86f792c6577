// The text forms under which the shared enums and string lists live in the database columns,
// and their readers.
//
// Writers produce exactly one form: an enum value is its variant name between double quotes
// (its JSON encoding), a list is a compact JSON array, and a pressure level is the bare
// lower-case word. Readers are more forgiving (surrounding white space, the one-member object
// form {"Name":null}) and never throw: a text they reject gives std::nullopt, and each table's
// row reader substitutes its own fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/enums.hpp"

namespace tembrix {

// ---- writers ------------------------------------------------------------------------------

[[nodiscard]] std::string enum_to_json(Verdict value);
[[nodiscard]] std::string enum_to_json(Confidence value);
[[nodiscard]] std::string enum_to_json(Tag value);
[[nodiscard]] std::string enum_to_json(ActionKind value);
[[nodiscard]] std::string enum_to_json(ArtifactTier value);
[[nodiscard]] std::string enum_to_json(ArtifactOrigin value);
[[nodiscard]] std::string enum_to_json(SessionStatus value);

// ["CacheBloat","HiddenHog"]; an empty list is "[]".
[[nodiscard]] std::string tag_list_to_json(const std::vector<Tag>& tags);
// Compact JSON array of JSON strings with standard escaping; an empty list is "[]".
[[nodiscard]] std::string string_list_to_json(const std::vector<std::string>& items);
// "normal", "elevated", "high" or "emergency".
[[nodiscard]] std::string_view pressure_level_word(PressureLevel level);

// ---- readers ------------------------------------------------------------------------------

// JSON enum readers: a JSON string holding a variant name exactly (case included), or the
// object form with that name as its one key and null as its value; white space around.
[[nodiscard]] std::optional<Verdict> parse_verdict_json(std::string_view text);
[[nodiscard]] std::optional<Confidence> parse_confidence_json(std::string_view text);
[[nodiscard]] std::optional<ActionKind> parse_action_kind(std::string_view text);
[[nodiscard]] std::optional<ArtifactTier> parse_artifact_tier_json(std::string_view text);
[[nodiscard]] std::optional<ArtifactOrigin> parse_artifact_origin_json(std::string_view text);
[[nodiscard]] std::optional<SessionStatus> parse_session_status_json(std::string_view text);

// A JSON array whose every element is read as above; one bad element fails the whole list.
[[nodiscard]] std::optional<std::vector<Tag>> parse_tag_list_json(std::string_view text);
// A JSON array of JSON strings, white space around it only.
[[nodiscard]] std::optional<std::vector<std::string>> parse_string_list_json(std::string_view text);

// Reads the bare word, its quoted form and the capitalised word ("high", "\"high\"", "High");
// no text, an empty text and anything else give no level.
[[nodiscard]] std::optional<PressureLevel> parse_pressure_level(const std::optional<std::string>& text);

// The variant whose name equals `name` exactly: no quotes, no trimming, case-sensitive.
[[nodiscard]] std::optional<Verdict> verdict_from_name(std::string_view name);
[[nodiscard]] std::optional<ActionKind> action_kind_from_name(std::string_view name);

}  // namespace tembrix
