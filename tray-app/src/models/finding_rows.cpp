/*
 * Reads and writes two kinds of finding rows. A FindingSnapshot needs only its key and title, and
 * the rest falls back to defaults or stays absent; a RecentFindingSnapshot needs every member.
 * When a finding carries no verdict, one is derived from its severity and, for a suspect, from its
 * texts, so those fields must be read first.
 */
#include "models/finding_rows.hpp"

#include "models/text.hpp"

namespace tembrix::app_ui {

// Severity alone settles every case but Suspect, where the two texts decide. With confidence
// "High" and explanation "Probable leak" the search runs over "high probable leak" and gives
// Probable; without that word the result is Suspect.
FindingVerdict finding_verdict_fallback(FindingSeverity severity, std::string_view confidence,
                                        std::string_view explanation) {
    switch (severity) {
        case FindingSeverity::AllClear: return FindingVerdict::Normal;
        case FindingSeverity::Watch: return FindingVerdict::Watch;
        case FindingSeverity::Critical: return FindingVerdict::CriticalRunaway;
        case FindingSeverity::Suspect: break;
    }
    std::string combined(confidence);
    // The space keeps the two texts apart: "prob" followed by "able" would otherwise join into a
    // match found in neither.
    combined += ' ';
    combined += explanation;
    return to_lower(combined).find("probable") != std::string::npos ? FindingVerdict::Probable
                                                                     : FindingVerdict::Suspect;
}

FindingSnapshot read_finding(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    // Severity, verdict and the optional texts are filled in below, since the verdict may depend
    // on values read here. Each sample must fit 16 unsigned bits: 65535 reads, while 65536 or -1
    // fails the whole row.
    FindingSnapshot row{
        .key = object.required(member::key, read_string),
        .title = object.required(member::title, read_string),
        .rate = object.or_default(member::rate, read_string, std::string("N/A")),
        .sparkline_samples = object.or_default(member::sparkline_samples, list_of(read_integer<std::uint16_t>),
                                               std::vector<std::uint16_t>{}),
        .confidence_pill_label = object.or_default(member::confidence_pill_label, read_string, std::string("unknown")),
        .explanation = object.or_default(member::explanation, read_string, std::string()),
        .ordered_actions = object.or_default(member::ordered_actions, list_of(read_action_descriptor),
                                             std::vector<ActionDescriptor>{}),
    };
    // Severity before verdict: a row without a verdict gets one from its severity.
    row.severity = object.or_default(member::severity, read_enum<FindingSeverity>, FindingSeverity::Watch);
    // Only a missing or null verdict is derived; an unknown word still fails. A row with neither
    // verdict nor severity gets severity Watch and from it verdict Watch.
    const Json* verdict = object.find(member::verdict);
    row.verdict = verdict != nullptr ? read_enum<FindingVerdict>(*verdict, object.path().member(member::verdict))
                                     : finding_verdict_fallback(row.severity, row.confidence_pill_label, row.explanation);
    row.exhaustion_estimate = object.optional(member::exhaustion_estimate, read_string);
    row.curvature_label = object.optional(member::curvature_label, read_string);
    return row;
}

// No member has a default here, so a null or missing one fails the row, and an unlisted severity
// word does too.
RecentFindingSnapshot read_recent_finding(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return RecentFindingSnapshot{
        .key = object.required(member::key, read_string),
        .title = object.required(member::title, read_string),
        .status_label = object.required(member::status_label, read_string),
        .explanation = object.required(member::explanation, read_string),
        .last_seen_text = object.required(member::last_seen_text, read_string),
        .severity = object.required(member::severity, read_enum<FindingSeverity>),
    };
}

// The verdict is written even if it was derived on reading, so reading the output again takes it
// as given and does not search the texts a second time.
OrderedJson write_json(const FindingSnapshot& row) {
    OrderedJson out = OrderedJson::object();
    out[member::key] = row.key;
    out[member::title] = row.title;
    out[member::rate] = row.rate;
    out[member::sparkline_samples] = row.sparkline_samples;
    out[member::confidence_pill_label] = row.confidence_pill_label;
    out[member::explanation] = row.explanation;
    out[member::ordered_actions] = write_list(row.ordered_actions);
    out[member::verdict] = write_enum(row.verdict);
    out[member::severity] = write_enum(row.severity);
    // Absent estimates and labels are left out, which read_finding takes the same way as null.
    if (row.exhaustion_estimate) out[member::exhaustion_estimate] = *row.exhaustion_estimate;
    if (row.curvature_label) out[member::curvature_label] = *row.curvature_label;
    return out;
}

// Every member is written, since read_recent_finding accepts no gaps.
OrderedJson write_json(const RecentFindingSnapshot& row) {
    OrderedJson out = OrderedJson::object();
    out[member::key] = row.key;
    out[member::title] = row.title;
    out[member::status_label] = row.status_label;
    out[member::explanation] = row.explanation;
    out[member::last_seen_text] = row.last_seen_text;
    out[member::severity] = write_enum(row.severity);
    return out;
}

}  // namespace tembrix::app_ui
