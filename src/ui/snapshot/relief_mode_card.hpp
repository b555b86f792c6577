// The incident card in relief mode: when memory runs short and nothing is growing suspiciously,
// the card puts the relief plan forward as the decision to make instead of a suspect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "actions/outcome.hpp"
#include "app/monitor_state.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/view_model/relief_plan.hpp"

namespace tembrix::ui {

// "Normal pressure", "Elevated pressure", "High pressure", "Emergency pressure".
[[nodiscard]] std::string pressure_label(PressureLevel level);

// Relief mode holds only with a plan of urgency actNow or critical and no suspect or critical
// group in the monitor state: a suspect always has the card.
[[nodiscard]] bool relief_mode_applies(const std::optional<ReliefPlan>& plan, const app::MonitorState& state);

// Memory in use and still available as the card reports them: the pressure reading's figures,
// or the machine's when the reading has none.
struct ReliefMemoryFigures {
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
};
[[nodiscard]] ReliefMemoryFigures relief_memory_figures(const app::MonitorState& state);

// The whole card for a plan with at least one candidate. `fresh_feedback` is the last action's
// banner while it is still fresh, else none.
[[nodiscard]] IncidentSnapshot build_relief_mode_incident(const ReliefPlan& plan, const app::MonitorState& state,
                                                          const std::optional<actions::ActionFeedback>& fresh_feedback);

}  // namespace tembrix::ui
