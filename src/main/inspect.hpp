// `tembrix inspect --pid <pid>`: watch the machine for a few seconds, find the app group that
// holds the pid, score it and print a short report.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/config.hpp"
#include "process_meta/records.hpp"
#include "process_meta/sampler.hpp"
#include "store/enums.hpp"

namespace tembrix {

// Five passes one second apart: the score rests on at most five samples per process.
inline constexpr int kInspectPasses = 5;
inline constexpr std::chrono::seconds kInspectPassGap{1};

// Runs the whole command. A pid that no group holds (another user's, a missing one, or one
// below the footprint floor) prints the not-found line on standard error and ends the process
// with status 1.
[[nodiscard]] Status run_inspection(std::int32_t pid);

// "pid <pid> not found (only same-user processes are visible)"
[[nodiscard]] std::string pid_not_found_message(std::int32_t pid);

// Sleeps the whole duration; a signal that interrupts the sleep does not shorten it.
void sleep_full(std::chrono::nanoseconds duration);

// The score of an inspected group: its processes' histories, no baseline, no probe, the
// configured thresholds, then tags and the swarm finding.
[[nodiscard]] ScoreResult score_inspected_group(const AppGroup& group, const process_meta::ProcessSampler& sampler,
                                                const TembrixConfig& config);

// Words of the report.
[[nodiscard]] std::string_view verdict_word(Verdict verdict);
[[nodiscard]] std::string_view confidence_word(Confidence confidence);
[[nodiscard]] std::string_view tag_word(Tag tag);

// The report as printed: one entry per line, without line ends, control characters escaped.
[[nodiscard]] std::vector<std::string> inspect_report_lines(const AppGroup& group, std::int32_t pid,
                                                            const ScoreResult& score);

}  // namespace tembrix
