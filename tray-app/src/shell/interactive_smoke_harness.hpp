// The interactive menu smoke run: an end-to-end check of the real popover inside the running
// app. With the interactive switch set, the harness puts a tray item of its own on the desktop,
// opens its own popover over the app's view model, drives one scenario (detail routing, advanced
// history, export, restart or recovery feedback) through the view model, polls its published
// state until the expected result shows, reports one line through the smoke reporter and ends
// the app. Every delay goes through a Scheduler, so tests drive a whole run on a manual clock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>

#include "app/popover_view_model.hpp"
#include "app/scheduler.hpp"
#include "models/popover_snapshot.hpp"
#include "shell/runtime_options.hpp"
#include "shell/smoke_reporter.hpp"

namespace tembrix::app_ui {

// The harness's texts, each written once here.
namespace interactive_smoke_text {
inline constexpr std::string_view status_item_title = "Tembrix";
inline constexpr std::string_view no_view_model =
    "TembrixUIApp interactive smoke could not access the popover view model";
inline constexpr std::string_view timed_out = "TembrixUIApp interactive menu smoke timed out";
inline constexpr std::string_view no_row_to_inspect =
    "TembrixUIApp interactive menu smoke could not find a row to inspect";
inline constexpr std::string_view no_selected_detail =
    "TembrixUIApp interactive menu smoke did not produce an open popover with selected detail";
inline constexpr std::string_view no_historical_offenders =
    "TembrixUIApp advanced history smoke found no historical offenders";
inline constexpr std::string_view history_list_timeout =
    "TembrixUIApp advanced history smoke timed out waiting for offender summaries";
inline constexpr std::string_view history_detail_timeout =
    "TembrixUIApp advanced history smoke timed out waiting for offender detail";
inline constexpr std::string_view export_timeout =
    "TembrixUIApp export feedback smoke timed out waiting for action feedback";
inline constexpr std::string_view restart_target_missing =
    "TembrixUIApp restart feedback smoke could not find the requested restart target";
inline constexpr std::string_view restart_timeout =
    "TembrixUIApp restart feedback smoke timed out waiting for action feedback";
inline constexpr std::string_view recovery_target_missing =
    "TembrixUIApp recovery feedback smoke could not find the controlled recovery target";
inline constexpr std::string_view recovery_timeout =
    "TembrixUIApp recovery feedback smoke timed out waiting for action feedback";

inline constexpr std::string_view report_exported = "Report exported";
inline constexpr std::string_view restart_completed = "Restart completed";
inline constexpr std::string_view recovery_completed = "Recovery completed";

inline constexpr std::string_view default_restart_target_key = "tembrix.restart.smoke.target";
inline constexpr std::string_view recovery_target_key = "tembrix.recovery.smoke.target";

// Our own test aid: where to save a picture of the open popover just before a success.
inline constexpr const char* screenshot_variable = "TEMBRIX_UI_SMOKE_SCREENSHOT";
}  // namespace interactive_smoke_text

// The run's clock.
namespace interactive_smoke_timing {
using std::chrono::milliseconds;
inline constexpr milliseconds deadline{10'000};
inline constexpr milliseconds deadline_with_restart_key{20'000};
inline constexpr milliseconds click_delay{250};
inline constexpr milliseconds scenario_delay{300};
inline constexpr milliseconds poll_interval{250};
inline constexpr int poll_cap = 20;
inline constexpr int restart_target_cap = 40;
// From this attempt on, a given restart key is restarted even without its row.
inline constexpr int restart_key_without_row_attempt = 16;
inline constexpr int popover_content_width = 476;
inline constexpr int popover_content_height = 620;
}  // namespace interactive_smoke_timing

// The harness's own tray item and popover, kept apart from the harness so tests run it on a
// stand-in while the app shows a real tray icon and window.
class SmokeMenuSurface {
public:
    virtual ~SmokeMenuSurface() = default;

    // Puts the status item into the tray; `on_click` is its button's action.
    virtual void create_status_item(std::function<void()> on_click) = 0;
    // The status item exists and has a button the user can click.
    [[nodiscard]] virtual bool button_present() const = 0;
    // The popover, hosting the root view on `view_model`; shown only by `show_popover`.
    virtual void create_popover(PopoverViewModel& view_model) = 0;
    [[nodiscard]] virtual bool has_popover() const = 0;
    [[nodiscard]] virtual bool popover_shown() const = 0;
    // Anchored to the button's lower edge.
    virtual void show_popover() = 0;
    virtual void close_popover() = 0;
    // A picture of the open popover; the reason when none could be saved.
    [[nodiscard]] virtual std::optional<std::string> save_screenshot(const std::filesystem::path& path) = 0;
};

// With `restart_feedback_target_key` given, the first row with exactly that key; without, the
// first row keyed "tembrix.restart.smoke.target"; none when no row matches.
[[nodiscard]] const FindingSnapshot* restart_feedback_target_row(const PopoverSnapshot& snapshot,
                                                                 const RuntimeOptions& options);

// One per process; the app creates it at start-up and starts it once the event loop runs.
class InteractiveMenuSmokeHarness {
public:
    // Ends the app with the given exit status (0 success, 1 failure).
    using EndRun = std::function<void(int status)>;
    using ExitProbe = std::function<bool(pid_t pid)>;

    InteractiveMenuSmokeHarness(std::shared_ptr<Scheduler> scheduler, std::unique_ptr<SmokeMenuSurface> surface,
                                SmokeReporter& reporter, EndRun end_run, ExitProbe target_has_exited);
    InteractiveMenuSmokeHarness(const InteractiveMenuSmokeHarness&) = delete;
    InteractiveMenuSmokeHarness& operator=(const InteractiveMenuSmokeHarness&) = delete;

    // Set by the app's start-up; the view model is held weakly.
    void set_view_model(PopoverViewModel* view_model) { view_model_ = view_model; }
    void set_options(RuntimeOptions options) { options_ = std::move(options); }

    // Does nothing without options or without the interactive switch.
    void start_if_requested();
    // The status item button's action: opens or closes the popover.
    void toggle_popover();

    void drive_detail_routing();
    void drive_advanced_history();
    void drive_recovery_feedback();

    void wait_for_advanced_history_list(int attempt);
    void wait_for_advanced_history_detail(int attempt);
    void wait_for_export_feedback(int attempt);
    void wait_for_restart_target(int attempt);
    void wait_for_restart_feedback(int attempt);
    void wait_for_recovery_feedback(int attempt);

    // A result has been reported; nothing runs after it.
    [[nodiscard]] bool finished() const { return finished_; }
    [[nodiscard]] SmokeMenuSurface& surface() { return *surface_; }

private:
    using Check = std::function<bool(PopoverViewModel& view_model)>;

    void first_step();
    void choose_scenario();
    // One poll of a wait: past the cap it fails with `timeout_text`; otherwise `check` runs one
    // interval later and, when it returns false, `again` is called with the next attempt.
    void poll(int attempt, std::string_view timeout_text, Check check, void (InteractiveMenuSmokeHarness::*again)(int));
    // The button is present, the popover open and the feedback titled exactly `title` shows.
    [[nodiscard]] bool feedback_shows(const PopoverViewModel& view_model, std::string_view title) const;
    void succeed_with_feedback(const PopoverViewModel& view_model, bool recovery_target_exited);
    void after(std::chrono::milliseconds delay, std::function<void()> job);
    void save_screenshot_if_asked();
    void succeed(const SmokeSummary& summary);
    void fail(std::string_view message);

    std::shared_ptr<Scheduler> scheduler_;
    std::unique_ptr<SmokeMenuSurface> surface_;
    SmokeReporter& reporter_;
    EndRun end_run_;
    ExitProbe target_has_exited_;

    QPointer<PopoverViewModel> view_model_;
    std::optional<RuntimeOptions> options_;
    std::optional<JobHandle> timeout_;
    bool started_ = false;
    bool finished_ = false;
};

// The harness's surface on the desktop: a second QSystemTrayIcon titled "Tembrix" and a
// frameless 476 by 620 window hosting the popover's root view 448 wide.
[[nodiscard]] std::unique_ptr<SmokeMenuSurface> make_tray_smoke_menu_surface();

}  // namespace tembrix::app_ui
