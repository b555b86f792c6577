// App groups and monitor states for tests of the popover's builders: a scenario is a few
// lines (make a group, change the members the test is about, put groups into a state).
//
// Header-only on purpose: the records live in modules above tembrix_common, which the shared
// support library links alone, and a test binary that includes this already links them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/monitor_state.hpp"
#include "process_meta/records.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "store/uuid.hpp"

namespace tembrix::testing {

inline constexpr std::uint64_t kMiB = 1024ULL * 1024;
inline constexpr std::uint64_t kGiB = 1024ULL * kMiB;

// Fixture pids start above the largest pid Linux can hand out (2^22), so a fixture group never
// holds the test process or its parent by accident.
inline std::int32_t next_fixture_pid() {
    static std::atomic<std::int32_t> next{5'000'000};
    return next.fetch_add(1);
}

// A score that sits inside the verdict's usual band.
inline std::uint32_t typical_score(Verdict verdict) {
    switch (verdict) {
        case Verdict::Normal: return 10;
        case Verdict::Watch: return 40;
        case Verdict::LeakSuspect: return 60;
        case Verdict::ProbableLeak: return 75;
        case Verdict::CriticalRunaway: break;
    }
    return 92;
}

// One background process of a generic app, flat, with the verdict's typical score; the display
// name is the key.
inline AppGroup make_group(std::string key, Verdict verdict = Verdict::Normal,
                           std::uint64_t footprint_bytes = 100 * kMiB, std::size_t process_count = 1) {
    AppGroup group;
    group.display_name = key;
    group.key = std::move(key);
    for (std::size_t i = 0; i < process_count; ++i) group.pids.push_back(next_fixture_pid());
    if (!group.pids.empty()) {
        group.lead_pid = group.pids.front();
        group.process_tree.root_pids = {group.pids.front()};
    }
    group.age_secs = 3600.0;
    group.footprint_bytes = footprint_bytes;
    group.peak_footprint_bytes = footprint_bytes;
    group.background_count = process_count;
    group.score.verdict = verdict;
    group.score.score = typical_score(verdict);
    return group;
}

// A state at the given latched pressure over `total` bytes of RAM with `available` free: the
// pressure reading and the machine reading agree, and the counts are those the collector
// would publish (ignored keys left out of them).
inline app::MonitorState make_monitor_state(std::vector<AppGroup> groups, PressureLevel level = PressureLevel::Normal,
                                            std::uint64_t total = 16 * kGiB, std::uint64_t available = 8 * kGiB,
                                            std::vector<std::string> ignored_keys = {}) {
    app::MonitorState state;
    state.pressure.level = level;
    state.pressure.raw_level = level;
    state.pressure.available_bytes = std::min(available, total);
    state.pressure.used_bytes = total - state.pressure.available_bytes;
    state.pressure.used_fraction =
        total == 0 ? 1.0 : static_cast<double>(state.pressure.used_bytes) / static_cast<double>(total);
    state.total_ram_bytes = total;
    state.available_ram_bytes = available;
    state.updated_at_ms = 1'700'000'000'000;
    state.ignored_keys = std::move(ignored_keys);
    for (const auto& group : groups) {
        const bool ignored =
            std::find(state.ignored_keys.begin(), state.ignored_keys.end(), group.key) != state.ignored_keys.end();
        if (ignored) continue;
        if (group.score.verdict >= Verdict::LeakSuspect) ++state.suspect_count;
        if (group.score.verdict == Verdict::CriticalRunaway) ++state.critical_count;
    }
    state.group_count = groups.size();
    state.groups = std::move(groups);
    return state;
}

// A running wrapped session whose root process is `root_pid` (none for a session without one).
inline SessionRecord make_session(std::string_view id_text, std::optional<std::int32_t> root_pid,
                                  std::string command_line = "node server.js") {
    SessionRecord session;
    session.id = *Uuid::parse(id_text);
    session.root_pid = root_pid;
    session.launch_time_ms = 1'700'000'000'000 - 600'000;
    session.command_line = std::move(command_line);
    session.status = SessionStatus::Running;
    return session;
}

inline void add_session(app::MonitorState& state, SessionRecord session) {
    state.active_sessions.push_back(session::ActiveSession{std::move(session), std::nullopt});
}

// A capture of the group, taken at `captured_at_ms`.
inline ArtifactMetadata make_artifact(std::string key, std::int64_t captured_at_ms = 1'700'000'000'000 - 120'000) {
    ArtifactMetadata artifact;
    artifact.artifact_id = "00000000-0000-4000-8000-000000000001";
    artifact.captured_at_ms = captured_at_ms;
    artifact.origin = ArtifactOrigin::Manual;
    artifact.tier = ArtifactTier::ExternalToolEvidence;
    artifact.size_bytes = 3 * kMiB;
    artifact.dir_path = "/data/artifacts/snapshots/" + key + "_" + std::to_string(captured_at_ms);
    artifact.app_group_key = std::move(key);
    return artifact;
}

}  // namespace tembrix::testing
