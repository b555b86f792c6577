/*
 * Turns stored findings, compact windows, baselines, captures, action records and wrapped runs
 * into a ranked list of troubled program groups, with a detail for one selected group.
 * build_advanced_history reduces the sources to lookups by group key, joins them for each
 * candidate key, drops candidates without recent evidence, then labels and sorts the rest. Counts
 * and peaks must be final before the labels are chosen, because the labels are derived from them
 * and the interpretation from the labels. No state is kept between calls, and the current time
 * comes in as now_ms.
 */
#include "ui/snapshot/advanced_history_builder.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/own_processes.hpp"
#include "common/arith.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "process_meta/interpreter_script.hpp"
#include "session/session_evidence.hpp"

namespace tembrix::ui {

namespace {

// One stretch of findings that lie close together in time. The verdict is that of the peak
// finding, not of the latest, so a critical moment stays visible after the incident calms down.
struct HistoryIncident {
    std::int64_t end_ms = 0;
    std::uint32_t peak_score = 0;
    Verdict verdict = Verdict::Normal;
};

// Sums and maxima over the windows of one key. The release ratio is kept as a sum weighted by
// samples and divided only in build_detail, so a short window cannot outweigh a long one.
struct CompactAggregate {
    std::int64_t latest_window_end_ms = 0;
    std::uint64_t peak_memory_bytes = 0;
    std::uint32_t peak_score = 0;  // the highest score of the windows
    double weighted_release = 0.0;
    std::uint64_t sample_sum = 0;
    std::uint32_t anomaly_windows = 0;
};

// Zero stands for not known: a key without a baseline row keeps these defaults, which classify as
// too little baseline and leave the median and p90 out of the detail.
struct BaselineSummary {
    std::uint64_t median_bytes = 0;
    std::uint64_t p90_bytes = 0;
    std::uint32_t healthy_runs = 0;
};

struct ArtifactAggregate {
    std::uint32_t count = 0;
    std::int64_t latest_ms = 0;  // the latest capture
    // A set, because one run can leave several captures. It links a group to its failed runs,
    // which are matched by session id and not by group key.
    std::set<std::string> session_ids;  // the wrapped runs the captures came from
};

constexpr std::string_view kFailedRunLine = "A wrapped run failed: {}";

// The failed runs a history lists: enough to see what keeps failing, while a loop of wraps that
// fail by the hundred still makes a reply the app can take in one line.
constexpr std::size_t kListedFailedSessions = 20;

// The counters cover every action in the window that had an outcome, while the sentence and its
// time belong to the newest one.
struct ActionAggregate {
    std::optional<std::string> outcome;
    std::int64_t latest_ms = 0;
    std::uint32_t helped = 0;
    std::uint32_t failed = 0;
    std::uint32_t unresolved = 0;
};

// One offender with what its detail needs beside the summary.
struct HistoricalOffender {
    HistoricalOffenderSummarySnapshot summary;
    BaselineSummary baseline;
    CompactAggregate compact;
    ArtifactAggregate artifacts;
    ActionAggregate actions;
    std::vector<std::string> failed_runs;  // why its wrapped runs failed, the latest first
};

// Groups the findings by key and cuts each list wherever two neighbours lie further apart than
// kIncidentClusterGapMs. The gap is measured from the previous finding, not from the start of the
// incident, so a steady stream stays one incident however long it lasts. The sorted lists hold
// pointers into `findings`, so nothing is copied.
std::map<std::string, std::vector<HistoryIncident>> cluster_incidents(std::span<const FindingRecord> findings) {
    std::map<std::string, std::vector<const FindingRecord*>> by_key;
    for (const auto& finding : findings) by_key[finding.app_group_key].push_back(&finding);
    std::map<std::string, std::vector<HistoryIncident>> incidents;
    for (auto& [key, list] : by_key) {
        // Stable, so findings with the same timestamp keep their input order, which settles which
        // of two equal scores is the later one.
        std::stable_sort(list.begin(), list.end(), [](const FindingRecord* a, const FindingRecord* b) {
            return a->timestamp_ms < b->timestamp_ms;
        });
        auto& out = incidents[key];
        std::optional<HistoryIncident> current;
        std::int64_t previous_ms = 0;
        for (const FindingRecord* finding : list) {
            // A gap of exactly kIncidentClusterGapMs still joins. For the first finding `current`
            // is empty, so the meaningless initial previous_ms is never compared.
            const bool joins =
                current && saturating_sub(finding->timestamp_ms, previous_ms) <= kIncidentClusterGapMs;
            if (!joins) {
                if (current) out.push_back(*current);
                current = HistoryIncident{.end_ms = finding->timestamp_ms, .peak_score = finding->score,
                                          .verdict = finding->verdict};
            } else {
                current->end_ms = finding->timestamp_ms;
                // Equal scores: the later finding holds the peak.
                if (finding->score >= current->peak_score) {
                    current->peak_score = finding->score;
                    current->verdict = finding->verdict;
                }
            }
            previous_ms = finding->timestamp_ms;
        }
        // The loop closes an incident only when a later one opens, so the last one is still
        // pending here.
        if (current) out.push_back(*current);
    }
    return incidents;
}

// A title for a group that is not running and so has no display name. The slash is tried before
// the dot: "/opt/tool.sh" gives "tool.sh" and not "sh", while "com.example.editor" gives "editor".
// A key with neither is returned whole.
std::string fallback_title(const std::string& key) {
    if (const auto slash = key.rfind('/'); slash != std::string::npos && slash + 1 < key.size()) {
        return key.substr(slash + 1);
    }
    if (const auto dot = key.rfind('.'); dot != std::string::npos && dot + 1 < key.size()) return key.substr(dot + 1);
    return key;
}

// The name of the program a run started, as a person would know it and as its family is named:
// the script an interpreter ran ("nightly_job.py", not "python3"), else the program's file name
// without the folders (the whole word when it ends in "/").
std::string program_title(const SessionRecord& session) {
    if (const auto script = process_meta::interpreter_script(session.command_argv)) {
        return process_meta::script_name(*script);
    }
    const std::string program = session::session_group_key(session);
    const auto slash = program.rfind('/');
    if (slash != std::string::npos && slash + 1 < program.size()) return program.substr(slash + 1);
    return program;
}

// The tests run from the gravest down. Without a critical incident, a peak of 85 is still
// critical; a peak of 80 is recurring with two incidents but only a suspect with one.
std::string_view risk_label(std::uint32_t critical, std::uint32_t incidents, std::uint32_t peak) {
    if (critical > 0 || peak > 84) return "Historical critical";
    if (incidents >= 2) return "Recurring issue";
    // A high peak alone is serious, but one incident (or none) is no recurrence.
    if (peak >= 70) return "Historical suspect";
    return "Historical watch";
}

// Matches the exact texts returned by classify_typicality and risk_label. Rewording a label there
// without changing it here sends the group to the last, general sentence. Typicality is asked
// first, and the live state matters only for a recurring pattern.
std::string_view interpretation(std::string_view typicality, std::string_view risk, bool live_now,
                                std::uint32_t artifacts) {
    if (typicality == "Recurring above baseline") {
        if (live_now) return "Recurring issue pattern that is active again right now.";
        if (artifacts > 0) return "Repeated issue pattern with saved evidence to inspect.";
        return "Repeated issue pattern beyond the healthy baseline.";
    }
    if (typicality == "Not enough baseline") return "Tembrix needs more healthy samples before calling this typical.";
    if (typicality == "Usually healthy") return "Mostly normal. Recent pressure looks atypical.";
    if (risk == "Recurring issue") return "Some repeated pressure is present, but the baseline story is mixed.";
    return "Pressure shows up in history, but not often enough to call it normal.";
}

// Each field decides only when all before it are equal, so a group that is live now outranks one
// with more critical incidents. Full ties answer false both ways, as a sort comparison must, and
// the stable sort then keeps them in key order.
bool ranks_before(const HistoricalOffenderSummarySnapshot& a, const HistoricalOffenderSummarySnapshot& b) {
    if (a.live_now != b.live_now) return a.live_now;
    if (a.critical_incident_count_30d != b.critical_incident_count_30d) {
        return a.critical_incident_count_30d > b.critical_incident_count_30d;
    }
    if (a.incident_count_30d != b.incident_count_30d) return a.incident_count_30d > b.incident_count_30d;
    if (a.peak_score_30d != b.peak_score_30d) return a.peak_score_30d > b.peak_score_30d;
    if (a.last_seen_ms != b.last_seen_ms) return a.last_seen_ms > b.last_seen_ms;
    return a.title < b.title;  // byte order: char_traits<char> compares as unsigned bytes
}

// Copies the labels from the summary instead of deriving them again, so the list and the detail
// cannot disagree. The first five metrics are present even when zero; the later ones are left out
// when there is nothing to report.
HistoricalOffenderDetailSnapshot build_detail(const HistoricalOffender& offender) {
    const auto& s = offender.summary;
    HistoricalOffenderDetailSnapshot detail{.key = s.key, .title = s.title, .risk_label = s.risk_label,
                                            .typicality_label = s.typicality_label,
                                            .last_seen_text = s.last_seen_text, .evidence_tags = s.evidence_tags,
                                            .interpretation = s.interpretation};
    auto& m = detail.metrics;
    m.push_back({"Incidents (7d)", std::to_string(s.incident_count_7d)});
    m.push_back({"Incidents (30d)", std::to_string(s.incident_count_30d)});
    m.push_back({"Critical incidents", std::to_string(s.critical_incident_count_30d)});
    m.push_back({"Peak score", std::to_string(s.peak_score_30d)});
    // A baseline learns from one sample per tick, so its count is of samples, not of runs.
    m.push_back({"Healthy samples on file", std::to_string(offender.baseline.healthy_runs)});
    const auto& compact = offender.compact;
    if (compact.peak_memory_bytes != 0) m.push_back({"Peak memory (30d)", format_bytes(compact.peak_memory_bytes)});
    if (compact.anomaly_windows > 0) m.push_back({"Anomaly windows", std::to_string(compact.anomaly_windows)});
    // Guards the division, as a key without compact windows has no samples. Windows of ratio 0.5
    // over 10 samples and 0.1 over 30 sum to 8, and 8 / 40 shows as 20%, where a plain mean of the
    // two would show 30%.
    if (compact.sample_sum > 0) {
        const double percent = compact.weighted_release / static_cast<double>(compact.sample_sum) * 100.0;
        m.push_back({"Release ratio", fmt::format("{:.0f}%", percent)});
    }
    if (offender.baseline.median_bytes != 0) m.push_back({"Healthy median", format_bytes(offender.baseline.median_bytes)});
    if (offender.baseline.p90_bytes != 0) m.push_back({"Healthy p90", format_bytes(offender.baseline.p90_bytes)});
    if (offender.artifacts.count > 0) m.push_back({"Artifact captures", std::to_string(offender.artifacts.count)});
    if (offender.actions.helped > 0) m.push_back({"Helpful actions", std::to_string(offender.actions.helped)});
    if (offender.actions.failed > 0) m.push_back({"Failed actions", std::to_string(offender.actions.failed)});
    if (offender.actions.unresolved > 0) m.push_back({"Unresolved actions", std::to_string(offender.actions.unresolved)});

    auto& lines = detail.insight_lines;
    if (s.live_now) lines.emplace_back("Live now in the suspect list.");
    if (s.last_action_outcome) lines.push_back(*s.last_action_outcome);
    // The reasons were escaped for display when the offender was built, so they go in as they are.
    for (const std::string& reason : offender.failed_runs) lines.push_back(fmt::format(kFailedRunLine, reason));
    if (const std::uint32_t n = offender.artifacts.count; n > 0) {
        lines.push_back(fmt::format("{} artifact capture{} {} this history.", n, n == 1 ? "" : "s",
                                    n == 1 ? "backs" : "back"));
    }
    // The same limit of 5 as in classify_typicality. Change both together, or this line will
    // contradict the typicality label.
    if (offender.baseline.healthy_runs <= 5) {
        lines.emplace_back("Tembrix still needs more healthy samples before the typicality call is strong.");
    } else {
        lines.push_back(
            fmt::format("Tembrix has {} healthy samples on file for comparison.", offender.baseline.healthy_runs));
    }
    if (const std::uint32_t n = compact.anomaly_windows; n > 0) {
        lines.push_back(fmt::format("{} compact history window{} stayed above the healthy baseline.", n,
                                    n == 1 ? "" : "s"));
    }
    return detail;
}

}  // namespace

// The order of the tests matters. With 12 healthy samples, one incident and no critical one, a
// group is usually healthy even with several anomaly windows; with 8 samples and two anomaly
// windows it is recurring. Up to 5 samples, nothing else counts.
std::string_view classify_typicality(std::uint32_t healthy_runs, std::uint32_t incidents_30d,
                                     std::uint32_t critical_30d, std::uint32_t anomaly_windows) {
    if (healthy_runs >= 12 && incidents_30d <= 1 && critical_30d == 0) return "Usually healthy";
    if (healthy_runs <= 5) return "Not enough baseline";
    if (incidents_30d >= 2 || anomaly_windows >= 2 || critical_30d > 0) return "Recurring above baseline";
    return "Mixed history";
}

// Units are cut off, not rounded: 59,999 ms gives "59s ago" and 119,000 ms gives "1m ago". The
// live flag wins over any timestamp.
std::string format_last_seen_age(std::int64_t now_ms, std::int64_t last_seen_ms, bool live_now) {
    if (live_now) return "Live now";
    // A sighting after `now` (a clock stepped back) reads as just seen, never as a negative age.
    const std::int64_t elapsed = std::max<std::int64_t>(saturating_sub(now_ms, last_seen_ms), 0);
    const std::int64_t seconds = elapsed / 1000;
    if (elapsed < 60'000) return fmt::format("{}s ago", seconds);
    if (elapsed < 3'600'000) return fmt::format("{}m ago", seconds / 60);
    if (elapsed < 86'400'000) return fmt::format("{}h ago", seconds / 3600);
    return fmt::format("{}d ago", elapsed / 86'400'000);
}

// The lookups keep pointers and views into the live groups and sessions, so those spans must stay
// unchanged for the whole call; the returned snapshot gets its own summaries. A selected key
// brings no detail when it is one of the program's own groups or has no recent evidence.
AdvancedHistorySnapshot build_advanced_history(std::int64_t now_ms, std::span<const AppGroup> live_groups,
                                               std::span<const FindingRecord> findings,
                                               std::span<const CompactHistoryRecord> compact_rows,
                                               std::span<const BaselineRecord> baselines,
                                               std::span<const ArtifactMetadata> artifacts,
                                               std::span<const ActionRecord> actions,
                                               const std::optional<std::string>& selected_key,
                                               std::span<const std::string> own_keys,
                                               std::span<const SessionRecord> sessions) {
    const std::int64_t cutoff = saturating_sub(now_ms, kHistoryWindowMs);
    const std::int64_t week_cutoff = saturating_sub(now_ms, kHistoryWeekMs);

    // Clustered before any cutoff is applied, so an incident that straddles the edge of the window
    // stays whole and keeps its true peak. Its age is judged later, by its end.
    const auto incidents = cluster_incidents(findings);

    std::unordered_map<std::string, CompactAggregate> compact;
    for (const auto& row : compact_rows) {
        if (row.period_end_ms < cutoff) continue;
        auto& agg = compact[row.app_group_key];
        agg.latest_window_end_ms = std::max(agg.latest_window_end_ms, row.period_end_ms);
        agg.peak_memory_bytes = std::max(agg.peak_memory_bytes, row.max_footprint_bytes);
        agg.peak_score = std::max(agg.peak_score, row.max_score);
        agg.weighted_release += row.release_ratio * static_cast<double>(row.sample_count);
        agg.sample_sum += row.sample_count;
        if (row.anomaly_flagged) ++agg.anomaly_windows;
    }

    std::unordered_map<std::string, BaselineSummary> baseline_by_key;
    // Baselines are not filtered by time. The row with the most healthy runs represents the key.
    for (const auto& row : baselines) {
        const auto [it, inserted] = baseline_by_key.try_emplace(row.app_group_key);
        // Equal run counts: the later row wins.
        if (inserted || row.healthy_run_count >= it->second.healthy_runs) {
            it->second = {row.median_footprint_bytes, row.p90_footprint_bytes, row.healthy_run_count};
        }
    }

    // A capture is a sighting too: a wrapped run that left only its captures was last seen at
    // the latest of them, not at the epoch.
    std::unordered_map<std::string, ArtifactAggregate> artifact_by_key;
    for (const auto& artifact : artifacts) {
        if (artifact.captured_at_ms < cutoff) continue;
        auto& agg = artifact_by_key[artifact.app_group_key];
        ++agg.count;
        agg.latest_ms = std::max(agg.latest_ms, artifact.captured_at_ms);
        if (artifact.session_id) agg.session_ids.insert(artifact.session_id->to_string());
    }

    std::vector<const SessionRecord*> failed_sessions;
    for (const auto& session : sessions) {
        // Both conditions are needed: the code below dereferences failure_reason for every session
        // in this list without asking again.
        if (session.status == SessionStatus::Failed && session.failure_reason) failed_sessions.push_back(&session);
    }
    std::stable_sort(failed_sessions.begin(), failed_sessions.end(),
                     [](const SessionRecord* a, const SessionRecord* b) {
                         // Latest launch first. Both the reasons of each offender and the capped
                         // list at the end rely on this order.
                         return a->launch_time_ms > b->launch_time_ms;
                     });

    std::unordered_map<std::string_view, const AppGroup*> live_by_key;
    // The first group of a key wins, as try_emplace leaves an existing entry alone. The map's keys
    // are views of the groups' own strings.
    for (const auto& group : live_groups) live_by_key.try_emplace(group.key, &group);

    std::unordered_map<std::string, ActionAggregate> action_by_key;
    for (const auto& record : actions) {
        // Records dated after now_ms are dropped as well, so an action stamped in the future can
        // neither be counted nor supply the latest sentence.
        if (record.timestamp_ms < cutoff || record.timestamp_ms > now_ms) continue;
        auto outcome = describe_last_action_outcome(record);
        // Skipped before the map is touched, so an action that says nothing does not make its key
        // a candidate.
        if (!outcome) continue;
        auto& agg = action_by_key[record.app_group_key];
        switch (outcome->kind) {
            case ActionOutcomeKind::Helped: ++agg.helped; break;
            case ActionOutcomeKind::Failed: ++agg.failed; break;
            case ActionOutcomeKind::Unresolved: ++agg.unresolved; break;
        }
        // With equal timestamps the later record supplies the sentence. The kind has been counted
        // by now, so the sentence can be moved out.
        if (record.timestamp_ms >= agg.latest_ms) {
            agg.outcome = std::move(outcome->sentence);
            agg.latest_ms = record.timestamp_ms;
        }
    }

    // Sorted, so offenders that tie on every ranking key still come in one fixed order.
    std::set<std::string> candidates;
    for (const auto& [key, _] : incidents) candidates.insert(key);
    for (const auto& [key, _] : compact) candidates.insert(key);
    for (const auto& [key, _] : artifact_by_key) candidates.insert(key);
    for (const auto& [key, _] : action_by_key) candidates.insert(key);
    // The selection is added so that a live suspect without stored history can still be opened. It
    // gets no exemption from the evidence test below.
    if (selected_key) candidates.insert(*selected_key);
    // The program's own groups are removed after all sources have been merged, so neither stored
    // history nor the selection can bring them back.
    for (const auto& key : own_keys) candidates.erase(key);
    std::erase_if(candidates, [](const std::string& key) { return app::is_own_group_key(key); });

    std::vector<HistoricalOffender> offenders;
    for (const auto& key : candidates) {
        HistoricalOffender offender;
        auto& s = offender.summary;
        s.key = key;
        std::int64_t latest_incident_end = 0;
        if (const auto it = incidents.find(key); it != incidents.end()) {
            for (const auto& incident : it->second) {
                // Taken before the cutoff test on purpose of the maximum: an old incident adds
                // nothing to the counts, yet still tells when a group that qualifies by other
                // evidence was seen.
                latest_incident_end = std::max(latest_incident_end, incident.end_ms);
                if (incident.end_ms < cutoff) continue;
                ++s.incident_count_30d;
                if (incident.end_ms >= week_cutoff) ++s.incident_count_7d;
                if (incident.verdict == Verdict::CriticalRunaway) ++s.critical_incident_count_30d;
                s.peak_score_30d = std::max(s.peak_score_30d, incident.peak_score);
            }
        }
        if (const auto it = compact.find(key); it != compact.end()) offender.compact = it->second;
        if (const auto it = baseline_by_key.find(key); it != baseline_by_key.end()) offender.baseline = it->second;
        if (const auto it = artifact_by_key.find(key); it != artifact_by_key.end()) offender.artifacts = it->second;
        // Matching through the captures means that a failed run without a capture in the window
        // appears under no offender; it can still appear in the separate list of failed sessions.
        for (const SessionRecord* session : failed_sessions) {
            if (offender.artifacts.session_ids.contains(session->id.to_string())) {
                offender.failed_runs.push_back(text::escape_for_display(*session->failure_reason));
            }
        }
        if (const auto it = action_by_key.find(key); it != action_by_key.end()) offender.actions = it->second;
        const auto live = live_by_key.find(key);
        const AppGroup* live_group = live == live_by_key.end() ? nullptr : live->second;
        // Running is not enough: the group's verdict must be LeakSuspect or higher, which relies
        // on the order of the Verdict values.
        s.live_now = live_group != nullptr && live_group->score.verdict >= Verdict::LeakSuspect;
        // A peak is never below a score seen: the findings' peaks miss every score that never
        // reached a finding verdict, which the compact windows and the live group still hold.
        s.peak_score_30d = std::max({s.peak_score_30d, offender.compact.peak_score,
                                     live_group != nullptr ? live_group->score.score : std::uint32_t{0}});

        // Incidents that ended before the window, a baseline or being selected are not enough
        // alone. A group running below the suspect verdict needs stored evidence too.
        const bool qualifies = s.incident_count_30d > 0 || offender.artifacts.count > 0 ||
                               offender.compact.anomaly_windows > 0 || offender.actions.outcome || s.live_now;
        if (!qualifies) continue;

        s.title = text::escape_for_display(live_group ? live_group->display_name : fallback_title(key));
        // A running group counts as seen at now_ms even below the suspect verdict, in which case
        // its text reads "0s ago" and not "Live now". Sources without data contribute 0 and so
        // lose to any real time.
        s.last_seen_ms = std::max({latest_incident_end, offender.compact.latest_window_end_ms,
                                   offender.actions.outcome ? offender.actions.latest_ms : std::int64_t{0},
                                   offender.artifacts.latest_ms,
                                   live_group ? now_ms : std::int64_t{0}});
        s.last_seen_text = format_last_seen_age(now_ms, s.last_seen_ms, s.live_now);
        const std::uint32_t runs = offender.baseline.healthy_runs;
        s.typicality_label = classify_typicality(runs, s.incident_count_30d, s.critical_incident_count_30d,
                                                 offender.compact.anomaly_windows);
        s.risk_label = risk_label(s.critical_incident_count_30d, s.incident_count_30d, s.peak_score_30d);
        // Must follow the two labels above, since it reads them from the summary.
        s.interpretation = interpretation(s.typicality_label, s.risk_label, s.live_now, offender.artifacts.count);
        if (s.live_now) s.evidence_tags.emplace_back("Live now");
        if (offender.artifacts.count > 0) s.evidence_tags.emplace_back("Artifact-backed");
        if (offender.compact.anomaly_windows > 0) s.evidence_tags.emplace_back("Baseline anomaly");
        // The same limit of 12 that classify_typicality asks of a usually healthy group, though
        // this tag ignores incidents, so a recurring group can carry it too.
        if (runs >= 12) s.evidence_tags.emplace_back("Healthy baseline");
        s.last_action_outcome = offender.actions.outcome;
        offenders.push_back(std::move(offender));
    }

    std::stable_sort(offenders.begin(), offenders.end(), [](const HistoricalOffender& a, const HistoricalOffender& b) {
        return ranks_before(a.summary, b.summary);
    });

    AdvancedHistorySnapshot snapshot{.generated_at_ms = now_ms};
    for (const auto& offender : offenders) {
        // The detail is built here because only the full offender still holds the baseline, the
        // aggregates and the failure reasons; the list receives the summary alone.
        if (selected_key && !snapshot.selected_detail && offender.summary.key == *selected_key) {
            snapshot.selected_detail = build_detail(offender);
        }
        snapshot.offenders.push_back(offender.summary);
    }
    // Independent of the offenders, so a run that failed before leaving any capture is listed too.
    // As the sessions are sorted latest first, the cap drops the oldest ones.
    for (const SessionRecord* session : failed_sessions) {
        if (snapshot.failed_sessions.size() == kListedFailedSessions) break;
        if (session->launch_time_ms < cutoff) continue;
        snapshot.failed_sessions.push_back(FailedSessionSnapshot{
            .id = session->id.to_string(),
            .title = text::escape_for_display(program_title(*session)),
            .launch_time_ms = session->launch_time_ms,
            .launched_text = format_last_seen_age(now_ms, session->launch_time_ms, false),
            .failure_reason = text::escape_for_display(*session->failure_reason),
        });
    }
    return snapshot;
}

}  // namespace tembrix::ui
