// The steps around each group's score: tags, process swarms with their reason, and the hold
// that shows a fresh suspect verdict as Watch for a while.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "samples.hpp"
#include "scoring/scoring.hpp"
#include "support/case_names.hpp"

namespace tembrix::scoring {
namespace {

using namespace testing;
using Tags = std::vector<Tag>;

// ---- tags -------------------------------------------------------------------------------------

struct TagCase {
    const char* what;
    Verdict verdict;
    std::uint32_t score;
    // Left empty, all features are at their defaults, so such a row can get tags only from its
    // verdict, score, sizes and age.
    ScoreFeatures features;
    std::uint64_t footprint;
    std::uint64_t process_count;
    double age_secs;
    // Compared as a vector, so the order of the tags is part of what is expected.
    Tags expected;
    friend void PrintTo(const TagCase& c, std::ostream* os) { *os << c.what; }
};

// This helper and the three after it set one feature each, so that a row exercises one feature
// rule at a time and no other rule can supply the tag.
ScoreFeatures released(double ratio) {
    ScoreFeatures f;
    f.release_ratio = ratio;
    return f;
}
ScoreFeatures backgrounded(double share) {
    ScoreFeatures f;
    f.background_growth_fraction = share;
    return f;
}
ScoreFeatures idle(double share) {
    ScoreFeatures f;
    f.idle_growth_fraction = share;
    return f;
}
ScoreFeatures mapped(double discount) {
    ScoreFeatures f;
    f.mapped_gpu_discount = discount;
    return f;
}
// Puts each of the four features past its limit at once: 0.5 against 0.3 for release, 0.9 against
// 0.6 for background, 0.9 against 0.7 for idle, and a mapped discount above zero.
ScoreFeatures everything() {
    ScoreFeatures f;
    f.release_ratio = 0.5;
    f.background_growth_fraction = 0.9;
    f.idle_growth_fraction = 0.9;
    f.mapped_gpu_discount = 0.5;
    return f;
}

// The exact limit in bytes. The rules ask for more than this, so rows use the value itself for no
// tag and the value plus one byte for the tag.
constexpr std::uint64_t k500MiB = 524288000;
constexpr std::uint64_t k300MiB = 314572800;

class ComputeTags : public ::testing::TestWithParam<TagCase> {};

// Verdict and score are set separately and need not agree. The rows can therefore pair a Watch
// verdict with a score of 50 to reach a score rule without also getting a verdict tag.
TEST_P(ComputeTags, RulesAndTheirBoundaries) {
    const TagCase& c = GetParam();
    ScoreResult r;
    r.verdict = c.verdict;
    r.score = c.score;
    r.features = c.features;
    EXPECT_EQ(compute_tags(r, c.footprint, c.process_count, c.age_secs), c.expected) << c.what;
}

// Sizes, fractions, ages and process counts must be above their limits, while scores only have to
// reach theirs: a release ratio of 0.3 gives no tag, but a score of exactly 30 is enough. Each
// boundary row changes one input of the matching positive row, so a failure points to one
// condition. GpuHeavy is seen only together with MappedFileInflation, once the footprint passes 2
// GiB.
INSTANTIATE_TEST_SUITE_P(
    Rules, ComputeTags,
    ::testing::Values(
        TagCase{"normal has no tag", Verdict::Normal, 0, {}, 0, 1, 0, {}},
        TagCase{"watch has no tag", Verdict::Watch, 45, {}, 0, 1, 0, {}},
        TagCase{"suspect", Verdict::LeakSuspect, 55, {}, 0, 1, 0, {Tag::LeakSuspect}},
        TagCase{"probable", Verdict::ProbableLeak, 75, {}, 0, 1, 0, {Tag::ProbableLeak}},
        TagCase{"critical", Verdict::CriticalRunaway, 90, {}, 0, 1, 0, {Tag::CriticalRunaway}},
        TagCase{"cache bloat", Verdict::Watch, 30, released(0.31), k500MiB + 1, 1, 0, {Tag::CacheBloat}},
        TagCase{"cache bloat needs more than 500 MiB", Verdict::Watch, 30, released(0.31), k500MiB, 1, 0, {}},
        TagCase{"cache bloat needs a release ratio above 0.3", Verdict::Watch, 30, released(0.3), k500MiB + 1, 1, 0,
                {}},
        TagCase{"cache bloat needs a score of 30", Verdict::Normal, 29, released(0.31), k500MiB + 1, 1, 0, {}},
        TagCase{"hidden hog", Verdict::Watch, 40, backgrounded(0.61), k300MiB + 1, 1, 0, {Tag::HiddenHog}},
        TagCase{"hidden hog needs more than 300 MiB", Verdict::Watch, 40, backgrounded(0.61), k300MiB, 1, 0, {}},
        TagCase{"hidden hog needs background above 0.6", Verdict::Watch, 40, backgrounded(0.6), k300MiB + 1, 1, 0,
                {}},
        TagCase{"hidden hog needs a score of 40", Verdict::Watch, 39, backgrounded(0.61), k300MiB + 1, 1, 0, {}},
        TagCase{"restart candidate", Verdict::Watch, 50, {}, kGiB + 1, 1, 3600.5, {Tag::RestartCandidate}},
        TagCase{"restart candidate needs more than 1 GiB", Verdict::Watch, 50, {}, kGiB, 1, 3600.5, {}},
        TagCase{"restart candidate needs an age above an hour", Verdict::Watch, 50, {}, kGiB + 1, 1, 3600.0, {}},
        TagCase{"restart candidate needs a score of 50", Verdict::Watch, 49, {}, kGiB + 1, 1, 3600.5, {}},
        TagCase{"21 processes are a respawn storm", Verdict::Normal, 0, {}, 0, 21, 0, {Tag::RespawnStorm}},
        TagCase{"20 processes are not", Verdict::Normal, 0, {}, 0, 20, 0, {}},
        TagCase{"idle retention", Verdict::Watch, 30, idle(0.71), 0, 1, 0, {Tag::IdleRetention}},
        TagCase{"idle retention needs idle above 0.7", Verdict::Watch, 30, idle(0.7), 0, 1, 0, {}},
        TagCase{"idle retention needs a score of 30", Verdict::Normal, 29, idle(0.71), 0, 1, 0, {}},
        TagCase{"mapped files", Verdict::Normal, 0, mapped(0.1), 2 * kGiB, 1, 0, {Tag::MappedFileInflation}},
        TagCase{"gpu heavy past 2 GiB", Verdict::Normal, 0, mapped(0.1), 2 * kGiB + 1, 1, 0,
                {Tag::MappedFileInflation, Tag::GpuHeavy}},
        TagCase{"every rule, in rule order", Verdict::ProbableLeak, 80, everything(), 3 * kGiB, 25, 7200,
                {Tag::ProbableLeak, Tag::CacheBloat, Tag::HiddenHog, Tag::RestartCandidate, Tag::RespawnStorm,
                 Tag::IdleRetention, Tag::MappedFileInflation, Tag::GpuHeavy}}),
    ::tembrix::testing::NameFromWhat{});

// ---- swarms -----------------------------------------------------------------------------------

AppGroup group_of(std::string key, std::string name, Archetype archetype, int processes,
                  std::optional<std::string> path, std::optional<std::string> bundle_id = std::nullopt,
                  std::optional<std::string> project_root = std::nullopt) {
    AppGroup g;
    g.key = std::move(key);
    g.display_name = std::move(name);
    g.archetype = archetype;
    for (int i = 0; i < processes; ++i) {
        // The ids only have to be distinct. The number of them is the process count that the swarm
        // rules use.
        g.pids.push_back(1000 + i);
    }
    g.executable_path = std::move(path);
    g.bundle_id = std::move(bundle_id);
    // Without a project root the workspace keeps its default state. With one, kind and source are
    // filled in as well, so the group looks like one whose workspace was really found.
    if (project_root) {
        g.workspace.project_root = std::move(project_root);
        g.workspace.kind = WorkspaceMatch::kKindFound;
        g.workspace.source = WorkspaceMatch::kSourceWorkingDirectory;
    }
    return g;
}

struct SwarmCase {
    const char* what;
    AppGroup group;
    bool swarm;
    // Checked only when a swarm is expected. An empty value there means that the group is a swarm
    // but no hint explains why.
    std::optional<std::string_view> hint;
    friend void PrintTo(const SwarmCase& c, std::ostream* os) { *os << c.what; }
};

class DetectSwarm : public ::testing::TestWithParam<SwarmCase> {};

// Whether there is a swarm is settled first and stops the test if wrong. Only then are the hint
// and the count and name copied from the group compared.
TEST_P(DetectSwarm, Classifies) {
    const SwarmCase& c = GetParam();
    const std::optional<SwarmInfo> info = detect_process_swarm(c.group);
    ASSERT_EQ(info.has_value(), c.swarm) << c.what;
    if (info) {
        EXPECT_EQ(info->hint, c.hint) << c.what;
        EXPECT_EQ(info->process_count, c.group.pids.size()) << c.what;
        EXPECT_EQ(info->display_name, c.group.display_name) << c.what;
    }
}

// An installed browser's path, under /Applications/. Two rows share it and differ only in the
// bundle id, which decides whether a workspace makes the group a swarm.
const std::string kAppChrome = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";

// Two ways lead to a swarm. More than 20 processes are enough for any group. A browser, or a group
// whose name or key looks like one, needs only six, but also a sign such as a temporary path, a
// launcher path or a workspace. When several signs fit, the launcher hint wins over the temporary
// path. An absent path is not under /Applications/, so the workspace hint still applies to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectSwarm,
    ::testing::Values(
        SwarmCase{"any group of 21 processes", group_of("/usr/bin/worker", "worker", Archetype::GenericApp, 21,
                                                        "/usr/bin/worker"),
                  true, std::nullopt},
        SwarmCase{"a non-browser of 20 processes is none",
                  group_of("/usr/bin/worker", "worker", Archetype::GenericApp, 20, "/usr/bin/worker"), false,
                  std::nullopt},
        SwarmCase{"browser under /private/tmp/",
                  group_of("b", "Browser", Archetype::Browser, 6, "/private/tmp/x/Browser"), true, kHintEphemeralPath},
        SwarmCase{"upper-case path is lower-cased first",
                  group_of("b", "Browser", Archetype::Browser, 6, "/PRIVATE/TMP/x/Browser"), true, kHintEphemeralPath},
        SwarmCase{"five browser processes are too few",
                  group_of("b", "Browser", Archetype::Browser, 5, "/private/tmp/x/Browser"), false, std::nullopt},
        SwarmCase{"playwright wins over the tmp path",
                  group_of("b", "Browser", Archetype::Browser, 6, "/private/tmp/ms-playwright/chrome"), true,
                  kHintBrowserLaunch},
        SwarmCase{"a chromium- build directory",
                  group_of("b", "Browser", Archetype::Browser, 6, "/home/u/.cache/chromium-1091/chrome"), true,
                  kHintBrowserLaunch},
        SwarmCase{"workspace browser outside /Applications/",
                  group_of("b", "Browser", Archetype::Browser, 6, "/opt/browser/bin", "com.example.b", "/w/proj"), true,
                  kHintWorkspaceBrowser},
        SwarmCase{"installed browser with workspace and bundle id is none",
                  group_of("com.google.Chrome", "Google Chrome", Archetype::Browser, 8, kAppChrome,
                           "com.google.Chrome", "/w/proj"),
                  false, std::nullopt},
        SwarmCase{"the same without bundle id is a swarm without hint",
                  group_of("com.google.Chrome", "Google Chrome", Archetype::Browser, 8, kAppChrome, std::nullopt,
                           "/w/proj"),
                  true, std::nullopt},
        SwarmCase{"browser-like by a needle in the display name",
                  group_of("/opt/x/bin/x", "Arc Helper", Archetype::GenericApp, 6, "/private/tmp/x"), true,
                  kHintEphemeralPath},
        SwarmCase{"browser-like by a needle in the key",
                  group_of("canonical.brave.helper", "Helper", Archetype::GenericApp, 6, "/private/tmp/x"), true,
                  kHintEphemeralPath},
        SwarmCase{"a non-browser in a tmp path is none below 21",
                  group_of("/private/tmp/x/node", "node", Archetype::BuildTool, 8, "/private/tmp/x/node", std::nullopt,
                           "/w/proj"),
                  false, std::nullopt},
        SwarmCase{"an absent path reads as empty",
                  group_of("b", "Browser", Archetype::Browser, 6, std::nullopt, std::nullopt, "/w/proj"), true,
                  kHintWorkspaceBrowser}),
    ::tembrix::testing::NameFromWhat{});

// The second call must find its own reason and tag already there and add neither again, while the
// reason that was present before stays first. With a hint the text speaks of a dev-launched
// duplicate swarm and ends with the hint in brackets.
TEST(AddSwarmFinding, AddsTheReasonAndTagOnce) {
    const AppGroup g = group_of("b", "Chromium", Archetype::Browser, 6, "/private/tmp/x/chromium");
    ScoreResult r;
    r.reasons = {"Growing while backgrounded"};
    add_swarm_finding(g, r);
    add_swarm_finding(g, r);
    EXPECT_EQ(r.reasons,
              (std::vector<std::string>{"Growing while backgrounded",
                                        "Detected 6 Chromium processes in one group; this looks like a dev-launched "
                                        "duplicate swarm (looks like an ephemeral dev launcher path)"}));
    EXPECT_EQ(r.tags, Tags{Tag::RespawnStorm});
}

// At 21 processes compute_tags has already set RespawnStorm, so add_swarm_finding may add only the
// reason. Without a hint the wording changes from a duplicate swarm to a respawn storm.
TEST(AddSwarmFinding, RespawnStormTextWithoutHintAndNoSecondTag) {
    const AppGroup g = group_of("w", "worker", Archetype::GenericApp, 21, "/usr/bin/worker");
    ScoreResult r;
    r.tags = compute_tags(r, 0, g.pids.size(), 0);
    // Confirms that the tag is present before the call. Otherwise the last check could not tell a
    // tag that was kept from one that was newly added.
    ASSERT_EQ(r.tags, Tags{Tag::RespawnStorm});
    add_swarm_finding(g, r);
    EXPECT_EQ(r.reasons, std::vector<std::string>{"Detected 21 worker processes in one group; this looks more like a "
                                                  "respawn storm than a single healthy app instance"});
    EXPECT_EQ(r.tags, Tags{Tag::RespawnStorm});
}

// Three processes of a non-browser meet no swarm rule, so both the existing reason and the empty
// tag list must stay as they are.
TEST(AddSwarmFinding, NoSwarmChangesNothing) {
    const AppGroup g = group_of("w", "worker", Archetype::GenericApp, 3, "/usr/bin/worker");
    ScoreResult r;
    r.reasons = {"x"};
    add_swarm_finding(g, r);
    EXPECT_EQ(r.reasons, std::vector<std::string>{"x"});
    EXPECT_TRUE(r.tags.empty());
}

// ---- suspect hold ---------------------------------------------------------------------------

struct HoldStep {
    std::int64_t now_ms;
    Verdict verdict;  // after thresholds, before the hold
    // What the group must show after the hold. It differs from the verdict only while a suspect or
    // probable verdict is being held back as Watch.
    Verdict shown;
};

struct HoldCase {
    const char* what;
    // In seconds, while the steps are in milliseconds: a hold of 300 ends 300'000 ms after the run
    // began.
    std::uint64_t hold_secs;
    std::vector<HoldStep> steps;
    friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.what; }
};

class SuspectHold : public ::testing::TestWithParam<HoldCase> {};

// Plays the steps through one SuspectHolds map, which is the only thing that carries over from
// step to step, just as it would between scans.
TEST_P(SuspectHold, Sequence) {
    const HoldCase& c = GetParam();
    SuspectHolds holds;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const HoldStep& step = c.steps[i];
        // A new group is built for each step because the hold overwrites the verdict in place.
        // Reusing the group would leave the shown Watch in it.
        AppGroup g = group_of("k", "app", Archetype::GenericApp, 1, "/usr/bin/app");
        g.score.verdict = step.verdict;
        apply_suspect_hold(g, holds, step.now_ms, c.hold_secs);
        EXPECT_EQ(g.score.verdict, step.shown) << c.what << ", step " << i;
        // Taken from the verdict before the hold, not from the shown one. The entry has to stay
        // after the hold has run out, or the next suspect verdict would start a new run and be
        // hidden again.
        const bool suspect = step.verdict == Verdict::LeakSuspect || step.verdict == Verdict::ProbableLeak;
        // Normal, Watch and CriticalRunaway must all remove the entry, since each of them ends the
        // run.
        EXPECT_EQ(holds.contains("k"), suspect) << c.what << ", step " << i;
    }
}

constexpr std::int64_t kNow = 1'700'000'000'000;

// The verdict is shown once the time since the run began reaches the hold: 299'999 ms is still
// Watch, 300'000 ms is not. After an interruption the time counts from the new start, so a run
// that begins again at +300'000 is shown at +600'000. In the "normal ends the run" row the last
// step comes exactly 10'000 ms after the first suspect verdict and would be shown if the old start
// had survived. A clock 5000 ms behind the start gives a negative time, which is below even a hold
// of 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SuspectHold,
    ::testing::Values(
        HoldCase{"a hold of 0 holds nothing", 0, {{kNow, Verdict::LeakSuspect, Verdict::LeakSuspect}}},
        HoldCase{"held for the first 300000 ms, then shown",
                 300,
                 {{kNow, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 299'999, Verdict::ProbableLeak, Verdict::Watch},
                  {kNow + 300'000, Verdict::LeakSuspect, Verdict::LeakSuspect},
                  {kNow + 400'000, Verdict::ProbableLeak, Verdict::ProbableLeak}}},
        HoldCase{"a watch in between starts the hold again",
                 300,
                 {{kNow, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 200'000, Verdict::Watch, Verdict::Watch},
                  {kNow + 300'000, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 599'999, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 600'000, Verdict::LeakSuspect, Verdict::LeakSuspect}}},
        HoldCase{"critical is never held and ends the run",
                 300,
                 {{kNow, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 1000, Verdict::CriticalRunaway, Verdict::CriticalRunaway},
                  {kNow + 2000, Verdict::LeakSuspect, Verdict::Watch}}},
        HoldCase{"normal ends the run",
                 10,
                 {{kNow, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 5000, Verdict::Normal, Verdict::Normal},
                  {kNow + 10'000, Verdict::LeakSuspect, Verdict::Watch}}},
        HoldCase{"a clock stepping back keeps the verdict held, even with a hold of 0",
                 0,
                 {{kNow, Verdict::LeakSuspect, Verdict::LeakSuspect},
                  {kNow - 5000, Verdict::LeakSuspect, Verdict::Watch},
                  {kNow + 1, Verdict::LeakSuspect, Verdict::LeakSuspect}}},
        HoldCase{"a hold past the millisecond range holds for ever",
                 std::numeric_limits<std::uint64_t>::max(),
                 {{kNow, Verdict::LeakSuspect, Verdict::Watch},
                  {std::numeric_limits<std::int64_t>::max() - 1, Verdict::LeakSuspect, Verdict::Watch}}},
        HoldCase{"extreme clock readings saturate instead of overflowing",
                 300,
                 {{std::numeric_limits<std::int64_t>::min(), Verdict::LeakSuspect, Verdict::Watch},
                  {std::numeric_limits<std::int64_t>::max(), Verdict::LeakSuspect, Verdict::LeakSuspect}}}),
    ::tembrix::testing::NameFromWhat{});

TEST(SuspectHoldTags, WhileHeldTagsAreRecomputedAtWatch) {
    SuspectHolds holds;
    // Eight processes are a swarm only through the browser rules, while 21 also pass the plain
    // count in compute_tags. The two sizes show which tags survive when the hold recomputes them.
    for (const int processes : {8, 21}) {
        AppGroup g = group_of("com.example.Browser", "Example Browser", Archetype::Browser, processes,
                              "/private/tmp/x/browser");
        // With more than 1 GiB, an age above 3600 seconds and a score of at least 50,
        // RestartCandidate applies under any verdict, so it must still be there after the hold.
        g.footprint_bytes = 2 * kGiB;
        g.age_secs = 7200;
        g.score.score = 60;
        g.score.verdict = Verdict::LeakSuspect;
        g.score.confidence = Confidence::Medium;
        g.score.reasons = {"Growing while backgrounded"};
        // Tags come first and the swarm finding second, so RespawnStorm ends up last for both
        // sizes: appended by add_swarm_finding for 8 processes, already set by compute_tags for
        // 21.
        g.score.tags = compute_tags(g.score, g.footprint_bytes, g.pids.size(), g.age_secs);
        add_swarm_finding(g, g.score);
        // Makes sure the tag that should disappear and the storm tag are both there beforehand, so
        // their absence afterwards is the work of the hold.
        ASSERT_EQ(g.score.tags.front(), Tag::LeakSuspect);
        ASSERT_EQ(g.score.tags.back(), Tag::RespawnStorm);
        const std::vector<std::string> reasons = g.score.reasons;

        // The map has no entry for this group yet, so the run begins now, no time has passed, and
        // a hold of 10 seconds turns the verdict into Watch.
        apply_suspect_hold(g, holds, kNow, 10);

        EXPECT_EQ(g.score.verdict, Verdict::Watch);
        // The recomputed list comes from compute_tags alone. LeakSuspect goes with the verdict,
        // and RespawnStorm stays only where the count itself exceeds 20. For 8 processes the swarm
        // is then told only by its reason.
        const Tags expected = processes > 20 ? Tags{Tag::RestartCandidate, Tag::RespawnStorm}
                                             : Tags{Tag::RestartCandidate};
        EXPECT_EQ(g.score.tags, expected) << processes << " processes";
        // The reasons, score and confidence are left alone: the hold changes only the verdict and
        // the tags that follow from it.
        EXPECT_EQ(g.score.reasons, reasons);
        EXPECT_EQ(g.score.score, 60U);
        EXPECT_EQ(g.score.confidence, Confidence::Medium);
        // Both sizes use the same group key, so the entry is dropped to let the second group begin
        // a run of its own.
        holds.clear();
    }
}

// Starts two runs ten seconds apart. At the later time a has completed its hold of 10 seconds
// while b is at zero, so one shared start time would give a wrong verdict for one of them.
TEST(SuspectHoldTags, HoldsAreKeptPerGroupKey) {
    SuspectHolds holds;
    AppGroup a = group_of("a", "a", Archetype::GenericApp, 1, "/a");
    AppGroup b = group_of("b", "b", Archetype::GenericApp, 1, "/b");
    a.score.verdict = Verdict::LeakSuspect;
    apply_suspect_hold(a, holds, kNow, 10);
    b.score.verdict = Verdict::LeakSuspect;
    apply_suspect_hold(b, holds, kNow + 10'000, 10);
    EXPECT_EQ(b.score.verdict, Verdict::Watch);  // b's own run has just begun
    // The first call turned this verdict into Watch. It is set again, as a new scoring would do,
    // because passing Watch in would end the run.
    a.score.verdict = Verdict::LeakSuspect;
    apply_suspect_hold(a, holds, kNow + 10'000, 10);
    EXPECT_EQ(a.score.verdict, Verdict::LeakSuspect);
    // The entry holds the time the run began. It stays at the first sighting and does not move
    // with later calls, otherwise a hold could never run out.
    EXPECT_EQ(holds.at("a"), kNow);
    EXPECT_EQ(holds.at("b"), kNow + 10'000);
}

}  // namespace
}  // namespace tembrix::scoring
