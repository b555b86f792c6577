// The request dispatcher and the service actions in process: settings, the interaction state,
// the banners and records of failed and clipboard actions, evidence lookup, opening and the
// report export. Desktop tools are fake scripts first on PATH that note what they received.
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions/next_commands.hpp"
#include "app/group_actions.hpp"
#include "app/rescan.hpp"
#include "platform/fake_platform.hpp"
#include "config/config.hpp"
#include "config/storage_budget.hpp"
#include "contract/texts.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/desktop.hpp"
#include "service/dispatcher.hpp"
#include "service/service_actions.hpp"
#include "service/snapshot_producer.hpp"
#include "store/action_log.hpp"
#include "support/files.hpp"
#include "support/monitor_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "ui/snapshot/recent_finding_rows.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using actions::ActionFeedbackKind;
using app::testing::ScopedEnv;
using app::testing::ServiceHome;
using tembrix::testing::read_text;
using tembrix::testing::write_script;

// Fake xdg-open, wl-copy and xclip that append what they were given to files in their folder.
class FakeDesktop {
public:
    explicit FakeDesktop(bool with_clipboard = true) {
        write_script(dir_.path(), "xdg-open", "printf '%s\\n' \"$1\" >> \"${0%/*}/opened\"\n");
        if (with_clipboard) write_script(dir_.path(), "wl-copy", "/bin/cat >> \"${0%/*}/clipboard\"\n");
    }
    [[nodiscard]] std::string opened() const { return read_text(dir_.path() / "opened"); }
    [[nodiscard]] std::string clipboard() const { return read_text(dir_.path() / "clipboard"); }

private:
    tembrix::testing::TempDir dir_;
    ScopedEnv path_{"PATH", dir_.path().string()};
};

class DispatcherTest : public ::testing::Test {
protected:
    ServiceHome home;
    app::BackendContext context = home.context();

    ui::BackendEnvelope handle(ui::BackendRequest request) { return handle_backend_request(context, request); }
    ui::BackendEnvelope act(std::string action_id, std::string target_key) {
        return handle(ui::DispatchAction{std::move(action_id), std::move(target_key)});
    }
    app::UiSessionState ui_state() {
        const std::lock_guard lock(context.ui_state->mutex);
        return context.ui_state->state;
    }
    void expect_feedback(ActionFeedbackKind kind, std::string_view title, std::string_view message) {
        const auto feedback = ui_state().feedback;
        ASSERT_TRUE(feedback.has_value());
        EXPECT_EQ(feedback->kind, kind);
        EXPECT_EQ(feedback->title, title);
        EXPECT_EQ(feedback->message, message);
        EXPECT_EQ(feedback->id, "feedback-" + std::to_string(feedback->created_at_ms));
    }
    // The monitor's groups, and the keys of the programs it found ended (none of their processes
    // runs any more).
    void set_groups(std::vector<AppGroup> groups, std::vector<std::string> ended = {}) {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state = tembrix::testing::make_monitor_state(std::move(groups));
        context.monitor->state.ended_keys = std::move(ended);
    }
    void set_artifacts(std::vector<ArtifactMetadata> artifacts) {
        const std::lock_guard lock(context.artifacts->mutex);
        context.artifacts->artifacts = std::move(artifacts);
    }
    TembrixConfig config() {
        const std::lock_guard lock(context.config->mutex);
        return context.config->config;
    }
};

TEST(ClampRefreshInterval, KeepsTheCollectorCadenceInRange) {
    const struct {
        double in;
        double out;
    } cases[] = {
        {0.2, 0.5}, {25.0, 10.0}, {3.3, 3.3}, {0.5, 0.5}, {10.0, 10.0}, {-4.0, 0.5},
        {std::numeric_limits<double>::quiet_NaN(), 1.0}, {std::numeric_limits<double>::infinity(), 1.0},
        {-std::numeric_limits<double>::infinity(), 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(clamp_refresh_interval(c.in), c.out) << c.in;
}

TEST_F(DispatcherTest, SettingsAreSavedAndAnsweredWithAnAck) {
    EXPECT_TRUE(std::holds_alternative<ui::AckReply>(handle(ui::UpdateRefreshInterval{25.0})));
    EXPECT_EQ(config().enumerate_interval_secs, 10.0);
    EXPECT_EQ(load_config().enumerate_interval_secs, 10.0);

    // A hand-edited budget is replaced by the whole preset.
    {
        const std::lock_guard lock(context.config->mutex);
        context.config->config.storage.artifact_soft_cap_mb = 1;
        context.config->config.storage.truncate_large_artifacts = true;
    }
    (void)handle(ui::UpdateStorageMode{StorageMode::DeepInvestigation});
    EXPECT_EQ(load_config().storage_mode, StorageMode::DeepInvestigation);
    EXPECT_EQ(load_config().storage, storage_budget_for_mode(StorageMode::DeepInvestigation));
    EXPECT_FALSE(load_config().storage.truncate_large_artifacts);

    (void)handle(ui::UpdateEvidenceCapture{false});
    EXPECT_FALSE(load_config().auto_capture_wrapped);
    EXPECT_FALSE(ui_state().feedback.has_value());
}

// A change that did not reach the file takes no effect: the running configuration, and so the
// snapshot the app shows, stay as they were, and the banner says what went wrong.
TEST_F(DispatcherTest, AChangeThatWasNotSavedChangesNothing) {
    const fs::path file = config_path();
    // What the service read at its start, before the file went bad: kept, not the defaults.
    TembrixConfig running;
    running.suspect_threshold = 42;
    {
        const std::lock_guard lock(context.config->mutex);
        context.config->config = running;
    }
    struct Case {
        const char* name;
        std::function<void()> block;    // makes the save fail
        std::function<void()> unblock;
        std::string message_part;
    };
    const Case cases[] = {
        {"a folder where the file goes", [&] { fs::create_directories(file); }, [&] { fs::remove(file); },
         " could not be read (Is a directory (os error 21)); it was left as it is."},
        {"a file that cannot be read", [&] { tembrix::testing::write_text(file, "{\"suspect_threshold\": 40,}"); },
         [&] { fs::remove(file); }, " could not be read (parse error at line 1, column "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(file.parent_path());
        c.block();
        const auto reply = handle(ui::UpdateStorageMode{StorageMode::Low});
        ASSERT_TRUE(std::holds_alternative<ui::AckReply>(reply));
        EXPECT_EQ(config(), running);
        EXPECT_EQ(std::get<ui::AckReply>(reply).snapshot.settings.storage_mode, ui::SettingsStorageMode::Balanced);
        const auto feedback = ui_state().feedback;
        ASSERT_TRUE(feedback);
        EXPECT_EQ(feedback->kind, ActionFeedbackKind::Error);
        EXPECT_EQ(feedback->title, kStorageModeFailedTitle);
        EXPECT_TRUE(feedback->message.starts_with(file.string())) << feedback->message;
        EXPECT_NE(feedback->message.find(c.message_part), std::string::npos) << feedback->message;
        c.unblock();
    }
}

// A full disk (here a file size limit) fails the write itself: the previous file stays whole,
// nothing changes in memory, and the banner carries the system's reason, not the path alone.
TEST_F(DispatcherTest, AFailedWriteKeepsTheFileAndTheRunningValue) {
    TembrixConfig previous;
    previous.suspect_threshold = 42;
    ASSERT_TRUE(save_config(previous));
    {
        const std::lock_guard lock(context.config->mutex);
        context.config->config = previous;
    }
    const std::string previous_text = read_text(config_path());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    (void)handle(ui::UpdateEvidenceCapture{false});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(config(), previous);
    EXPECT_EQ(read_text(config_path()), previous_text);
    const auto feedback = ui_state().feedback;
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->title, kEvidenceCaptureFailedTitle);
    EXPECT_EQ(feedback->message.find("writing " + config_path().string() + ": "), 0U) << feedback->message;
    EXPECT_NE(feedback->message.find("(os error 27)"), std::string::npos) << feedback->message;
}

// Started on the defaults because the file could not be read, the service says so in the trust
// block until a change builds on the mended file; that change keeps what the person wrote.
TEST_F(DispatcherTest, AMendedFileIsWhatTheNextChangeBuildsOn) {
    fs::create_directories(config_path().parent_path());
    tembrix::testing::write_text(config_path(), "{\"suspect_threshold\": \"fifty\"}");
    {
        ConfigReading reading = read_config();
        ASSERT_TRUE(reading.unreadable);
        const std::lock_guard lock(context.config->mutex);
        context.config->config = reading.config;
        context.config->unreadable_file = std::move(reading.unreadable);
    }
    const auto line = build_backend_snapshot(context).trust_access.config_unreadable_line;
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "Defaults in use: " + config_path().string() +
                         " could not be read (`suspect_threshold`: invalid type: string \"fifty\", expected u32). It "
                         "is left as it is, and settings changes are refused until it is mended.");

    // A second mistake: refused, and the note follows the file.
    tembrix::testing::write_text(config_path(), "{\"suspect_threshold\": 55,}");
    const auto refused = handle(ui::UpdateRefreshInterval{2.0});
    EXPECT_EQ(config(), TembrixConfig{});
    const auto refused_line = std::get<ui::AckReply>(refused).snapshot.trust_access.config_unreadable_line;
    ASSERT_TRUE(refused_line);
    EXPECT_NE(refused_line->find("(parse error at line 1, column "), std::string::npos) << *refused_line;

    tembrix::testing::write_text(config_path(), "{\"suspect_threshold\": 55, \"workspace_roots\": [\"/src\"]}");
    const auto reply = handle(ui::UpdateRefreshInterval{2.0});
    TembrixConfig expected;
    expected.suspect_threshold = 55;
    expected.workspace_roots = {"/src"};
    expected.enumerate_interval_secs = 2.0;
    EXPECT_EQ(config(), expected);
    EXPECT_EQ(load_config(), expected);
    EXPECT_FALSE(std::get<ui::AckReply>(reply).snapshot.trust_access.config_unreadable_line.has_value());
}

TEST_F(DispatcherTest, ForceQuitConfirmationAndDetailSelection) {
    set_groups({tembrix::testing::make_group("A"), tembrix::testing::make_group("B")});
    // Force quit is asked in the program's detail; a question no detail shows is not kept.
    (void)act("select_detail", "B");
    (void)act("request_force_quit", "A");
    (void)act("request_force_quit", "B");
    EXPECT_EQ(ui_state().pending_force_quit_key, "B");
    (void)act("cancel_force_quit", "B");
    EXPECT_FALSE(ui_state().pending_force_quit_key);

    // Confirming acts on the key it names (here a program that has ended since), not on the
    // pending one, and clears it.
    (void)act("request_force_quit", "B");
    set_groups({tembrix::testing::make_group("B")}, {"A"});
    (void)act("confirm_force_quit", "A");
    EXPECT_FALSE(ui_state().pending_force_quit_key);
    expect_feedback(ActionFeedbackKind::Warning, contract::kNothingDoneTitle, "A has ended; nothing was done.");

    // dismiss_detail keeps a banner; select_detail and inspect clear it. A detail stays selected
    // while its program runs.
    set_groups({tembrix::testing::make_group("K")});
    (void)act("dismiss_detail", "A");
    EXPECT_TRUE(ui_state().feedback);
    (void)act("inspect", "K");
    EXPECT_EQ(ui_state().selected_detail_key, "K");
    EXPECT_FALSE(ui_state().feedback);
    (void)act("request_force_quit", "K");
    (void)act("dismiss_detail", "K");
    EXPECT_FALSE(ui_state().selected_detail_key);
    EXPECT_FALSE(ui_state().pending_force_quit_key);
}

TEST_F(DispatcherTest, UnknownIdsAndTargetsBecomeErrorBanners) {
    const struct {
        ui::BackendRequest request;
        std::string_view title;
        std::string message;
    } cases[] = {
        {ui::DispatchAction{"launch_rockets", "k"}, kActionFailedTitle, "unsupported action id: launch_rockets"},
        {ui::DispatchAction{"Select_Detail", "k"}, kActionFailedTitle, "unsupported action id: Select_Detail"},
        {ui::DispatchCommand{"Quit"}, kCommandFailedTitle, "unsupported command id: Quit"},
        {ui::DispatchCommand{" quit"}, kCommandFailedTitle, "unsupported command id:  quit"},
        {ui::DispatchAction{"reveal_artifact", "k"}, kActionFailedTitle, "no artifact available for target: k"},
        {ui::DispatchAction{"copy_artifact_path", "k"}, kActionFailedTitle, "no artifact available for target: k"},
    };
    set_groups({tembrix::testing::make_group("Nothing")});  // keys compare byte for byte
    for (const auto& c : cases) {
        EXPECT_TRUE(std::holds_alternative<ui::AckReply>(handle(c.request)));
        expect_feedback(ActionFeedbackKind::Error, c.title, c.message);
    }
}

// A control held on screen may still name a program that has ended (the app keeps the layout
// still under a resting pointer). Every action on it, and every question about it, is answered
// with a note naming the program that says nothing was done: no confirmation opens, nothing is
// recorded, and the note tells no outcome on the card.
TEST_F(DispatcherTest, ControlsOfAProgramThatHasEndedDoNothingAndSaySo) {
    const std::string gone = "/home/dev/venv/bin/slowleak";
    set_groups({tembrix::testing::make_group("/usr/bin/steady", Verdict::LeakSuspect)}, {gone, "/opt/red\x1b[31m"});
    const std::string actions_on_it[] = {"recover", "restart", "ignore", "confirm_force_quit", "request_force_quit",
                                         "capture_stronger_evidence", std::string(ui::kRequestWrapCaptureAction),
                                         std::string(ui::kConfirmWrapCaptureAction), "copy_next_command_0"};
    for (const auto& id : actions_on_it) {
        SCOPED_TRACE(id);
        (void)act("select_detail", "/usr/bin/steady");  // clears the banner
        const ui::BackendEnvelope reply = act(id, gone);
        expect_feedback(ActionFeedbackKind::Warning, contract::kNothingDoneTitle,
                        "slowleak has ended; nothing was done.");
        const auto& snapshot = std::get<ui::AckReply>(reply).snapshot;
        EXPECT_FALSE(snapshot.destructive_confirmation);
        ASSERT_TRUE(snapshot.action_feedback);
        EXPECT_EQ(snapshot.action_feedback->title, contract::kNothingDoneTitle);
        EXPECT_TRUE(ui_state().feedback->copy_note) << "no outcome of an action";
        EXPECT_EQ(ui_state().feedback->target_key, gone);
        EXPECT_FALSE(ui_state().pending_force_quit_key);
        EXPECT_FALSE(ui_state().pending_wrap_capture_key);
    }
    EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty());

    // A name with a control character in it reaches the banner escaped.
    (void)act("recover", "/opt/red\x1b[31m");
    ASSERT_TRUE(ui_state().feedback);
    EXPECT_EQ(ui_state().feedback->message.find('\x1b'), std::string::npos) << ui_state().feedback->message;
    EXPECT_TRUE(ui_state().feedback->message.ends_with(" has ended; nothing was done."));

    // A program that only left the groups is not called ended: a copy of it may run on unshown.
    for (const std::string id : {std::string("recover"), std::string(ui::kRequestWrapCaptureAction)}) {
        SCOPED_TRACE(id);
        (void)act(id, "/home/dev/venv/bin/shrunk");
        expect_feedback(ActionFeedbackKind::Warning, contract::kNothingDoneTitle,
                        "shrunk is no longer shown; nothing was done.");
    }
    EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty());
}

// The engine's own process and the tray app (a group the monitor found to be Tembrix's) are never
// signalled, whatever route a request takes: each refusal is an error banner, and nothing
// reaches the processes.
TEST_F(DispatcherTest, NoRouteActsOnTheEngineOrTheTrayApp) {
    auto fake = std::make_shared<platform::FakePlatform>();
    const platform::Pid own = ::getpid();
    const platform::Pid parent = ::getppid();
    constexpr platform::Pid kHelper = 424242;
    for (const platform::Pid pid : {own, parent, kHelper}) fake->set_process(pid, fake->make_process("p", 64 * tembrix::testing::kMiB));
    context.platform = fake;

    AppGroup engine = tembrix::testing::make_group("engine");
    engine.pids = {own};
    engine.lead_pid = own;
    AppGroup app = tembrix::testing::make_group("app");
    app.pids = {parent};
    app.lead_pid = parent;
    app.own = true;
    // The engine as a helper of a group whose lead is another process.
    AppGroup joined = tembrix::testing::make_group("joined");
    joined.pids = {kHelper, own};
    joined.lead_pid = kHelper;
    joined.launch_command = LaunchCommand{.executable = "/bin/sleep", .args = {"/bin/sleep", "60"}};
    set_groups({engine, app, joined});
    // With the allocation tracer installed, capture_stronger_evidence is the wrapped relaunch.
    const ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/proc/self/exe");
    const ScopedEnv smoke_pid("TEMBRIX_UI_RECOVERY_SMOKE_PID", std::to_string(own));
    const ScopedEnv restart_pid("TEMBRIX_UI_RESTART_SMOKE_PID", std::to_string(own));
    const ScopedEnv restart_exe("TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE", "/bin/sleep");

    const std::vector<std::pair<std::string, std::string>> routes{
        {"recover", "engine"},
        {"restart", "app"},
        {"recover", "joined"},
        {"restart", "joined"},
        {"confirm_force_quit", "app"},
        {"confirm_force_quit", "engine"},
        {"capture_stronger_evidence", "joined"},  // an automatic wrap stops its target first
        {"recover", std::string(app::kRecoverySmokeKey)},
        {"restart", std::string(app::kRestartSmokeKey)},
        {"confirm_force_quit", std::string(app::kRecoverySmokeKey)},
    };
    for (const auto& [action, key] : routes) {
        SCOPED_TRACE(action + " " + key);
        EXPECT_TRUE(std::holds_alternative<ui::AckReply>(act(action, key)));
        expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle, app::kOwnProcessRefusal);
    }
    // Asking for the confirmation is refused too, so none is shown.
    for (const std::string& key : std::vector<std::string>{"engine", "app", "joined", std::string(app::kRestartSmokeKey)}) {
        SCOPED_TRACE(key);
        (void)act("request_force_quit", key);
        EXPECT_FALSE(ui_state().pending_force_quit_key);
        expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle, app::kOwnProcessRefusal);
    }
    EXPECT_TRUE(fake->sent_signals().empty());
    EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty()) << "a refusal is no action taken";

    // Looking at them stays possible, and the same routes still act on anyone else.
    {
        const std::lock_guard lock(context.monitor->mutex);
        context.monitor->state.groups.push_back(tembrix::testing::make_group("other"));
    }
    (void)act("select_detail", "other");
    (void)act("request_force_quit", "other");
    EXPECT_EQ(ui_state().pending_force_quit_key, "other");
}

TEST_F(DispatcherTest, CopyNextCommandParsesItsIndex) {
    const FakeDesktop desktop;
    AppGroup group = tembrix::testing::make_group("tool");
    set_groups({group});
    const std::size_t count = actions::next_diagnostic_commands(group).size();
    ASSERT_GE(count, 2U);

    const std::string broken[] = {"", "+", "a", "1x", "-1", " 1", "1 ", "0x1", "18446744073709551616", "++1"};
    for (const std::string& suffix : broken) {
        (void)act("copy_next_command_" + suffix, "tool");
        expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle, "parse next command index");
    }
    (void)act("copy_next_command_" + std::to_string(count), "tool");
    expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle,
                    "unknown next command index: " + std::to_string(count));
    (void)act("copy_next_command_18446744073709551615", "tool");
    expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle,
                    "unknown next command index: 18446744073709551615");
    EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty());

    // "+1" is the second suggestion.
    const actions::NextCommand second = actions::next_diagnostic_commands(group)[1];
    (void)act("copy_next_command_+1", "tool");
    expect_feedback(ActionFeedbackKind::Success, "Command copied", "Copied `" + second.command + "`.");
    EXPECT_EQ(desktop.clipboard(), second.command);
    const auto records = recent_actions(*home.store().lock(), 10);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].action, ActionKind::CopyNextCommand);
    EXPECT_EQ(records[0].reason, "copy next command: " + second.tool);
    EXPECT_TRUE(records[0].success);
    EXPECT_EQ(records[0].pid, group.lead_pid);
    EXPECT_EQ(records[0].pre_footprint_bytes, group.footprint_bytes);
    EXPECT_EQ(records[0].pre_pressure_level, PressureLevel::Normal);
    EXPECT_FALSE(records[0].post_footprint_bytes);
    EXPECT_EQ(records[0].outcome_summary,
              "Copied the " + second.tool + " command for manual evidence; memory outcome needs the next sample.");
    // The held state carries the new record at once.
    EXPECT_EQ(app::copy_monitor_state(*context.monitor).latest_actions, records);
}

TEST_F(DispatcherTest, ManualWrapForOsManagedTargets) {
    AppGroup group = tembrix::testing::make_group("Safari");
    group.bundle_id = "com.example.safari";
    group.launch_command = LaunchCommand{.executable = "/usr/bin/true", .args = {"/usr/bin/true"}, .env_flags = {}};
    const std::string command = *actions::build_wrap_command(group);
    const std::string lead =
        "Passive suspicion is not proof; Safari is OS-managed, so Tembrix will not attach to the running process. ";
    set_groups({group});
    const ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/proc/self/exe");
    {
        const FakeDesktop desktop;
        (void)act("capture_stronger_evidence", "Safari");
        expect_feedback(ActionFeedbackKind::Warning, "Manual wrap command copied",
                        lead + "Run `" + command + "` to start a wrapped copy.");
        EXPECT_EQ(desktop.clipboard(), command);
    }
    {
        const FakeDesktop no_clipboard(false);
        (void)act("capture_stronger_evidence", "Safari");
        expect_feedback(ActionFeedbackKind::Error, "Manual wrap command not copied",
                        lead + "Could not copy `" + command + "`: " + platform::missing_clipboard_tool_message() +
                            ".");
    }
    const auto records = recent_actions(*home.store().lock(), 10);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].action, ActionKind::CaptureStrongerEvidence);
    EXPECT_EQ(records[0].reason, "manual wrap required for OS-managed target");
    EXPECT_FALSE(records[0].success);
    EXPECT_EQ(records[0].outcome_summary, "Manual wrap command copy failed: " +
                                              platform::missing_clipboard_tool_message() +
                                              "; no memory action was taken.");
    EXPECT_TRUE(records[1].success);
    EXPECT_EQ(records[1].outcome_summary, "Manual wrap command copied; memory outcome needs a wrapped run.");

    AppGroup bare = tembrix::testing::make_group("bare");
    bare.bundle_id = "x";
    set_groups({bare});
    (void)act("capture_stronger_evidence", "bare");
    expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle, "no launch command is available for wrap mode");
}

// Without the allocation tracer neither a relaunch nor a manual wrap command gives more than a
// capture in place, so the step captures in place and the program is left running.
TEST_F(DispatcherTest, WithoutTheTracerStrongerEvidenceIsACaptureInPlace) {
    AppGroup user_started = tembrix::testing::make_group("leaker");
    user_started.launch_command = LaunchCommand{.executable = "/bin/sleep", .args = {"/bin/sleep", "60"}};
    AppGroup os_managed = tembrix::testing::make_group("Safari");
    os_managed.bundle_id = "com.example.safari";
    os_managed.launch_command = LaunchCommand{.executable = "/usr/bin/true", .args = {"/usr/bin/true"}};
    const FakeDesktop desktop;
    const ScopedEnv no_tracer("TEMBRIX_HEAPTRACK", "");
    for (const std::string key : {"leaker", "Safari"}) {
        SCOPED_TRACE(key);
        set_groups({user_started, os_managed});  // the action's rescan replaces them
        EXPECT_TRUE(std::holds_alternative<ui::AckReply>(act("capture_stronger_evidence", key)));
        const auto records = recent_actions(*home.store().lock(), 10);
        const auto mine = std::ranges::find(records, key, &ActionRecord::app_group_key);
        ASSERT_NE(mine, records.end());
        EXPECT_EQ(mine->action, ActionKind::CaptureSnapshot);
    }
    EXPECT_EQ(recent_actions(*home.store().lock(), 10).size(), 2U);
    EXPECT_EQ(desktop.clipboard(), "") << "no wrap command was copied";
}

// A capture that would end the program and start it again under the tracer says so on the
// detail's chip and asks first, as the force quit does; nothing reaches the program until the
// person confirms. A capture in place keeps its chip and runs at once.
TEST_F(DispatcherTest, WrapAndCaptureFromTheDetailAsksBeforeItEndsTheProgram) {
    AppGroup group = tembrix::testing::make_group("leaker", Verdict::LeakSuspect);
    group.launch_command = LaunchCommand{.executable = "/bin/sleep", .args = {"/bin/sleep", "60"}, .env_flags = {}};
    set_groups({group});
    const auto first_chip = [](const ui::BackendEnvelope& reply) {
        const auto& detail = std::get<ui::AckReply>(reply).snapshot.selected_detail;
        return detail ? detail->act_block.actions.front() : ui::ActionDescriptor{};
    };
    const auto confirmation = [](const ui::BackendEnvelope& reply) {
        return std::get<ui::AckReply>(reply).snapshot.destructive_confirmation;
    };
    {
        const ScopedEnv no_tracer("TEMBRIX_HEAPTRACK", "");
        const ui::ActionDescriptor chip = first_chip(act("select_detail", "leaker"));
        EXPECT_EQ(chip.id, "capture_stronger_evidence");
        EXPECT_EQ(chip.label, "Capture stronger evidence");
    }
    const ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/proc/self/exe");
    const ui::ActionDescriptor chip = first_chip(act("select_detail", "leaker"));
    EXPECT_EQ(chip.id, "request_wrap_capture");
    EXPECT_EQ(chip.label, "Wrap & capture");

    const auto asked = confirmation(act(chip.id, "leaker"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, "Confirm wrap & capture");
    EXPECT_EQ(asked->message,
              "Wrap & capture ends leaker and starts it again under the allocation tracer (heaptrack) to record its "
              "allocations. Anything it has not saved is lost.");
    EXPECT_EQ(asked->confirm_action.id, "confirm_wrap_capture");
    EXPECT_EQ(asked->confirm_action.label, "End & relaunch");
    EXPECT_EQ(asked->confirm_action.style, ui::ActionStyle::Destructive);
    EXPECT_EQ(asked->cancel_action.id, "cancel_wrap_capture");
    EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty()) << "asking did nothing to the program";

    EXPECT_FALSE(confirmation(act(asked->cancel_action.id, "leaker")));
    EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty());
    // Another detail drops the question.
    (void)act(chip.id, "leaker");
    EXPECT_FALSE(confirmation(act("select_detail", "leaker")));

    // Confirmed, the capture step runs; the tracer has gone meanwhile here, so it captures in place.
    (void)act(chip.id, "leaker");
    const ScopedEnv tracer_gone("TEMBRIX_HEAPTRACK", "");
    EXPECT_FALSE(confirmation(act(asked->confirm_action.id, "leaker")));
    const auto records = recent_actions(*home.store().lock(), 10);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].action, ActionKind::CaptureSnapshot);
}

// The incident card sends the capture step's own id. When the step would end the program and
// start it again, the card asks the same question as the detail, whether no detail or another
// program's is open; Cancel leaves the program alone. A capture in place runs at once.
TEST_F(DispatcherTest, WrapAndCaptureFromTheCardAsksBeforeItEndsTheProgram) {
    auto fake = std::make_shared<platform::FakePlatform>();
    constexpr platform::Pid kLeaker = 424243;
    fake->set_process(kLeaker, fake->make_process("leaker", 64 * tembrix::testing::kMiB));
    context.platform = fake;
    AppGroup group = tembrix::testing::make_group("leaker", Verdict::LeakSuspect);
    group.pids = {kLeaker};
    group.lead_pid = kLeaker;
    group.launch_command = LaunchCommand{.executable = "/bin/sleep", .args = {"/bin/sleep", "60"}, .env_flags = {}};
    const AppGroup other = tembrix::testing::make_group("other", Verdict::LeakSuspect);
    const ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/proc/self/exe");

    for (const auto& open_detail : {std::optional<std::string>(), std::optional<std::string>("other")}) {
        SCOPED_TRACE(open_detail ? "another detail open" : "no detail open");
        set_groups({group, other});
        if (open_detail) (void)act("select_detail", *open_detail);
        const ui::BackendEnvelope reply = act("capture_stronger_evidence", "leaker");
        const auto& asked = std::get<ui::AckReply>(reply).snapshot.destructive_confirmation;
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->title, "Confirm wrap & capture");
        EXPECT_EQ(asked->message,
                  "Wrap & capture ends leaker and starts it again under the allocation tracer (heaptrack) to record "
                  "its allocations. Anything it has not saved is lost.");
        EXPECT_EQ(asked->confirm_action.id, "confirm_wrap_capture");
        EXPECT_EQ(asked->confirm_action.target_key, "leaker");
        EXPECT_EQ(asked->cancel_action.id, "cancel_wrap_capture");
        EXPECT_FALSE(ui_state().feedback) << "asking is no outcome";

        const ui::BackendEnvelope cancelled = act(asked->cancel_action.id, "leaker");
        EXPECT_FALSE(std::get<ui::AckReply>(cancelled).snapshot.destructive_confirmation);
        EXPECT_EQ(ui_state().selected_detail_key, open_detail) << "the open detail stays as it was";
        EXPECT_TRUE(fake->sent_signals().empty()) << "nothing reached the program";
        EXPECT_TRUE(recent_actions(*home.store().lock(), 10).empty());
        (void)act("dismiss_detail", "other");
    }

    // Without the tracer the card's step captures in place, asking nothing.
    const ScopedEnv no_tracer("TEMBRIX_HEAPTRACK", "");
    set_groups({group, other});
    const ui::BackendEnvelope reply = act("capture_stronger_evidence", "leaker");
    EXPECT_FALSE(std::get<ui::AckReply>(reply).snapshot.destructive_confirmation);
    const auto records = recent_actions(*home.store().lock(), 10);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].action, ActionKind::CaptureSnapshot);
    EXPECT_TRUE(fake->sent_signals().empty());
}

TEST_F(DispatcherTest, ArtifactTargetIsTheNewestCaptureAndItsSummary) {
    const fs::path captures = home.data() / "artifacts";
    const fs::path older = captures / "older";
    const fs::path tied = captures / "tied";
    fs::create_directories(older);
    fs::create_directories(tied);
    ArtifactMetadata a = tembrix::testing::make_artifact("k", 100);
    a.dir_path = older.string();
    ArtifactMetadata b = tembrix::testing::make_artifact("k", 200);
    b.dir_path = older.string();
    ArtifactMetadata c = tembrix::testing::make_artifact("k", 200);
    c.dir_path = tied.string();
    set_artifacts({a, b, c, tembrix::testing::make_artifact("other", 900)});
    EXPECT_EQ(find_artifact_target(*context.artifacts, "k"), tied);  // equal times: the later entry
    tembrix::testing::write_text(tied / "summary.json", "{}");
    EXPECT_EQ(find_artifact_target(*context.artifacts, "k"), tied / "summary.json");
}

TEST_F(DispatcherTest, OpenAndRevealStayInsideTheDataDirectory) {
    const FakeDesktop desktop;
    const fs::path capture = home.data() / "artifacts" / "cap";
    fs::create_directories(capture);
    ArtifactMetadata inside = tembrix::testing::make_artifact("in", 1);
    inside.dir_path = capture.string();
    ArtifactMetadata outside = tembrix::testing::make_artifact("out", 1);
    outside.dir_path = "/etc";
    ArtifactMetadata escaping = tembrix::testing::make_artifact("up", 1);
    escaping.dir_path = (home.data() / "artifacts" / ".." / ".." / "..").string();
    set_artifacts({inside, outside, escaping});

    for (const char* key : {"out", "up"}) {
        for (const char* action : {"open_artifact_external", "reveal_artifact"}) {
            (void)act(action, key);
            expect_feedback(ActionFeedbackKind::Error, kActionFailedTitle, "open artifact target");
        }
    }
    (void)act("open_artifact_external", "in");
    ASSERT_TRUE(tembrix::testing::wait_until([&] { return !desktop.opened().empty(); }));
    EXPECT_EQ(desktop.opened(), capture.string() + "\n");  // never /etc nor the home folder
    (void)act("copy_artifact_path", "in");
    EXPECT_EQ(desktop.clipboard(), capture.string());
}

TEST(PathIsInside, ComparesResolvedPaths) {
    const tembrix::testing::TempDir dir;
    fs::create_directories(dir.path() / "data/sub");
    fs::create_directory_symlink("/etc", dir.path() / "data/link");
    const fs::path data = dir.path() / "data";
    EXPECT_TRUE(path_is_inside(data / "sub", data));
    EXPECT_TRUE(path_is_inside(data / "sub/missing.json", data));
    EXPECT_FALSE(path_is_inside(data, data));
    EXPECT_FALSE(path_is_inside(data / "sub/../..", data));
    EXPECT_FALSE(path_is_inside(data / "link/passwd", data));
    EXPECT_FALSE(path_is_inside(dir.path() / "database", data));
}

TEST_F(DispatcherTest, ExportReportCommandAndAction) {
    for (const ui::BackendRequest& request :
         {ui::BackendRequest{ui::DispatchCommand{"export_report"}}, ui::BackendRequest{ui::DispatchAction{"export_report", ""}}}) {
        EXPECT_TRUE(std::holds_alternative<ui::AckReply>(handle(request)));
        const auto feedback = ui_state().feedback;
        ASSERT_TRUE(feedback);
        EXPECT_EQ(feedback->kind, ActionFeedbackKind::Success);
        EXPECT_EQ(feedback->title, "Report exported");
        ASSERT_TRUE(feedback->message.starts_with("Saved ") && feedback->message.ends_with(".json."));
        const fs::path written = feedback->message.substr(6, feedback->message.size() - 7);
        EXPECT_TRUE(fs::is_regular_file(written));
        EXPECT_EQ(written.parent_path(), home.data() / "reports");
    }
}

TEST_F(DispatcherTest, OpenCommandsUseTheDesktopOpener) {
    const FakeDesktop desktop;
    (void)handle(ui::DispatchCommand{"open_settings"});
    (void)handle(ui::DispatchCommand{"open_data_folder"});
    EXPECT_FALSE(ui_state().feedback);
    ASSERT_TRUE(tembrix::testing::wait_until([&] {
        const std::string opened = desktop.opened();
        return std::count(opened.begin(), opened.end(), '\n') == 2;
    }));
    const std::string opened = desktop.opened();
    EXPECT_NE(opened.find(config_path().string() + "\n"), std::string::npos);
    EXPECT_NE(opened.find(home.data().string() + "\n"), std::string::npos);
}

// Every failure of a desktop tool reaches the banner as an error with its reason, and what to
// install where a tool is missing.
TEST_F(DispatcherTest, FailingDesktopToolsShowAnErrorWithTheReason) {
    AppGroup group = tembrix::testing::make_group("tool");
    set_groups({group});
    const std::string first = actions::next_diagnostic_commands(group).at(0).command;
    const fs::path data = home.data();
    struct Case {
        const char* name;
        const char* opener;  // the fake xdg-open's script; nullptr: none on PATH
        ui::BackendRequest request;
        std::string title;
        std::string message;
    };
    const Case cases[] = {
        {"opener without an application", "exit 3", ui::DispatchCommand{"open_data_folder"},
         std::string(kCommandFailedTitle),
         "open data folder: xdg-open could not open " + data.string() +
             ": no application is set up to open it (install a file manager, or xdg-utils' helpers) (exit status: 3)"},
        {"opener killed", "kill -9 $$", ui::DispatchCommand{"open_settings"}, std::string(kCommandFailedTitle),
         "open settings: xdg-open could not open " + config_path().string() + " (signal: 9 (SIGKILL))"},
        {"no opener", nullptr, ui::DispatchCommand{"open_data_folder"}, std::string(kCommandFailedTitle),
         "open data folder: " + std::string(platform::kNoOpenerMessage)},
        {"no clipboard tool", "exit 0", ui::DispatchAction{"copy_next_command_0", "tool"}, "Copy failed",
         "Could not copy `" + first + "`: " + platform::missing_clipboard_tool_message() + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tembrix::testing::TempDir bin;
        if (c.opener != nullptr) write_script(bin.path(), "xdg-open", c.opener);
        const ScopedEnv path("PATH", bin.path().string());
        EXPECT_TRUE(std::holds_alternative<ui::AckReply>(handle(c.request)));
        expect_feedback(ActionFeedbackKind::Error, c.title, c.message);
    }
    // The failed copy is on record as a failure, and nothing was ever recorded as a success.
    const auto records = recent_actions(*home.store().lock(), 10);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FALSE(records[0].success);
    // The timeline shows this sentence: it says what is missing, not only that the copy failed.
    EXPECT_EQ(records[0].outcome_summary, "Command copy failed: " + platform::missing_clipboard_tool_message() +
                                              "; no memory action was taken.");
}

TEST_F(DispatcherTest, AdvancedHistoryAndSnapshotKinds) {
    EXPECT_TRUE(std::holds_alternative<ui::SnapshotReply>(handle(ui::GetSnapshot{})));
    EXPECT_TRUE(std::holds_alternative<ui::AdvancedHistoryReply>(handle(ui::GetAdvancedHistory{})));
    EXPECT_TRUE(std::holds_alternative<ui::AckReply>(handle(ui::DispatchCommand{"quit"})));
    EXPECT_FALSE(ui_state().feedback);
}

}  // namespace
}  // namespace tembrix::service
