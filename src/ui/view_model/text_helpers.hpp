// The short phrases of the popover: capitalised labels, bounded labels, uptimes and ages,
// artifact facts, evidence chips and the remediation choices of a group. Pure functions; the
// only outside input is the wall clock behind the relative ages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process_meta/records.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::ui {

// One offered choice: the id the app sends back and the text on the button or menu entry.
struct ActionChoice {
    std::string id;
    std::string label;

    bool operator==(const ActionChoice&) const = default;
};

// Evidence states of a group or probe session, from the weakest claim to "nothing deeper".
inline constexpr std::uint8_t kEvidencePassiveOnly = 0;
inline constexpr std::uint8_t kEvidenceBaselineAnomaly = 1;
inline constexpr std::uint8_t kEvidenceWrappedSession = 2;
inline constexpr std::uint8_t kEvidenceArtifactCaptured = 3;
inline constexpr std::uint8_t kEvidenceArtifactTruncated = 4;
inline constexpr std::uint8_t kEvidenceNoneDeeper = 5;

// Attribution strengths (identity and workspace): 0 high, 1 medium, 2 low, 3 none.
inline constexpr std::uint8_t kAttributionNone = 3;

// Longest label kept whole, in bytes; a longer one keeps at most kTruncatedPrefixBytes and "…".
inline constexpr std::size_t kLabelMaxBytes = 48;
inline constexpr std::size_t kTruncatedPrefixBytes = 47;

// Each whitespace-separated word with an ASCII first letter upper-cased; words joined by one space.
[[nodiscard]] std::string title_case(std::string_view text);

// The text itself when it is at most 48 bytes, else its first 47 bytes (never splitting a
// character) followed by "…".
[[nodiscard]] std::string truncate_label(std::string_view text);

// "just started", "<m>m" or "<h>h <m>m", whole units rounded down.
[[nodiscard]] std::string format_uptime(double uptime_secs);

// "just now", "<s>s ago", "<m>m ago" or "<h>h ago" against the current wall clock.
[[nodiscard]] std::string format_relative_age(std::int64_t at_ms);

// Appends the artifact's type, source, size and path lines; nothing without an artifact (null).
void artifact_fact_lines(std::vector<std::string>& lines, const ArtifactMetadata* artifact);

// The evidence chips: the state's label, the capture age and truncation note of the artifact,
// and the attribution strength's label. `artifact` may be null.
[[nodiscard]] std::vector<std::string> evidence_state_labels(std::uint8_t evidence_state,
                                                             const ArtifactMetadata* artifact,
                                                             std::uint8_t attribution_strength);

// The remediation choices offered for a group: recover, restart when it looks like a bundled
// app, stop.
[[nodiscard]] std::vector<ActionChoice> action_label_and_hint(const AppGroup& group);
// The same choices when there is no group to look at (a probe session without one): recover
// and stop.
[[nodiscard]] std::vector<ActionChoice> action_choices_without_group();

// The text with an ASCII first letter upper-cased; everything else unchanged.
[[nodiscard]] std::string capitalize_first(std::string_view text);

// ---- numbers in the popover's texts ----------------------------------------------------------

// "+1.5", "-0.3", "+0.0": one decimal with an explicit sign (rates in MB/min).
[[nodiscard]] std::string format_signed_tenths(double value);
// "+0.25", "-0.20": two decimals with an explicit sign (curvature).
[[nodiscard]] std::string format_signed_hundredths(double value);
// "42%": a fraction 0..1 as a whole percentage.
[[nodiscard]] std::string format_fraction_percent(double fraction);
// "" for one, "s" otherwise.
[[nodiscard]] std::string_view plural_s(std::uint64_t count);

// The last component of a path as a path library sees it: repeated and trailing separators
// and "." steps are ignored; the root, "." and ".." have none. Nothing for the empty text.
[[nodiscard]] std::optional<std::string_view> last_path_component(std::string_view path);
// The last component when there is one and it is valid UTF-8, else the whole text.
[[nodiscard]] std::string_view path_display_name(std::string_view path);

// "summary only", "external tool evidence" or "full history probe".
[[nodiscard]] std::string_view artifact_tier_words(ArtifactTier tier);

}  // namespace tembrix::ui
