// The open detail stands for the process an action taken from it started, while it runs, though
// another instance of the key leads; and where the key runs several instances it names the one
// its buttons act on. Two copies of one script, `g44.py a` and `g44.py b`, on a scripted process
// table: `a` was restarted from the detail as a′, and `b` leads the key. The detail's Copy copies
// the command its row shows, for a′, or nothing; its buttons act on a′ alone, though b runs the
// same command; and the same words in another folder are another command.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "actions/outcome.hpp"
#include "common/clock.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/fake_platform.hpp"
#include "service/dispatcher.hpp"
#include "service/service_actions.hpp"
#include "store/action_log.hpp"
#include "support/files.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

using tembrix::testing::kMiB;

constexpr std::string_view kKey = "script:python:/jobs/g44.py";
const platform::ProcessIdentity kEnded{.pid = 600, .start_time_us = 1765950000000000};  // a, restarted
const platform::ProcessIdentity kStarted{.pid = 601, .start_time_us = 1765950050000000};  // a′
const platform::ProcessIdentity kOther{.pid = 602, .start_time_us = 1765949000000000};  // b

platform::FakeProcess copy_of_script(const platform::FakePlatform& fake, const platform::ProcessIdentity& process,
                                     const char* word, const char* folder = "/jobs") {
    platform::FakeProcess out = fake.make_process("python3", 64 * kMiB);
    out.bsd->start_secs = process.start_time_us / 1000000;
    out.bsd->start_micros = process.start_time_us % 1000000;
    out.args_env = platform::ArgsEnv{{"/usr/bin/python3", "g44.py", word}, {}};
    out.cwd = folder;
    return out;
}

ui::ActionInstance as_instance(const platform::ProcessIdentity& process) {
    return {.pid = process.pid, .start_time_us = static_cast<std::int64_t>(process.start_time_us)};
}

struct Scene {
    const char* name;
    bool started_runs;       // a′ runs
    bool started_listed;     // a pass has listed a′ under the key
    bool from_detail;        // the Restart was taken from the open detail
    std::optional<int> buttons;               // the pid every button of the detail is for; none: no detail
    std::optional<std::string> acts_on_line;  // the detail's line naming its process
    const char* other_word = "b";             // b's own word (a: b runs a′'s words)
    const char* other_folder = "/jobs";       // where b started
};

class DetailProcessTest : public ::testing::Test {
protected:
    ui::PopoverSnapshot snapshot_for(const Scene& scene) {
        fake->remove_process(kStarted.pid);
        if (scene.started_runs) fake->set_process(kStarted.pid, copy_of_script(*fake, kStarted, "a"));
        fake->set_process(kOther.pid, copy_of_script(*fake, kOther, scene.other_word, scene.other_folder));
        AppGroup group = tembrix::testing::make_group(std::string(kKey), Verdict::LeakSuspect);
        group.display_name = "g44.py";
        group.pids = {kOther.pid};
        group.identities = {kOther};
        if (scene.started_listed) {
            group.pids.push_back(kStarted.pid);
            group.identities.push_back(kStarted);
        }
        group.lead_pid = kOther.pid;
        group.process_tree.root_pids = group.pids;
        std::ranges::sort(group.process_tree.root_pids);
        group.launch_command =
            LaunchCommand{.executable = "/usr/bin/python3", .args = {"/usr/bin/python3", "g44.py", scene.other_word},
                          .env_flags = {}, .working_directory = scene.other_folder};
        ActionRecord restart = actions::new_action_record(group, ActionKind::RestartApp, "restarted", true);
        restart.timestamp_ms = clock::now_ms();
        restart.started = {kStarted};
        restart.replaced = {kEnded};
        {
            const std::lock_guard lock(context.monitor->mutex);
            context.monitor->state = tembrix::testing::make_monitor_state({group});
            context.monitor->state.latest_actions = {restart};
        }
        if (!logged) logged = log_action(*home.store().lock(), restart).has_value();
        {
            const std::lock_guard lock(context.ui_state->mutex);
            context.ui_state->state.selected_detail_key = std::string(kKey);
            context.ui_state->state.detail_acted_on = scene.from_detail ? std::optional(kEnded) : std::nullopt;
        }
        return std::get<ui::SnapshotReply>(handle_backend_request(context, ui::GetSnapshot{})).snapshot;
    }

    app::testing::ServiceHome home;
    std::shared_ptr<platform::FakePlatform> fake = std::make_shared<platform::FakePlatform>();
    app::BackendContext context = home.context({}, fake);
    bool logged = false;
};

TEST_F(DetailProcessTest, TheDetailStandsForTheProcessItsActionStartedWhileItRuns) {
    const Scene scenes[] = {
        {"a′ listed while b leads", true, true, true, kStarted.pid, "Acts on python3 g44.py a (pid 601)"},
        // No pass has listed it yet: the detail waits for it rather than show b meanwhile.
        {"a′ runs unlisted", true, false, true, std::nullopt, std::nullopt},
        // While it runs only: once it has ended, the detail is its key's lead's, alone under the key.
        {"a′ has ended", false, false, true, kOther.pid, std::nullopt},
        // Opened after a Restart taken elsewhere, the detail is its key's lead's, and says so.
        {"the Restart was not taken from the detail", true, true, false, kOther.pid,
         "Acts on python3 g44.py b (pid 602)"},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const ui::PopoverSnapshot snapshot = snapshot_for(scene);
        if (!scene.buttons) {
            EXPECT_FALSE(snapshot.selected_detail);
            const std::lock_guard lock(context.ui_state->mutex);
            EXPECT_EQ(context.ui_state->state.selected_detail_key, std::string(kKey)) << "it stays open, waiting";
            continue;
        }
        ASSERT_TRUE(snapshot.selected_detail);
        const ui::DetailSnapshot& detail = *snapshot.selected_detail;
        std::size_t aimed = 0;
        for (const ui::ActionDescriptor& action : detail.act_block.actions) {
            if (!action.instance) continue;
            EXPECT_EQ(action.instance->pid, *scene.buttons) << action.id;
            ++aimed;
        }
        EXPECT_GT(aimed, 0U) << "the detail's buttons name their process";
        const std::string other_pid = std::to_string(*scene.buttons == kStarted.pid ? kOther.pid : kStarted.pid);
        bool names_its_own = false;
        for (const ui::NextCommandDescriptor& entry : detail.act_block.next_commands) {
            EXPECT_EQ(entry.command.find(other_pid), std::string::npos) << entry.command;
            names_its_own = names_its_own || entry.command.find(std::to_string(*scene.buttons)) != std::string::npos;
        }
        EXPECT_TRUE(names_its_own) << "a command names the detail's process";
        EXPECT_EQ(detail.acts_on_line, scene.acts_on_line);
        if (*scene.buttons == kStarted.pid) {
            EXPECT_EQ(detail.started_instance, as_instance(kStarted));
            EXPECT_EQ(detail.replaced_instance, as_instance(kEnded));
        }
    }
}

// Where b runs a′'s very command (its words, its folder), a detail that follows a′ names a′ alone
// and its buttons end a′ alone; the key's lead's detail covers both. The same words started in
// another folder are another command, which no button of a′'s covers.
TEST_F(DetailProcessTest, AFollowedProcessIsActedOnAloneAndAnotherFolderIsAnotherCommand) {
    struct Case {
        Scene scene;
        std::optional<std::vector<platform::ProcessIdentity>> listed;  // what a Recover from the detail may end
    };
    const Case cases[] = {
        {{"b runs the same command; the detail follows a′", true, true, true, kStarted.pid,
          "Acts on python3 g44.py a (pid 601)", "a"},
         std::vector{kStarted}},
        {{"b runs the same command; the detail is the lead's", true, true, false, kOther.pid,
          "Acts on 2 instances of python3 g44.py a (pids 601 and 602)", "a"},
         std::nullopt},
        {{"b runs the same words in another folder", true, true, false, kOther.pid,
          "Acts on python3 g44.py a (pid 602)", "a", "/elsewhere"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene.name);
        const ui::PopoverSnapshot snapshot = snapshot_for(c.scene);
        ASSERT_TRUE(snapshot.selected_detail);
        EXPECT_EQ(snapshot.selected_detail->acts_on_line, c.scene.acts_on_line);
        const platform::ProcessIdentity shown = *c.scene.buttons == kStarted.pid ? kStarted : kOther;
        const app::ActionAim aim = detail_aim(kKey, {.instance = shown, .listed = std::nullopt}, context);
        EXPECT_EQ(aim.instance, shown);
        EXPECT_EQ(aim.listed, c.listed);
    }
}

// The Copy of each suggested command names the process its row was drawn for: it copies that
// row's command while the detail stands for that process, and nothing, saying why, once it does
// not. A request that names no process (an app that predates it) copies the lead's, as before.
TEST_F(DetailProcessTest, ACopyCopiesTheCommandItsRowShowsOrNothing) {
    const tembrix::testing::TempDir bin;
    tembrix::testing::write_script(bin.path(), "wl-copy", "/bin/cat > \"${0%/*}/clipboard\"");
    const app::testing::ScopedEnv path("PATH", bin.path().string());
    const ui::PopoverSnapshot snapshot =
        snapshot_for({"a′ listed while b leads", true, true, true, kStarted.pid, "Acts on python3 g44.py a (pid 601)"});
    ASSERT_TRUE(snapshot.selected_detail);
    const auto& rows = snapshot.selected_detail->act_block.next_commands;
    ASSERT_FALSE(rows.empty());
    for (const ui::NextCommandDescriptor& row : rows) {
        ASSERT_TRUE(row.action.instance) << row.command;
        EXPECT_EQ(row.action.instance, as_instance(kStarted)) << row.command;
    }
    // The first suggestion names the process ("leaks 601 -nostacks"); the lead's names b instead.
    const ui::NextCommandDescriptor& row = rows.front();
    const auto at = row.command.find("601");
    ASSERT_NE(at, std::string::npos) << row.command;
    const std::string mine = row.command;
    const std::string leads = std::string(mine).replace(at, 3, "602");

    struct Case {
        const char* name;
        std::optional<ui::ActionInstance> instance;
        std::string banner;             // the banner's message
        std::optional<std::string> copied;  // what reaches the clipboard
    };
    const Case cases[] = {
        {"for a′, the detail's process", as_instance(kStarted), "Copied `" + mine + "`.", mine},
        {"for a, which a′ replaced", as_instance(kEnded),
         "Nothing was copied: the process this command was for (pid 600) has ended; g44.py now runs as pid 601.",
         std::nullopt},
        {"for b, which runs but is not the detail's", as_instance(kOther),
         "Nothing was copied: this command was for pid 602, and the detail now shows pid 601.", std::nullopt},
        {"for no process: the lead's", std::nullopt, "Copied `" + leads + "`.", leads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin.path() / "clipboard");
        const ui::BackendEnvelope reply =
            handle_backend_request(context, ui::DispatchAction{row.action.id, std::string(kKey), c.instance});
        const ui::PopoverSnapshot& answered = std::get<ui::AckReply>(reply).snapshot;
        ASSERT_TRUE(answered.action_feedback);
        EXPECT_EQ(answered.action_feedback->message, c.banner);
        if (c.copied) {
            EXPECT_EQ(tembrix::testing::read_text(bin.path() / "clipboard"), *c.copied);
        } else {
            EXPECT_FALSE(std::filesystem::exists(bin.path() / "clipboard")) << "nothing was copied";
        }
    }
}

}  // namespace
}  // namespace tembrix::service
