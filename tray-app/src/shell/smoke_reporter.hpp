// The one result line of every smoke run: the summary of a snapshot behind the success marker
// on standard output, or a failure text on standard error; with a smoke log set, the line goes
// to that file instead, which is replaced as a whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "models/popover_snapshot.hpp"
#include "shell/runtime_options.hpp"

namespace tembrix::app_ui {

inline constexpr std::string_view smoke_success_marker = "TEMBRIX_UI_SMOKE_OK";

struct SmokeSummary {
    std::string global_tone;
    std::int64_t row_count = 0;
    std::string incident_stage;
    std::string incident_headline;
    std::string incident_suspect_title;
    std::optional<std::string> incident_decision_line;
    std::string incident_evidence_label;
    std::optional<std::string> incident_next_action_id;
    std::int64_t incident_primary_metric_count = 0;
    bool has_selected_detail = false;
    bool has_confirmation = false;
    bool menu_bar_button_present = false;
    bool popover_shown = false;
    bool advanced_history_shown = false;
    std::int64_t historical_offender_count = 0;
    bool historical_detail_shown = false;
    bool action_feedback_shown = false;
    std::optional<std::string> action_feedback_title;
    std::optional<bool> recovery_target_exited;

    // The snapshot's members; the caller-given ones at their defaults.
    [[nodiscard]] static SmokeSummary from_snapshot(const PopoverSnapshot& snapshot, bool menu_bar_button_present,
                                                    bool popover_shown);
};

// Compact JSON in member order, absent optional members left out; none when the texts are not
// valid UTF-8.
[[nodiscard]] std::optional<std::string> encode_smoke_summary(const SmokeSummary& summary);

// Replaces the file's content with `text` in one step (a complete temporary file moved into
// place). A path that is a symbolic link is refused, so a planted link cannot turn a smoke run
// into a write to some other file. Gives the reason on failure.
[[nodiscard]] std::optional<std::string> write_smoke_log(const std::filesystem::path& path, std::string_view text);

class SmokeReporter {
public:
    SmokeReporter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    void emit_success(const RuntimeOptions& options, const PopoverSnapshot& snapshot, bool menu_bar_button_present,
                      bool popover_shown);
    void emit_smoke_line(const RuntimeOptions& options, std::string_view prefix, const SmokeSummary& summary,
                         std::string_view fallback_message);
    void emit_failure(const RuntimeOptions& options, std::string_view message);

private:
    void deliver(const RuntimeOptions& options, std::ostream& stream, std::string_view line);

    std::ostream& out_;
    std::ostream& err_;
};

// The reporter on the process's standard streams.
[[nodiscard]] SmokeReporter& standard_smoke_reporter();

}  // namespace tembrix::app_ui
