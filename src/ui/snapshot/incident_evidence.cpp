/*
 * Turns the figures of one lead suspect into the sentences and metric tiles of the incident card.
 * fill_incident_evidence calls the line builders in turn and stores their results; a builder with
 * nothing to say leaves its optional line unset. The builders read the shared IncidentTerms, where
 * the lead group, probe session, artifact and recent action may be absent, while lead_row is
 * dereferenced untested, so a card without a lead must not come here. The tiles are built before
 * the metric line, which is only a compact form of them. Nothing is kept between calls.
 */
#include "ui/snapshot/incident_evidence.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/arith.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "contract/texts.hpp"
#include "scoring/scoring.hpp"
#include "ui/snapshot/growth_projection.hpp"
#include "ui/view_model/group_facts.hpp"

namespace tembrix::ui {

namespace {

// In MB/min, compared with the absolute slope: 0.1 counts as moving, 0.09 as flat. The cause line
// and the trend sentences share it, so one card does not call the same slope flat in one place and
// trending in another.
constexpr double kFlatSlope = 0.1;
// Values must lie above this, so the one-decimal form rounds to at least 0.1% and a shown CPU
// figure does not read "0.0%".
constexpr double kShownCpuPercent = 0.05;
// From 60 seconds on format_duration_short gives at least "1m", so an age on the card does not
// read "<1m".
constexpr double kAgeShownSecs = 60.0;
// Half-width of the band around zero in which curvature is left unmentioned; a value exactly on
// either edge is still inside it.
constexpr double kAcceleration = 0.01;
// Inclusive: a ratio of 1.2 is stated, 1.19 is taken as ordinary variation and left out.
constexpr double kBaselineRatioShown = 1.2;
// Without memory pressure an estimate further out than this is not worth a line.
constexpr double kCalmEstimateMinutes = 480.0;
// Slopes times minutes give MiB while footprints are kept in bytes; this converts in both
// directions. The texts label the unit "MB".
constexpr double kBytesPerMiB = 1048576.0;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// "about +30.0 MB over 15m": the slope's growth over the span the text names (whole minutes
// rounded down, or whole seconds below a minute), so that the amount agrees with "+2.0 MB/min
// over 15m" beside it. A fitted slope can say more than the program moved (a fit over a step, or
// over processes of different sizes); the amount then is what the readings of the span show,
// never more. When the readings did not move the way the slope points (a collection, a trimmed
// cache at the end of the span), no amount agrees with the rate: none is stated.
std::optional<std::string> growth_over_span(const AppGroup& group) {
    const std::string span = scoring::trend_span_short(group.trend_span_ms);
    const double slope = group.slope_15m;
    // The stated minutes are used, not the exact span, because the amount must match the span
    // text. At 2.0 MB/min and a stated 15m this is 30.0.
    double moved = slope * scoring::trend_span_stated_minutes(group.trend_span_ms);
    if (const auto measured = group.trend_change_mib) {
        // A positive product means that both point the same way. Written as a negation so that a
        // zero change and a NaN are rejected too.
        if (!(*measured * slope > 0.0)) return std::nullopt;
        // Takes the smaller magnitude and puts the slope's sign back. With 30.0 fitted, a measured
        // 12.0 gives 12.0, while a measured 45.0 leaves 30.0.
        moved = std::copysign(std::min(std::fabs(moved), std::fabs(*measured)), slope);
    }
    // The magnitude is taken before the conversion to an unsigned count; the sign is put back in
    // the text from the slope.
    const std::uint64_t bytes = truncate_to_u64(std::round(std::fabs(moved) * kBytesPerMiB));
    // Less than half a byte rounds to zero, and a change of nothing is not worth a part.
    if (bytes == 0) return std::nullopt;
    return fmt::format("about {}{} over {}", slope >= 0.0 ? "+" : "-", format_bytes(bytes), span);
}

// Gives the "RAM full" sentence when a projection exists and is near enough to matter. Available
// memory is turned into MiB first, to match a slope in MB/min.
std::optional<std::string> shown_ram_full_estimate(double slope, double curvature, std::uint64_t available_bytes,
                                                   PressureLevel pressure) {
    const auto minutes = minutes_until_ram_full(slope, curvature, static_cast<double>(available_bytes) / kBytesPerMiB);
    if (!minutes) return std::nullopt;
    // Distance alone does not silence the estimate: 600 minutes is dropped at Normal pressure but
    // stated at any other level, and exactly 480 is stated at Normal too.
    if (*minutes > kCalmEstimateMinutes && pressure == PressureLevel::Normal) return std::nullopt;
    return ram_full_text(*minutes);
}

// The kinds that end the program they act on (a restart before it starts it again).
bool ends_the_program(ActionKind kind) {
    return kind == ActionKind::TryRecovery || kind == ActionKind::RestartApp || kind == ActionKind::TerminateGently ||
           kind == ActionKind::ForceTerminate;
}

// Tells what an action changed by comparing the figures recorded before and after it. An empty
// result means that the record holds nothing to compare, and incident_change_line then falls back
// on trend_parts. A wrapped launch returns early with one sentence, because it starts a run to
// gather evidence and its footprints are not compared.
std::vector<std::string> action_parts(const ActionRecord& action, bool run_ended, const AppGroup& group,
                                      const TriageRow& row) {
    if (is_wrapped_launch_record(action) && run_ended) return {"wrapped probe ended; current trend " + row.rate_text};
    if (is_wrapped_launch_record(action)) {
        return {"wrapped probe launched; evidence artifact pending; current trend " + row.rate_text};
    }
    std::vector<std::string> parts;
    const std::string_view label = actions::action_label(action.action);
    // Needs a "before" without an "after". Once an "after" footprint is recorded, even for a
    // restart, the comparison in the next branch applies; any other kind without one adds no
    // footprint part.
    if (action.pre_footprint_bytes && !action.post_footprint_bytes && ends_the_program(action.action)) {
        // The program acted on is gone: an "after" footprint is only ever measured on it (or on
        // what a restart started), so whatever the card shows under this key now is a later
        // program, and its figures say nothing of what the action did.
        const std::string_view name = text::trim_unicode(group.display_name);
        parts.push_back(fmt::format("{} ended; it held {}",
                                    name.empty() ? std::string("The program") : text::escape_for_display(name),
                                    format_bytes(*action.pre_footprint_bytes)));
    } else if (action.pre_footprint_bytes && action.post_footprint_bytes) {
        const std::uint64_t pre = *action.pre_footprint_bytes;
        const std::uint64_t post = *action.post_footprint_bytes;
        if (post < pre) {
            parts.push_back(fmt::format("{} dropped footprint from {} to {}", label, format_bytes(pre), format_bytes(post)));
        } else if (post > pre) {
            parts.push_back(
                fmt::format("{} left footprint higher, from {} to {}", label, format_bytes(pre), format_bytes(post)));
        } else {
            parts.push_back(fmt::format("{} left footprint unchanged at {}", label, format_bytes(post)));
        }
    }
    // Independent of the footprints, so a record with only the two pressure levels still yields a
    // sentence. The comparison relies on the enumerators being ordered from calm to severe.
    if (action.pre_pressure_level && action.post_pressure_level) {
        const PressureLevel pre = *action.pre_pressure_level;
        const PressureLevel post = *action.post_pressure_level;
        if (post < pre) {
            parts.push_back(fmt::format("pressure improved from {} to {}", name_of(pre), name_of(post)));
        } else if (post > pre) {
            parts.push_back(fmt::format("pressure worsened from {} to {}", name_of(pre), name_of(post)));
        } else {
            parts.push_back(fmt::format("pressure stayed {}", name_of(post)));
        }
    }
    // The trend only accompanies a real comparison. Added without this test it would make the list
    // non-empty and keep incident_change_line from its fuller trend text. The test reads row.rate,
    // not the group's slope.
    if (!parts.empty()) {
        parts.push_back(std::fabs(row.rate) >= kFlatSlope ? "current trend " + row.rate_text
                                                         : std::string("current trend is flat"));
    }
    return parts;
}

// Describes the present movement when no action result can be told. Dereferences lead_group, so
// the caller must have checked it. The first branch pushes a part either way, hence the result is
// not empty.
std::vector<std::string> trend_parts(const IncidentTerms& terms, const app::MonitorState& state) {
    const AppGroup& group = *terms.lead_group;
    std::vector<std::string> parts;
    const double slope = group.slope_15m;
    if (std::fabs(slope) >= kFlatSlope) {
        parts.push_back(scoring::trend_span_short(group.trend_span_ms) + " trend " + terms.lead_row->rate_text);
        // The amount and the estimate can each be missing while the trend itself stands; they are
        // added only for a slope that is not flat.
        if (auto amount = growth_over_span(group)) parts.push_back(std::move(*amount));
        if (auto estimate = shown_ram_full_estimate(slope, scoring::projection_curvature(group),
                                                    state.available_ram_bytes, state.pressure.level)) {
            parts.push_back(std::move(*estimate));
        }
    } else {
        parts.push_back(scoring::trend_span_short(group.trend_span_ms) + " trend is flat");
    }
    // A baseline with too little history is passed over, since a ratio against it would mean
    // little.
    if (group.baseline_hit && group.baseline_hit->enough_history) {
        const auto& hit = *group.baseline_hit;
        std::optional<double> ratio;
        // The recorded ratio wins when positive; otherwise the footprint is divided by the 90th
        // percentile, where 3 GiB against 2 GiB gives "1.5x healthy baseline". With a zero
        // percentile the ratio stays unset, which also avoids the division.
        if (hit.anomaly_ratio > 0.0) {
            ratio = hit.anomaly_ratio;
        } else if (hit.p90_footprint_bytes != 0) {
            ratio = static_cast<double>(group.footprint_bytes) / static_cast<double>(hit.p90_footprint_bytes);
        }
        if (ratio && *ratio >= kBaselineRatioShown) parts.push_back(fmt::format("{:.1f}x healthy baseline", *ratio));
    }
    // Read from the score's features, apart from the flat test above, so "growth is accelerating"
    // can follow a trend called flat.
    const double curvature = group.score.features.curvature_15m;
    if (curvature > kAcceleration) parts.emplace_back("growth is accelerating");
    if (curvature < -kAcceleration) parts.emplace_back("growth is decelerating");
    // Strictly below: a program at its peak gets no peak part.
    if (group.footprint_bytes < group.peak_footprint_bytes) {
        parts.push_back(fmt::format("below {} peak", format_bytes(group.peak_footprint_bytes)));
    }
    // A running probe is named ahead of a captured artifact here, whereas the proof step in
    // incident_confidence_steps looks at the artifact first.
    if (terms.probe_session) {
        parts.emplace_back("wrapped probe is running");
    } else if (terms.lead_artifact) {
        parts.emplace_back("stronger evidence has been captured");
    }
    return parts;
}

// Matches the whole tag exactly, case included, so the literals passed in must stay spelled as the
// history writes them.
bool has_tag(const HistoricalOffenderSummarySnapshot& offender, std::string_view tag) {
    return std::find(offender.evidence_tags.begin(), offender.evidence_tags.end(), tag) != offender.evidence_tags.end();
}

}  // namespace

// The one-argument calls inside go to another overload that words a single count; this is not
// recursion. Both counts at zero give no text, and the caller supplies its own wording for that.
std::optional<std::string> process_count_text(std::uint64_t frontmost, std::uint64_t background) {
    if (frontmost != 0 && background != 0) {
        return fmt::format("frontmost: {}; background: {}", process_count_text(frontmost), process_count_text(background));
    }
    if (frontmost != 0) return "frontmost: " + process_count_text(frontmost);
    if (background != 0) return "background: " + process_count_text(background);
    return std::nullopt;
}

std::string format_duration_short(double seconds) {
    // Rounding comes before the choice of unit, so 3599.6 becomes 3600 and reads "1h" rather than
    // "59m". Smaller units are then cut, not rounded: 119 seconds is "1m".
    const std::uint64_t s = truncate_to_u64(std::round(seconds));
    if (s < 60) return "<1m";
    if (s < 3600) return fmt::format("{}m", s / 60);
    if (s < 86'400) {
        // Minutes left after whole hours: 5400 seconds gives 30, hence "1h 30m", and 7200 gives 0,
        // hence plain "2h".
        const std::uint64_t minutes = (s / 60) % 60;
        return minutes == 0 ? fmt::format("{}h", s / 3600) : fmt::format("{}h {}m", s / 3600, minutes);
    }
    // From a day on minutes are dropped: 93,600 seconds is "1d 2h", and so is anything up to an
    // hour more.
    const std::uint64_t hours = (s / 3600) % 24;
    return hours == 0 ? fmt::format("{}d", s / 86'400) : fmt::format("{}d {}h", s / 86'400, hours);
}

std::string cpu_text(double cpu_percent) {
    // NaN is tested separately because std::max returns its first argument when the comparison is
    // false, which would let a NaN through.
    const double cpu = std::isnan(cpu_percent) ? 0.0 : std::max(cpu_percent, 0.0);
    // The form is chosen before rounding, so 9.96 still takes one decimal and reads "10.0%", while
    // 12.4 reads "12%".
    return cpu >= 10.0 ? fmt::format("{:.0f}%", cpu) : fmt::format("{:.1f}%", cpu);
}

std::string growth_text(double slope_15m, std::int64_t trend_span_ms) {
    return fmt::format("{:+.1f} MB/min over {}", slope_15m, scoring::trend_span_short(trend_span_ms));
}

// Without a live group the row's ready-made texts are all there is, so only footprint and growth
// appear. The labels double as keys: incident_metric_line picks its wording by them, and a renamed
// label has to change there as well.
std::vector<DiagnosticMetric> incident_metric_tiles(const AppGroup* group, const TriageRow& row) {
    if (group == nullptr) {
        return {{"Footprint", row.footprint_text},
                {"Growth", row.rate_text + " over " + scoring::trend_span_short(row.trend_span_ms)}};
    }
    std::vector<DiagnosticMetric> tiles{{"Footprint", format_bytes(group->footprint_bytes)},
                                        {"Growth", growth_text(group->slope_15m, group->trend_span_ms)}};
    if (group->cpu_percent > kShownCpuPercent) tiles.push_back({"CPU", cpu_text(group->cpu_percent)});
    if (group->age_secs >= kAgeShownSecs) tiles.push_back({"Age", format_duration_short(group->age_secs)});
    if (group->footprint_bytes < group->peak_footprint_bytes) {
        tiles.push_back({"Peak", format_bytes(std::max(group->peak_footprint_bytes, group->footprint_bytes))});
    }
    return tiles;
}

// Rewrites each tile by its label and keeps the tile order. Growth stands alone because its value
// already carries unit and span; an unknown label falls back to label and value, so a new tile
// still shows.
std::string incident_metric_line(const std::vector<DiagnosticMetric>& tiles) {
    std::vector<std::string> parts;
    for (const auto& tile : tiles) {
        if (tile.label == "Footprint") parts.push_back(tile.value + " footprint");
        else if (tile.label == "Growth") parts.push_back(tile.value);
        else if (tile.label == "CPU") parts.push_back("CPU " + tile.value);
        else if (tile.label == "Age") parts.push_back("age " + tile.value);
        else if (tile.label == "Peak") parts.push_back("peak " + tile.value);
        else parts.push_back(tile.label + " " + tile.value);
    }
    return join(parts, " \u00b7 ");
}

// Copies at most the first three reasons, in the order the score lists them. With no group or no
// reasons the row's explanation takes their place, so the card has one entry at least.
std::vector<std::string> incident_why_lines(const IncidentTerms& terms) {
    if (terms.lead_group == nullptr || terms.lead_group->score.reasons.empty()) return {terms.lead_row->explanation};
    const auto& reasons = terms.lead_group->score.reasons;
    return {reasons.begin(), reasons.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(reasons.size(), 3))};
}

std::vector<std::string> incident_context_lines(const IncidentTerms& terms) {
    if (terms.lead_group == nullptr) return {};
    const AppGroup& group = *terms.lead_group;
    std::vector<std::string> lines;
    std::vector<std::string> first;
    if (group.age_secs >= kAgeShownSecs) first.push_back("age: " + format_duration_short(group.age_secs));
    if (group.cpu_percent > kShownCpuPercent) first.push_back("CPU now: " + cpu_text(group.cpu_percent));
    if (!first.empty()) lines.push_back(join(first, " \u00b7 "));
    // The recorded peak can lag behind the present footprint; the larger of the two keeps the line
    // from naming a peak below current use. Both at zero drop the whole line, process counts
    // included.
    const std::uint64_t peak = std::max(group.footprint_bytes, group.peak_footprint_bytes);
    if (peak != 0) {
        lines.push_back(fmt::format("peak: {} \u00b7 {}", format_bytes(peak),
                                    process_count_text(group.frontmost_count, group.background_count)
                                        .value_or("foreground state unknown")));
    }
    // A probe already running rules out the offer to relaunch under wrap, so at most one of the
    // two lines appears.
    if (terms.probe_session) {
        lines.emplace_back("wrapped probe active");
    } else if (terms.can_relaunch_under_wrap) {
        lines.emplace_back("Evidence path: captured launch command can run under wrap and relaunch after stop");
    }
    return lines;
}

std::optional<std::string> incident_larger_family_line(const IncidentTerms& terms, const app::MonitorState& state) {
    if (state.pressure.level == PressureLevel::Normal) return std::nullopt;
    const TriageRow& row = *terms.lead_row;
    // The live footprint is preferred; the row's own figure serves when the group is not at hand.
    const std::uint64_t own = terms.lead_group ? terms.lead_group->footprint_bytes : row.footprint_bytes;
    const AppGroup* largest = nullptr;
    for (const AppGroup& group : state.groups) {
        // Equal use does not count as larger: at 4 GiB each, no other family is named.
        if (group.key == row.key || group.footprint_bytes <= own) continue;
        if (std::ranges::find(state.ignored_keys, group.key) != state.ignored_keys.end()) continue;
        if (app::is_own_key(state, group.key)) continue;
        // Strict comparison, so among equal footprints the first in state.groups is kept. The
        // pointer refers into that list and is used only within this call.
        if (largest == nullptr || group.footprint_bytes > largest->footprint_bytes) largest = &group;
    }
    if (largest == nullptr) return std::nullopt;
    return fmt::format("{} {} holds the most memory ({}) under {} pressure", contract::kLargerFamilyCaption,
                       text::escape_for_display(largest->display_name), format_bytes(largest->footprint_bytes),
                       name_of(state.pressure.level));
}

// Joins who, what and how it moves with semicolons. The owner label comes first, then the trimmed
// display name; with neither, the line starts at the kind and process tree.
std::optional<std::string> incident_cause_line(const IncidentTerms& terms, PressureLevel pressure) {
    if (terms.lead_group == nullptr) return std::nullopt;
    const AppGroup& group = *terms.lead_group;
    std::vector<std::string> parts;
    if (auto owner = incident_owner_label(group)) {
        parts.push_back(std::move(*owner));
    } else if (const std::string_view name = text::trim_unicode(group.display_name); !name.empty()) {
        parts.push_back(text::escape_for_display(name));
    }
    parts.push_back(fmt::format("{} \u00b7 {}", group_kind_label(group), text::escape_for_display(process_tree_label(group))));
    std::string trend = std::fabs(group.slope_15m) >= kFlatSlope
                            ? fmt::format("trending {} over {}", terms.lead_row->rate_text,
                                          scoring::trend_span_short(group.trend_span_ms))
                            : scoring::trend_span_short(group.trend_span_ms) + " trend flat";
    // Appended to the trend text rather than pushed as a part, so pressure follows it after a
    // comma. Normal pressure goes unmentioned.
    if (pressure != PressureLevel::Normal) trend += fmt::format(", pressure {}", name_of(pressure));
    parts.push_back(std::move(trend));
    return "Cause: " + join(parts, "; ");
}

// Stays unset when no owner can be derived, so the card does not claim one. Only the name half of
// the pair is used here.
std::optional<std::string> incident_responsibility_line(const IncidentTerms& terms) {
    if (terms.lead_group == nullptr) return std::nullopt;
    const auto owner = incident_owner_and_noun(*terms.lead_group);
    if (!owner) return std::nullopt;
    return fmt::format("Likely owner: {}; {}", owner->first, text::escape_for_display(process_tree_label(*terms.lead_group)));
}

std::optional<std::string> incident_change_line(const IncidentTerms& terms, const app::MonitorState& state) {
    if (terms.lead_group == nullptr) return std::nullopt;
    std::vector<std::string> parts;
    // A refused or failed action did nothing to the program's memory: what the footprints did
    // around it is the program's own trend, and the card's other lines tell of the failure.
    if (terms.recent_action && terms.recent_action->success) {
        parts = action_parts(*terms.recent_action, terms.wrapped_run_ended, *terms.lead_group, *terms.lead_row);
    }
    // Reached without a successful action, and also with one that lacks comparable figures.
    // trend_parts yields something in each case, so the line has text whenever a lead group
    // exists.
    if (parts.empty()) parts = trend_parts(terms, state);
    return "Changed: " + join(parts, "; ");
}

std::optional<std::string> incident_memory_line(const IncidentTerms& terms,
                                                const std::optional<AdvancedHistorySnapshot>& history) {
    if (!history) return std::nullopt;
    // The history belongs to whichever detail is open, so the entry is looked up by the lead row's
    // key; without a match another program's past would end up on this card.
    const auto it = std::find_if(history->offenders.begin(), history->offenders.end(),
                                 [&](const HistoricalOffenderSummarySnapshot& o) { return o.key == terms.lead_row->key; });
    if (it == history->offenders.end()) return std::nullopt;
    const auto& offender = *it;
    // All these must hold for silence. One incident with a peak score of 69, no critical one, no
    // outcome and neither tag says nothing; a peak of 70 alone is enough to speak.
    const bool quiet = offender.incident_count_30d < 2 && offender.critical_incident_count_30d == 0 &&
                       offender.peak_score_30d < 70 && !offender.last_action_outcome &&
                       !has_tag(offender, "Baseline anomaly") && !has_tag(offender, "Artifact-backed");
    if (quiet) return std::nullopt;
    std::vector<std::string> parts;
    if (offender.last_action_outcome) {
        // An outcome that comes back empty is dropped, or the joined line would begin with a bare
        // separator.
        if (std::string fragment = lowercase_fragment(*offender.last_action_outcome); !fragment.empty()) {
            parts.push_back(std::move(fragment));
        }
    }
    if (offender.incident_count_30d > 0) {
        parts.push_back(fmt::format("{} {} in 30d", offender.incident_count_30d,
                                    offender.incident_count_30d == 1 ? "incident" : "incidents"));
    }
    if (offender.critical_incident_count_30d > 0) {
        parts.push_back(fmt::format("{} critical", offender.critical_incident_count_30d));
    }
    if (offender.peak_score_30d > 0) parts.push_back(fmt::format("peak score {}", offender.peak_score_30d));
    // Only for evidence without any counted incident; otherwise the incident count already gives
    // the line its substance.
    if (has_tag(offender, "Artifact-backed") && offender.incident_count_30d == 0) {
        parts.emplace_back("saved evidence on file");
    }
    // The placeholder label says that nothing is known, so it is filtered like an empty one.
    if (!offender.typicality_label.empty() && offender.typicality_label != "Not enough baseline") {
        parts.push_back(offender.typicality_label);
    }
    // Still possible after the quiet test: the "Baseline anomaly" tag alone passes it but adds no
    // part of its own.
    if (parts.empty()) return std::nullopt;
    return "History: " + join(parts, "; ");
}

// Precondition: terms.lead_row is set; lead_group may be null. The members are overwritten, so
// nothing from an earlier fill remains in them.
void fill_incident_evidence(IncidentSnapshot& card, const IncidentTerms& terms, const app::MonitorState& state,
                            const std::optional<AdvancedHistorySnapshot>& history) {
    card.cause_line = incident_cause_line(terms, state.pressure.level);
    card.responsibility_line = incident_responsibility_line(terms);
    card.change_line = incident_change_line(terms, state);
    card.memory_line = incident_memory_line(terms, history);
    card.context_lines = incident_context_lines(terms);
    // Must follow the assignment of context_lines, which would otherwise discard the added line.
    if (auto larger = incident_larger_family_line(terms, state)) card.context_lines.push_back(std::move(*larger));
    card.why_lines = incident_why_lines(terms);
    card.primary_metrics = incident_metric_tiles(terms.lead_group, *terms.lead_row);
    // Derived from the tiles just stored, so it has to come after them; computed earlier it would
    // describe the card's previous tiles.
    card.metric_line = incident_metric_line(card.primary_metrics);
}

}  // namespace tembrix::ui
