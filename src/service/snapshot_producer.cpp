#include "service/snapshot_producer.hpp"

#include "common/clock.hpp"

namespace tembrix::service {

// Interim body until the popover snapshot builder lands: a snapshot with the contract's
// defaults, so that the request loop and its replies can be exercised end to end.
ui::PopoverSnapshot build_backend_snapshot(const app::BackendContext& /*context*/) { return {}; }

ui::AdvancedHistorySnapshot build_backend_advanced_history(const app::BackendContext& /*context*/,
                                                           const std::optional<std::string>& /*selected_key*/) {
    return {};
}

}  // namespace tembrix::service
