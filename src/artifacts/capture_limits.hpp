// The limits that every automatic capture passes first: a number of automatic captures per
// wrapped session and per app group within a sliding day. Manual captures are never limited
// and never count.
#pragma once

#include <optional>
#include <string>

#include "config/storage_budget.hpp"
#include "store/store.hpp"
#include "store/uuid.hpp"

namespace tembrix::artifacts {

// True when an automatic capture of the group (and of the session, when one is given) may go
// ahead under the budget's caps. A refusal is logged at INFO with its reason. Never fails: a
// count that cannot be taken counts as 0, so a broken table never holds a capture back.
// The caller holds the shared store's outer lock when it shares the store.
[[nodiscard]] bool auto_capture_allowed(Store& store, const std::optional<Uuid>& session_id,
                                        const std::string& group_key, const StorageBudget& budget);

}  // namespace tembrix::artifacts
