// What the view model tests share: a backend that records every call and publishes what a test
// hands it, snapshots built from a few rows, and delivery of queued snapshots without waiting.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>

#include "backend/scenario_library.hpp"
#include "backend/tembrix_backend.hpp"

namespace tembrix::test {

using app_ui::AdvancedHistorySnapshot;
using app_ui::FindingSeverity;
using app_ui::FindingSnapshot;
using app_ui::FindingVerdict;
using app_ui::PopoverSnapshot;

// Every request the view model makes is written down as one line: "action <id> <target>" (with
// " <pid>@<start time>" when the button names the process it was drawn for),
// "command <word>", "refresh <seconds>", "storage <word>", "capture <true|false>",
// "history <key or ->", "restart" (a new engine asked for); history completions wait in
// `history_requests` for the test to answer.
class ScriptedBackend final : public app_ui::TembrixBackend {
public:
    explicit ScriptedBackend(PopoverSnapshot initial) : current_(std::move(initial)) {}

    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return current_; }

    void publish(PopoverSnapshot snapshot) {
        current_ = std::move(snapshot);
        emit snapshot_published(current_);
    }
    // The reply to a request the view model made, as the stdio client delivers it.
    void answer(PopoverSnapshot snapshot) {
        emit request_answered();
        publish(std::move(snapshot));
    }

    void dispatch_action(std::string action_id, std::string target_key) override {
        calls.push_back("action " + action_id + " " + target_key);
    }
    void dispatch_descriptor(const app_ui::ActionDescriptor& action) override {
        std::string call = "action " + action.id + " " + action.target_key;
        if (action.instance) {
            call += " " + std::to_string(action.instance->pid) + "@" + std::to_string(action.instance->start_time_us);
        }
        calls.push_back(std::move(call));
    }
    void dispatch_command(app_ui::ShellCommand command) override {
        calls.push_back("command " + std::string(to_string(command)));
    }
    void fetch_advanced_history(std::optional<std::string> selected_key, AdvancedHistoryCompletion completion) override {
        calls.push_back("history " + selected_key.value_or("-"));
        history_requests.push_back(std::move(completion));
    }
    void update_refresh_interval(double seconds) override {
        refresh_seconds.push_back(seconds);
        calls.push_back("refresh");
    }
    void update_storage_mode(app_ui::SettingsStorageMode mode) override {
        calls.push_back("storage " + std::string(to_string(mode)));
    }
    void update_evidence_capture_enabled(bool enabled) override {
        calls.push_back(std::string("capture ") + (enabled ? "true" : "false"));
    }
    void restart_engine() override { calls.push_back("restart"); }

    // The engine child's life as the stdio client reports it.
    void engine_ends(app_ui::EngineExit exit, bool by_user = false) {
        emit engine_stopped(app_ui::EngineStop{.exit = std::move(exit), .by_user = by_user});
    }
    void engine_starts() { emit engine_started(); }
    void engine_late(qint64 since_ms, qint64 gives_up_in_ms = 12000) { emit engine_not_responding(since_ms, gives_up_in_ms); }
    void engine_answers() { emit engine_responding(); }

    std::vector<std::string> calls;
    std::vector<double> refresh_seconds;
    std::vector<AdvancedHistoryCompletion> history_requests;

private:
    PopoverSnapshot current_;
};

// Snapshots reach the view model through the event loop; this hands over everything queued.
inline void deliver_queued() { QCoreApplication::sendPostedEvents(); }

inline FindingSnapshot row(std::string key, FindingSeverity severity = FindingSeverity::Suspect,
                           FindingVerdict verdict = FindingVerdict::Suspect) {
    return {std::move(key), "title", "N/A", {}, "unknown", "", {}, verdict, severity, std::nullopt, std::nullopt};
}

// The all-clear fixture with these rows and no detail, confirmation or feedback.
inline PopoverSnapshot snapshot_with(std::vector<FindingSnapshot> rows) {
    auto snapshot = app_ui::ScenarioLibrary::all_clear();
    snapshot.rows = std::move(rows);
    snapshot.selected_detail.reset();
    snapshot.destructive_confirmation.reset();
    snapshot.action_feedback.reset();
    return snapshot;
}

inline std::vector<std::string> keys_of(const std::vector<FindingSnapshot>& rows) {
    std::vector<std::string> keys;
    for (const auto& each : rows) keys.push_back(each.key);
    return keys;
}

inline AdvancedHistorySnapshot history_with(std::size_t offenders) {
    const auto& fixture = app_ui::ScenarioLibrary::advanced_history();
    auto history = fixture;
    history.offenders.clear();
    for (std::size_t i = 0; i < offenders; ++i) history.offenders.push_back(fixture.offenders[i % fixture.offenders.size()]);
    history.selected_detail.reset();
    return history;
}

}  // namespace tembrix::test
