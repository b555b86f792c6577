// App groups built from a sampler whose process table and registry the test lays out by hand.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_platform.hpp"
#include "process_meta/process_role.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/grouping.hpp"

namespace tembrix::scoring {
namespace {

using process_meta::ProcessSampler;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Sample times are in milliseconds, so the slope tests step by 60000 to move one minute. A history
// that gains 1 MiB per step then has a slope of exactly 1.0.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// gtest builds a new fixture for each test, so tests start with an empty table and registry. A
// test that runs several layouts in one body has to clear both by hand, because a group needs its
// registry entry and the samples of the pids listed there to agree.
class Grouping : public ::testing::Test {
protected:
    // A tracked process under `key`, registered in the key's entry (created on first use).
    ProcessSample& member(const std::string& key, std::int32_t pid, std::int32_t parent, std::uint64_t footprint = kMiB) {
        // Fields not set here, such as age, CPU, history, arguments and workspace, keep their
        // defaults. A test writes the ones it cares about through the returned reference.
        ProcessSample s;
        s.pid = pid;
        s.parent_pid = parent;
        s.name = "proc" + std::to_string(pid);
        s.executable_path = "/opt/bin/" + s.name;
        s.app_group_key = key;
        s.footprint_bytes = footprint;
        s.peak_footprint_bytes = footprint;
        // An existing entry is left as it is, so the label is written once while later members of
        // the same key just add their pid.
        auto [entry, created] = sampler.group_registry.try_emplace(key);
        if (created) entry->second.label = "label of " + key;
        entry->second.pids.push_back(pid);
        // Writing to a pid already in the table replaces its sample, yet the entry would list the
        // pid twice, so a pid is used once per layout. Some tests hold the returned reference
        // while adding further members, which needs a table whose references survive insertion.
        return sampler.process_table[pid] = std::move(s);
    }
    std::vector<AppGroup> groups() const { return build_app_groups(sampler); }
    AppGroup only_group() const {
        auto all = groups();
        // A fatal assertion cannot be used in a function that returns a value. The count is
        // therefore a non-fatal check, and an empty group is returned so that front() is not
        // called on an empty vector.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? AppGroup{} : all.front();
    }

    // Declared before the sampler because members are initialised in declaration order and the
    // sampler's initialiser passes this pointer on. Both share one platform object, so processes
    // scripted later in a test are still seen.
    std::shared_ptr<platform::FakePlatform> fake = std::make_shared<platform::FakePlatform>();
    ProcessSampler sampler = process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(), fake);
};

// 100 is the root because its parent 1 is not a member. Depth counts members from the root, which
// is 1, so 100, 101, 102 gives 3. Only 102 has no child, hence one leaf.
TEST_F(Grouping, ProcessTreeOfAChain) {
    fake->set_process(1, fake->make_process("init", 0));
    member("k", 100, 1);
    member("k", 101, 100);
    member("k", 102, 101);
    const ProcessTree tree = only_group().process_tree;
    EXPECT_EQ(tree.root_pids, std::vector<std::int32_t>{100});
    EXPECT_EQ(tree.external_parent_pid, 1);
    EXPECT_EQ(tree.external_parent_name, "init") << "an untracked parent is named by the system";
    EXPECT_EQ(tree.max_depth, 3u);
    EXPECT_EQ(tree.leaf_count, 1u);
}

TEST_F(Grouping, ProcessTreeExternalParentAndNames) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, std::int32_t>> pid_parent;
        std::vector<std::int32_t> roots;
        std::optional<std::int32_t> external;
        std::uint32_t depth;
        std::uint64_t leaves;
    };
    // In the first case 500 and 400 each have two roots below them, and 400 wins as the smaller
    // pid. In the cycle 10 and 11 are each other's parent, so neither is a root and neither is a
    // leaf, and the walk must stop at depth 2 instead of going round for ever.
    const Case cases[] = {
        {"equal root counts: the smaller parent", {{10, 500}, {11, 500}, {12, 400}, {13, 400}}, {10, 11, 12, 13}, 400,
         1, 4},
        {"most roots wins", {{10, 400}, {11, 500}, {12, 500}}, {10, 11, 12}, 500, 1, 3},
        {"roots sorted, parent 0 is no external parent", {{30, 0}, {20, 0}}, {20, 30}, std::nullopt, 1, 2},
        {"a parent cycle ends the walk", {{10, 11}, {11, 10}}, {}, std::nullopt, 2, 0},
        {"two children of one member", {{10, 1}, {11, 10}, {12, 10}}, {10}, 1, 2, 2},
    };
    for (const Case& c : cases) {
        // The cases reuse pids such as 10 under the same key, so a leftover entry would list them
        // twice.
        sampler.process_table.clear();
        sampler.group_registry.clear();
        for (const auto& [pid, parent] : c.pid_parent) member("k", pid, parent);
        const ProcessTree tree = only_group().process_tree;
        EXPECT_EQ(tree.root_pids, c.roots) << c.what;
        EXPECT_EQ(tree.external_parent_pid, c.external) << c.what;
        EXPECT_EQ(tree.max_depth, c.depth) << c.what;
        EXPECT_EQ(tree.leaf_count, c.leaves) << c.what;
    }
}

TEST_F(Grouping, ExternalParentNamePrefersTheTableAndDropsBlanks) {
    member("k", 10, 300);
    // 300 is tracked but belongs to another group, which still makes it external to "k". The fake
    // platform knows no process 300, so the name can only come from the sampler's table.
    member("other", 300, 1).name = "tracked shell";
    // Both groups have the same footprint, so the wanted one is found by key and not by position.
    for (const AppGroup& g : groups()) {
        if (g.key == "k") {
            EXPECT_EQ(g.process_tree.external_parent_name, "tracked shell");
        }
    }

    sampler.process_table.clear();
    sampler.group_registry.clear();
    // The name is an ideographic space followed by an ordinary one. Trimming ASCII whitespace
    // alone would leave the first character and report a name that looks empty.
    fake->set_process(400, fake->make_process("\u3000 ", 0));
    member("k", 10, 400);
    const ProcessTree tree = only_group().process_tree;
    EXPECT_EQ(tree.external_parent_pid, 400);
    EXPECT_EQ(tree.external_parent_name, std::nullopt);

    sampler.process_table.clear();
    sampler.group_registry.clear();
    member("k", 10, 999);  // no such process anywhere
    // The pid is taken from the member's own parent field, so it is reported even when no name can
    // be found for it.
    EXPECT_EQ(only_group().process_tree.external_parent_pid, 999);
    EXPECT_EQ(only_group().process_tree.external_parent_name, std::nullopt);
}

TEST_F(Grouping, TotalsLeadAndAge) {
    ProcessSample& a = member("k", 10, 1, 100 * kMiB);
    a.peak_footprint_bytes = 150 * kMiB;
    a.cpu_percent = 12.5;
    a.age_secs = 30;
    a.frontmost = true;
    a.background = false;
    ProcessSample& b = member("k", 11, 1, 300 * kMiB);
    // The sum is 12.5 + 0 + 2.5 = 15. Adding the negative value as it stands would give 11.
    b.cpu_percent = -4.0;
    b.age_secs = 90;
    ProcessSample& c = member("k", 12, 1, 300 * kMiB);
    c.cpu_percent = 2.5;
    c.age_secs = 60;

    const AppGroup g = only_group();
    EXPECT_EQ(g.pids, (std::vector<std::int32_t>{10, 11, 12}));
    EXPECT_EQ(g.footprint_bytes, 700 * kMiB);
    // Peaks are added member by member: 150 + 300 + 300. The other two members keep the peak that
    // member() set equal to their footprint.
    EXPECT_EQ(g.peak_footprint_bytes, 750 * kMiB);
    EXPECT_DOUBLE_EQ(g.cpu_percent, 15.0) << "a negative percentage counts as 0";
    EXPECT_EQ(g.frontmost_count, 1u);
    EXPECT_EQ(g.background_count, 2u);
    EXPECT_EQ(g.lead_pid, 12) << "equal footprints: the later member leads";
    // The group is as old as its oldest member, here 11 with 90 seconds, and not as old as its
    // lead, which is 60.
    EXPECT_DOUBLE_EQ(g.age_secs, 90.0);
    EXPECT_EQ(g.score.score, 0u);
    EXPECT_EQ(g.score.verdict, Verdict::Normal);
    EXPECT_FALSE(g.baseline_hit.has_value());
}

TEST_F(Grouping, MembersMustStillCarryTheKey) {
    member("a", 10, 1);
    member("a", 11, 1).app_group_key = "b";  // moved on; the old entry still lists it
    sampler.group_registry["a"].pids.push_back(77);  // evicted long ago
    // Indexing creates the entry with a label and no pids. An entry without a live member must
    // give no group.
    sampler.group_registry["empty"].label = "nobody";
    const auto all = groups();
    // Groups come from registry entries and not from the keys in the samples. Pid 11 now carries
    // "b", which has no entry, so it shows up nowhere.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key, "a");
    EXPECT_EQ(all[0].pids, std::vector<std::int32_t>{10});
}

TEST_F(Grouping, LargestFootprintFirstKeepingRegistryOrderOnTies) {
    member("x", 10, 1, 300 * kMiB);
    member("y", 11, 1, 500 * kMiB);
    member("z", 12, 1, 300 * kMiB);
    // The order of equal groups is read from the registry itself, so the test does not depend on
    // how that container arranges its keys. It does require the sort by footprint to be stable.
    std::vector<std::string> registry_order;
    for (const auto& [key, entry] : sampler.group_registry) {
        if (key != "y") registry_order.push_back(key);
    }
    const auto all = groups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].key, "y");
    EXPECT_EQ((std::vector<std::string>{all[1].key, all[2].key}), registry_order);
    EXPECT_TRUE(build_app_groups(process_meta::new_process_sampler({}, nullptr, fake)).empty());
}

// Each process's sample is its own point of the fit: one process growing 1 MiB a minute next to
// a flat one gives 0.5, where summing per time would give 1.
TEST_F(Grouping, SlopesFitTheMergedCloudOfSamples) {
    ProcessSample& grower = member("k", 10, 1);
    ProcessSample& flat = member("k", 11, 1);
    // At minute i the two processes hold 10 + i and 10 MiB. A line through both sets of points
    // follows their mean, 10 + i / 2, which rises by 0.5 a minute.
    for (int i = 0; i <= 20; ++i) {
        const std::int64_t t = kT0 + i * 60000;
        grower.history.push_back({t, static_cast<std::uint64_t>(10 + i) * kMiB, 0, false});
        flat.history.push_back({t, 10 * kMiB, 0, false});
    }
    const AppGroup g = only_group();
    EXPECT_NEAR(g.slope_15m, 0.5, 1e-9);
    EXPECT_NEAR(g.slope_5m, 0.5, 1e-9);
    // This window has to include the sample exactly one minute older than the newest. With only
    // the last minute's two points there would be no time span to fit.
    EXPECT_NEAR(g.slope_1m, 0.5, 1e-9);
}

TEST_F(Grouping, SlopeWindowsEndAtTheNewestSample) {
    // Ten minutes of growth, then six flat minutes.
    ProcessSample& p = member("k", 10, 1);
    // Memory rises to 10 MiB at minute 10 and stays there to minute 16. The five-minute window
    // covers minutes 11 to 16, all flat, while the fifteen-minute one reaches back to minute 1 and
    // still sees the growth. The times are fixed constants, so windows counted back from the
    // current clock would hold no sample.
    for (int i = 0; i <= 16; ++i) {
        const std::uint64_t mib = static_cast<std::uint64_t>(i < 10 ? i : 10);
        p.history.push_back({kT0 + i * 60000, mib * kMiB, 0, false});
    }
    const AppGroup g = only_group();
    EXPECT_GT(g.slope_15m, 0.3);
    EXPECT_DOUBLE_EQ(g.slope_5m, 0.0);
    EXPECT_DOUBLE_EQ(g.slope_1m, 0.0);

    // One sample alone has no slope.
    sampler.process_table.clear();
    sampler.group_registry.clear();
    member("k", 10, 1).history.push_back({kT0, kMiB, 0, false});
    EXPECT_EQ(only_group().slope_15m, 0.0);
}

TEST_F(Grouping, SlopeOfOneProcessIsItsOwnGrowth) {
    ProcessSample& p = member("k", 10, 1);
    // Sixteen samples span exactly fifteen minutes, so the longest window uses them all and the
    // shortest rests on the last two.
    for (int i = 0; i < 16; ++i) p.history.push_back({kT0 + i * 60000, static_cast<std::uint64_t>(i) * kMiB, 0, false});
    const AppGroup g = only_group();
    EXPECT_DOUBLE_EQ(g.slope_15m, 1.0);
    EXPECT_DOUBLE_EQ(g.slope_5m, 1.0);
    EXPECT_DOUBLE_EQ(g.slope_1m, 1.0);
}

TEST_F(Grouping, WorkspaceOfTheLastBestRankedMember) {
    auto ws = [](std::uint8_t kind, const std::string& root) {
        WorkspaceMatch w;
        w.kind = kind;
        w.project_root = root;
        return w;
    };
    member("k", 10, 1).workspace = ws(WorkspaceMatch::kKindFound, "/w/first");
    member("k", 11, 1).workspace = ws(WorkspaceMatch::kKindInherited, "/w/inherited");
    member("k", 12, 1).workspace = ws(WorkspaceMatch::kKindFound, "/w/last");
    member("k", 13, 1);
    // A found workspace outranks an inherited one, and between equal ranks the later member wins.
    // So 12 replaces 10, 11 does not get in between, and 13, which has no workspace, does not wipe
    // the result.
    EXPECT_EQ(only_group().workspace.project_root, "/w/last");

    sampler.process_table.clear();
    sampler.group_registry.clear();
    member("k", 10, 1).workspace = ws(WorkspaceMatch::kKindInherited, "/w/inherited");
    member("k", 11, 1);
    EXPECT_EQ(only_group().workspace.kind, WorkspaceMatch::kKindInherited);
}

TEST_F(Grouping, RoleOfTheMostTellingMemberNamesTheGroup) {
    // A renderer known by its arguments outranks a larger helper known only by its name.
    ProcessSample& helper = member("chrome", 10, 1, 900 * kMiB);
    helper.name = "Google Chrome Helper";
    ProcessSample& renderer = member("chrome", 11, 10, 10 * kMiB);
    renderer.name = "Google Chrome Helper";
    renderer.args = {"/x/Google Chrome Helper", "--type=renderer"};
    // Set after the members are added, because member() creates the entry and gives it only a
    // label.
    sampler.group_registry["chrome"].archetype = Archetype::Browser;

    const AppGroup g = only_group();
    // The expectation is computed with the classifier itself, so this test pins which member is
    // chosen and not what the classifier makes of it. Both members share a name, and the arguments
    // tell them apart.
    const ProcessRole expected =
        process_meta::classify_helper_role(Archetype::Browser, renderer.name, renderer.executable_path,
                                           renderer.bundle_id, renderer.args);
    EXPECT_EQ(g.role, expected);
    EXPECT_EQ(g.display_name, process_meta::process_role_label(expected, "label of chrome"));
    EXPECT_EQ(g.archetype, Archetype::Browser);

    // Nothing known about any member: the entry's label.
    sampler.process_table.clear();
    sampler.group_registry.clear();
    member("plain", 20, 1);
    EXPECT_EQ(only_group().display_name, "label of plain");
}

TEST_F(Grouping, LaunchCommandFromTheLead) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string path;
        std::optional<LaunchCommand> expected;
    };
    // The executable is the first argument when there is one, so "node" is expected and not
    // "/usr/bin/node". Without arguments the path serves as both the executable and the sole
    // argument. With neither there is no command, even though environment flags are set.
    const Case cases[] = {
        {"arguments", {"node", "server.js"}, "/usr/bin/node",
         LaunchCommand{"node", {"node", "server.js"}, {"TEMBRIX_SESSION_ID=s"}}},
        {"path only", {}, "/Applications/X.app/Contents/MacOS/X",
         LaunchCommand{"/Applications/X.app/Contents/MacOS/X", {"/Applications/X.app/Contents/MacOS/X"},
                       {"TEMBRIX_SESSION_ID=s"}}},
        {"nothing", {}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        sampler.process_table.clear();
        sampler.group_registry.clear();
        // A smaller second member with its own path, which would show up in the results if the
        // command were not taken from the lead.
        member("k", 5, 1, kMiB);
        ProcessSample& lead = member("k", 6, 1, 2 * kMiB);
        lead.args = c.args;
        lead.executable_path = c.path;
        lead.env_flags = {"TEMBRIX_SESSION_ID=s"};
        lead.bundle_id = "com.example.x";
        const AppGroup g = only_group();
        EXPECT_EQ(g.lead_pid, 6) << c.what;
        EXPECT_EQ(g.executable_path, c.path) << c.what;
        EXPECT_EQ(g.bundle_id, "com.example.x") << c.what;
        // Fatal, because the checks below dereference the optional.
        ASSERT_EQ(g.launch_command.has_value(), c.expected.has_value()) << c.what;
        if (c.expected) {
            EXPECT_EQ(g.launch_command->executable, c.expected->executable) << c.what;
            EXPECT_EQ(g.launch_command->args, c.expected->args) << c.what;
            EXPECT_EQ(g.launch_command->env_flags, c.expected->env_flags) << c.what;
        }
    }
}

}  // namespace
}  // namespace tembrix::scoring
