/*
 * These tests fix the exact wording that the view model's small text helpers produce: letter case,
 * label length, durations, ages, signed numbers, path names and artifact lines. They are mostly
 * tables of input and expected text, chosen at the points where the output changes. Helpers that
 * speak of age read the wall clock, so tests that check an age pin the clock first with a scoped
 * test clock. The sample artifact is dated against that same pinned time.
 */
#include "ui/view_model/text_helpers.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/clock.hpp"

namespace tembrix::ui {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// Only the first letter of a word is changed; the rest keeps its case, so "mIXED" becomes "MIXED".
// In the last row the literal is split after \xff because a hex escape takes as many hex digits as
// follow, and the "c" would become part of it.
TEST(TitleCase, CapitalisesAsciiFirstLettersAndJoinsWordsWithOneSpace) {
    const std::vector<TextCase> cases{
        {"  leak   suspect  ", "Leak Suspect"},
        {"critical runaway", "Critical Runaway"},
        {"mIXED case", "MIXED Case"},
        {"\u00e9clair tart", "\u00e9clair Tart"},  // a non-ASCII first letter is kept
        {"1st place", "1st Place"},
        {"", ""},
        {"     ", ""},
        // Every Unicode white space separates words, not only ASCII blanks.
        {"a\u00a0b\u3000c\u2028d\u0085e\tf", "A B C D E F"},
        // A byte that is not UTF-8 stays inside its word, untouched.
        {"ab\xff" "c d", "Ab\xff" "c D"},
    };
    for (const auto& c : cases) EXPECT_EQ(title_case(c.input), c.expected) << c.input;
}

TEST(CapitalizeFirst, UpperCasesOnlyAnAsciiFirstLetter) {
    const std::vector<TextCase> cases{
        {"restart", "Restart"}, {"Quit", "Quit"}, {"\u00e9t\u00e9", "\u00e9t\u00e9"}, {"", ""}, {"9 lives", "9 lives"},
    };
    for (const auto& c : cases) EXPECT_EQ(capitalize_first(c.input), c.expected) << c.input;
}

// A label of up to 48 bytes is returned as it is. A longer one keeps at most 47 bytes and gains an
// ellipsis, which takes three bytes in UTF-8, so the result can be 50 bytes long. Storage sized
// for 48 bytes would be too small.
TEST(TruncateLabel, KeepsUpTo48BytesAndCutsOnACharacterBoundary) {
    const std::string exact(48, 'a');
    EXPECT_EQ(truncate_label(exact), exact);
    EXPECT_EQ(truncate_label(std::string(49, 'b')), std::string(47, 'b') + "\u2026");
    EXPECT_EQ(truncate_label(std::string(49, 'b')).size(), 50u);

    // A two-byte character straddling byte 47 is left out whole.
    const std::string straddling = std::string(46, 'x') + "\u00e9" + "yyyy";
    EXPECT_EQ(truncate_label(straddling), std::string(46, 'x') + "\u2026");
    // A four-byte character ending exactly at byte 47 is kept.
    const std::string fits = std::string(43, 'x') + "\U0001F600" + "zz";
    EXPECT_EQ(truncate_label(fits), std::string(43, 'x') + "\U0001F600" + "\u2026");
}

// Zero and anything below it reads as just started, while 59.9 seconds is already a running time
// of 0 minutes. NaN also gives "0m". Infinity is held at the largest unsigned 64-bit number of
// seconds, which divided by 3600 gives the hour count in the table.
TEST(FormatUptime, RoundsDownToMinutesAndHours) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "just started"},
        {-5.0, "just started"},
        {-std::numeric_limits<double>::infinity(), "just started"},
        {59.9, "0m"},
        {3599.0, "59m"},
        {3600.0, "1h 0m"},
        {7265.0, "2h 1m"},
        {std::nan(""), "0m"},
        {std::numeric_limits<double>::infinity(), "5124095576030431h 0m"},
    };
    for (const auto& [secs, expected] : cases) EXPECT_EQ(format_uptime(secs), expected) << secs;
}

// The limits are 5 seconds, 1 minute and 1 hour, each belonging to the larger unit, and the value
// is cut rather than rounded: 59,999 ms is still 59 seconds. Hours are the largest unit, so 30
// hours is not turned into days. The smallest timestamp gives a difference held at the signed
// 64-bit maximum, which comes to 2,562,047,788,015 hours.
TEST(FormatRelativeAge, CountsWholeUnitsBackFromTheWallClock) {
    constexpr std::int64_t now = 1'700'000'000'000;
    clock::ScopedTestClock clock(now);
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {now - 4999, "just now"},
        {now, "just now"},
        {now + 60000, "just now"},  // in the future
        {now - 5000, "5s ago"},
        {now - 59999, "59s ago"},
        {now - 60000, "1m ago"},
        {now - 3599999, "59m ago"},
        {now - 3600000, "1h ago"},
        {now - 30 * 3600000LL, "30h ago"},
        // The difference saturates instead of wrapping into the future.
        {std::numeric_limits<std::int64_t>::min(), "2562047788015h ago"},
        {std::numeric_limits<std::int64_t>::max(), "just now"},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(format_relative_age(at), expected) << at;
}

ArtifactMetadata sample_artifact() {
    ArtifactMetadata artifact;
    // This lies 180,000 ms before the time the age test pins, which makes it "3m ago" there. The
    // two numbers have to change together.
    artifact.captured_at_ms = 1'700'000'000'000 - 180000;
    artifact.origin = ArtifactOrigin::Automatic;
    artifact.tier = ArtifactTier::ExternalToolEvidence;
    // 1536 bytes is 1.5 KB, which the size line prints as a whole number, "2 KB".
    artifact.size_bytes = 1536;
    artifact.dir_path = "/home/u/artifacts/snapshots/app_1";
    return artifact;
}

// The helper appends to the caller's list and must leave earlier lines alone; a null artifact adds
// nothing. None of the four lines gives an age, so the clock does not need pinning here.
TEST(ArtifactFactLines, AppendsFourLinesOnlyForAnArtifact) {
    std::vector<std::string> lines{"kept"};
    artifact_fact_lines(lines, nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});

    const auto artifact = sample_artifact();
    artifact_fact_lines(lines, &artifact);
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "artifact type: external tool evidence",
                                               "artifact source: automatic capture", "artifact size: 2 KB",
                                               "artifact path: /home/u/artifacts/snapshots/app_1"}));

    auto manual = sample_artifact();
    manual.origin = ArtifactOrigin::Manual;
    manual.tier = ArtifactTier::FullHistoryProbe;
    std::vector<std::string> other;
    artifact_fact_lines(other, &manual);
    EXPECT_EQ(other[0], "artifact type: full history probe");
    EXPECT_EQ(other[1], "artifact source: manual capture");
}

// The labels come in a fixed order: state, capture age, truncation note, attribution. The
// artifact's own labels appear only when one is passed. Attribution codes 0, 1 and 2 read as high,
// medium and low, and other codes such as 3 or 9 add no label. State codes outside the known ones,
// such as 200, share the fallback text.
TEST(EvidenceStateLabels, ListStateCaptureAgeNoteAndAttribution) {
    clock::ScopedTestClock clock(1'700'000'000'000);
    EXPECT_EQ(evidence_state_labels(3, nullptr, 3), std::vector<std::string>{"Artifact captured"});

    auto artifact = sample_artifact();
    artifact.truncation_note = "cut at 16 MB";
    EXPECT_EQ(evidence_state_labels(4, &artifact, 1),
              (std::vector<std::string>{"Artifact truncated by storage cap", "3m ago captured", "cut at 16 MB",
                                        "medium attribution"}));

    const std::vector<std::pair<std::uint8_t, std::string>> states{
        {0, "Passive suspicion only"}, {1, "Baseline anomaly"}, {2, "Wrapped-session evidence"},
        {5, "No deeper evidence available"}, {200, "No deeper evidence available"},
    };
    for (const auto& [state, label] : states) {
        EXPECT_EQ(evidence_state_labels(state, nullptr, 0), (std::vector<std::string>{label, "high attribution"}));
    }
    EXPECT_EQ(evidence_state_labels(0, nullptr, 2).back(), "low attribution");
    EXPECT_EQ(evidence_state_labels(0, nullptr, 9).size(), 1u);
}

// Either a bundle id or an executable path inside an .app bundle is enough to offer a restart.
// When offered, it sits between recovery and stop, so code that picks a choice by position would
// be off by one.
TEST(ActionLabelAndHint, OffersRestartOnlyForBundledApps) {
    AppGroup plain;
    plain.executable_path = "/usr/bin/node";
    const std::vector<ActionChoice> two{{"recover", "Try recovery"}, {"stop", "Stop process"}};
    const std::vector<ActionChoice> three{{"recover", "Try recovery"}, {"restart", "Restart app"}, {"stop", "Stop process"}};
    EXPECT_EQ(action_label_and_hint(plain), two);
    EXPECT_EQ(action_label_and_hint(AppGroup{}), two);

    AppGroup bundled;
    bundled.executable_path = "/opt/Editor.app/Contents/MacOS/Editor";
    EXPECT_EQ(action_label_and_hint(bundled), three);

    AppGroup with_id;
    with_id.bundle_id = "com.example.editor";
    EXPECT_EQ(action_label_and_hint(with_id), three);
}

// Zero carries a plus sign. Rounding works on the stored binary value: 0.015 is held slightly
// below itself and gives 0.01, while 0.125 is exact, so 12.5 percent is a true tie and goes to the
// even 12.
TEST(NumberTexts, CarryExplicitSignsAndFixedDecimals) {
    EXPECT_EQ(format_signed_tenths(12.34), "+12.3");
    EXPECT_EQ(format_signed_tenths(-0.44), "-0.4");
    EXPECT_EQ(format_signed_tenths(0.0), "+0.0");
    EXPECT_EQ(format_signed_hundredths(-0.2), "-0.20");
    EXPECT_EQ(format_signed_hundredths(0.015), "+0.01");  // the double just below 0.015
    EXPECT_EQ(format_fraction_percent(0.426), "43%");
    EXPECT_EQ(format_fraction_percent(0.125), "12%");  // half to even on the exact value
    EXPECT_EQ(plural_s(1), "");
    EXPECT_EQ(plural_s(0), "s");
}

// Repeated slashes, a trailing slash and a trailing "." are skipped, but a path ending in ".." has
// no last component and does not fall back to the one before it.
TEST(PathComponents, FollowThePathNotTheBytes) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/w/app", "app"}, {"/w/app/", "app"}, {"/w/app/.", "app"}, {"/w//app//", "app"}, {"app", "app"},
        {"/", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"/w/..", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        const auto got = last_path_component(path);
        // The result is turned into an owned string first, so that both sides of the comparison
        // have the same type and an absent result can be compared too.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, expected) << path;
    }
    EXPECT_EQ(path_display_name("/w/app"), "app");
    // The display name falls back to the whole path when there is no last component, so the user
    // sees something in either case.
    EXPECT_EQ(path_display_name("/"), "/");
    EXPECT_EQ(path_display_name("/w/caf\xe9"), "/w/caf\xe9");  // not UTF-8: the whole text
}

}  // namespace
}  // namespace tembrix::ui
