/*
 * Condenses a pressure context, given as JSON of any shape, into a digest object, and turns such a
 * digest into a Markdown page. build_incident_digest pulls the lists out of the context, treats
 * the first row of each as the latest, looks for an artifact captured near that finding or action,
 * picks a posture from what it found and redacts the assembled object last.
 * render_incident_digest_markdown works from the digest alone and redacts what it copies from it.
 * The small readers in front turn a missing member, or one of the wrong kind, into null, nothing
 * or an empty list, so odd input shortens the result.
 */
#include "support_bundle/incident_digest.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "reports/labels.hpp"
#include "reports/redaction.hpp"
#include "store/stored_forms.hpp"

namespace tembrix::support_bundle {

namespace {

using json::Sorted;
using reports::redact_text;

// Both views point at string literals, so they never dangle. The name goes into the digest as
// `posture`, the advice as `recommended_next_step`.
struct Posture {
    std::string_view name;
    std::string_view next_step;
};

constexpr Posture kActionableEvidenceReady{
    "actionable_evidence_ready",
    "Review the captured artifact metadata and attach only sanitized support bundle files when escalating."};
constexpr Posture kTriageContextReady{
    "triage_context_ready",
    "Correlate the recent action or finding with a fresh export before taking destructive remediation."};
constexpr Posture kStrongerEvidenceNeeded{
    "stronger_evidence_needed",
    "Use an explicit probe, export, or wrapped run before treating the passive finding as proof."};
constexpr Posture kContextLimited{
    "context_limited",
    "Run Tembrix during the problematic workload, then export a fresh support bundle after suspicion appears."};
constexpr Posture kNoRecentIncident{
    "no_recent_incident", "Run Tembrix during the problematic workload and export a bundle after suspicion appears."};

constexpr std::string_view kUnknownPosture = "unknown";
constexpr std::string_view kNoSummary = "No incident summary available.";
constexpr std::string_view kDefaultNextStep = "Export a fresh support bundle after reproducing the issue.";

// The pointer leads into `value` and holds only while `value` lives unchanged. A value that is no
// object gives nullptr just as a missing key does, which lets callers ask a null row for its
// members. A member that holds JSON null gives a pointer to that null, not nullptr.
const Sorted* member(const Sorted& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Points at the string stored in `value` without copying it; a number or null under the key counts
// as missing.
const std::string* text_member(const Sorted& value, std::string_view key) {
    const Sorted* found = member(value, key);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The list at `key`, or an empty one when the member is missing or no array.
Sorted array_member(const Sorted& value, std::string_view key) {
    const Sorted* found = member(value, key);
    return found != nullptr && found->is_array() ? *found : Sorted::array();
}

// A JSON integer that fits i64; floats never count.
std::optional<std::int64_t> as_i64(const Sorted* value) {
    if (value == nullptr) return std::nullopt;
    // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
    // a large one as i64 would wrap: 9223372036854775807 passes, 9223372036854775808 gives
    // nothing.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> as_non_negative(const Sorted* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Only values stored as signed get this far: 0 and up convert without loss, -1 gives nothing.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

// front() on an empty array is undefined, so an empty list becomes null, which the code below
// reads as "no such row".
Sorted first_or_null(const Sorted& rows) { return rows.empty() ? Sorted(nullptr) : rows.front(); }

// Only the JSON boolean true counts: a missing member, the number 1, the string "true" or a null
// action all read as not succeeded.
bool success_is_true(const Sorted& action) {
    const Sorted* success = member(action, "success");
    return success != nullptr && success->is_boolean() && success->get<bool>();
}

// The verdict is tried as stored JSON first and as a bare name second, both without surrounding
// white space. When neither fits, the untrimmed text comes back redacted. A missing verdict takes
// the same path with the words "unknown verdict".
std::string verdict_digest_label(const Sorted& finding) {
    const std::string* stored = text_member(finding, "verdict");
    const std::string raw = stored != nullptr ? *stored : std::string("unknown verdict");
    const std::string_view trimmed = text::trim_unicode(raw);
    if (trimmed.empty()) return redact_text(raw);
    auto verdict = parse_verdict_json(trimmed);
    if (!verdict) verdict = verdict_from_name(trimmed);
    if (!verdict) return redact_text(raw);
    return std::string(reports::verdict_label(*verdict));
}

// Returns a copy of the first artifact in list order, not the closest in time, that has the same
// key and lies within the window of at least one reference time. With a reference of 10,000,000, a
// capture at 11,800,000 matches and one at 11,800,001 does not. Without a key or a time nothing
// can match.
std::optional<Sorted> related_artifact(const Sorted& artifacts, const std::optional<std::string>& group_key,
                                       const std::vector<std::int64_t>& reference_times) {
    if (!group_key || reference_times.empty()) return std::nullopt;
    for (const Sorted& artifact : artifacts) {
        const std::string* key = text_member(artifact, "app_group_key");
        if (key == nullptr || *key != *group_key) continue;
        const auto captured = as_i64(member(artifact, "captured_at_ms"));
        if (!captured) continue;
        for (const std::int64_t reference : reference_times) {
            // Both sides fit i64, so the difference is taken in i128 to stay exact at the extremes.
            const __int128 difference = static_cast<__int128>(*captured) - reference;
            if (difference <= kRelatedArtifactWindowMs && difference >= -kRelatedArtifactWindowMs) return artifact;
        }
    }
    return std::nullopt;
}

// The tests run from the strongest evidence down and the first that holds wins, so their order
// matters. A related artifact counts fully only beside a finding or a successful action: with no
// finding and a failed action the result is triage_context_ready. An action outranks a finding,
// and limitations matter only when there is neither. The reference returned is to a constant, so
// the caller may keep it.
const Posture& choose_posture(bool related_found, const Sorted& latest_finding, const Sorted& latest_action,
                              const Sorted& limitations) {
    if (related_found && (!latest_finding.is_null() || success_is_true(latest_action))) return kActionableEvidenceReady;
    if (!latest_action.is_null()) return kTriageContextReady;
    if (!latest_finding.is_null()) return kStrongerEvidenceNeeded;
    if (!limitations.empty()) return kContextLimited;
    return kNoRecentIncident;
}

// The finding, action and pressure parts appear only when their text is there, but an artifact
// part is added either way, so the sentence is never empty. One record and nothing else gives "1
// artifact metadata record available."
std::string reply_summary(const Sorted& latest_finding, const Sorted& latest_action, std::uint64_t artifact_total,
                          const Sorted& pressure_level) {
    std::vector<std::string> parts;
    if (const std::string* key = text_member(latest_finding, "app_group_key")) {
        const auto score = as_non_negative(member(latest_finding, "score"));
        parts.push_back(fmt::format("Latest finding: {} scored {} ({})", redact_text(*key),
                                    score ? std::to_string(*score) : std::string("unknown score"),
                                    verdict_digest_label(latest_finding)));
    }
    if (const std::string* action = text_member(latest_action, "action")) {
        parts.push_back(fmt::format("Latest action: {} {}", action_kind_digest_label(*action),
                                    success_is_true(latest_action) ? "succeeded" : "did not succeed"));
    }
    if (artifact_total > 0) {
        parts.push_back(fmt::format("{} artifact metadata record{} available", artifact_total,
                                    artifact_total == 1 ? "" : "s"));
    } else {
        parts.emplace_back("No artifact metadata captured yet");
    }
    if (pressure_level.is_string()) {
        parts.push_back("Pressure level reported as " + redact_text(pressure_level.get<std::string>()));
    }
    return fmt::format("{}.", fmt::join(parts, "; "));
}

}  // namespace

// Stored JSON is tried before the bare name, both on the trimmed text; the fallback redacts the
// text as it was passed in, white space included.
std::string action_kind_digest_label(std::string_view action) {
    const std::string_view trimmed = text::trim_unicode(action);
    if (trimmed.empty()) return redact_text(action);
    auto kind = parse_action_kind(trimmed);
    if (!kind) kind = action_kind_from_name(trimmed);
    if (!kind) return redact_text(action);
    return std::string(reports::action_label(*kind));
}

Sorted build_incident_digest(const Sorted& context) {
    const Sorted findings = array_member(context, "recent_findings");
    const Sorted actions = array_member(context, "recent_actions");
    const Sorted* artifact_summary = member(context, "artifact_summary");
    const Sorted artifacts = artifact_summary != nullptr ? array_member(*artifact_summary, "recent") : Sorted::array();
    // The count comes from `total_count`, not from the length of `recent`; a missing, negative or
    // fractional total gives 0.
    const std::uint64_t artifact_total =
        artifact_summary != nullptr ? as_non_negative(member(*artifact_summary, "total_count")).value_or(0) : 0;
    const Sorted limitations = array_member(context, "limitations");
    const Sorted* level = member(context, "pressure_level");
    const Sorted pressure_level = level != nullptr ? *level : Sorted(nullptr);

    const Sorted latest_finding = first_or_null(findings);
    const Sorted latest_action = first_or_null(actions);
    const Sorted latest_artifact = first_or_null(artifacts);

    // The finding's key wins; the action's key is used only when the latest finding has no text
    // key.
    std::optional<std::string> group_key;
    if (const std::string* key = text_member(latest_finding, "app_group_key")) {
        group_key = *key;
    } else if (const std::string* action_key = text_member(latest_action, "app_group_key")) {
        group_key = *action_key;
    }
    std::vector<std::int64_t> reference_times;
    // Both times count, whichever row gave the key. A null row, or one without an integer
    // timestamp, adds none.
    for (const Sorted* row : {&latest_finding, &latest_action}) {
        if (const auto time = as_i64(member(*row, "timestamp_ms"))) reference_times.push_back(*time);
    }
    // Keys are compared as stored, so this has to run before the redaction at the end, which may
    // rewrite text.
    const auto related = related_artifact(artifacts, group_key, reference_times);
    const Posture& posture = choose_posture(related.has_value(), latest_finding, latest_action, limitations);

    Sorted digest = Sorted::object();
    digest["artifact_count"] = artifact_total;
    digest["evidence_boundary"] = kEvidenceBoundary;
    digest["latest_action"] = latest_action;
    digest["latest_artifact"] = latest_artifact;
    digest["latest_finding"] = latest_finding;
    digest["limitations"] = limitations;
    digest["posture"] = posture.name;
    digest["pressure_level"] = pressure_level;
    digest["recommended_next_step"] = posture.next_step;
    digest["related_artifact"] = related.value_or(Sorted(nullptr));
    digest["related_artifact_available"] = related.has_value();
    digest["reply_summary"] = reply_summary(latest_finding, latest_action, artifact_total, pressure_level);
    digest["schema"] = kIncidentDigestSchema;
    // The rows were copied in whole, with members this code never looks at, so redaction has to
    // cover the finished object and not just the fields named here.
    return reports::redacted_copy(digest);
}

// Members that are missing or of the wrong kind fall back to the default texts above, and the
// count to 0, so even an empty object gives a page with its fixed headings. The evidence boundary
// is taken from the constant, not from the digest.
std::string render_incident_digest_markdown(const Sorted& digest) {
    const std::string* posture = text_member(digest, "posture");
    const std::string* summary = text_member(digest, "reply_summary");
    const std::string* next_step = text_member(digest, "recommended_next_step");
    const std::uint64_t artifact_count = as_non_negative(member(digest, "artifact_count")).value_or(0);

    std::vector<std::string> lines{
        "# Tembrix Incident Digest",
        "",
        "Posture: " + redact_text(posture != nullptr ? *posture : kUnknownPosture),
        fmt::format("Evidence boundary: {}", kEvidenceBoundary),
        "",
        "## Reply Summary",
        redact_text(summary != nullptr ? *summary : kNoSummary),
        "",
        "## Next Step",
        redact_text(next_step != nullptr ? *next_step : kDefaultNextStep),
        "",
        "## Evidence Inventory",
        "Artifact metadata records: " + redact_text(std::to_string(artifact_count)),
    };
    // `nested` returns a reference, so the null it falls back on must outlive the call; a
    // temporary would dangle.
    static const Sorted kNull = nullptr;
    const auto nested = [&](std::string_view outer) -> const Sorted& {
        const Sorted* found = member(digest, outer);
        return found != nullptr ? *found : kNull;
    };
    if (const std::string* key = text_member(nested("latest_finding"), "app_group_key")) {
        lines.push_back("Latest finding key: " + redact_text(*key));
    }
    if (const std::string* action = text_member(nested("latest_action"), "action")) {
        lines.push_back("Latest action: " + action_kind_digest_label(*action));
    }
    if (const std::string* dir_name = text_member(nested("latest_artifact"), "dir_name")) {
        lines.push_back("Latest artifact directory label: " + redact_text(*dir_name));
    }
    const Sorted& limitations = nested("limitations");
    // The kind is checked too, because a string or an object can also be non-empty.
    if (limitations.is_array() && !limitations.empty()) {
        lines.emplace_back("");
        lines.emplace_back("## Limitations");
        for (const Sorted& limitation : limitations) {
            if (limitation.is_string()) lines.push_back("- " + redact_text(limitation.get<std::string>()));
        }
    }
    // Joining puts newlines only between lines, so this empty last line gives the page its closing
    // newline: "a" and "" become "a\n".
    lines.emplace_back("");
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace tembrix::support_bundle
