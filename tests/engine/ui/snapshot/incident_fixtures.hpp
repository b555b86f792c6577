// Lead rows, view models and action records for the incident card's tests: a scenario is a
// group, a row for it and whatever the card should react to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/format_bytes.hpp"
#include "support/monitor_fixtures.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui::incident_fixtures {

inline constexpr std::int64_t kTick = 1'700'000'000'000;

// The row the view model would rank first for `group`.
inline TriageRow lead_row_for(const AppGroup& group, std::uint8_t severity) {
    TriageRow row;
    row.key = group.key;
    row.title = group.display_name;
    row.rate_text = "+2.0 MB/min";
    row.footprint_text = format_bytes(group.footprint_bytes);
    row.pill_label = "Leak suspect";
    row.explanation = "Grew steadily for 15 minutes";
    row.rate = 2.0;
    row.footprint_bytes = group.footprint_bytes;
    row.severity = severity;
    row.primary_action = SuggestedAction::SelectDetail;
    row.secondary_action = SuggestedAction::Recover;
    return row;
}

inline TriageViewModel view_model_with(std::vector<TriageRow> rows, std::string title = "Memory watch") {
    TriageViewModel view_model;
    view_model.triage.title = std::move(title);
    view_model.triage.rows = std::move(rows);
    return view_model;
}

inline ActionRecord action_at(std::string key, std::int64_t at, ActionKind kind = ActionKind::TryRecovery,
                              bool success = true, std::string reason = "user request") {
    ActionRecord record;
    record.timestamp_ms = at;
    record.app_group_key = std::move(key);
    record.action = kind;
    record.success = success;
    record.reason = std::move(reason);
    return record;
}

}  // namespace tembrix::ui::incident_fixtures
