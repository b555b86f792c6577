#include "service/initial_state.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Exception.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "scoring/pressure.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"

namespace tembrix::service {

namespace {

std::shared_ptr<spdlog::logger> app_log() { return log::logger("tembrix::app"); }

// One store read under the store's outer lock. The table operations already turn their own
// failures into a warning and an empty list; this keeps that promise also for an exception that
// the database wrapper raises past them, since a failed read must never fail the state.
template <typename Read>
auto read_store(const SharedStore& store, std::string_view operation, Read&& read) -> decltype(read(std::declval<Store&>())) {
    try {
        const auto guard = store.lock();
        return std::forward<Read>(read)(guard.store());
    } catch (const SQLite::Exception& e) {
        log::logger("tembrix::store")->warn("{} failed: {}", operation, e.what());
        return {};
    }
}

}  // namespace

SystemMemory system_memory(std::uint64_t total_bytes, std::uint64_t available_bytes) {
    // The collector classifies its readings by the same rule, so both agree on every level.
    const scoring::PressureReading reading = scoring::classify_pressure_level(total_bytes, available_bytes);
    return SystemMemory{.total_bytes = total_bytes,
                        .available_bytes = available_bytes,
                        .effective_total_bytes = std::max<std::uint64_t>(total_bytes, 1),
                        .effective_available_bytes = reading.available_bytes,
                        .used_bytes = reading.used_bytes,
                        .used_fraction = reading.used_fraction,
                        .raw_level = reading.level};
}

SystemMemory read_system_memory(const platform::ProcessPlatform& platform) {
    return system_memory(scoring::total_ram_bytes(platform), scoring::available_ram_bytes(platform));
}

app::MonitorState initial_monitor_state(const app::ConfigHandle& config, const SharedStore& store,
                                        std::shared_ptr<const platform::ProcessPlatform> platform) {
    if (!platform) platform = platform::make_linux_platform();

    app_log()->debug("calling total_ram_bytes...");
    const auto ram = scoring::read_memory(*platform);
    const std::uint64_t total = ram ? ram->total_bytes : 0;
    app_log()->debug("calling available_ram_bytes...");
    const std::uint64_t available = ram ? ram->available_bytes : 0;

    app_log()->debug("loading sessions...");
    std::vector<SessionRecord> sessions =
        read_store(store, "load_sessions", [](Store& s) { return load_sessions(s); });

    app_log()->debug("loading recent actions...");
    std::vector<ActionRecord> actions = read_store(
        store, "recent_actions", [](Store& s) { return recent_actions(s, app::kLatestActionsLimit); });

    app_log()->debug("loading ignore rules...");
    std::vector<IgnoreRule> rules = read_store(store, "load_ignore_rules", [](Store& s) { return load_ignore_rules(s); });
    std::vector<std::string> ignored_keys = app::ignored_keys_in_force(std::move(rules), clock::now_ms());

    app_log()->debug("getting auto_manage_enabled...");
    bool auto_manage = false;
    {
        const std::lock_guard lock(config->mutex);
        auto_manage = config->config.auto_manage_enabled;
    }

    app_log()->debug("initial snapshot components built");
    app::MonitorState state = app::first_monitor_state({
        .now_ms = clock::now_ms(),
        .total_ram_bytes = total,
        .available_ram_bytes = available,
        .ignored_keys = std::move(ignored_keys),
        .latest_actions = std::move(actions),
        .auto_manage_enabled = auto_manage,
    });
    // A failed reading is no measurement: no pressure until the collector's first reading.
    if (!ram) state.pressure = {};
    state.active_sessions.reserve(sessions.size());
    for (SessionRecord& session : sessions) {
        state.active_sessions.push_back(session::ActiveSession{.session = std::move(session), .score = std::nullopt});
    }
    state.store_write_failure = store_write_failure(store);
    return state;
}

}  // namespace tembrix::service
