// The one-sentence verdict on a recorded action, used by the advanced history and the incident
// card's outcome texts.
#include <fmt/format.h>

#include "actions/outcome.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"

namespace tembrix::ui {

namespace {

constexpr std::uint64_t kSignificantChangeBytes = 104'857'600;  // 100 MiB

// Kinds for which a missing footprint afterwards is itself a good sign, as a stopped program
// leaves nothing to measure. For any other kind a missing reading proves nothing, and the pressure
// levels are asked instead.
bool clears_the_process_tree(ActionKind kind) {
    return kind == ActionKind::TryRecovery || kind == ActionKind::RestartApp || kind == ActionKind::TerminateGently ||
           kind == ActionKind::ForceTerminate;
}

}  // namespace

// The first check that matches decides: failure, footprint, cleared tree, pressure, then the
// recorded summary. Footprint comes before pressure, so a large drop reads as helped even if
// pressure rose meanwhile. None means that no check had anything to say.
std::optional<ActionOutcome> describe_last_action_outcome(const ActionRecord& record) {
    const std::string_view action = actions::action_label(record.action);
    if (!record.success) {
        return ActionOutcome{fmt::format("Last action failed: {} did not complete.", action), ActionOutcomeKind::Failed};
    }
    const auto& pre = record.pre_footprint_bytes;
    const auto& post = record.post_footprint_bytes;
    // The order test guards the subtraction, as a negative difference in unsigned bytes would wrap
    // to a huge drop. Exactly 100 MiB counts: 300 MiB to 200 MiB helped, while 300 MiB to 201 MiB
    // falls through to the pressure levels.
    if (pre && post && *pre >= *post && *pre - *post >= kSignificantChangeBytes) {
        return ActionOutcome{fmt::format("Last action helped: {} dropped footprint from {} to {}.", action,
                                         format_bytes(*pre), format_bytes(*post)),
                             ActionOutcomeKind::Helped};
    }
    if (pre && post && *post >= *pre && *post - *pre >= kSignificantChangeBytes) {
        return ActionOutcome{fmt::format("Last action unresolved: {} left footprint higher, from {} to {}.", action,
                                         format_bytes(*pre), format_bytes(*post)),
                             ActionOutcomeKind::Unresolved};
    }
    if (pre && !post && clears_the_process_tree(record.action)) {
        return ActionOutcome{
            fmt::format("Last action helped: {} cleared the observed process tree ({}).", action, format_bytes(*pre)),
            ActionOutcomeKind::Helped};
    }
    const auto& before = record.pre_pressure_level;
    const auto& after = record.post_pressure_level;
    if (before && after && *after < *before) {
        return ActionOutcome{fmt::format("Last action helped: {} lowered pressure from {} to {}.", action,
                                         name_of(*before), name_of(*after)),
                             ActionOutcomeKind::Helped};
    }
    if (before && after && *after > *before) {
        return ActionOutcome{fmt::format("Last action unresolved: {} left pressure higher, from {} to {}.", action,
                                         name_of(*before), name_of(*after)),
                             ActionOutcomeKind::Unresolved};
    }
    // A summary is free text without a measured effect, so it is quoted as observed and counted as
    // unresolved. One that is blank after trimming yields no outcome at all.
    if (record.outcome_summary) {
        const std::string_view summary = text::trim_unicode(*record.outcome_summary);
        if (!summary.empty()) {
            return ActionOutcome{fmt::format("Last action observed: {}", summary), ActionOutcomeKind::Unresolved};
        }
    }
    return std::nullopt;
}

}  // namespace tembrix::ui
