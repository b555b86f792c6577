/*
 * Checks the small readers that turn a group's role and workspace records into strengths, paths
 * and words, and the count of watched processes over a whole state.
 */
#include "ui/view_model/group_facts.hpp"

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::make_group;

// A default group has strength 3 on both sides, a value without a word. Codes then lower both to
// 1.
TEST(GroupFacts, ReadAttributionAndWorkspaceOffTheRecords) {
    AppGroup group = make_group("g");
    EXPECT_EQ(identity_strength(group), 3);
    EXPECT_EQ(workspace_strength(group), 3);
    group.role.attribution_code = 1;
    group.role.evidence_code = 2;
    group.workspace.kind = WorkspaceMatch::kKindInherited;
    group.workspace.project_root = "/w/app";
    group.workspace.configured_root = "/w";
    EXPECT_EQ(identity_strength(group), 1);
    EXPECT_EQ(identity_source_label(identity_source(group)), "command line");
    EXPECT_EQ(workspace_strength(group), 1);
    EXPECT_EQ(workspace_root(group), "/w/app");
    // The label keeps the configured root even while workspace_root prefers the project root.
    EXPECT_EQ(workspace_label(group), "/w");
    EXPECT_EQ(strength_word(2), "low");
    EXPECT_EQ(strength_word(3), std::nullopt);
}

// An empty group adds nothing: 3 + 1 + 0 = 4.
TEST(WatchedProcessCount, CountsTheMembersOfEveryGroup) {
    auto state = testing::make_monitor_state(
        {make_group("a", Verdict::Normal, 1, 3), make_group("b", Verdict::Normal, 1, 1), make_group("c", Verdict::Normal, 1, 0)});
    EXPECT_EQ(watched_process_count(state), 4u);
    EXPECT_EQ(watched_process_count(app::MonitorState{}), 0u);
}

}  // namespace
}  // namespace tembrix::ui
