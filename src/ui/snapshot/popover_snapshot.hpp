// The popover snapshot: everything the app draws, made in one pass from copies of the engine's
// shared state taken at one moment. Pure apart from the wall clock; takes no lock, writes
// nothing and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "actions/outcome.hpp"
#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "config/config.hpp"
#include "store/artifact_metadata.hpp"
#include "store/findings.hpp"
#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/view_model/relief_plan.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {

// The app's refresh period: the enumeration interval (1 s when not finite, else within
// 0.5..10 s) in whole milliseconds, halves rounded away from zero.
[[nodiscard]] std::uint64_t refresh_interval_ms(const TembrixConfig& config);

// The header's memory line: pressure, headroom, what is watched and how much RAM is in use.
[[nodiscard]] SystemStateSnapshot build_system_state(const app::MonitorState& state);

// `recent_findings` are the store's newest findings, newest first; `selected_history` is the
// advanced history of the open detail, when the caller loaded one. The wall clock is read
// through clock::now_ms, which tests replace.
[[nodiscard]] PopoverSnapshot build_popover_snapshot(const app::MonitorState& state,
                                                     const app::UiSessionState& ui_state,
                                                     const TembrixConfig& config,
                                                     std::span<const ArtifactMetadata> artifacts,
                                                     std::span<const RecentFinding> recent_findings,
                                                     const std::optional<AdvancedHistorySnapshot>& selected_history);

// What several blocks of one snapshot share, made once: the relief plan of the moment and the
// view model ranked by it. The caller may read the open detail's key from it before it loads
// that key's history.
struct SnapshotBasis {
    std::optional<ReliefPlan> plan;
    TriageViewModel view_model;
};
[[nodiscard]] SnapshotBasis build_snapshot_basis(const app::MonitorState& state, const app::UiSessionState& ui_state,
                                                 const TembrixConfig& config,
                                                 std::span<const ArtifactMetadata> artifacts);

// The snapshot from a basis made of the same inputs. With `card_lead` (the program the card
// stood for in the previous snapshot made for the same app) the card stays on that program while
// no other leads by a clear margin (see card_lead.hpp), and `card_lead` is updated for the next
// one; without it the card stands for the first row.
[[nodiscard]] PopoverSnapshot build_popover_snapshot(const SnapshotBasis& basis, const app::MonitorState& state,
                                                     const app::UiSessionState& ui_state,
                                                     const TembrixConfig& config,
                                                     std::span<const ArtifactMetadata> artifacts,
                                                     std::span<const RecentFinding> recent_findings,
                                                     const std::optional<AdvancedHistorySnapshot>& selected_history,
                                                     app::CardLead* card_lead = nullptr);

}  // namespace tembrix::ui
