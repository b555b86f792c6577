#include "ui/view_model/group_facts.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::make_group;

TEST(EngineProcessIds, RecogniseTheEngineAndItsParentByPid) {
    const EngineProcessIds engine{.pid = 4242, .parent_pid = 4200};
    AppGroup holds_engine = make_group("app.local.Tembrix");
    holds_engine.pids.push_back(4242);
    AppGroup holds_parent = make_group("TembrixUIApp");
    holds_parent.lead_pid = 4200;
    AppGroup stranger = make_group("com.example.other");
    EXPECT_TRUE(engine.held_by(holds_engine));
    EXPECT_TRUE(engine.held_by(holds_parent));
    EXPECT_FALSE(engine.held_by(stranger));

    // A parent pid of 0 (started from outside our pid namespace) matches nothing.
    AppGroup zero = make_group("zero");
    zero.pids = {0};
    EXPECT_FALSE((EngineProcessIds{.pid = 1, .parent_pid = 0}).held_by(zero));

    const auto current = current_engine_process_ids();
    EXPECT_EQ(current.pid, ::getpid());
    EXPECT_EQ(current.parent_pid, ::getppid());
}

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
    EXPECT_EQ(workspace_label(group), "/w");
    EXPECT_EQ(strength_word(2), "low");
    EXPECT_EQ(strength_word(3), std::nullopt);
}

TEST(WatchedProcessCount, CountsTheMembersOfEveryGroup) {
    auto state = testing::make_monitor_state(
        {make_group("a", Verdict::Normal, 1, 3), make_group("b", Verdict::Normal, 1, 1), make_group("c", Verdict::Normal, 1, 0)});
    EXPECT_EQ(watched_process_count(state), 4u);
    EXPECT_EQ(watched_process_count(app::MonitorState{}), 0u);
}

}  // namespace
}  // namespace tembrix::ui
