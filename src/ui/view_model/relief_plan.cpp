/*
 * Decides which app groups are worth closing when memory runs short and words that advice.
 * build_relief_plan filters the groups, scores and sorts them, builds their texts, then marks
 * candidates from the top until their footprints cover the missing headroom. The same filter,
 * scoring and order are also offered step by step through relief_candidate_for_group and
 * sort_relief_candidates. The remaining functions phrase a finished plan or look up its
 * recommended candidates by key; lookups return pointers into the plan, so it must stay alive and
 * unchanged while they are used.
 */
#include "ui/view_model/relief_plan.hpp"

#include <algorithm>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"

namespace tembrix::ui {

namespace {

constexpr double kGiB = 1073741824.0;
// The weights scale a footprint in GiB by how little closing the group would disturb. At 2 GiB an
// idle group scores 3.2, a background one 2.6 and an active one 1.4, so an active group needs more
// than twice an idle one's footprint to outrank it.
constexpr double kWeightIdle = 1.6;
constexpr double kWeightActive = 0.7;
constexpr double kWeightBackground = 1.3;
// Multiplies the activity weight. A leak-shaped active group reaches 0.7 * 1.25 = 0.875 per GiB,
// still below a plain background group at 1.3.
constexpr double kLeakFactor = 1.25;
constexpr double kLeakShapedRate = 1.0;  // MiB per minute over 15 minutes
constexpr double kIdleCpuPercent = 1.0;

// Must stay in lower case, because is_engine_key lowers only the key it is given.
constexpr std::string_view kEngineKey = "tembrix";

constexpr std::string_view kActivityIdle = "idle in the background";
constexpr std::string_view kActivityActive = "in active use";
constexpr std::string_view kActivityBackground = "in the background";
constexpr std::string_view kEffectRestart = "Restarting drops its memory while keeping it usable.";
constexpr std::string_view kEffectRecover = "Quitting frees it now; reopen it when you need it.";

// ASCII lowering keeps the length, so the size test can reject most keys before any text is
// lowered.
bool is_engine_key(std::string_view key) {
    if (key.size() != kEngineKey.size()) return false;
    return text::to_lower_ascii(key) == kEngineKey;
}

bool denied(std::string_view key, const std::vector<std::string>& patterns) {
    // An empty pattern is a substring of every key, so it denies them all.
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return text::contains(key, pattern); });
}

// Databases, virtual machines and container runtimes hold other people's state: closing them
// loses work, so they never count as relief.
bool protected_archetype(Archetype archetype) {
    return archetype == Archetype::Database || archetype == Archetype::VM || archetype == Archetype::ContainerRuntime;
}

// Gives the last component of the workspace path as " for <name>", taking the project root before
// the configured one. "/home/dev/tools/" becomes " for tools"; a path of slashes alone, or a last
// component of only blanks, gives no suffix.
std::optional<std::string> scope_suffix(const AppGroup& group) {
    const auto& root = workspace_root(group);
    const auto& label = workspace_label(group);
    const std::optional<std::string>& source = root ? root : label;
    if (!source) return std::nullopt;
    // Trailing slashes have to go before the search for the last slash, which would otherwise
    // leave an empty name.
    std::string_view text = *source;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    const std::string_view name = text::trim_unicode(text);
    if (name.empty()) return std::nullopt;
    std::string suffix(" for ");
    suffix += text::escape_for_display(name);
    return suffix;
}

// What ranks a group among the candidates, worked out before any of its texts: the plan orders
// every qualifying group, and a ranking that carried the texts would move them at every step.
struct Ranking {
    // Points into the caller's groups, which must not move or go away while rankings are in use.
    const AppGroup* group = nullptr;
    double score = 0.0;
    bool idle = false;
    bool active = false;
    bool leak_shaped = false;
};

// Works out the score from activity, footprint and growth. Idle needs no frontmost process, at
// least one in the background and CPU below 1 percent; active needs one frontmost, so the two
// exclude each other. A group that is neither, including one with both counts at zero, takes the
// background weight.
Ranking rank(const AppGroup& group) {
    Ranking ranking{.group = &group};
    ranking.idle = group.frontmost_count == 0 && group.background_count >= 1 && group.cpu_percent < kIdleCpuPercent;
    ranking.active = group.frontmost_count >= 1;
    // A NaN rate fails the comparison, so it never makes a group leak-shaped.
    ranking.leak_shaped = group.slope_15m >= kLeakShapedRate || group.score.verdict >= Verdict::LeakSuspect;
    const double weight = ranking.idle ? kWeightIdle : (ranking.active ? kWeightActive : kWeightBackground);
    // An idle 2 GiB group growing 1.5 MiB per minute scores 2 * 1.6 * 1.25 = 4.0; the same group
    // in active use scores 1.75.
    ranking.score = static_cast<double>(group.footprint_bytes) / kGiB * weight;
    if (ranking.leak_shaped) ranking.score *= kLeakFactor;
    return ranking;
}

// Best first: higher score (IEEE total order), then larger footprint, then key in byte order.
bool ranks_before(double score_a, std::uint64_t footprint_a, std::string_view key_a, double score_b,
                  std::uint64_t footprint_b, std::string_view key_b) {
    // The scores are passed in reverse to put the higher one first. The total order also places
    // NaN, which plain comparison would not, and sorting needs a consistent order for every pair.
    if (const auto order = std::strong_order(score_b, score_a); order != 0) return order < 0;
    if (footprint_a != footprint_b) return footprint_a > footprint_b;
    return key_a < key_b;
}

// Expects a group that has passed qualifies. The candidate copies the texts it needs, so it does
// not depend on the group afterwards.
ReliefCandidate make_candidate(const Ranking& ranking) {
    const AppGroup& group = *ranking.group;
    ReliefCandidate candidate;
    candidate.key = group.key;
    candidate.title = text::escape_for_display(group.display_name);
    // Taking the first pid relies on qualifies having rejected groups with neither a lead nor any
    // member; front() on an empty list is undefined.
    candidate.process_id = group.lead_pid ? *group.lead_pid : group.pids.front();
    candidate.footprint_bytes = group.footprint_bytes;
    candidate.footprint_text = format_bytes(group.footprint_bytes);
    candidate.archetype = group.archetype;
    candidate.idle = ranking.idle;
    candidate.background = group.frontmost_count == 0;
    candidate.leak_shaped = ranking.leak_shaped;
    candidate.score = ranking.score;

    // Restart is offered only when the group looks leak-shaped and its launch command is known; a
    // leak-shaped group without a command gets the quit action, with the matching effect sentence
    // below.
    const bool restart = candidate.leak_shaped && group.launch_command.has_value();
    candidate.action_id = restart ? "restart" : "recover";
    candidate.action_kind = restart ? ActionKind::RestartApp : ActionKind::TryRecovery;

    candidate.scope_suffix = scope_suffix(group);
    const std::string_view activity =
        candidate.idle ? kActivityIdle : (ranking.active ? kActivityActive : kActivityBackground);
    // A view into the candidate's own suffix, which must not change until the detail is assembled.
    const std::string_view suffix = candidate.scope_suffix ? std::string_view(*candidate.scope_suffix) : "";
    const std::string_view effect = restart ? kEffectRestart : kEffectRecover;
    // "<title><suffix> is <activity>, holding <footprint>. <effect>"
    std::string& detail = candidate.detail;
    // The 16 is exactly the fixed text: " is " has 4 characters, ", holding " 10 and ". " 2.
    // Change it along with the wording to keep the sentence to one allocation.
    detail.reserve(candidate.title.size() + suffix.size() + activity.size() + candidate.footprint_text.size() +
                   effect.size() + 16);
    detail += candidate.title;
    detail += suffix;
    detail += " is ";
    detail += activity;
    detail += ", holding ";
    detail += candidate.footprint_text;
    detail += ". ";
    detail += effect;
    return candidate;
}

// The single gate for relief, used by both the cursor and the plan, so the two agree on who can be
// offered. Every test must pass; the footprint floor is inclusive.
bool qualifies(const AppGroup& group, const ReliefCandidateCursor& cursor) {
    if (is_engine_key(group.key)) return false;
    // The engine's own group and the tray app's may carry any key (on Linux they are named after
    // their paths): never offer to close either.
    if (cursor.engine.held_by(group)) return false;
    if (protected_archetype(group.archetype)) return false;
    if (denied(group.key, cursor.config->denylist_patterns)) return false;
    // A candidate must name a process to act on, and make_candidate depends on this test when it
    // picks one.
    if (!group.lead_pid && group.pids.empty()) return false;
    return group.footprint_bytes >= kReliefFootprintFloorBytes;
}

// The singular carries no number because the callers write "the top" before it: "the top session",
// but "the top 3 sessions".
std::string sessions_text(std::uint32_t count) {
    return count == 1 ? std::string("session") : fmt::format("{} sessions", count);
}

}  // namespace

// Yields qualifying groups in the order given, unranked against each other and with none marked as
// recommended; callers that want the plan's order pass the collected list to
// sort_relief_candidates. The cursor moves past each group before testing it, so every call makes
// progress and an exhausted cursor keeps returning nothing.
std::optional<ReliefCandidate> relief_candidate_for_group(ReliefCandidateCursor& cursor) {
    while (cursor.next < cursor.groups.size()) {
        const AppGroup& group = cursor.groups[cursor.next++];
        if (qualifies(group, cursor)) return make_candidate(rank(group));
    }
    return std::nullopt;
}

// Candidates equal in score, footprint and key keep their incoming order, as in build_relief_plan.
void sort_relief_candidates(std::vector<ReliefCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const ReliefCandidate& a, const ReliefCandidate& b) {
        return ranks_before(a.score, a.footprint_bytes, a.key, b.score, b.footprint_bytes, b.key);
    });
}

// The free memory to aim for: a fifth of the total, raised to the floor, then capped at the total
// so that a small machine is not asked for more than it has. Where the floor is no higher, 40 GiB
// gives 8 GiB. A total of zero is treated as one byte.
std::uint64_t relief_target_headroom(std::uint64_t total_bytes) {
    const std::uint64_t total = std::max<std::uint64_t>(total_bytes, 1);
    return std::min(total, std::max(total / 5, kReliefHeadroomFloorBytes));
}

// Gives no plan at Normal pressure or when no group qualifies. A returned plan therefore has at
// least one candidate, and its recommended candidates form an unbroken run from the top of the
// list.
std::optional<ReliefPlan> build_relief_plan(std::span<const AppGroup> groups, std::uint64_t available_bytes,
                                            PressureLevel level, std::uint64_t total_ram_bytes,
                                            const TembrixConfig& config, const app::OwnProcesses& engine) {
    ReliefPlan plan;
    switch (level) {
        case PressureLevel::Normal: return std::nullopt;
        case PressureLevel::Elevated: plan.urgency = ReliefUrgencyTone::Advisory; break;
        case PressureLevel::High: plan.urgency = ReliefUrgencyTone::ActNow; break;
        case PressureLevel::Emergency: plan.urgency = ReliefUrgencyTone::Critical; break;
    }
    plan.pressure_level = level;

    // The groups are ranked first and the candidates made in their final order, so that sorting
    // moves a few numbers and a pointer rather than every candidate's texts. The order is the one
    // sort_relief_candidates gives: the same comparison, stable over the monitor's order.
    const ReliefCandidateCursor cursor{groups, &config, engine, 0};
    std::vector<Ranking> ranked;
    for (const AppGroup& group : groups) {
        if (qualifies(group, cursor)) ranked.push_back(rank(group));
    }
    if (ranked.empty()) return std::nullopt;
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranking& a, const Ranking& b) {
        return ranks_before(a.score, a.group->footprint_bytes, a.group->key, b.score, b.group->footprint_bytes,
                            b.group->key);
    });
    // Reserving up front keeps the finished candidates from being moved as the list grows.
    plan.candidates.reserve(ranked.size());
    for (const Ranking& ranking : ranked) plan.candidates.push_back(make_candidate(ranking));

    // Total is at least one byte and available is capped at it, so the plan never shows more free
    // memory than the machine has.
    plan.total_bytes = std::max<std::uint64_t>(total_ram_bytes, 1);
    plan.available_bytes = std::min(available_bytes, plan.total_bytes);
    const std::uint64_t headroom = relief_target_headroom(plan.total_bytes);
    // The comparison guards an unsigned subtraction that would otherwise wrap. With 8 GiB of
    // headroom wanted, 5 GiB available leaves a target of 3 GiB, and 9 GiB available leaves 0.
    plan.target_free_bytes = plan.available_bytes < headroom ? headroom - plan.available_bytes : 0;

    std::uint32_t marked = 0;
    std::uint64_t reclaim = 0;
    // Marks and adds first, then checks the target, so the top candidate is recommended even when
    // the target is 0. For a target of 3 GiB and footprints of 2, 1.5 and 1 GiB it stops after
    // two, with 3.5 GiB to reclaim. If all of them together fall short, all are marked.
    for (auto& candidate : plan.candidates) {
        candidate.recommended = true;
        // Saturating keeps a huge sum from wrapping below the target and marking further
        // candidates.
        reclaim = saturating_add(reclaim, candidate.footprint_bytes);
        ++marked;
        if (reclaim >= plan.target_free_bytes) break;
    }
    plan.projected_reclaim_bytes = reclaim;
    plan.recommended_count = marked;

    switch (plan.urgency) {
        case ReliefUrgencyTone::Advisory: plan.headline = "Memory is getting tight"; break;
        case ReliefUrgencyTone::ActNow: plan.headline = "Low memory \u2014 act now to avoid a force-quit"; break;
        case ReliefUrgencyTone::Critical: plan.headline = "Force-quit imminent \u2014 free memory now"; break;
    }
    // The uncapped reading decides: a machine that reports more available than it has is
    // comfortable, not short.
    if (available_bytes < headroom) {
        // In this branch the target is above zero, so the sentence can name an amount to restore.
        plan.summary = fmt::format("Closing the top {} frees about {}, restoring ~{} of headroom.",
                                   sessions_text(marked), format_bytes(reclaim), format_bytes(plan.target_free_bytes));
    } else {
        plan.summary = fmt::format("Closing the top {} frees about {} and keeps comfortable headroom.",
                                   sessions_text(marked), format_bytes(reclaim));
    }
    return plan;
}

// Critical falls out of the switch to the final return, so a value outside the enumeration reads
// as the gravest title.
std::string relief_urgency_title(ReliefUrgencyTone urgency) {
    switch (urgency) {
        case ReliefUrgencyTone::Advisory: return "Memory pressure rising: review relief candidates";
        case ReliefUrgencyTone::ActNow: return "Low memory: review relief candidates";
        case ReliefUrgencyTone::Critical: break;
    }
    return "Critical memory pressure: choose a relief action";
}

// Chooses its wording by the target: with one it names the headroom aimed for, without one it
// speaks of preserving headroom. A count of zero reads as one candidate, so the sentence stays
// grammatical for a plan in which nothing is marked.
std::string relief_review_line(const ReliefPlan& plan) {
    const std::uint32_t n = std::max<std::uint32_t>(plan.recommended_count, 1);
    const std::string top = n == 1 ? std::string("1 candidate") : fmt::format("{} candidates", n);
    const std::string_view closing = n == 1 ? "closing it" : "closing them";
    if (plan.target_free_bytes > 0) {
        return fmt::format("Review the top {}; {} could free up to {}, targeting ~{} of headroom.", top, closing,
                           format_bytes(plan.projected_reclaim_bytes), format_bytes(plan.target_free_bytes));
    }
    return fmt::format("Review the top {}; {} could free up to {} and preserve headroom.", top, closing,
                       format_bytes(plan.projected_reclaim_bytes));
}

// The verb hangs on the id text that make_candidate sets: "restart" says Restart, anything else
// says Quit. Renaming the id there without changing this test would mislabel the action.
ActionDescriptor relief_action_line(const ReliefCandidate& candidate) {
    const std::string_view verb = candidate.action_id == "restart" ? "Restart" : "Quit";
    constexpr std::string_view kFreeUpTo = " \u00b7 could free up to ";
    ActionDescriptor action;
    action.id = candidate.action_id;
    // The 1 is the space after the verb, and 16 is room for the footprint text; a longer one just
    // costs another allocation.
    action.label.reserve(verb.size() + 1 + candidate.title.size() + kFreeUpTo.size() + 16);
    action.label += verb;
    action.label += ' ';
    action.label += candidate.title;
    action.label += kFreeUpTo;
    action.label += candidate_footprint_text(candidate);
    action.style = ActionStyle::Warning;
    action.target_key = candidate.key;
    return action;
}

std::string candidate_footprint_text(const ReliefCandidate& candidate) {
    // format_bytes never gives an empty text, so an empty one was never made.
    return candidate.footprint_text.empty() ? format_bytes(candidate.footprint_bytes) : candidate.footprint_text;
}

// Idle is tested first because an idle candidate is in the background too and would otherwise lose
// the more precise phrase. The result matches the activity named in the candidate's detail.
std::string_view relief_activity_text(const ReliefCandidate& candidate) {
    if (candidate.idle) return kActivityIdle;
    if (candidate.background) return kActivityBackground;
    return kActivityActive;
}

// Scans from the best candidate down and returns the first recommended one with this key, with its
// position in the full list. A candidate that is present but not recommended counts as no match.
std::optional<ReliefMatch> recommended_candidate_for(const std::optional<ReliefPlan>& plan, std::string_view key) {
    if (!plan) return std::nullopt;
    for (std::size_t i = 0; i < plan->candidates.size(); ++i) {
        const auto& candidate = plan->candidates[i];
        if (candidate.recommended && candidate.key == key) return ReliefMatch{&candidate, i};
    }
    return std::nullopt;
}

// Indexes the recommended candidates once, for callers that look up many keys against one plan.
// The stored matches point into that plan, so the index must not outlive it or survive a change to
// its candidate list.
RecommendedCandidates::RecommendedCandidates(const std::optional<ReliefPlan>& plan) {
    if (!plan) return;
    for (std::size_t i = 0; i < plan->candidates.size(); ++i) {
        const auto& candidate = plan->candidates[i];
        // The first candidate of a key wins, as in the scan above.
        if (candidate.recommended) by_key_.try_emplace(candidate.key, ReliefMatch{&candidate, i});
    }
}

// With no plan or nothing recommended the index is empty, and the early return spares the lookup.
// Otherwise the answer equals that of recommended_candidate_for on the same plan.
std::optional<ReliefMatch> RecommendedCandidates::find(std::string_view key) const {
    if (by_key_.empty()) return std::nullopt;
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tembrix::ui
