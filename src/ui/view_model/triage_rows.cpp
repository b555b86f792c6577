/*
 * Turns group contexts into the short ranked list of triage rows. build_triage_rows passes each
 * context through eligible_entry, sorts the survivors with ranks_before, cuts the list at a cap
 * that depends on urgency, and has make_row format what remains. An Eligible carries pointers
 * rather than copies, so the contexts and the relief plan must stay alive and unmoved until the
 * rows are built. relief_form settles a row's pill, explanation and actions together, so the three
 * agree on whether the row speaks of relief or of a finding.
 */
#include "ui/view_model/triage_rows.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "scoring/scoring.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

// Searched for inside the score's reasons by fact_explanation, so it has to keep matching the
// wording used there; kInitialScanFact is the form shown to the user.
constexpr std::string_view kInitialScanReason = "Initial scan, refining with history";
constexpr std::string_view kInitialScanFact = "initial scan, refining with history";
constexpr std::string_view kNoBaselineFact = "no baseline yet \u2014 first 24h of observation";
constexpr std::string_view kGrowthDetected = "Growth detected";

// One group that deserves a row, with what its rank depends on.
struct Eligible {
    const GroupContext* context = nullptr;
    std::uint8_t severity = 0;
    const ReliefCandidate* candidate = nullptr;  // the matching recommended candidate, if any
    std::size_t candidate_position = 0;
    bool relief_only = false;  // matched by the plan with a Normal verdict: no finding of its own

    // Needs `context` to be set; eligible_entry sets it as it creates the entry.
    [[nodiscard]] const AppGroup& group() const { return *context->group; }
};

// Empty when the group gets no row. An ignored group is dropped whatever its verdict. A
// recommended candidate with a finding takes its severity from the verdict; with a Normal verdict
// it borrows one from the pressure level, 1 at Elevated and 2 at High or Emergency, and gets no
// row while pressure is Normal. A group outside the plan needs a verdict other than Normal.
std::optional<Eligible> eligible_entry(const GroupContext& context, const app::MonitorState& state,
                                       const RecommendedCandidates& recommended) {
    if (context.ignored) return std::nullopt;
    const AppGroup& group = *context.group;
    const Verdict verdict = group.score.verdict;
    Eligible entry{.context = &context};
    if (const auto match = recommended.find(group.key)) {
        entry.candidate = match->candidate;
        entry.candidate_position = match->position;
        if (verdict != Verdict::Normal) {
            entry.severity = verdict_index(verdict);
        } else {
            switch (state.pressure.level) {
                case PressureLevel::Normal: return std::nullopt;
                case PressureLevel::Elevated: entry.severity = 1; break;
                case PressureLevel::High:
                case PressureLevel::Emergency: entry.severity = 2; break;
            }
            entry.relief_only = true;
        }
        return entry;
    }
    if (verdict == Verdict::Normal) return std::nullopt;
    entry.severity = verdict_index(verdict);
    return entry;
}

// Larger rate first. A NaN rate cannot be placed among measured ones without breaking the
// ordering, so NaN rates rank after every measured rate and tie among themselves.
bool rate_ranks_before(double a, double b) {
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    // For 5 and NaN this is true one way round and false the other; for two NaNs it is false both
    // ways, which the sort takes as a tie.
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a > b;
}

// Each key counts only when all earlier ones tie: severity, having a finding of its own, being in
// the plan, place in the plan, footprint, rate. A relief-only group at High pressure has severity
// 2, so it precedes a finding of severity 1 but follows one of severity 2.
bool ranks_before(const Eligible& a, const Eligible& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.relief_only != b.relief_only) return !a.relief_only;
    const bool a_matched = a.candidate != nullptr;
    const bool b_matched = b.candidate != nullptr;
    if (a_matched != b_matched) return a_matched;
    if (a_matched && a.candidate_position != b.candidate_position) return a.candidate_position < b.candidate_position;
    if (a.group().footprint_bytes != b.group().footprint_bytes) {
        return a.group().footprint_bytes > b.group().footprint_bytes;
    }
    return rate_ranks_before(a.group().slope_15m, b.group().slope_15m);
}

// Draws a line from the rate alone: it climbs from 0.3 by up to 0.7, steeper for a faster rate,
// with the rate capped at 20 MB/min. The jitter depends only on the index, so the same inputs give
// the same points. It stays within 0.04 for a steady trend and reaches 0.30 for an uneven one.
std::array<double, kSparklinePoints> sparkline(double rate, double monotonicity) {
    // A NaN rate draws flat rather than filling the line with NaN.
    const double m = std::isnan(rate) ? 0.0 : std::min(std::abs(rate), 20.0);
    std::array<double, kSparklinePoints> points{};
    for (std::size_t i = 0; i < kSparklinePoints; ++i) {
        const double jitter = monotonicity > 0.8 ? static_cast<double>((7 * i + 3) % 5) * 0.01
                                                 : static_cast<double>((13 * i + 7) % 11) * 0.03;
        // With rate 10 and monotonicity 0.9, point 0 is 0 + 0.3 + 0.03 = 0.33 and point 19 is 0.5
        // + 0.3 + 0.01 = 0.81. At rate 20 the last point would be 1.31, hence the limit of 1.0
        // below.
        const double value = (static_cast<double>(i) / 19.0) * m / 20.0 + 0.3 + jitter;
        points[i] = std::min(value, 1.0);
    }
    return points;
}

// True for plan candidates whose own finding is absent or only Watch; a stronger verdict keeps its
// finding texts even when the plan recommends the group. True also guarantees a non-null
// candidate, which make_row and suggested_actions rely on when they dereference it.
bool relief_form(const Eligible& entry) {
    const Verdict verdict = entry.group().score.verdict;
    return entry.candidate != nullptr && (verdict == Verdict::Normal || verdict == Verdict::Watch);
}

// The first match wins: relief, then an identity strength word, then the verdict. A probable leak
// with such a word therefore shows the word and not its percentage.
std::string pill_label(const Eligible& entry) {
    const AppGroup& group = entry.group();
    if (relief_form(entry)) return "relief";
    if (const auto word = strength_word(identity_strength(group))) return fmt::format("id {}", *word);
    switch (group.score.verdict) {
        case Verdict::ProbableLeak:
        // Capped so that the pill never claims certainty: a score of 100 shows as 99%.
        case Verdict::CriticalRunaway: return fmt::format("{}%", std::min<std::uint32_t>(group.score.score, 99));
        case Verdict::Watch: return "watch";
        case Verdict::LeakSuspect: return group.score.features.monotonicity_15m > 0.7 ? "monotonic" : "suspect";
        case Verdict::Normal: break;
    }
    return "ok";
}

std::string_view verdict_sentence_label(Verdict verdict) {
    switch (verdict) {
        case Verdict::Normal: return "Normal";
        case Verdict::Watch: return "Watching";
        case Verdict::LeakSuspect: return "Leak suspect";
        case Verdict::ProbableLeak: return "Probable leak";
        case Verdict::CriticalRunaway: break;
    }
    return "Critical runaway";
}

std::optional<std::string> baseline_fact(const AppGroup& group) {
    const auto& hit = group.baseline_hit;
    if (!hit) return std::string(kNoBaselineFact);
    if (!hit->enough_history) {
        // Too little history, but the bucket already holds figures, so this is not worded as a
        // missing baseline.
        if (hit->median_footprint_bytes != 0 || hit->p90_footprint_bytes != 0) {
            return std::string("first observation in this baseline bucket");
        }
        return std::string(kNoBaselineFact);
    }
    std::vector<std::string> parts;
    // A zero median is left out, which also keeps the division defined. A footprint of 3 GB over a
    // median of 2 GB gives a ratio of 1.5.
    if (hit->median_footprint_bytes != 0) {
        const double ratio =
            static_cast<double>(group.footprint_bytes) / static_cast<double>(hit->median_footprint_bytes);
        parts.push_back(fmt::format("{:.1f}\u00d7 7-day median", ratio));
    }
    if (hit->p90_footprint_bytes != 0) {
        // The values are unsigned, so the smaller is always subtracted from the larger. A
        // footprint equal to p90 takes the second branch with a difference of zero.
        if (group.footprint_bytes < hit->p90_footprint_bytes) {
            parts.push_back(fmt::format("{} below p90", format_bytes(hit->p90_footprint_bytes - group.footprint_bytes)));
        } else {
            parts.push_back(fmt::format("+{} above p90", format_bytes(group.footprint_bytes - hit->p90_footprint_bytes)));
        }
    }
    if (parts.empty()) return std::nullopt;
    std::string fact = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) fact += ", " + parts[i];
    return fact;
}

// Collects short facts in a fixed order and joins them as sentences after the verdict's label. A
// measure that is NaN fails its comparison and adds no fact.
std::string fact_explanation(const AppGroup& group) {
    const ScoreFeatures& f = group.score.features;
    std::vector<std::string> facts;
    const auto& reasons = group.score.reasons;
    if (std::any_of(reasons.begin(), reasons.end(),
                    [](const std::string& reason) { return text::contains(reason, kInitialScanReason); })) {
        facts.emplace_back(kInitialScanFact);
    }
    if (auto fact = baseline_fact(group)) facts.push_back(std::move(*fact));
    if (const auto word = strength_word(identity_strength(group))) facts.push_back(fmt::format("identity {}", *word));
    if (f.monotonicity_15m > 0.5) {
        facts.push_back(fmt::format("{} monotonic ({:.0f}%)", scoring::trend_span_short(group.trend_span_ms),
                                    f.monotonicity_15m * 100.0));
    }
    if (f.idle_growth_fraction > 0.5) facts.emplace_back("mostly idle");
    // Curvature from -0.01 to 0.01 counts as steady and is not mentioned.
    if (f.curvature_15m > 0.01) {
        facts.emplace_back("accelerating");
    } else if (f.curvature_15m < -0.01) {
        facts.emplace_back("decelerating");
    }
    // Reached when the baseline has enough history but no figures and no other measure passes its
    // threshold; this text then stands alone, without the verdict label.
    if (facts.empty()) return std::string(kGrowthDetected);
    std::string sentence = fmt::format("{}. {}", verdict_sentence_label(group.score.verdict), facts.front());
    for (std::size_t i = 1; i < facts.size(); ++i) sentence += ". " + facts[i];
    return sentence + ".";
}

std::string relief_explanation(const ReliefCandidate& candidate, const app::MonitorState& state) {
    return fmt::format(
        "Relief candidate. Holding {} while {}; {} available; inspect before acting, then {} could reclaim memory.",
        candidate_footprint_text(candidate), relief_activity_text(candidate),
        format_bytes(state.pressure.available_bytes), candidate.action_id == "restart" ? "restart" : "quit");
}

// Relief is tested first because a Watch candidate would otherwise be handled by its severity and
// not be offered the plan's action. Past that test the severity comes from the verdict, since each
// relief-only entry has a Normal verdict and returns above.
std::pair<SuggestedAction, SuggestedAction> suggested_actions(const Eligible& entry) {
    if (relief_form(entry)) {
        return {SuggestedAction::SelectDetail,
                entry.candidate->action_id == "restart" ? SuggestedAction::Restart : SuggestedAction::Recover};
    }
    switch (entry.severity) {
        case 1: return {SuggestedAction::SelectDetail, SuggestedAction::Ignore};
        case 2:
        case 3: return {SuggestedAction::SelectDetail, SuggestedAction::Recover};
        case 4: return {SuggestedAction::SelectDetail, SuggestedAction::Restart};
        default: break;
    }
    return {SuggestedAction::None, SuggestedAction::None};
}

TriageRow make_row(const Eligible& entry, const app::MonitorState& state) {
    const AppGroup& group = entry.group();
    TriageRow row;
    row.key = group.key;
    // Only the title is escaped for display; the key above stays as it is, so it can still be
    // matched with the group.
    row.title = text::escape_for_display(group.display_name);
    row.rate_text = format_signed_tenths(group.slope_15m) + " MB/min";
    row.footprint_text = format_bytes(group.footprint_bytes);
    row.sparkline = sparkline(group.slope_15m, group.score.features.monotonicity_15m);
    row.pill_label = pill_label(entry);
    row.explanation = relief_form(entry) ? relief_explanation(*entry.candidate, state) : fact_explanation(group);
    row.tone = tone_for_level(entry.severity);
    row.curvature = group.score.features.curvature_15m;
    row.projection_curvature = scoring::projection_curvature(group);
    row.rate = group.slope_15m;
    row.trend_span_ms = group.trend_span_ms;
    row.footprint_bytes = group.footprint_bytes;
    row.severity = entry.severity;
    std::tie(row.primary_action, row.secondary_action) = suggested_actions(entry);
    return row;
}

}  // namespace

// The cap is applied after ranking, so the rows left out are the lowest ranked, and they are
// counted but not formatted.
RankedRows build_triage_rows(std::span<const GroupContext> contexts, const app::MonitorState& state,
                             const std::optional<ReliefPlan>& plan) {
    const RecommendedCandidates recommended(plan);
    std::vector<Eligible> eligible;
    for (const auto& context : contexts) {
        if (auto entry = eligible_entry(context, state, recommended)) eligible.push_back(*entry);
    }
    // Stable, so groups that tie on every key keep the order of `contexts` and do not swap places
    // between refreshes.
    std::stable_sort(eligible.begin(), eligible.end(), ranks_before);

    // The comparison relies on PressureLevel rising in value with severity, so that Emergency
    // counts too.
    const bool urgent = state.pressure.level >= PressureLevel::High || state.critical_count != 0;
    const std::size_t cap = urgent ? kTriageRowCapUrgent : kTriageRowCap;
    RankedRows ranked;
    const std::size_t kept = std::min(cap, eligible.size());
    ranked.rows.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) ranked.rows.push_back(make_row(eligible[i], state));
    // With 7 eligible groups, a cap of 3 hides 4 and the urgent cap of 5 hides 2. The test comes
    // first because the unsigned subtraction would wrap when fewer groups than the cap exist.
    ranked.hidden_count = eligible.size() > cap ? eligible.size() - cap : 0;
    ranked.has_more = eligible.size() > cap;
    return ranked;
}

}  // namespace tembrix::ui
