// The values of a wrapped run that need nothing of the run itself: its environment, its progress
// lines, its pause and its exit status.
#include "session/wrapped_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/allocation_tracer.hpp"

namespace tembrix::session {

namespace {

// Pauses count in nanoseconds; a longer one than this could not be represented.
constexpr std::uint64_t kMaxSleepSecs = 9'000'000'000;
// The collector's shortest interval: an interval of 0 in the configuration must not make the run
// sample without pause.
constexpr std::chrono::milliseconds kShortestInterval{500};
// A shell reports a command that a signal ended as 128 plus the signal's number.
constexpr int kSignalExitBase = 128;

}  // namespace

std::vector<std::pair<std::string, std::string>> wrap_environment(bool full_history, const Uuid& session_id) {
    std::vector<std::pair<std::string, std::string>> entries{{std::string(platform::kAllocatorSwitchEnv), "1"}};
    if (full_history) entries.emplace_back(std::string(platform::kAllocatorHistorySwitchEnv), "1");
    entries.emplace_back(std::string(kSessionIdEnvName), session_id.to_string());
    return entries;
}

std::vector<std::string> score_progress_lines(std::string_view display_name, const ScoreResult& score) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("[tembrix] {} \u2014 score {} ({})", display_name, score.score,
                                words_of(score.verdict)));
    // Reasons name the group too (the swarm finding).
    for (const auto& reason : score.reasons) lines.push_back(fmt::format("[tembrix]   {}", reason));
    for (const Tag tag : score.tags) lines.push_back(fmt::format("[tembrix]   tag: {}", words_of(tag)));
    for (std::string& line : lines) line = text::escape_control(line);
    return lines;
}

std::chrono::nanoseconds wrap_cycle_interval(const TembrixConfig& config) {
    const std::uint64_t secs = std::min(config.active_sample_interval_secs, kMaxSleepSecs);
    return std::max<std::chrono::nanoseconds>(std::chrono::seconds(static_cast<std::int64_t>(secs)),
                                              kShortestInterval);
}

int wrapped_exit_status(const platform::ExitStatus& status) {
    if (status.code) return *status.code;
    if (status.signal) return kSignalExitBase + *status.signal;
    return 1;
}

}  // namespace tembrix::session
