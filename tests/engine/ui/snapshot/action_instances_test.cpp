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
// Tembrix on its key started that very process (pid and start time) in place of a process it
// knows, and names that process beside it. Another copy that leads, a process that reuses the pid,
// a record that knows only a pid, or one that cannot tell what its process replaced names neither.
TEST(ActionInstances, TheDetailNamesTheProcessAnActionStartedAndTheOneItReplaced) {
    AppGroup group = make_group("leaker");
    group.identities = {{.pid = *group.lead_pid, .start_time_us = 1234}};
    const ActionInstance lead{.pid = *group.lead_pid, .start_time_us = 1234};
    const platform::ProcessIdentity lead_process{.pid = lead.pid, .start_time_us = 1234};
    const platform::ProcessIdentity ended{.pid = 300, .start_time_us = 1000};
    const ActionInstance ended_instance{.pid = 300, .start_time_us = 1000};
    const auto record = [](std::vector<platform::ProcessIdentity> started, std::vector<platform::ProcessIdentity> replaced,
                           std::string key = "leaker") {
        ActionRecord out;
        out.app_group_key = std::move(key);
        out.action = ActionKind::RestartApp;
        out.success = true;
        // Every sampled process of the group, another copy of the program among them: these tell
        // nothing of which process a started one replaced.
        out.acted_on = replaced;
        out.acted_on.push_back({.pid = 77, .start_time_us = 770});
        out.started = std::move(started);
        out.replaced = std::move(replaced);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<ActionRecord> actions;
        std::optional<ActionInstance> started;
        std::optional<ActionInstance> replaced;
    };
    const Case cases[] = {
        {"a Restart started the lead in place of the ended process", {record({lead_process}, {ended})}, lead,
         ended_instance},
        // Two copies under the key, each restarted: the pair is the lead's, whatever its place.
        {"the lead is the second process a Restart started",
         {record({{.pid = 4242, .start_time_us = 1300}, lead_process},
                 {{.pid = 301, .start_time_us = 1001}, ended})},
         lead, ended_instance},
        // The newest record that started the lead decides; an older one names another pair.
        {"the newest record that started the lead",
         {record({lead_process}, {ended}), record({lead_process}, {{.pid = 299, .start_time_us = 999}})}, lead,
         ended_instance},
        {"a record without the lead's start time", {record({{.pid = lead.pid, .start_time_us = 0}}, {ended})},
         std::nullopt, std::nullopt},
        {"another process of that pid started", {record({{.pid = lead.pid, .start_time_us = 99}}, {ended})},
         std::nullopt, std::nullopt},
        {"the action started another process", {record({{.pid = 4242, .start_time_us = 1234}}, {ended})},
         std::nullopt, std::nullopt},
        {"a record of another key", {record({lead_process}, {ended}, "other")}, std::nullopt, std::nullopt},
        {"the lead replaced no process known", {record({lead_process}, {{.pid = 0, .start_time_us = 0}})},
         std::nullopt, std::nullopt},
        {"the replaced process without its start time", {record({lead_process}, {{.pid = 300, .start_time_us = 0}})},
         std::nullopt, std::nullopt},
        {"a record written before replaced processes were kept", {record({lead_process}, {})}, std::nullopt,
         std::nullopt},
        {"no action", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::MonitorState state = make_monitor_state({group});
        state.latest_actions = c.actions;
        PopoverSnapshot snapshot;
        snapshot.selected_detail = DetailSnapshot{};
        snapshot.selected_detail->key = "leaker";
        // Stale ones go.
        snapshot.selected_detail->started_instance = ActionInstance{.pid = 1, .start_time_us = 1};
        snapshot.selected_detail->replaced_instance = ActionInstance{.pid = 2, .start_time_us = 2};
        snapshot.selected_detail->act_block.actions = {action_descriptor("recover", "Recover", ActionStyle::Primary, "leaker")};
        stamp_action_instances(snapshot, state);
        EXPECT_EQ(snapshot.selected_detail->started_instance, c.started);
        EXPECT_EQ(snapshot.selected_detail->replaced_instance, c.replaced);
        EXPECT_EQ(snapshot.selected_detail->act_block.actions.front().instance, lead);
    }
}

}  // namespace
}  // namespace tembrix::ui
