// A question (wrap & capture, force quit) stands over the program it was asked about or not at
// all: once its program is neither the card's nor the open detail's, the engine drops it, and it
// does not come back when the program does, over whatever the popover shows then.
#include <functional>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "engine/app/service_state_fixture.hpp"
#include "platform/fake_platform.hpp"
#include "service/dispatcher.hpp"
#include "store/action_log.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::service {
namespace {

using app::testing::ScopedEnv;
using app::testing::ServiceHome;
using tembrix::testing::make_group;

constexpr platform::Pid kLeaker = 424251;

class QuestionScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake->set_process(kLeaker, fake->make_process("leaker", 64 * tembrix::testing::kMiB));
        context.platform = fake;
        leaker.pids = {kLeaker};
        leaker.lead_pid = kLeaker;
        leaker.launch_command = LaunchCommand{.executable = "/bin/sleep", .args = {"/bin/sleep", "60"}, .env_flags = {}};
    }

    ui::PopoverSnapshot reply(ui::BackendRequest request) {
        return std::visit(
            [](auto&& envelope) -> ui::PopoverSnapshot {
                using E = std::decay_t<decltype(envelope)>;
                if constexpr (std::is_same_v<E, ui::AckReply> || std::is_same_v<E, ui::SnapshotReply>) {
                    return envelope.snapshot;
                } else {
                    ADD_FAILURE() << "not a snapshot reply";
                    return {};
                }
            },
            handle_backend_request(context, request));
    }
    ui::PopoverSnapshot act(const std::string& action, const std::string& key) {
        return reply(ui::DispatchAction{action, key});
    }
    ui::PopoverSnapshot look() { return reply(ui::GetSnapshot{}); }
    void set_groups(std::vector<AppGroup> groups) {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state(std::move(groups));
    }
    app::UiSessionState ui_state() {
        const std::lock_guard lock(context.ui_state->mutex);
        return context.ui_state->state;
    }

    ServiceHome home;
    app::BackendContext context = home.context();
    std::shared_ptr<platform::FakePlatform> fake = std::make_shared<platform::FakePlatform>();
    AppGroup leaker = make_group("leaker", Verdict::LeakSuspect);
    // Leads the card from the moment it is there: its verdict is the graver.
    AppGroup runaway = make_group("runaway", Verdict::CriticalRunaway, 900 * tembrix::testing::kMiB);
    ScopedEnv tracer{"TEMBRIX_HEAPTRACK", "/proc/self/exe"};
};

TEST_F(QuestionScopeTest, AQuestionWhoseProgramIsNoLongerShownIsDropped) {
    struct Case {
        const char* name;
        // Where the question is asked, and what then takes its program off the screen.
        std::function<ui::PopoverSnapshot()> ask;
        std::function<void()> move_on;
    };
    const Case cases[] = {
        {"asked on the card, another program takes the card",
         [&] { return act("capture_stronger_evidence", "leaker"); },
         [&] { set_groups({runaway, leaker}); }},
        {"asked in the detail, the detail closes as its program is gone",
         [&] {
             (void)act("select_detail", "leaker");
             return act("request_wrap_capture", "leaker");
         },
         [&] { set_groups({runaway}); }},
        {"force quit asked in the detail, the detail closes as its program is gone",
         [&] {
             (void)act("select_detail", "leaker");
             return act("request_force_quit", "leaker");
         },
         [&] { set_groups({runaway}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_groups({leaker});
        const ui::PopoverSnapshot asked = c.ask();
        ASSERT_EQ(asked.incident.key, "leaker");
        ASSERT_TRUE(asked.destructive_confirmation);
        EXPECT_EQ(asked.destructive_confirmation->confirm_action.target_key, "leaker");

        c.move_on();
        const ui::PopoverSnapshot moved = look();
        EXPECT_EQ(moved.incident.key, "runaway");
        EXPECT_FALSE(moved.selected_detail);
        EXPECT_FALSE(moved.destructive_confirmation);
        EXPECT_FALSE(ui_state().pending_wrap_capture_key);
        EXPECT_FALSE(ui_state().pending_force_quit_key);

        // Back on the card, the program is not asked about again by itself.
        set_groups({leaker});
        const ui::PopoverSnapshot back = look();
        EXPECT_EQ(back.incident.key, "leaker");
        EXPECT_FALSE(back.destructive_confirmation);
        EXPECT_TRUE(fake->sent_signals().empty()) << "nothing reached the program";
        EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty());
        (void)act("dismiss_detail", "leaker");
    }
}

// A click that asks about a program the engine no longer shows (the popover held its card under
// the pointer while the engine's card moved on) is answered, not dropped in silence: no question
// is asked and nothing reaches the program.
TEST_F(QuestionScopeTest, AQuestionAboutAProgramNoLongerShownIsAnswered) {
    const struct {
        const char* name;
        const char* action;
        bool detail_of_runaway;
    } cases[] = {
        {"wrap & capture on a card held for it", "capture_stronger_evidence", false},
        {"force quit with another program's detail open", "request_force_quit", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_groups({runaway, leaker});
        if (c.detail_of_runaway) (void)act("select_detail", "runaway");
        ASSERT_EQ(look().incident.key, "runaway");
        const ui::PopoverSnapshot answer = act(c.action, "leaker");
        EXPECT_FALSE(answer.destructive_confirmation);
        ASSERT_TRUE(answer.action_feedback);
        EXPECT_EQ(answer.action_feedback->message, "leaker is no longer shown; nothing was done.");
        EXPECT_FALSE(ui_state().pending_wrap_capture_key);
        EXPECT_FALSE(ui_state().pending_force_quit_key);
        EXPECT_TRUE(fake->sent_signals().empty()) << "nothing reached the program";
        (void)act("dismiss_detail", "runaway");
    }
}

// While its program stays on screen the question stays, whatever else changes beside it.
TEST_F(QuestionScopeTest, AQuestionStaysWhileItsProgramIsShown) {
    set_groups({leaker});
    ASSERT_TRUE(act("capture_stronger_evidence", "leaker").destructive_confirmation);
    AppGroup grown = leaker;
    grown.footprint_bytes *= 2;
    set_groups({grown, make_group("quiet", Verdict::Watch)});
    EXPECT_TRUE(look().destructive_confirmation);
    EXPECT_EQ(ui_state().pending_wrap_capture_key, "leaker");

    (void)act("select_detail", "leaker");
    ASSERT_TRUE(act("request_force_quit", "leaker").destructive_confirmation);
    set_groups({leaker, runaway});
    const ui::PopoverSnapshot detail_open = look();
    EXPECT_EQ(detail_open.incident.key, "runaway");
    ASSERT_TRUE(detail_open.destructive_confirmation) << "the open detail is still the program's";
    EXPECT_EQ(detail_open.destructive_confirmation->confirm_action.id, "confirm_force_quit");
}

// Two copies of one script and a server of the same executable in one family: a force quit asks
// about both copies and a Wrap & capture about the lead's alone, each naming what runs on.
TEST_F(QuestionScopeTest, AQuestionNamesWhatItsActionEndsAndWhatKeepsRunning) {
    constexpr platform::Pid kCopy = 424252;
    constexpr platform::Pid kServer = 424253;
    const auto program = [&](platform::Pid pid, std::vector<std::string> args) {
        platform::FakeProcess process = fake->make_process("python3", 64 * tembrix::testing::kMiB);
        process.bsd->parent_pid = 1;
        process.args_env = platform::ArgsEnv{.args = std::move(args), .env = {"HOME=/home/u"}};
        fake->set_process(pid, process);
    };
    program(kLeaker, {"/usr/bin/python3", "/jobs/eater.py"});
    program(kCopy, {"/usr/bin/python3", "/jobs/eater.py"});
    program(kServer, {"/usr/bin/python3", "-m", "http.server"});
    leaker.pids = {kLeaker, kCopy, kServer};
    set_groups({leaker});
    (void)act("select_detail", "leaker");

    const ui::PopoverSnapshot force = act("request_force_quit", "leaker");
    ASSERT_TRUE(force.destructive_confirmation);
    EXPECT_EQ(force.destructive_confirmation->message,
              "Force quit stays explicit: it ends 2 instances of python3 eater.py (pids 424251 and 424252); "
              "python3 -m http.server (pid 424253) keeps running. The engine will enforce legality before acting on "
              "leaker.");
    EXPECT_EQ(look().destructive_confirmation, force.destructive_confirmation) << "every snapshot asks the same";
    (void)act("cancel_force_quit", "leaker");

    const ui::PopoverSnapshot wrap = act("request_wrap_capture", "leaker");
    ASSERT_TRUE(wrap.destructive_confirmation);
    EXPECT_EQ(wrap.destructive_confirmation->message,
              "Wrap & capture ends one of 2 instances of python3 eater.py (pid 424251) and starts it again "
              "under the allocation tracer (heaptrack) to record its allocations; the other keeps running; python3 -m "
              "http.server (pid 424253) keeps running. Anything it has not saved is lost.");
    EXPECT_TRUE(fake->sent_signals().empty()) << "asking signals nothing";
}

}  // namespace
}  // namespace tembrix::service
