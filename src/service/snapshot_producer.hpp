// The snapshot in every reply that carries one: the service's shared state (private copies, but
// the held monitor state is read in place under its lock), the newest findings and, for the group
// whose detail is open, its last 30 days of history, handed to the popover's builders. Keeps
// nothing between calls and never fails; a store read that fails only leaves that part of the
// history out. Lock order: the monitor state's lock, then each of the others alone.
//
// The open detail of a program the person started again (a Restart, a wrapped relaunch) waits
// while the process the action's record says it started runs unseen, then follows that process
// into whatever group holds it, a row or not; otherwise a detail whose group is gone closes.
// Where that action was taken from the detail itself, the detail stands for the process started
// while it runs, though another instance of its key leads (detail_process.hpp).
#pragma once

#include <optional>
#include <string>

#include "app/service_state.hpp"
#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::service {

// How far back the history views look.
inline constexpr std::int64_t kHistoryWindowMs = 2'592'000'000;  // 30 days

[[nodiscard]] ui::PopoverSnapshot build_backend_snapshot(const app::BackendContext& context);

// The recurring offenders of the last 30 days over every group, with the detail of
// `selected_key` when it qualifies; reads the store under its outer lock.
[[nodiscard]] ui::AdvancedHistorySnapshot build_backend_advanced_history(
    const app::BackendContext& context, const std::optional<std::string>& selected_key);

}  // namespace tembrix::service
