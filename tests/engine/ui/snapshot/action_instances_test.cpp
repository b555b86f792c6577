// Every button that ends or starts a program again carries the process the person sees for its
// group; no other button carries one, and a question's confirmation keeps the one it was asked
// about.
#include "ui/snapshot/action_instances.hpp"

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"
#include "ui/contract/action_descriptor.hpp"

namespace tembrix::ui {
namespace {

using tembrix::testing::make_group;
using tembrix::testing::make_monitor_state;

TEST(ActionInstances, ButtonsThatEndAProgramCarryItsLeadAndNoOthers) {
    AppGroup group = make_group("leaker");
    group.identities = {{.pid = *group.lead_pid, .start_time_us = 1234}};
    AppGroup unsampled = make_group("unsampled");
    unsampled.identities.clear();
    const app::MonitorState state = make_monitor_state({group, unsampled});
    const ActionInstance lead{.pid = *group.lead_pid, .start_time_us = 1234};
    const ActionInstance asked{.pid = 77, .start_time_us = 5};

    struct Case {
        const char* id;
        const char* key;
        std::optional<ActionInstance> before;
        std::optional<ActionInstance> after;
    };
    const Case cases[] = {
        {"recover", "leaker", std::nullopt, lead},
        {"restart", "leaker", std::nullopt, lead},
        {"request_force_quit", "leaker", std::nullopt, lead},
        {"capture_stronger_evidence", "leaker", std::nullopt, lead},
        {"request_wrap_capture", "leaker", std::nullopt, lead},
        // A confirmation is for the process its question was asked about, whichever leads now.
        {"confirm_force_quit", "leaker", asked, asked},
        {"confirm_wrap_capture", "leaker", std::nullopt, lead},
        // Buttons that end nothing carry nothing, whatever they were given.
        {"select_detail", "leaker", asked, std::nullopt},
        {"ignore", "leaker", std::nullopt, std::nullopt},
        {"cancel_force_quit", "leaker", std::nullopt, std::nullopt},
        // Nothing known to carry: no group, or no sampled lead.
        {"recover", "gone", std::nullopt, std::nullopt},
        {"recover", "unsampled", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.key);
        PopoverSnapshot snapshot;
        FindingSnapshot row;
        ActionDescriptor action = action_descriptor(c.id, "x", ActionStyle::Secondary, c.key);
        action.instance = c.before;
        row.ordered_actions.push_back(action);
        snapshot.rows.push_back(row);
        snapshot.incident.next_action = action;
        snapshot.destructive_confirmation = DestructiveConfirmationSnapshot{"t", "m", action, action};
        stamp_action_instances(snapshot, state);
        EXPECT_EQ(snapshot.rows.front().ordered_actions.front().instance, c.after);
        EXPECT_EQ(snapshot.incident.next_action->instance, c.after);
        EXPECT_EQ(snapshot.destructive_confirmation->confirm_action.instance, c.after);
    }
}

// The open detail names the process its buttons are for as started only when an action of
// Tembrix started that very process (pid and start time): a Restart's or a Wrap & capture's
// record lists it. Another copy that leads, or a process that reuses the pid, is not named.
TEST(ActionInstances, TheDetailNamesTheProcessAnActionStarted) {
    AppGroup group = make_group("leaker");
    group.identities = {{.pid = *group.lead_pid, .start_time_us = 1234}};
    const ActionInstance lead{.pid = *group.lead_pid, .start_time_us = 1234};
    const auto record_starting = [&](std::vector<platform::ProcessIdentity> started) {
        ActionRecord record;
        record.app_group_key = "leaker";
        record.action = ActionKind::RestartApp;
        record.success = true;
        record.started = std::move(started);
        return record;
    };
    struct Case {
        const char* name;
        std::vector<ActionRecord> actions;
        std::optional<ActionInstance> named;
    };
    const Case cases[] = {
        {"a Restart started the lead", {record_starting({{.pid = lead.pid, .start_time_us = 1234}})}, lead},
        {"a record without a start time", {record_starting({{.pid = lead.pid, .start_time_us = 0}})}, lead},
        {"another process of that pid started", {record_starting({{.pid = lead.pid, .start_time_us = 99}})}, std::nullopt},
        {"the action started another process", {record_starting({{.pid = 4242, .start_time_us = 1234}})}, std::nullopt},
        {"no action", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::MonitorState state = make_monitor_state({group});
        state.latest_actions = c.actions;
        PopoverSnapshot snapshot;
        snapshot.selected_detail = DetailSnapshot{};
        snapshot.selected_detail->key = "leaker";
        snapshot.selected_detail->started_instance = ActionInstance{.pid = 1, .start_time_us = 1};  // a stale one goes
        snapshot.selected_detail->act_block.actions = {action_descriptor("recover", "Recover", ActionStyle::Primary, "leaker")};
        stamp_action_instances(snapshot, state);
        EXPECT_EQ(snapshot.selected_detail->started_instance, c.named);
        EXPECT_EQ(snapshot.selected_detail->act_block.actions.front().instance, lead);
    }
}

}  // namespace
}  // namespace tembrix::ui
