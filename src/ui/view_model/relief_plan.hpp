// The relief plan: under memory pressure, the large app groups whose restart or quit would give
// memory back, best first, with enough of them recommended to restore a target headroom, and
// the short texts that say so. Built fresh from the monitor state by every builder that needs
// it; cheap and pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/own_processes.hpp"
#include "config/config.hpp"
#include "process_meta/records.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/view_model/group_facts.hpp"

namespace tembrix::ui {

// ReliefUrgencyTone is the contract's own (ui/contract/snapshot.hpp), so the plan and the
// snapshot speak of one urgency.

// Groups below this footprint free too little to be worth closing.
inline constexpr std::uint64_t kReliefFootprintFloorBytes = 536'870'912;
// The headroom to restore: a fifth of RAM, but never less than this (nor more than RAM itself).
inline constexpr std::uint64_t kReliefHeadroomFloorBytes = 6'442'450'944;

struct ReliefCandidate {
    std::string key;
    std::string title;
    std::string detail;
    std::optional<std::string> scope_suffix;  // " for <workspace>"
    std::int32_t process_id = 0;              // lead pid, else the first pid
    std::string action_id;                    // "restart" or "recover"
    std::uint64_t footprint_bytes = 0;
    std::string footprint_text;  // format_bytes of the footprint, made once for every text that shows it
    double score = 0.0;  // higher first
    bool idle = false;
    bool background = false;
    bool leak_shaped = false;
    bool recommended = false;
    ActionKind action_kind = ActionKind::TryRecovery;
    Archetype archetype = Archetype::GenericApp;

    bool operator==(const ReliefCandidate&) const = default;
};

struct ReliefPlan {
    std::vector<ReliefCandidate> candidates;  // best first
    std::string headline;
    std::string summary;
    std::uint64_t available_bytes = 0;          // capped at the total
    std::uint64_t total_bytes = 1;              // at least 1
    std::uint64_t target_free_bytes = 0;        // still missing to reach the headroom
    std::uint64_t projected_reclaim_bytes = 0;  // recommended footprints, saturating
    std::uint32_t recommended_count = 1;
    ReliefUrgencyTone urgency = ReliefUrgencyTone::Advisory;
    PressureLevel pressure_level = PressureLevel::Elevated;

    bool operator==(const ReliefPlan&) const = default;
};

// Walks the groups in monitor order and yields each one that qualifies as a candidate.
struct ReliefCandidateCursor {
    std::span<const AppGroup> groups;
    const TembrixConfig* config = nullptr;  // denylist; never null
    app::OwnProcesses engine;
    std::size_t next = 0;
};

// The next qualifying group of the cursor as a candidate (not yet recommended), or the end.
[[nodiscard]] std::optional<ReliefCandidate> relief_candidate_for_group(ReliefCandidateCursor& cursor);

// Best first: higher score (IEEE total order), then larger footprint, then key in byte order.
void sort_relief_candidates(std::vector<ReliefCandidate>& candidates);

// No plan at normal pressure or when no group qualifies. Tembrix's own groups are never
// candidates; `engine` tells them (the current process's by default).
[[nodiscard]] std::optional<ReliefPlan> build_relief_plan(std::span<const AppGroup> groups,
                                                          std::uint64_t available_bytes, PressureLevel level,
                                                          std::uint64_t total_ram_bytes, const TembrixConfig& config,
                                                          const app::OwnProcesses& engine = app::OwnProcesses::current());

// The headroom the plan aims at for a machine of `total_bytes` (0 counts as 1).
[[nodiscard]] std::uint64_t relief_target_headroom(std::uint64_t total_bytes);

[[nodiscard]] std::string relief_urgency_title(ReliefUrgencyTone urgency);
[[nodiscard]] std::string relief_review_line(const ReliefPlan& plan);
// The candidate's button: "Restart <title> · could free up to <footprint>" or "Quit ...".
[[nodiscard]] ActionDescriptor relief_action_line(const ReliefCandidate& candidate);

// format_bytes of the candidate's footprint: the text the plan made once, or made now for a
// candidate put together by hand.
[[nodiscard]] std::string candidate_footprint_text(const ReliefCandidate& candidate);

// "idle in the background", "in the background" or "in active use", by the candidate's flags.
[[nodiscard]] std::string_view relief_activity_text(const ReliefCandidate& candidate);

// The first recommended candidate whose key is exactly `key`, and its position in the plan.
struct ReliefMatch {
    const ReliefCandidate* candidate = nullptr;
    std::size_t position = 0;
};
[[nodiscard]] std::optional<ReliefMatch> recommended_candidate_for(const std::optional<ReliefPlan>& plan,
                                                                   std::string_view key);

// The same lookup by key for many groups against one plan. Refers into the plan, which must
// outlive it.
class RecommendedCandidates {
public:
    explicit RecommendedCandidates(const std::optional<ReliefPlan>& plan);
    [[nodiscard]] std::optional<ReliefMatch> find(std::string_view key) const;

private:
    std::unordered_map<std::string_view, ReliefMatch> by_key_;
};

}  // namespace tembrix::ui
