/*
 * Turns a capture directory's metadata.json into an ArtifactMetadata record, refusing the whole
 * file on the first thing that doesn't fit. read_artifact_metadata reads the bounded file and
 * hands its text to parse_artifact_metadata, which walks the object's keys once. Each known key
 * goes through a typed reader and then `assign`, which either fills the record's field or passes
 * the error on. A bit mask gathers the required keys met on the way and is checked only after the
 * walk, so key order doesn't matter. Errors travel as values, with the file's path added at the
 * outer level.
 */
#include "prune/artifact_metadata_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tembrix {

namespace {

using json::Ordered;

// Shared wording for a value of the wrong JSON type; 1.5 under score_at_capture gives "invalid
// type for `score_at_capture`: expected an integer".
Error field_error(std::string_view key, std::string_view expected) {
    return Error(fmt::format("invalid type for `{}`: expected {}", key, expected));
}

// The unsigned test must come first, because is_number_integer is true of unsigned numbers as
// well. Wrong type and out of range give different messages.
template <typename Int>
Result<Int> read_integer(const Ordered& value, std::string_view key) {
    // Integers only: 2.0 or 1e3 is not an integer here, and the value must fit the field.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // Compared in 64 bits before narrowing, so 4294967296 for a 32-bit unsigned field is
        // refused instead of wrapping to 0.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(v);
        return std::unexpected(Error(fmt::format("invalid value for `{}`: {} is out of range", key, v)));
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // For an unsigned field this test is compiled out, so a negative number such as -1 falls
        // through to the range error. A signed field needs only its lower bound checked, as values
        // above zero were handled by the unsigned branch.
        if constexpr (std::numeric_limits<Int>::is_signed) {
            if (v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return static_cast<Int>(v);
        }
        return std::unexpected(Error(fmt::format("invalid value for `{}`: {} is out of range", key, v)));
    }
    return std::unexpected(field_error(key, "an integer"));
}

Result<std::string> read_string(const Ordered& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected(field_error(key, "a string"));
    return value.get<std::string>();
}

// The position of the matching name becomes the enumerator's value, so `names` must list the names
// in enumerator order, starting at 0. Matching is exact, case included, and an unlisted name is an
// error, not a default.
template <typename Enum, std::size_t N>
Result<Enum> read_enum(const Ordered& value, std::string_view key, const std::array<std::string_view, N>& names) {
    if (!value.is_string()) return std::unexpected(field_error(key, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) return static_cast<Enum>(i);
    }
    return std::unexpected(Error(fmt::format("unknown variant `{}` for `{}`", text, key)));
}

// On failure `out` keeps its old value and only the error moves on, which lets each key's branch
// be a single statement whatever the field's type.
template <typename T, typename From>
Status assign(T& out, Result<From> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// Two layers of absence: an empty optional inside a successful result means null was given, while
// malformed text is an error and never passes as "no session".
Result<std::optional<Uuid>> read_optional_uuid(const Ordered& value, std::string_view key) {
    if (value.is_null()) return std::optional<Uuid>{};
    if (!value.is_string()) return std::unexpected(field_error(key, "a UUID string or null"));
    const auto id = Uuid::parse(value.get_ref<const std::string&>());
    if (!id) return std::unexpected(Error(fmt::format("invalid UUID for `{}`", key)));
    return std::optional<Uuid>{*id};
}

// Unlike read_string, null is accepted here and gives an empty optional; an empty string stays a
// present value.
Result<std::optional<std::string>> read_optional_string(const Ordered& value, std::string_view key) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return std::unexpected(field_error(key, "a string or null"));
    return std::optional<std::string>{value.get<std::string>()};
}

// Only true and false pass; 0, 1 or "true" is a type error.
Result<bool> read_bool(const Ordered& value, std::string_view key) {
    if (!value.is_boolean()) return std::unexpected(field_error(key, "a boolean"));
    return value.get<bool>();
}

}  // namespace

Result<ArtifactMetadata> parse_artifact_metadata(std::string_view text) {
    auto document = json::parse_strict(text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(Error("invalid type: expected a metadata object"));

    ArtifactMetadata record;
    // Keys every metadata.json must carry; session_id and truncation_note may be absent.
    enum Required : unsigned {
        kArtifactId = 1u << 0,
        kCapturedAt = 1u << 1,
        kOrigin = 1u << 2,
        kTier = 1u << 3,
        kConfidence = 1u << 4,
        kScore = 1u << 5,
        kGroupKey = 1u << 6,
        kDirPath = 1u << 7,
        kSize = 1u << 8,
        kTruncated = 1u << 9,
    };
    // A bit is set even when its value was refused, which does no harm because the failed status
    // ends the parse in the same pass of the loop.
    unsigned seen = 0;

    for (const auto& [key, value] : document->items()) {
        // Starts as success, so a key that matches no branch passes the check at the end of the
        // loop.
        Status status;
        if (key == "artifact_id") {
            status = assign(record.artifact_id, read_string(value, key));
            seen |= kArtifactId;
        } else if (key == "captured_at_ms") {
            status = assign(record.captured_at_ms, read_integer<std::int64_t>(value, key));
            seen |= kCapturedAt;
        } else if (key == "origin") {
            status = assign(record.origin, read_enum<ArtifactOrigin>(value, key, kArtifactOriginNames));
            seen |= kOrigin;
        } else if (key == "tier") {
            status = assign(record.tier, read_enum<ArtifactTier>(value, key, kArtifactTierNames));
            seen |= kTier;
        } else if (key == "confidence") {
            status = assign(record.confidence, read_enum<Confidence>(value, key, kConfidenceNames));
            seen |= kConfidence;
        } else if (key == "score_at_capture") {
            status = assign(record.score_at_capture, read_integer<std::uint32_t>(value, key));
            seen |= kScore;
        } else if (key == "app_group_key") {
            status = assign(record.app_group_key, read_string(value, key));
            seen |= kGroupKey;
        } else if (key == "session_id") {
            status = assign(record.session_id, read_optional_uuid(value, key));
        } else if (key == "dir_path") {
            status = assign(record.dir_path, read_string(value, key));
            seen |= kDirPath;
        } else if (key == "size_bytes") {
            status = assign(record.size_bytes, read_integer<std::uint64_t>(value, key));
            seen |= kSize;
        } else if (key == "truncated") {
            status = assign(record.truncated, read_bool(value, key));
            seen |= kTruncated;
        } else if (key == "truncation_note") {
            status = assign(record.truncation_note, read_optional_string(value, key));
        }
        // Any other key is skipped with its value.
        if (!status) return std::unexpected(std::move(status.error()));
    }

    // A new required key needs an enum bit, a branch in the loop that sets it, and a row here;
    // without the row its absence goes unreported.
    static constexpr std::array<std::pair<unsigned, std::string_view>, 10> kRequired{{
        {kArtifactId, "artifact_id"},
        {kCapturedAt, "captured_at_ms"},
        {kOrigin, "origin"},
        {kTier, "tier"},
        {kConfidence, "confidence"},
        {kScore, "score_at_capture"},
        {kGroupKey, "app_group_key"},
        {kDirPath, "dir_path"},
        {kSize, "size_bytes"},
        {kTruncated, "truncated"},
    }};
    // Reports the first gap in table order, not file order. With tier and score_at_capture both
    // absent, `seen` is 0x3D7, and the error names `tier`.
    for (const auto& [bit, name] : kRequired) {
        if ((seen & bit) == 0) return std::unexpected(Error(fmt::format("missing field `{}`", name)));
    }
    return record;
}

Result<ArtifactMetadata> read_artifact_metadata(const std::filesystem::path& dir) {
    const auto path = dir / "metadata.json";
    auto content =
        read_regular_file(path, {.max_bytes = kMetadataFileBound, .last_link = LastLink::Refused, .utf8 = true});
    if (!content) {
        auto error = std::move(content.error()).context(fmt::format("reading {}", path.string()));
        // The path and error text may hold control characters, so the finished message is escaped
        // as a whole before it is logged.
        log::logger("tembrix::prune")
            ->warn("{}", text::escape_control(fmt::format("skipping {}: {}", dir.string(), error.to_string())));
        return std::unexpected(std::move(error));
    }
    // A successful read can still hold no content; that becomes an ENOENT error and, unlike a
    // failed read, is not logged.
    if (!*content) return std::unexpected(os_error(ENOENT).context(fmt::format("reading {}", path.string())));
    auto parsed = parse_artifact_metadata(**content);
    // A parse failure is returned without a log line. list_artifact_dirs leaves such a directory
    // out of its list, so the prune steps that choose by origin, age or confidence don't see it.
    if (!parsed) return std::unexpected(std::move(parsed.error()).context(fmt::format("parsing {}", path.string())));
    return parsed;
}

}  // namespace tembrix
