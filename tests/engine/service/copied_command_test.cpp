// Copying a suggested command does nothing to the program: whether the copy worked or not, its
// record says so without speaking of a memory outcome, and the incident card keeps telling the
// story of the last action that did act on the program. What the popover shows of a command
// masks secrets; what is copied is the command itself.
#include <algorithm>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/next_commands.hpp"
#include "common/clock.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/desktop.hpp"
#include "service/dispatcher.hpp"
#include "service/service_actions.hpp"
#include "service/snapshot_producer.hpp"
#include "store/action_log.hpp"
#include "support/files.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::service {
namespace copied_command_test {

using app::testing::ScopedEnv;
using app::testing::ServiceHome;

// Milliseconds. The tests that pin the clock to it also stamp the monitor's state with it, so a
// record made at kNow - 60'000 is exactly one minute old on every run.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Performs the same copy with and without a clipboard tool within reach, then reads the result in
// two places: the record that lands in the store, and the action the card would pick out of the
// monitor's state.
TEST(CopiedCommand, IsNoMemoryActionAndNeverTheCardsLastAction) {
    struct Case {
        std::string name;
        // Decides whether a `wl-copy` is planted, and is also the success value the record must
        // carry.
        bool clipboard;
        // Compared as a prefix. The failing case borrows the platform's own message, so a change
        // of its wording does not break the test.
        std::string summary_start;
    };
    const std::vector<Case> cases{
        {"copied", true, "Copied the "},
        {"not copied", false, "Command copy failed: " + platform::missing_clipboard_tool_message()},
    };
    const clock::ScopedTestClock clock(kNow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case: the count of one record below holds only if nothing is left
        // from the case before.
        const ServiceHome home;
        const app::BackendContext context = home.context();
        const tembrix::testing::TempDir bin;
        // `/bin/cat` is named in full because PATH will hold nothing but this folder. It reads its
        // input to the end, so whoever writes the command to it does not meet a closed pipe.
        if (c.clipboard) tembrix::testing::write_script(bin.path(), "wl-copy", "/bin/cat > /dev/null");
        // The temporary folder replaces PATH instead of being put in front of it; otherwise a
        // clipboard tool installed on the machine would be found and the "not copied" case would
        // copy.
        const ScopedEnv path("PATH", bin.path().string());

        AppGroup group = tembrix::testing::make_group("leaker");
        // Put into the monitor's state only, never logged to the store.
        ActionRecord recovery;
        recovery.timestamp_ms = kNow - 60'000;
        recovery.app_group_key = group.key;
        recovery.action = ActionKind::TryRecovery;
        recovery.reason = "attempt graceful recovery";
        recovery.success = true;
        recovery.outcome_summary = "Footprint fell from 300.0 MB to 20.0 MB after Try recovery.";
        {
            // Held for this block alone: the action below is handed the same context and must find
            // the mutex free.
            const std::lock_guard lock(context.monitor->mutex);
            context.monitor->state = tembrix::testing::make_monitor_state({group});
            context.monitor->state.updated_at_ms = kNow;
            context.monitor->state.latest_actions = {recovery};
        }

        // True is expected in both cases: the return value does not tell whether the clipboard
        // took the text, only the record's success and summary do.
        ASSERT_TRUE(perform_backend_action("copy_next_command_0", group.key, context));
        const auto records = recent_actions(*home.store().lock(), 10);
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].action, ActionKind::CopyNextCommand);
        EXPECT_EQ(records[0].success, c.clipboard);
        ASSERT_TRUE(records[0].outcome_summary);
        EXPECT_TRUE(records[0].outcome_summary->starts_with(c.summary_start)) << *records[0].outcome_summary;
        EXPECT_EQ(records[0].outcome_summary->find("no memory outcome"), std::string::npos);

        app::MonitorState state = app::copy_monitor_state(*context.monitor);
        // Added at the end, behind whatever the copy left in the list, so that there is an older
        // action to find even if the list was read again from the store, which never held this
        // one.
        state.latest_actions.push_back(recovery);
        const ActionRecord* recent = ui::find_recent_action(state, group.key);
        ASSERT_NE(recent, nullptr);
        EXPECT_EQ(recent->action, ActionKind::TryRecovery) << "the copy is not what the card tells of";
    }
}

// Copies made after an action, each with its own banner, never push the action's own entry out
// of the card's timeline nor out of the detail's: a note that a command was copied tells of
// nothing done to the program.
TEST(CopiedCommand, CopiesAfterAnActionLeaveItsEntryInTheTimelines) {
    const clock::ScopedTestClock clock(kNow);
    const ServiceHome home;
    const app::BackendContext context = home.context();
    const tembrix::testing::TempDir bin;
    tembrix::testing::write_script(bin.path(), "wl-copy", "/bin/cat > /dev/null");
    const ScopedEnv path("PATH", bin.path().string());

    AppGroup group = tembrix::testing::make_group("leaker", Verdict::LeakSuspect);
    ActionRecord restart;
    restart.timestamp_ms = kNow - 60'000;
    restart.app_group_key = group.key;
    restart.action = ActionKind::RestartApp;
    restart.reason = "restart app";
    restart.success = true;
    // The two footprints agree with the summary in decimal units: 1'000'000'000 bytes is 1.0 GB
    // and 300'000'000 is 300.0 MB.
    restart.pre_footprint_bytes = 1'000'000'000;
    restart.post_footprint_bytes = 300'000'000;
    restart.outcome_summary = "Footprint fell from 1.0 GB to 300.0 MB after Restart app.";
    // Logged as well as put into the state, so the restart is still there if the list of actions
    // is read again from the store after a copy.
    ASSERT_TRUE(log_action(*home.store().lock(), restart));
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state({group});
        context.monitor->state.updated_at_ms = kNow;
        context.monitor->state.latest_actions = {restart};
    }
    // Matches title and full detail, so another entry about the same program cannot pass for the
    // restart. The iterator points into the timeline passed in and may only be compared with the
    // end of that same timeline.
    const auto restart_entry = [](const std::vector<ui::IncidentTimelineItem>& timeline) {
        return std::ranges::find_if(timeline, [](const ui::IncidentTimelineItem& item) {
            return item.title == "Outcome recorded" && item.detail == "Footprint fell from 1.0 GB to 300.0 MB after Restart app.";
        });
    };

    // The ids used below end in 0, 1 and 2, so the group must have at least three suggestions.
    const std::size_t suggestions = actions::next_diagnostic_commands(group).size();
    ASSERT_GE(suggestions, 3U);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("copy " + std::to_string(i));
        // Sent through the dispatcher because its reply carries the snapshot made after this very
        // copy; the timeline is checked after each one, not just after the last.
        const ui::BackendEnvelope reply = handle_backend_request(
            context, ui::DispatchAction{"copy_next_command_" + std::to_string(i), group.key});
        const ui::PopoverSnapshot& snapshot = std::get<ui::AckReply>(reply).snapshot;
        ASSERT_TRUE(snapshot.action_feedback);
        EXPECT_EQ(snapshot.action_feedback->title, "Command copied") << "the banner tells of the copy";
        // The timeline and outcome line below say something about the restart only if the card is
        // showing this group.
        ASSERT_EQ(snapshot.incident.key, group.key);
        const auto& timeline = snapshot.incident.timeline;
        EXPECT_NE(restart_entry(timeline), timeline.end()) << "the card's timeline lost the restart";
        EXPECT_EQ(snapshot.incident.outcome_line, "Last action: Footprint fell from 1.0 GB to 300.0 MB after Restart app.");
    }
    // One restart and three copies. This shows that every copy was recorded, so the timelines did
    // not keep the restart merely for want of newer records.
    EXPECT_EQ(recent_actions(*home.store().lock(), 10).size(), 4U);

    const ui::BackendEnvelope reply = handle_backend_request(context, ui::DispatchAction{"select_detail", group.key});
    const auto& detail = std::get<ui::AckReply>(reply).snapshot.selected_detail;
    ASSERT_TRUE(detail);
    EXPECT_NE(restart_entry(detail->timeline), detail->timeline.end()) << "the detail's timeline lost the restart";
}

TEST(CopiedCommand, TheShownCommandMasksSecretsAndTheCopiedOneRuns) {
    const ServiceHome home;
    const app::BackendContext context = home.context();
    const tembrix::testing::TempDir bin;
    tembrix::testing::write_script(bin.path(), "wl-copy", "/bin/cat > \"${0%/*}/clipboard\"");
    const ScopedEnv path("PATH", bin.path().string());
    const ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/bin/sh");  // the wrap line is suggested with one

    AppGroup group = tembrix::testing::make_group("suspect", Verdict::LeakSuspect);
    group.lead_pid = 4242;
    group.pids = {4242};
    // Two shapes of secret: a value that is the argument after its flag, and a token inside a
    // header's value. The arguments start with the program itself, as argv does.
    group.launch_command = LaunchCommand{
        .executable = "/bin/sleep",
        .args = {"/bin/sleep", "--password", "hunter2SECRETPW", "--header", "Authorization: Bearer abc.def.ghi"},
        .env_flags = {}};
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state({group});
    }
    const ui::BackendEnvelope reply =
        handle_backend_request(context, ui::DispatchAction{"select_detail", group.key});
    const ui::PopoverSnapshot& snapshot = std::get<ui::AckReply>(reply).snapshot;
    ASSERT_TRUE(snapshot.selected_detail);
    const auto& shown = snapshot.selected_detail->act_block.next_commands;
    ASSERT_FALSE(shown.empty());
    // Found by its text, since its place among the suggestions is not fixed here; its own action
    // id is then used for the copy.
    const auto wrap = std::ranges::find_if(shown, [](const auto& entry) {
        return entry.command.find(" wrap -- ") != std::string::npos;
    });
    ASSERT_NE(wrap, shown.end());
    EXPECT_EQ(wrap->command.find("hunter2SECRETPW"), std::string::npos) << wrap->command;
    EXPECT_EQ(wrap->command.find("abc.def.ghi"), std::string::npos) << wrap->command;
    // The flag stays and only its value is replaced, so dropping the whole argument pair would
    // fail here.
    EXPECT_NE(wrap->command.find("'--password' '[REDACTED]'"), std::string::npos) << wrap->command;

    // Only the id and the group's key are passed, not the masked text on show, so the copied line
    // has to be built from the launch command still in the monitor's state.
    ASSERT_TRUE(perform_backend_action(wrap->action.id, group.key, context));
    const std::string copied = tembrix::testing::read_text(bin.path() / "clipboard");
    EXPECT_NE(copied.find("'--password' 'hunter2SECRETPW'"), std::string::npos) << copied;
    EXPECT_NE(copied.find("'Authorization: Bearer abc.def.ghi'"), std::string::npos) << copied;
    // The banner that confirms the copy is shown too.
    const std::lock_guard lock(context.ui_state->mutex);
    ASSERT_TRUE(context.ui_state->state.feedback);
    EXPECT_EQ(context.ui_state->state.feedback->message.find("hunter2SECRETPW"), std::string::npos);
}

// A bidirectional formatting character in an argument would reorder what a person reads of the
// line: it is written as escapes in the $'…' form, in the line shown in the detail, in the line
// copied and in the banner that confirms the copy.
TEST(CopiedCommand, BidirectionalControlsAreEscapedInTheCopiedAndTheShownLine) {
    const ServiceHome home;
    const app::BackendContext context = home.context();
    const tembrix::testing::TempDir bin;
    tembrix::testing::write_script(bin.path(), "wl-copy", "/bin/cat > \"${0%/*}/clipboard\"");
    const ScopedEnv path("PATH", bin.path().string());
    const ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/bin/sh");

    struct Case {
        std::string character;  // UTF-8
        // The backslashes are doubled for C++: the string holds the visible text of one `\x..`
        // escape for each UTF-8 byte.
        std::string escaped;
    };
    // U+061C takes two bytes, d8 9c, and so two escapes; the others take three, as U+202E gives e2
    // 80 ae.
    const std::vector<Case> cases{
        {"\u061c", "\\xd8\\x9c"},          {"\u200e", "\\xe2\\x80\\x8e"}, {"\u200f", "\\xe2\\x80\\x8f"},
        {"\u202a", "\\xe2\\x80\\xaa"}, {"\u202b", "\\xe2\\x80\\xab"}, {"\u202c", "\\xe2\\x80\\xac"},
        {"\u202d", "\\xe2\\x80\\xad"}, {"\u202e", "\\xe2\\x80\\xae"}, {"\u2066", "\\xe2\\x81\\xa6"},
        {"\u2067", "\\xe2\\x81\\xa7"}, {"\u2068", "\\xe2\\x81\\xa8"}, {"\u2069", "\\xe2\\x81\\xa9"},
    };
    for (const Case& c : cases) {
        // Traced by the escaped form, since the raw character would reorder the failure message
        // too.
        SCOPED_TRACE(c.escaped);
        AppGroup group = tembrix::testing::make_group("spoofed", Verdict::LeakSuspect);
        group.lead_pid = 4242;
        group.pids = {4242};
        // Read as text, "txt.exe" shows as "exe.txt".
        group.launch_command =
            LaunchCommand{.executable = "/bin/sleep", .args = {"/bin/sleep", "x" + c.character + "txt.exe"}, .env_flags = {}};
        {
            // Each round replaces the whole state, and the script's `>` overwrites the clipboard
            // file, so what is read back belongs to this round's character.
            const std::lock_guard lock(context.monitor->mutex);
            context.monitor->state = tembrix::testing::make_monitor_state({group});
        }
        // The whole argument is one quoted word: for U+202E it reads `$'x\xe2\x80\xaetxt.exe'`.
        const std::string written = "$'x" + c.escaped + "txt.exe'";
        const ui::BackendEnvelope reply = handle_backend_request(context, ui::DispatchAction{"select_detail", group.key});
        const ui::PopoverSnapshot& snapshot = std::get<ui::AckReply>(reply).snapshot;
        ASSERT_TRUE(snapshot.selected_detail);
        const auto& rows = snapshot.selected_detail->act_block.next_commands;
        const auto wrap = std::ranges::find_if(rows, [](const auto& r) { return r.command.find(" wrap -- ") != std::string::npos; });
        ASSERT_NE(wrap, rows.end());

        ASSERT_TRUE(perform_backend_action(wrap->action.id, group.key, context));
        const std::string copied = tembrix::testing::read_text(bin.path() / "clipboard");
        std::string banner;
        {
            // The message is copied out under the lock and checked after it is let go.
            const std::lock_guard lock(context.ui_state->mutex);
            ASSERT_TRUE(context.ui_state->state.feedback);
            banner = context.ui_state->state.feedback->message;
        }
        // Both checks are needed: a line could hold the escapes and still carry the raw character
        // elsewhere.
        for (const std::string& line : {wrap->command, copied, banner}) {
            EXPECT_NE(line.find(written), std::string::npos) << line;
            EXPECT_EQ(line.find(c.character), std::string::npos) << "raw in " << line;
        }
    }
}

}  // namespace copied_command_test
}  // namespace tembrix::service
