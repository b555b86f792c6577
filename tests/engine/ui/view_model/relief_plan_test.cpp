/*
 * These tests pin down how a relief plan is built from a snapshot of app groups: which groups
 * qualify, how each is scored and worded, how many are recommended and how the summary reads. Most
 * cases start from one idle 2 GiB group, change a field or two, and run it through
 * build_relief_plan by way of a wrapper that fills in machine size and pressure. Separate tests
 * drive the sort, the candidate cursor and the keyed lookup directly, then compare them with what
 * the plan gives. Most expected numbers follow from the headroom rule and the score weights, so
 * changing either one moves many tables at once.
 */
#include "ui/view_model/relief_plan.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;

// Nobody: fixture pids never collide with these.
const app::OwnProcesses kNoEngine{.engine_pid = 1};

// A large idle background group, which qualifies unless a case says otherwise.
AppGroup idle_group(std::string key, std::uint64_t footprint = 2 * kGiB) {
    // The verdict is Normal, so a plan that includes this group owes nothing to a leak finding
    // unless the test sets one.
    AppGroup group = make_group(std::move(key), Verdict::Normal, footprint);
    // 0.3 percent is low enough to count as idle. The score table shows that 1.0 no longer is, so
    // this value must stay below that for the idle wording and scores to hold.
    group.cpu_percent = 0.3;
    return group;
}

// With the defaults, a 16 GiB machine has 2 GiB available and aims at 6 GiB of headroom, so 4 GiB
// is missing. The order here is total and then available, while build_relief_plan takes available
// first and total after the level. Both are 64-bit counts, so swapping them would still compile.
std::optional<ReliefPlan> plan_for(std::vector<AppGroup> groups, std::uint64_t total = 16 * kGiB,
                                   std::uint64_t available = 2 * kGiB, PressureLevel level = PressureLevel::Elevated,
                                   const TembrixConfig& config = {}, app::OwnProcesses engine = kNoEngine) {
    return build_relief_plan(groups, available, level, total, config, engine);
}

// Each case changes one otherwise qualifying group and plans for it alone, so the presence of a
// plan is itself the answer to whether the group qualified. The key check ignores case but needs
// the whole name: "TEMBRIX" is refused and "tembrix-helper" is accepted. Denylist patterns match
// anywhere in the key and respect case. The size floor is inclusive at 536,870,912 bytes, which is
// 512 MiB.
TEST(ReliefEligibility, SkipsTheEngineProtectedRolesDenylistAndSmallGroups) {
    struct Case {
        std::string name;
        std::function<void(AppGroup&)> change;
        std::vector<std::string> denylist;
        bool qualifies;
    };
    const std::vector<Case> cases{
        {"plain", [](AppGroup&) {}, {}, true},
        {"engine key", [](AppGroup& g) { g.key = "tembrix"; }, {}, false},
        {"engine key upper", [](AppGroup& g) { g.key = "TEMBRIX"; }, {}, false},
        {"engine key mixed", [](AppGroup& g) { g.key = "Tembrix"; }, {}, false},
        {"longer key", [](AppGroup& g) { g.key = "tembrix-helper"; }, {}, true},
        {"database", [](AppGroup& g) { g.archetype = Archetype::Database; }, {}, false},
        {"vm", [](AppGroup& g) { g.archetype = Archetype::VM; }, {}, false},
        {"containers", [](AppGroup& g) { g.archetype = Archetype::ContainerRuntime; }, {}, false},
        {"game", [](AppGroup& g) { g.archetype = Archetype::Game; }, {}, true},
        {"denied", [](AppGroup& g) { g.key = "com.x.daemon"; }, {"nothing", "daemon"}, false},
        {"denylist is case-sensitive", [](AppGroup& g) { g.key = "com.x.Daemon"; }, {"daemon"}, true},
        {"empty pattern denies all", [](AppGroup&) {}, {""}, false},
        {"no process", [](AppGroup& g) { g.pids.clear(); g.lead_pid.reset(); }, {}, false},
        {"lead pid only", [](AppGroup& g) { g.pids.clear(); }, {}, true},
        {"exactly the floor", [](AppGroup& g) { g.footprint_bytes = 536'870'912; }, {}, true},
        {"one byte below", [](AppGroup& g) { g.footprint_bytes = 536'870'911; }, {}, false},
        // The engine and Tembrix's other own groups are never offered, whatever their keys say;
        // whatever else started the engine is a program like any other.
        {"holds the engine", [](AppGroup& g) { g.key = "app.local.Tembrix"; g.pids.push_back(4242); }, {}, false},
        {"Tembrix's own group", [](AppGroup& g) { g.own = true; }, {}, false},
        {"holds the engine's parent, a shell", [](AppGroup& g) { g.pids.push_back(4200); }, {}, true},
    };
    for (const auto& c : cases) {
        AppGroup group = idle_group("com.example.app");
        // The change runs on a fresh group in each round, so no case inherits the edits of an
        // earlier one.
        c.change(group);
        TembrixConfig config;
        config.denylist_patterns = c.denylist;
        // Pid 4242 stands for the engine in this table. The case that adds 4242 to its pids is
        // refused, while the one that adds 4200, the parent, still qualifies.
        const auto plan = plan_for({group}, 16 * kGiB, 2 * kGiB, PressureLevel::Elevated, config,
                                   app::OwnProcesses{.engine_pid = 4242});
        // The check compares two booleans rather than asserting a plan, because about half of the
        // cases expect none. The case name tells the failures apart.
        EXPECT_EQ(plan.has_value(), c.qualifies) << c.name;
    }
}

// By default the running process is the engine: neither it nor the tray app's group is offered,
// while the program that started it (here the test's runner) is a candidate like any other.
TEST(ReliefEligibility, NeverOffersTheRunningEngineByDefault) {
    AppGroup engine = idle_group("/opt/Tembrix.app/Contents/Resources/Backend/tembrix");
    // The real pid of the test process goes into the group, since this test leaves out the engine
    // argument and relies on its default.
    engine.pids.push_back(static_cast<std::int32_t>(::getpid()));
    AppGroup app = idle_group("/opt/Tembrix.app/Contents/MacOS/TembrixUIApp");
    app.own = true;
    // With both groups refused there is no plan at all, rather than a plan with an empty candidate
    // list. Callers can therefore take the first candidate of any plan they get.
    EXPECT_FALSE(build_relief_plan(std::vector<AppGroup>{engine, app}, 2 * kGiB, PressureLevel::High, 16 * kGiB,
                                   TembrixConfig{})
                     .has_value());
    AppGroup launcher = idle_group("launcher");
    // The fixture's pids are replaced, not extended, so the parent process is the only one this
    // group holds.
    launcher.pids = {static_cast<std::int32_t>(::getppid())};
    // The lead pid has to follow the replaced list, or the group would still point at a fixture
    // process it no longer contains.
    launcher.lead_pid = launcher.pids.front();
    const auto plan = build_relief_plan(std::vector<AppGroup>{engine, app, launcher}, 2 * kGiB, PressureLevel::High,
                                        16 * kGiB, TembrixConfig{});
    ASSERT_TRUE(plan.has_value());
    // Exactly one candidate shows that adding an eligible group does not let the two refused ones
    // back in beside it.
    ASSERT_EQ(plan->candidates.size(), 1u);
    EXPECT_EQ(plan->candidates.front().key, "launcher");
}

// Three separate reasons for having no plan: the level, the size floor and an empty input. The
// first case leaves 0 bytes available, which shows that the pressure level decides and not the
// amount of free memory.
TEST(ReliefPlan, NoPlanAtNormalPressureOrWithoutCandidates) {
    EXPECT_FALSE(plan_for({idle_group("a")}, 16 * kGiB, 0, PressureLevel::Normal).has_value());
    // 100 MiB is under the 512 MiB floor, so the only group drops out although the pressure is
    // elevated.
    EXPECT_FALSE(plan_for({idle_group("a", 100 * kMiB)}).has_value());
    EXPECT_FALSE(plan_for({}).has_value());
}

// The expected scores work out to a weight per GiB of footprint: 1.6 when idle in the background,
// 1.3 when in the background but not idle, 0.7 when in active use, and 2.0 when idle and
// leak-shaped. So 2 GiB gives 3.2, 2.6 or 4.0, and 1.5 GiB in active use gives 1.05. Restart needs
// both a leak shape and a launch command; with only one of them the action stays at recover.
TEST(ReliefCandidate, ScoresActivityLeakShapeAndAction) {
    struct Case {
        std::string name;
        std::function<void(AppGroup&)> change;
        double score;
        std::string action;
        bool idle;
        bool background;
        bool leak_shaped;
    };
    // Leak shape comes from the verdict or from a 15-minute slope of at least 1.0; a slope of 0.9
    // with a Watch verdict is not enough. Background means that nothing is frontmost, while idle
    // also needs low CPU and a background process. That is why a count of zero background
    // processes clears idle but leaves background set. NaN fails either threshold: an unknown
    // slope is not a leak, and an unknown CPU load is not idle.
    const std::vector<Case> cases{
        {"idle 2 GiB", [](AppGroup&) {}, 3.2, "recover", true, true, false},
        {"idle leak suspect", [](AppGroup& g) { g.score.verdict = Verdict::LeakSuspect; }, 4.0, "recover", true, true,
         true},
        {"idle leak suspect with launch command",
         [](AppGroup& g) {
             g.score.verdict = Verdict::LeakSuspect;
             g.launch_command = LaunchCommand{"/usr/bin/app", {}, {}};
         },
         4.0, "restart", true, true, true},
        {"launch command but not leak-shaped", [](AppGroup& g) { g.launch_command = LaunchCommand{"/usr/bin/app", {}, {}}; },
         3.2, "recover", true, true, false},
        {"active 1.5 GiB growing 0.9",
         [](AppGroup& g) {
             g.footprint_bytes = 3 * kGiB / 2;
             g.frontmost_count = 1;
             g.slope_15m = 0.9;
             g.score.verdict = Verdict::Watch;
         },
         1.05, "recover", false, false, false},
        {"busy background", [](AppGroup& g) { g.cpu_percent = 1.0; }, 2.6, "recover", false, true, false},
        {"no background process", [](AppGroup& g) { g.background_count = 0; }, 2.6, "recover", false, true, false},
        {"growing exactly 1.0", [](AppGroup& g) { g.slope_15m = 1.0; }, 4.0, "recover", true, true, true},
        {"NaN rate", [](AppGroup& g) { g.slope_15m = std::nan(""); }, 3.2, "recover", true, true, false},
        {"NaN cpu", [](AppGroup& g) { g.cpu_percent = std::nan(""); }, 2.6, "recover", false, true, false},
    };
    for (const auto& c : cases) {
        AppGroup group = idle_group("com.example.app");
        c.change(group);
        const auto plan = plan_for({group});
        // Stopping here matters, because the next line reads the first candidate of the plan.
        ASSERT_TRUE(plan.has_value()) << c.name;
        const ReliefCandidate& candidate = plan->candidates.front();
        // The weights are decimal fractions without an exact binary form, so the product is
        // compared within a tiny tolerance instead of for equality.
        EXPECT_NEAR(candidate.score, c.score, 1e-12) << c.name;
        EXPECT_EQ(candidate.action_id, c.action) << c.name;
        // The text id and the enum must agree: "restart" goes with RestartApp, and recover goes
        // with TryRecovery.
        EXPECT_EQ(candidate.action_kind, c.action == "restart" ? ActionKind::RestartApp : ActionKind::TryRecovery);
        EXPECT_EQ(candidate.idle, c.idle) << c.name;
        EXPECT_EQ(candidate.background, c.background) << c.name;
        EXPECT_EQ(candidate.leak_shaped, c.leak_shaped) << c.name;
    }
}

// The suffix is the last component of the workspace path with the white space around it trimmed,
// so "/w/ lab " gives " for lab". The configured root is used only when no project root is set. A
// path that leaves nothing to show, such as "///" or one whose last component is a single no-break
// space, gives no suffix instead of a dangling " for ".
TEST(ReliefCandidate, DetailNamesTheWorkspaceAndTheEffect) {
    struct Case {
        std::optional<std::string> root;
        std::optional<std::string> label;
        std::optional<std::string> suffix;
    };
    const std::vector<Case> cases{
        {"/w/app/", std::nullopt, " for app"},
        {"/w/my app", "/ignored", " for my app"},
        {std::nullopt, "/w/ lab ", " for lab"},
        {"", "/w/unused", std::nullopt},  // an empty root still wins over the label
        {"///", std::nullopt, std::nullopt},
        {"/w/\u00a0", std::nullopt, std::nullopt},
        {"plain", std::nullopt, " for plain"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        AppGroup group = idle_group("com.example.app");
        group.display_name = "Editor";
        group.workspace.project_root = c.root;
        group.workspace.configured_root = c.label;
        // The candidate is copied out by value, because the plan is a temporary that is gone at
        // the end of this statement. A reference would dangle.
        const auto candidate = plan_for({group})->candidates.front();
        EXPECT_EQ(candidate.scope_suffix, c.suffix) << c.root.value_or("-");
        // The same suffix goes into the sentence right after the name, so the detail text and the
        // separate field cannot drift apart. A missing suffix leaves the sentence without a gap.
        EXPECT_EQ(candidate.detail, "Editor" + c.suffix.value_or("") +
                                        " is idle in the background, holding 2.0 GB. Quitting frees it now; reopen it "
                                        "when you need it.");
    }
    AppGroup restart = idle_group("r");
    // A frontmost process switches the wording from idle in the background to active use, while
    // the runaway verdict and the launch command switch the advice from quitting to restarting.
    restart.frontmost_count = 1;
    restart.score.verdict = Verdict::CriticalRunaway;
    restart.launch_command = LaunchCommand{"/usr/bin/r", {}, {}};
    EXPECT_EQ(plan_for({restart})->candidates.front().detail,
              "r is in active use, holding 2.0 GB. Restarting drops its memory while keeping it usable.");
    // The candidate has to carry a process that really belongs to the group, here the first in its
    // list, since that is what an action would be aimed at.
    EXPECT_EQ(plan_for({restart})->candidates.front().process_id, restart.pids.front());
}

// The target is the headroom minus the available memory, never below zero. Candidates are then
// taken in plan order until their footprints add up to it. With 2.5 GiB missing and groups of 1
// GiB, two give 2 GiB and fall short, so three are recommended and 3 GiB is projected. If all of
// them together are too small, all are recommended and the summary still names the full target.
TEST(ReliefPlan, RecommendsUntilTheHeadroomIsRestored) {
    struct Case {
        std::string name;
        std::uint64_t total;
        std::uint64_t available;
        std::vector<std::uint64_t> footprints;
        std::uint64_t target_free;
        std::uint32_t recommended;
        std::uint64_t reclaim;
        std::string summary;
    };
    // The largest 64-bit value is used as both footprint and total, to show that adding footprints
    // stops at the top of the range and does not wrap to a small number.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // One candidate is recommended even when nothing is missing, and the summary then speaks of
    // keeping headroom instead of restoring it. In the 64 GiB case a fifth is 13,743,895,347
    // bytes; less the 12 GiB available this leaves 858,993,459 bytes, shown as 819.2 MB.
    const std::vector<Case> cases{
        {"available equals the headroom", 16 * kGiB, 6 * kGiB, {kGiB, kGiB}, 0, 1, kGiB,
         "Closing the top session frees about 1.0 GB and keeps comfortable headroom."},
        {"one byte short", 16 * kGiB, 6 * kGiB - 1, {kGiB, kGiB}, 1, 1, kGiB,
         "Closing the top session frees about 1.0 GB, restoring ~1 B of headroom."},
        {"three needed for 2.5 GiB", 16 * kGiB, 6 * kGiB - 5 * kGiB / 2, {kGiB, kGiB, kGiB, kGiB}, 5 * kGiB / 2, 3,
         3 * kGiB, "Closing the top 3 sessions frees about 3.0 GB, restoring ~2.5 GB of headroom."},
        {"exactly two", 16 * kGiB, 4 * kGiB, {kGiB, kGiB, kGiB}, 2 * kGiB, 2, 2 * kGiB,
         "Closing the top 2 sessions frees about 2.0 GB, restoring ~2.0 GB of headroom."},
        {"more than all of them", 16 * kGiB, 0, {kGiB, kGiB}, 6 * kGiB, 2, 2 * kGiB,
         "Closing the top 2 sessions frees about 2.0 GB, restoring ~6.0 GB of headroom."},
        {"64 GiB aims at a fifth", 64 * kGiB, 12 * kGiB, {kGiB}, 13'743'895'347 - 12 * kGiB, 1, kGiB,
         "Closing the top session frees about 1.0 GB, restoring ~819.2 MB of headroom."},
        {"4 GiB aims at all of it", 4 * kGiB, 3 * kGiB, {kGiB}, kGiB, 1, kGiB,
         "Closing the top session frees about 1.0 GB, restoring ~1.0 GB of headroom."},
        {"available beyond the total", 4 * kGiB, 5 * kGiB, {kGiB}, 0, 1, kGiB,
         "Closing the top session frees about 1.0 GB and keeps comfortable headroom."},
        {"total unknown", 0, 0, {kGiB}, 1, 1, kGiB,
         "Closing the top session frees about 1.0 GB, restoring ~1 B of headroom."},
        {"absurd footprints saturate", max, 0, {max, max}, max / 5, 1, max,
         "Closing the top session frees about 17179869184.0 GB, restoring ~3435973836.8 GB of headroom."},
    };
    for (const auto& c : cases) {
        std::vector<AppGroup> groups;
        for (std::size_t i = 0; i < c.footprints.size(); ++i) {
            // Keys are numbered in input order, so groups of equal size keep that order through
            // the key tie-break. This holds up to ten groups, as "g10" would sort before "g2".
            groups.push_back(idle_group("g" + std::to_string(i), c.footprints[i]));
        }
        const auto plan = plan_for(groups, c.total, c.available);
        ASSERT_TRUE(plan.has_value()) << c.name;
        EXPECT_EQ(plan->target_free_bytes, c.target_free) << c.name;
        EXPECT_EQ(plan->recommended_count, c.recommended) << c.name;
        EXPECT_EQ(plan->projected_reclaim_bytes, c.reclaim) << c.name;
        EXPECT_EQ(plan->summary, c.summary) << c.name;
        // An unknown total of 0 is stored as 1, so the plan never carries a zero total that a
        // share could be divided by.
        EXPECT_EQ(plan->total_bytes, std::max<std::uint64_t>(c.total, 1)) << c.name;
        // Available memory is capped at the stored total: 5 GiB available on a 4 GiB machine is
        // recorded as 4 GiB.
        EXPECT_EQ(plan->available_bytes, std::min(c.available, plan->total_bytes)) << c.name;
        // The flags on the candidates and the count in the plan say the same thing twice, so they
        // are checked against each other.
        const auto marked = std::count_if(plan->candidates.begin(), plan->candidates.end(),
                                          [](const ReliefCandidate& r) { return r.recommended; });
        EXPECT_EQ(static_cast<std::uint32_t>(marked), c.recommended) << c.name;
        EXPECT_TRUE(plan->candidates.front().recommended) << c.name;
    }
}

// The rule is a fifth of the total, raised to 6 GiB and then capped at the total, with 1 byte as
// the least. The switch lies at 30 GiB, where a fifth is exactly 6 GiB; 10 bytes more give 2 bytes
// more. The cap must come after the raise, or a 4 GiB machine would be asked for 6 GiB.
TEST(ReliefPlan, TargetHeadroomIsAFifthBetweenSixGiBAndAllOfRam) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
        {16 * kGiB, 6 * kGiB}, {30 * kGiB, 6 * kGiB}, {30 * kGiB + 10, 6 * kGiB + 2}, {64 * kGiB, 13'743'895'347},
        {4 * kGiB, 4 * kGiB}, {6 * kGiB, 6 * kGiB}, {0, 1}, {1, 1},
    };
    for (const auto& [total, headroom] : cases) EXPECT_EQ(relief_target_headroom(total), headroom) << total;
}

// Score and footprint sort downwards and the key upwards. Here "big" leads the other candidates
// scored 1.0 by its 20 bytes, and "Z", "a" and "b" are then split by key alone.
TEST(ReliefPlan, OrdersByScoreThenFootprintThenKey) {
    auto candidate = [](std::string key, double score, std::uint64_t footprint) {
        ReliefCandidate c;
        c.key = std::move(key);
        c.score = score;
        c.footprint_bytes = footprint;
        return c;
    };
    // The input is deliberately out of order, and infinity and both zeros are included so the
    // score comparison is tested at its edges.
    std::vector<ReliefCandidate> candidates{
        candidate("b", 1.0, 10), candidate("a", 1.0, 10), candidate("Z", 1.0, 10), candidate("big", 1.0, 20),
        candidate("top", 5.0, 1), candidate("neg0", -0.0, 1), candidate("pos0", 0.0, 1),
        candidate("inf", std::numeric_limits<double>::infinity(), 1),
    };
    sort_relief_candidates(candidates);
    std::vector<std::string> keys;
    for (const auto& c : candidates) keys.push_back(c.key);
    // Byte order puts upper case first; -0.0 ranks below 0.0 in the total order.
    EXPECT_EQ(keys, (std::vector<std::string>{"inf", "top", "big", "Z", "a", "b", "pos0", "neg0"}));

    // Through the plan: equal groups fall back to their keys.
    const auto plan = plan_for({idle_group("b"), idle_group("a")});
    EXPECT_EQ(plan->candidates[0].key, "a");
    EXPECT_EQ(plan->candidates[1].key, "b");
}

// The plan ranks the groups before it makes their candidates; what it gives must be exactly the
// candidates the cursor makes, in the order the sort puts them: ties on score, footprint and key
// in monitor order (told apart here by their names), activity and leak shape weighing the score,
// and the groups that do not qualify left out.
TEST(ReliefPlan, GivesTheCursorsCandidatesInTheSortsOrder) {
    std::vector<AppGroup> groups;
    const auto add = [&](std::string key, std::string name, std::uint64_t footprint,
                         const std::function<void(AppGroup&)>& change = [](AppGroup&) {}) {
        AppGroup group = idle_group(std::move(key), footprint);
        group.display_name = std::move(name);
        change(group);
        groups.push_back(std::move(group));
    };
    // Enough equal groups that an unstable sort would mix them up.
    for (int i = 0; i < 24; ++i) {
        add("dup", "dup " + std::to_string(i), 2 * kGiB);
        // A group below the floor sits in the middle of the duplicates, so positions among the
        // groups and positions among the candidates stop matching from there on. A mix-up between
        // the two would show.
        if (i == 3) add("small", "below the floor", 100 * kMiB);
    }
    // At 0.7 per GiB this 4 GiB group scores 2.8, below the idle 2 GiB groups at 3.2. Sorting by
    // size alone would put it near the top.
    add("busy", "active", 4 * kGiB, [](AppGroup& g) { g.frontmost_count = 1; });
    add("leak", "leak", 2 * kGiB, [](AppGroup& g) { g.slope_15m = 3.0; });
    add("nan", "nan rate", 2 * kGiB, [](AppGroup& g) { g.slope_15m = std::nan(""); });
    // At 8 GiB this would outrank every other group if its archetype did not rule it out.
    add("db", "database", 8 * kGiB, [](AppGroup& g) { g.archetype = Archetype::Database; });
    add("bg", "background", 2 * kGiB, [](AppGroup& g) { g.cpu_percent = 5.0; });
    add("Dup", "upper", 2 * kGiB);
    // The name holds a right-to-left override character, which the title must show as a visible
    // escape. This group scores 4.8 and comes first.
    add("ws", "work\u202espace", 3 * kGiB, [](AppGroup& g) { g.workspace.project_root = "/src/proj"; });

    const TembrixConfig config;
    // The cursor holds a pointer to the config, so the config has to outlive the loop below. The
    // cursor starts at index 0 and moves on with each call until no candidate is left.
    ReliefCandidateCursor cursor{groups, &config, kNoEngine, 0};
    std::vector<ReliefCandidate> expected;
    while (auto candidate = relief_candidate_for_group(cursor)) expected.push_back(std::move(*candidate));
    // The cursor gives candidates in monitor order, so they need the public sort before they can
    // be compared with the plan.
    sort_relief_candidates(expected);

    auto plan = plan_for(groups);
    ASSERT_TRUE(plan.has_value());
    // Recommending is a step of the plan and not of the cursor, so the flags are cleared before
    // whole candidates are compared.
    for (auto& candidate : plan->candidates) candidate.recommended = false;
    EXPECT_EQ(plan->candidates, expected);
    std::vector<std::string> names;
    for (const auto& candidate : plan->candidates) names.push_back(candidate.title);
    // Expected scores run 4.8, 4.0 and then 3.2 for all the tied groups. Among those, upper-case
    // "Dup" sorts before "dup", and "nan" comes after both.
    std::vector<std::string> order{"work\\u{202e}space", "leak", "upper"};
    for (int i = 0; i < 24; ++i) order.push_back("dup " + std::to_string(i));
    order.insert(order.end(), {"nan rate", "active", "background"});
    EXPECT_EQ(names, order);
}

// The keyed lookup serves every row of a snapshot; it must find exactly what the plain scan of the
// plan finds: only recommended candidates, the first of a key, with its position.
TEST(ReliefPlan, KeyedLookupFindsWhatTheScanFinds) {
    auto candidate = [](std::string key, bool recommended) {
        ReliefCandidate c;
        c.key = std::move(key);
        c.recommended = recommended;
        return c;
    };
    ReliefPlan plan;
    // The list covers a key that is recommended twice, one that is not recommended at all, and one
    // whose first entry is not recommended while its second is.
    plan.candidates = {candidate("a", true),  candidate("b", false), candidate("c", true),
                       candidate("c", true),  candidate("d", false), candidate("d", true),
                       candidate("", true)};
    const std::optional<ReliefPlan> some(plan);
    const std::optional<ReliefPlan> none;
    // The absent plan runs through the same loop, so both ways of looking up must cope with having
    // no plan to search.
    for (const auto* tested : {&some, &none}) {
        const RecommendedCandidates lookup(*tested);
        for (const std::string key : {"a", "b", "c", "d", "", "e", "A"}) {
            SCOPED_TRACE(key);
            const auto scanned = recommended_candidate_for(*tested, key);
            const auto found = lookup.find(key);
            ASSERT_EQ(found.has_value(), scanned.has_value());
            // The check above has already shown that both results are empty here, so there is
            // nothing left to compare.
            if (!found) continue;
            EXPECT_EQ(found->candidate, scanned->candidate);
            EXPECT_EQ(found->position, scanned->position);
        }
    }
    // "c" stands at indexes 2 and 3, and the earlier one must win.
    EXPECT_EQ(RecommendedCandidates(some).find("c")->position, 2u);
    // The first "d", at index 4, is not recommended and is passed over. The position still counts
    // it, because it is an index into the full candidate list.
    EXPECT_EQ(RecommendedCandidates(some).find("d")->position, 5u);
    EXPECT_FALSE(RecommendedCandidates(some).find("b"));
}

// Each level above Normal has its own tone and headline. The headline is stored in the plan, while
// the title is derived from the tone alone.
TEST(ReliefPlan, UrgencyFollowsTheLatchedLevel) {
    const std::vector<std::tuple<PressureLevel, ReliefUrgencyTone, std::string, std::string>> cases{
        {PressureLevel::Elevated, ReliefUrgencyTone::Advisory, "Memory is getting tight",
         "Memory pressure rising: review relief candidates"},
        {PressureLevel::High, ReliefUrgencyTone::ActNow, "Low memory \u2014 act now to avoid a force-quit",
         "Low memory: review relief candidates"},
        {PressureLevel::Emergency, ReliefUrgencyTone::Critical, "Force-quit imminent \u2014 free memory now",
         "Critical memory pressure: choose a relief action"},
    };
    for (const auto& [level, urgency, headline, title] : cases) {
        const auto plan = plan_for({idle_group("a")}, 16 * kGiB, 2 * kGiB, level);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->urgency, urgency);
        EXPECT_EQ(plan->pressure_level, level);
        EXPECT_EQ(plan->headline, headline);
        EXPECT_EQ(relief_urgency_title(urgency), title);
    }
}

// The plan is filled by hand, so the wording is tested apart from the planning. A target of 0
// changes the ending to preserving headroom, and the noun and pronoun follow the count.
TEST(ReliefPlan, ReviewAndActionLines) {
    ReliefPlan plan;
    plan.recommended_count = 1;
    plan.projected_reclaim_bytes = 2 * kGiB;
    plan.target_free_bytes = kGiB;
    EXPECT_EQ(relief_review_line(plan), "Review the top 1 candidate; closing it could free up to 2.0 GB, targeting ~1.0 GB of headroom.");
    plan.recommended_count = 3;
    plan.target_free_bytes = 0;
    EXPECT_EQ(relief_review_line(plan), "Review the top 3 candidates; closing them could free up to 2.0 GB and preserve headroom.");
    // A count of 0 reads as 1, so the line never asks the user to review the top 0 candidates.
    plan.recommended_count = 0;
    EXPECT_EQ(relief_review_line(plan), "Review the top 1 candidate; closing it could free up to 2.0 GB and preserve headroom.");

    ReliefCandidate candidate;
    candidate.key = "com.example.editor";
    candidate.title = "Editor";
    candidate.footprint_bytes = 2 * kGiB;
    candidate.action_id = "restart";
    EXPECT_EQ(relief_action_line(candidate),
              action_descriptor("restart", "Restart Editor \u00b7 could free up to 2.0 GB", ActionStyle::Warning,
                                "com.example.editor"));
    // The recover action is worded as "Quit" for the user, while its id stays "recover" for the
    // code that carries it out.
    candidate.action_id = "recover";
    EXPECT_EQ(relief_action_line(candidate).label, "Quit Editor \u00b7 could free up to 2.0 GB");
    EXPECT_EQ(relief_action_line(candidate).id, "recover");
}

// Each group is one byte larger than the one before, so the last one in must come out first, and
// all of them share one key. Duplicates must neither be merged nor confuse the lookup.
TEST(ReliefPlan, ThousandsOfGroupsAndDuplicateKeys) {
    std::vector<AppGroup> groups;
    for (int i = 0; i < 3000; ++i) groups.push_back(idle_group("dup", kGiB + static_cast<std::uint64_t>(i)));
    const auto plan = plan_for(groups, 16 * kGiB, 0);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->candidates.size(), 3000u);
    // Five of the largest come to 5 GiB and a few thousand bytes, which is short of 6 GiB, so the
    // sixth is needed.
    EXPECT_EQ(plan->recommended_count, 6u);  // 6 GiB missing, a little over 1 GiB each
    EXPECT_EQ(plan->candidates.front().footprint_bytes, kGiB + 2999);
    const auto match = recommended_candidate_for(plan, "dup");
    ASSERT_TRUE(match.has_value());
    // With 3000 entries under one key, the lookup has to settle on the highest ranked one.
    EXPECT_EQ(match->position, 0u);
    EXPECT_FALSE(recommended_candidate_for(plan, "other").has_value());
    EXPECT_FALSE(recommended_candidate_for(std::nullopt, "dup").has_value());
}

}  // namespace
}  // namespace tembrix::ui
