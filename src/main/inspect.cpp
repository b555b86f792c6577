/*
 * Samples the processes in several passes, groups them, scores the group that holds the requested
 * pid and prints the result line by line. One sampler lives through all passes, and both the
 * grouping and the scoring read what it gathered, so they must come after the last pass. Failures
 * to prepare the directories or to print come back as a Status, but an unmatched pid ends the
 * process from within.
 */
#include "main/inspect.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/own_processes.hpp"
#include "common/format_bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "main/commands.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"

namespace tembrix {

namespace {

constexpr std::uint64_t kBytesPerMb = 1048576;

// Saturates instead of wrapping: 100 gives 104857600, while 17592186044416 (2^44) would multiply
// to 2^64 and wrap to 0, turning a huge floor into none.
std::uint64_t floor_bytes(std::uint64_t megabytes) {
    return megabytes > UINT64_MAX / kBytesPerMb ? UINT64_MAX : megabytes * kBytesPerMb;
}

// The result points into `groups`, so it is valid only while that vector lives unchanged; null
// when no group lists the pid.
const AppGroup* group_holding(const std::vector<AppGroup>& groups, std::int32_t pid) {
    for (const AppGroup& group : groups) {
        if (std::find(group.pids.begin(), group.pids.end(), pid) != group.pids.end()) return &group;
    }
    return nullptr;
}

// std::exit does not unwind the stack, so destructors of the caller's locals do not run.
[[noreturn]] void exit_not_found(std::int32_t pid) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", pid_not_found_message(pid).c_str());
    std::exit(1);
}

}  // namespace

std::string pid_not_found_message(std::int32_t pid) {
    return fmt::format("pid {} not found (only same-user processes are visible)", pid);
}

void sleep_full(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // The two parts must be split, as nanosleep rejects a nanosecond field of a whole second or
    // more: 1.5 s becomes 1 and 500000000.
    timespec left{static_cast<time_t>(secs.count()), static_cast<long>((duration - secs).count())};
    // An interrupted nanosleep writes the unslept time back to `left`, so the next turn sleeps
    // only the rest. Any other error ends the loop.
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// The words of the report are those of the evidence files.
std::string_view verdict_word(Verdict verdict) { return words_of(verdict); }
std::string_view confidence_word(Confidence confidence) { return words_of(confidence); }
std::string_view tag_word(Tag tag) { return words_of(tag); }

ScoreResult score_inspected_group(const AppGroup& group, const process_meta::ProcessSampler& sampler,
                                  const TembrixConfig& config) {
    return scoring::score_app_group(group, sampler.process_table, /*baseline=*/nullptr, /*probe=*/false, config);
}

std::vector<std::string> inspect_report_lines(const AppGroup& group, std::int32_t pid, const ScoreResult& score) {
    // The Children figure is the size of the group's whole pid list, so the inspected pid is
    // counted as well.
    std::vector<std::string> lines{
        fmt::format("Process: {} (pid {})", group.display_name, pid),
        fmt::format("Group: {}", group.key),
        fmt::format("Footprint: {}", format_bytes(group.footprint_bytes)),
        fmt::format("Children: {}", group.pids.size()),
        "",
        fmt::format("Score: {} ({}, {} confidence)", score.score, verdict_word(score.verdict),
                    confidence_word(score.confidence)),
    };
    // An empty section is dropped together with its heading and the blank line before it.
    if (!score.reasons.empty()) {
        lines.emplace_back();
        lines.emplace_back("Reasons:");
        for (const std::string& reason : score.reasons) lines.push_back(fmt::format("  - {}", reason));
    }
    if (!score.tags.empty()) {
        lines.emplace_back();
        lines.emplace_back("Tags:");
        for (const Tag tag : score.tags) lines.push_back(fmt::format("  - {}", tag_word(tag)));
    }
    // Names, keys and reasons come from the processes themselves: a name holding a line break or
    // an escape sequence must not forge report lines or drive the terminal.
    for (std::string& line : lines) line = text::escape_control(line);
    return lines;
}

Status run_inspection(std::int32_t pid) {
    log::install_fixed_logging("warn");
    if (auto status = ensure_data_dirs(); !status) return status;
    const TembrixConfig config = load_config();

    // The configured workspace roots are not used: the inspection keys processes on its own.
    process_meta::ProcessSampler sampler = process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0));
    const std::uint64_t floor = floor_bytes(config.footprint_floor_mb);
    for (int pass = 0; pass < kInspectPasses; ++pass) {
        // No wait before the first pass or after the last: five passes sleep four times.
        if (pass > 0) sleep_full(kInspectPassGap);
        process_meta::sample_processes(sampler, floor);
    }

    const std::vector<AppGroup> groups = scoring::build_app_groups(sampler, app::OwnProcesses::current().process_test());
    const AppGroup* group = group_holding(groups, pid);
    // Does not return for null, which makes the dereferences below valid.
    if (group == nullptr) exit_not_found(pid);

    const ScoreResult score = score_inspected_group(*group, sampler, config);
    for (const std::string& line : inspect_report_lines(*group, pid, score)) {
        if (auto status = print_stdout_line(line); !status) return status;
    }
    return {};
}

}  // namespace tembrix
