#include "ui/view_model/contexts.hpp"

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::make_group;

// A session finds the first group, in monitor order, that holds its root process, whichever of
// the group's processes that is; two sessions may share a root, and a root nobody holds, or no
// root at all, finds no group.
TEST(SessionContexts, FindTheFirstGroupHoldingTheRootProcess) {
    AppGroup first = make_group("first", Verdict::Normal, 100 * testing::kMiB, 3);
    AppGroup second = make_group("second", Verdict::Normal, 100 * testing::kMiB, 2);
    AppGroup third = make_group("third");
    // The second group also lists the first group's last process: the first still wins.
    second.pids.push_back(first.pids.back());
    app::MonitorState state = testing::make_monitor_state({first, second, third});
    const std::int32_t unheld = third.pids.front() + 1000;
    testing::add_session(state, testing::make_session("11111111-0000-4000-8000-000000000000", first.pids.back()));
    testing::add_session(state, testing::make_session("22222222-0000-4000-8000-000000000000", second.pids[1]));
    testing::add_session(state, testing::make_session("33333333-0000-4000-8000-000000000000", unheld));
    testing::add_session(state, testing::make_session("44444444-0000-4000-8000-000000000000", std::nullopt));
    testing::add_session(state, testing::make_session("55555555-0000-4000-8000-000000000000", third.pids.front()));
    testing::add_session(state, testing::make_session("66666666-0000-4000-8000-000000000000", first.pids.back()));

    const auto contexts = build_session_contexts(state, {});
    ASSERT_EQ(contexts.size(), 6u);
    const std::vector<const AppGroup*> expected{&state.groups[0], &state.groups[1], nullptr,
                                                nullptr,          &state.groups[2], &state.groups[0]};
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        EXPECT_EQ(contexts[i].session, &state.active_sessions[i].session) << i;
        EXPECT_EQ(contexts[i].group, expected[i]) << i;
    }

    state.active_sessions.clear();
    EXPECT_TRUE(build_session_contexts(state, {}).empty());
}

}  // namespace
}  // namespace tembrix::ui
