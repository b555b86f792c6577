/*
 * Rearranges a finished detail panel into cards. Most fields are copied as they are; the headline,
 * the top reasons, the offered steps and the artifact notice are derived from the panel's reasons,
 * verdict label, evidence labels and facts. The derivations work on display text, so a change of
 * wording in the panel can change which steps or facts appear here.
 */
#include "ui/view_model/detail_cards.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kGrowthDetected = "Growth detected";
constexpr std::size_t kTopReasons = 3;

// Returns a pointer into the given vector, or null when no line matches; it holds only while that
// vector is left unchanged.
const std::string* first_starting_with(const std::vector<std::string>& lines, std::string_view prefix) {
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.starts_with(prefix); });
    return it == lines.end() ? nullptr : &*it;
}

// The two artifact states have their own explanation; any other value gets the general sentence
// after the switch.
std::string_view preview_note(std::uint8_t evidence_state) {
    switch (evidence_state) {
        case kEvidenceArtifactCaptured:
            return "Tembrix captured evidence for this suspect, but inline artifact rendering is not available yet.";
        case kEvidenceArtifactTruncated:
            return "Artifact bundle is too large or partial, so Tembrix cannot render it inline.";
        default: break;
    }
    return "Tembrix cannot render this capture inline.";
}

}  // namespace

// The first match decides, so Critical is tested before the weaker words. Labels naming none of
// the three, such as "Relief watch", "Relief candidate" or "Ignored", get only SelectDetail and
// Ignore, which keeps restart and force quit away from them.
std::vector<SuggestedAction> detail_verdict_steps(std::string_view verdict_label) {
    using enum SuggestedAction;
    if (text::contains(verdict_label, "Critical")) return {CaptureStrongerEvidence, Restart, RequestForceQuit};
    if (text::contains(verdict_label, "Probable")) return {CaptureStrongerEvidence, Recover, Restart, RequestForceQuit};
    if (text::contains(verdict_label, "Suspect")) return {CaptureStrongerEvidence, Recover, Restart};
    return {SelectDetail, Ignore};
}

std::optional<ArtifactPreview> build_artifact_preview(const DetailPanel& detail) {
    // The labels alone decide whether there is a notice; evidence_state only chooses its note.
    const bool captured = std::any_of(detail.evidence_labels.begin(), detail.evidence_labels.end(),
                                      [](const std::string& label) { return text::contains(label, "captured"); });
    if (!captured) return std::nullopt;

    ArtifactPreview preview;
    preview.title = "Artifact preview unavailable";
    preview.message =
        fmt::format("Tembrix found evidence for {} but cannot render this artifact bundle inline.", detail.title);
    preview.note = preview_note(detail.evidence_state);

    // The prefixes must match the fact lines character for character, including the space after
    // the colon; a line worded otherwise is left out of the notice.
    const std::string* type = first_starting_with(detail.facts, "artifact type: ");
    const std::string* size = first_starting_with(detail.facts, "artifact size: ");
    const std::string* path = first_starting_with(detail.facts, "artifact path: ");
    const std::string* source = first_starting_with(detail.facts, "source: ");
    if (type) preview.facts.push_back(*type);
    // The title always supplies a source line, so the fact list is never empty.
    preview.facts.push_back("source: " + detail.title);
    if (size) preview.facts.push_back(*size);
    if (path) preview.facts.push_back(*path);
    // Adds the panel's own source line only if it says something new: with the title "node", a
    // fact "source: node" is already present and is not repeated.
    if (source && std::find(preview.facts.begin(), preview.facts.end(), *source) == preview.facts.end()) {
        preview.facts.push_back(*source);
    }
    // Each entry pairs an action id with the label shown for it.
    preview.actions = {
        {"open_artifact_external", "Open externally"},
        {"reveal_artifact", "Show in file manager"},
        {"copy_artifact_path", "Copy path"},
        {"export_report", "Export evidence"},
    };
    return preview;
}

DetailCards build_detail_cards(const DetailPanel& detail) {
    DetailCards cards;
    cards.key = detail.key;
    cards.title = detail.title;
    cards.verdict_label = detail.verdict_label;
    cards.confidence_label = detail.confidence_label;
    // front() on an empty vector is undefined, so the empty case takes the fixed headline.
    cards.headline = detail.reasons.empty() ? std::string(kGrowthDetected) : detail.reasons.front();
    // min keeps the end iterator within the reasons: two reasons give two entries, five give the
    // first three, and none gives an empty list. The full list is still carried in reasons.
    cards.top_reasons.assign(detail.reasons.begin(),
                             detail.reasons.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(kTopReasons, detail.reasons.size())));
    cards.next_commands = detail.next_commands;
    cards.verdict_steps = detail_verdict_steps(detail.verdict_label);
    cards.facts = detail.facts;
    cards.evidence_labels = detail.evidence_labels;
    cards.metrics = detail.metrics;
    cards.reasons = detail.reasons;
    cards.artifact_preview = build_artifact_preview(detail);
    cards.evidence_state = detail.evidence_state;
    cards.score = detail.score;
    cards.force_quit_pending = detail.force_quit_pending;
    return cards;
}

}  // namespace tembrix::ui
