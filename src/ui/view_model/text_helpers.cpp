/*
 * Turns raw values into the short texts of the panels: labels are cased and cut without breaking
 * UTF-8, times and numbers are formatted, and artifact facts, evidence chips and action choices
 * are gathered into lists. The functions keep no state between calls, and the clock is read only
 * for relative ages. Text is handled as bytes, with multi-byte characters copied whole. Several
 * results are views, either of fixed words or of the caller's own path, so a path must outlive the
 * view taken from it.
 */
#include "ui/view_model/text_helpers.hpp"

#include <array>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/bundle_layout.hpp"
#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kJustStarted = "just started";
constexpr std::string_view kJustNow = "just now";

// Indexed by the kEvidence constants 0 to 5, so the order here must match their values.
constexpr std::array<std::string_view, 6> kEvidenceStateLabels{
    "Passive suspicion only",           "Baseline anomaly",
    "Wrapped-session evidence",         "Artifact captured",
    "Artifact truncated by storage cap", "No deeper evidence available",
};
// Indexed by strength, 0 high to 2 low. kAttributionNone is 3, one past the end, which is how
// "none" yields no label.
constexpr std::array<std::string_view, 3> kAttributionLabels{"high attribution", "medium attribution",
                                                             "low attribution"};

constexpr std::string_view origin_label(ArtifactOrigin origin) {
    return origin == ArtifactOrigin::Manual ? "manual capture" : "automatic capture";
}

// Independent of the locale, and bytes of multi-byte characters fall outside a to z, so UTF-8 text
// stays intact.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// A space is written only when a new word starts and something precedes it, so outer white space
// vanishes and runs collapse: "  high  risk " gives "High Risk".
std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t len = text::decode_utf8(text, pos, c);
        // An undecodable byte reads as U+FFFD, which is no white space: it stays in its word,
        // copied as it was.
        if (text::is_unicode_whitespace(c)) {
            in_word = false;
        } else {
            if (!in_word) {
                if (!out.empty()) out += ' ';
                out += ascii_upper(text[pos]);
                // The rest of a multi-byte first character; for a one-byte character len - 1 is 0
                // and nothing is added.
                out.append(text.substr(pos + 1, len - 1));
                in_word = true;
            } else {
                out.append(text.substr(pos, len));
            }
        }
        pos += len;
    }
    return out;
}

// The limit is tested on the whole text, so 48 bytes pass unchanged while 49 ASCII bytes become 47
// plus the ellipsis. The ellipsis takes three bytes in UTF-8, so a cut label can reach 50 bytes.
std::string truncate_label(std::string_view text) {
    if (text.size() <= kLabelMaxBytes) return std::string(text);
    std::string out(text::cut_at_char_boundary(text, kTruncatedPrefixBytes));
    out += kEllipsis;
    return out;
}

std::string format_uptime(double uptime_secs) {
    if (uptime_secs <= 0.0) return std::string(kJustStarted);
    // Fraction dropped; NaN counts as 0 and a value past the range saturates.
    const std::uint64_t s = truncate_to_u64(uptime_secs);
    // 3725 s gives "1h 2m". Below an hour only minutes show, so 59 s reads "0m".
    if (s >= 3600) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
    return fmt::format("{}m", s / 60);
}

std::string format_relative_age(std::int64_t at_ms) {
    // Saturating, so a moment far in the past never wraps round into the future.
    const std::int64_t d = saturating_sub(clock::now_ms(), at_ms);
    // Also catches negative differences, so a moment ahead of the clock reads "just now".
    if (d < 5000) return std::string(kJustNow);
    if (d < 60000) return fmt::format("{}s ago", d / 1000);
    if (d < 3600000) return fmt::format("{}m ago", d / 60000);
    return fmt::format("{}h ago", d / 3600000);
}

void artifact_fact_lines(std::vector<std::string>& lines, const ArtifactMetadata* artifact) {
    if (!artifact) return;
    lines.push_back(fmt::format("artifact type: {}", artifact_tier_words(artifact->tier)));
    lines.push_back(fmt::format("artifact source: {}", origin_label(artifact->origin)));
    lines.push_back(fmt::format("artifact size: {}", format_bytes(artifact->size_bytes)));
    lines.push_back("artifact path: " + text::escape_for_display(artifact->dir_path));
}

std::vector<std::string> evidence_state_labels(std::uint8_t evidence_state,
                                               const ArtifactMetadata* artifact,
                                               std::uint8_t attribution_strength) {
    std::vector<std::string> labels;
    // Our callers only pass 0..5; anything else reads as the weakest honest claim.
    const std::size_t index = evidence_state < kEvidenceStateLabels.size() ? evidence_state : kEvidenceNoneDeeper;
    labels.emplace_back(kEvidenceStateLabels[index]);
    if (artifact) {
        labels.push_back(fmt::format("{} captured", format_relative_age(artifact->captured_at_ms)));
        if (artifact->truncation_note) labels.push_back(*artifact->truncation_note);
    }
    if (attribution_strength < kAttributionLabels.size()) labels.emplace_back(kAttributionLabels[attribution_strength]);
    return labels;
}

std::vector<ActionChoice> action_label_and_hint(const AppGroup& group) {
    std::vector<ActionChoice> choices = action_choices_without_group();
    // Only an app that can be started again by its bundle can be restarted.
    const bool bundled_app =
        group.bundle_id.has_value() ||
        (group.executable_path.has_value() && text::contains(*group.executable_path, kAppBundleMarker));
    // Inserting at position 1 relies on the base list starting with "recover"; the result is
    // recover, restart, stop.
    if (bundled_app) choices.insert(choices.begin() + 1, ActionChoice{"restart", "Restart app"});
    return choices;
}

std::vector<ActionChoice> action_choices_without_group() {
    return {ActionChoice{"recover", "Try recovery"}, ActionChoice{"stop", "Stop process"}};
}

std::string capitalize_first(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = ascii_upper(out[0]);
    return out;
}

std::string format_signed_tenths(double value) { return fmt::format("{:+.1f}", value); }

std::string format_signed_hundredths(double value) { return fmt::format("{:+.2f}", value); }

// Rounds to a whole percent without clamping: 0.876 gives "88%" and 1.2 gives "120%".
std::string format_fraction_percent(double fraction) { return fmt::format("{:.0f}%", fraction * 100.0); }

std::string_view plural_s(std::uint64_t count) { return count == 1 ? "" : "s"; }

std::optional<std::string_view> last_path_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t pos = 0;
    // Equality is allowed so that a path ending in a slash yields one last empty segment, which is
    // skipped. "/a/b/./" therefore gives "b".
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(pos, end - pos);
        if (!segment.empty() && segment != ".") last = segment;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    // Tested only after the loop because a ".." in the middle does no harm: "a/../b" gives "b",
    // while "a/.." has no usable name.
    if (last && *last == "..") return std::nullopt;
    return last;
}

// Falls back to the full path, so "/" shows as "/" and not as an empty name.
std::string_view path_display_name(std::string_view path) {
    const auto component = last_path_component(path);
    if (component && text::is_valid_utf8(*component)) return *component;
    return path;
}

std::string_view artifact_tier_words(ArtifactTier tier) {
    switch (tier) {
        case ArtifactTier::SummaryOnly: return "summary only";
        case ArtifactTier::ExternalToolEvidence: return "external tool evidence";
        case ArtifactTier::FullHistoryProbe: break;
    }
    return "full history probe";
}

}  // namespace tembrix::ui
