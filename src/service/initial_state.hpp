// The machine's memory as the service reads it (`SystemMemory`), and the monitor state the
// service holds before the collector has published its first tick (`initial_monitor_state`),
// so that the very first snapshot already shows memory, sessions, recent actions and ignored
// groups.
#pragma once

#include <cstdint>
#include <memory>

#include "app/collector.hpp"
#include "app/monitor_state.hpp"
#include "platform/process_platform.hpp"
#include "store/enums.hpp"
#include "store/store.hpp"

namespace tembrix::service {

// One reading of the machine's memory with what follows from it. The effective values keep the
// arithmetic defined on a machine whose readings failed: a total of 0 (or 1) counts as 1 byte,
// and the available bytes never exceed the effective total.
struct SystemMemory {
    std::uint64_t total_bytes = 0;      // as read; 0 when the reading failed
    std::uint64_t available_bytes = 0;  // as read, may exceed the total; 0 when the reading failed
    std::uint64_t effective_total_bytes = 1;
    std::uint64_t effective_available_bytes = 0;
    std::uint64_t used_bytes = 0;
    double used_fraction = 0.0;  // used / effective total, 0..1
    // Bands around the used fractions 0.93, 0.88 and 0.80: emergency at most 2 GiB / 1 GiB
    // available, high 4 / 2 GiB, elevated 6 / 3 GiB; else normal.
    PressureLevel raw_level = PressureLevel::Normal;

    bool operator==(const SystemMemory&) const = default;
};

[[nodiscard]] SystemMemory system_memory(std::uint64_t total_bytes, std::uint64_t available_bytes);
// Reads MemTotal and MemAvailable through the platform.
[[nodiscard]] SystemMemory read_system_memory(const platform::ProcessPlatform& platform);

// The state before the first tick: the memory reading, unlatched (an episode opens now when the
// raw level is not normal), every stored session, the 25 newest actions, the keys of the ignore
// rules still in force, and the configured auto-manage flag; no groups. Never fails: a store
// read that fails gives an empty list; a failed memory reading gives totals of 0 and no pressure
// (normal, no episode), since a reading that failed measures nothing. Takes the store lock
// three times and the configuration lock once, one at a time. The platform is the machine's
// unless one is handed in.
[[nodiscard]] app::MonitorState initial_monitor_state(const app::ConfigHandle& config, const SharedStore& store,
                                                      std::shared_ptr<const platform::ProcessPlatform> platform = nullptr);

}  // namespace tembrix::service
