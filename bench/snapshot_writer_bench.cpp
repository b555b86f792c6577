// The cost of writing one compact popover snapshot of a busy machine (300 app groups, each row
// with its reasons, tags and sparkline) with the contract's streaming writer, against the same
// document serialised by nlohmann::json::dump. The writer is timed twice: into a fresh string, as
// nlohmann's dump returns one, and streaming through an 8 KiB buffer, as the service writes its
// replies. Prints the figures and their ratios; the goal is a ratio of at most 0.5.
#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/monitor_state.hpp"
#include "store/enums.hpp"
#include "ui/contract/snapshot_writer.hpp"

namespace {

using namespace tembrix;
using namespace tembrix::ui;
using Json = nlohmann::ordered_json;

// Sets how many rows the document has, and so its size and all the timings. The "300 process
// families" text in busy_snapshot is a literal and does not follow this constant.
constexpr int kGroups = 300;
constexpr std::size_t kSparklineSamples = 48;

// Fills every field by arithmetic on the index, with no randomness, so each run of the program
// serialises the same document and its figures can be compared with those of another run.
app::MonitorState busy_monitor_state() {
    app::MonitorState state;
    state.total_ram_bytes = 16ULL << 30;
    state.available_ram_bytes = 3ULL << 30;
    for (int i = 0; i < kGroups; ++i) {
        AppGroup group;
        group.key = fmt::format("app:com.example.worker-{}", i);
        // The quotes must be escaped in JSON and \xC2\xB7 is a two-byte UTF-8 character, so each
        // title takes the serialisers off the plain ASCII path.
        group.display_name = fmt::format("Worker \"{}\" \xC2\xB7 helper", i);
        // Runs from 512 MiB for group 0 to 512 + 299 * 7 = 2605 MiB for the last. The arithmetic
        // is 64-bit because 2605 << 20 does not fit in a signed 32-bit int.
        group.footprint_bytes = (512ULL + static_cast<std::uint64_t>(i) * 7) << 20;
        // Rises from -10.0 through 0 at group 40 to 64.75 at group 299, so both signs occur.
        // busy_snapshot uses the sign to decide which rows get an exhaustion estimate.
        group.slope_15m = 0.25 * i - 10.0;
        group.score.score = static_cast<std::uint32_t>(i % 101);
        // The casts cycle through the raw values 0 to 4 and 0 to 2, so neighbouring rows differ in
        // their words. The moduli have to stay within the enumerators that exist, since a cast
        // checks nothing.
        group.score.verdict = static_cast<Verdict>(i % 5);
        group.score.confidence = static_cast<Confidence>(i % 3);
        // The tab in the second reason needs an escape and the third holds a two-byte character.
        // These strings end up in the row's explanation, so they reach both serialisers.
        group.score.reasons = {
            fmt::format("Footprint grew {:.1f} MB/min over 15 minutes", group.slope_15m),
            "Growth is 94% monotonic across the window\tand not released",
            fmt::format("Footprint is {:.1f}\xC3\x97 its healthy p90 for this uptime", 1.0 + i / 100.0),
        };
        group.score.tags = {Tag::LeakSuspect, Tag::RestartCandidate, static_cast<Tag>(i % 10)};
        state.groups.push_back(std::move(group));
    }
    return state;
}

// One row per group, shaped like the snapshot builder's rows.
PopoverSnapshot busy_snapshot(const app::MonitorState& state) {
    // Members not assigned below keep their defaults, and to_json writes several of those as a
    // fixed null or empty array. Filling one of them here, such as the incident's timeline, needs
    // the matching change there, or the byte comparison in BM_NlohmannDump fails.
    PopoverSnapshot snapshot;
    snapshot.global_tone = SnapshotTone::Critical;
    snapshot.summary_text = "3 suspects need a decision";
    snapshot.refresh_interval_ms = 1000;
    // 0.8125 is 13/16, in keeping with 3.0 GB available of 16.0 GB, and is exact in binary.
    snapshot.system_state = {"High pressure", "3.0 GB available of 16.0 GB", "300 process families \xC2\xB7 60 critical",
                             0.8125};
    snapshot.footer_telemetry = {"Storage 48.3 MB of 512.0 MB", "Last prune freed 2 KB"};
    snapshot.settings.sampling_line = "Every 1.0s";
    snapshot.settings.retention_lines = {"History: 30 days", "Artifacts: 14 days"};
    snapshot.incident.headline = "Worker 0 is a critical runaway";
    snapshot.trust_access.does_not_do = {"Never uploads data."};
    for (const AppGroup& group : state.groups) {
        FindingSnapshot row;
        row.key = group.key;
        row.title = group.display_name;
        row.rate = fmt::format("{:+.1f} MB/min", group.slope_15m);
        // The modulus keeps samples within 0 to 1000, which fits 16 bits. As 997 is 4 less than
        // 1001, each step falls by 4 and wraps: score 1 gives 13, 9, 5, 1, 998. The score shifts
        // the start, so rows with different scores differ.
        for (std::size_t s = 0; s < kSparklineSamples; ++s) {
            row.sparkline_samples.push_back(static_cast<std::uint16_t>((s * 997 + group.score.score * 13) % 1001));
        }
        row.confidence_pill_label = std::string(name_of(group.score.confidence));
        // Joins the reasons with "; ", testing the text built so far so that no separator comes
        // first. The tags then follow in one pair of brackets, separated by commas.
        for (const std::string& reason : group.score.reasons) {
            row.explanation += row.explanation.empty() ? reason : "; " + reason;
        }
        row.explanation += " [";
        for (std::size_t t = 0; t < group.score.tags.size(); ++t) {
            row.explanation += (t == 0 ? "" : ", ") + std::string(name_of(group.score.tags[t]));
        }
        row.explanation += "]";
        row.ordered_actions = {action_descriptor_for(SuggestedAction::SelectDetail, group.key),
                               action_descriptor_for(SuggestedAction::Restart, group.key),
                               action_descriptor_for(SuggestedAction::RequestForceQuit, group.key)};
        // The level is the verdict's raw value, 0 to 4 here, and both the verdict and the severity
        // of the row are derived from it, so the two stay consistent.
        const auto level = static_cast<std::uint8_t>(group.score.verdict);
        row.verdict = finding_verdict_for_level(level);
        row.severity = finding_severity_for_level(level);
        // Groups 0 to 40 have a slope of at most 0 and are given no estimate; groups 41 to 299
        // are. The document thus holds both the null and the text form of this member.
        if (group.slope_15m > 0) row.exhaustion_estimate = "~36m to full memory";
        snapshot.rows.push_back(std::move(row));
    }
    return snapshot;
}

// The same document as an nlohmann tree, member for member.
Json to_json(const ActionDescriptor& a) {
    // Json is ordered_json, which dumps members in the order they were inserted. The order of the
    // pairs is therefore part of the output and has to match the contract writer's.
    return Json{{"id", a.id}, {"label", a.label}, {"style", json_word(a.style)}, {"targetKey", a.target_key}};
}

// An absent text becomes an explicit null and its key stays in the document. Both branches build a
// Json so that the conditional has a single type.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Copies the snapshot's values but writes fixed nulls and empty arrays for parts busy_snapshot
// leaves alone, so it suits that document and not an arbitrary snapshot. A member added, renamed
// or moved in the contract writer must be changed here in the same way.
Json to_json(const PopoverSnapshot& s) {
    Json doc = Json::object();
    doc["globalTone"] = json_word(s.global_tone);
    doc["summaryText"] = s.summary_text;
    doc["refreshIntervalMs"] = s.refresh_interval_ms;
    doc["systemState"] = Json{{"pressureLabel", s.system_state.pressure_label},
                              {"headroomLabel", s.system_state.headroom_label},
                              {"scopeLabel", s.system_state.scope_label},
                              {"usedMemoryFraction", s.system_state.used_memory_fraction}};
    doc["relief"] = nullptr;
    doc["footerTelemetry"] =
        Json{{"storageText", s.footer_telemetry.storage_text}, {"pruneText", s.footer_telemetry.prune_text}};
    doc["actionFeedback"] = nullptr;
    doc["bootstrapScan"] = Json{{"active", s.bootstrap_scan.active},
                                {"historyRefining", s.bootstrap_scan.history_refining},
                                {"watchedProcessCount", s.bootstrap_scan.watched_process_count}};
    const SettingsSnapshot& st = s.settings;
    doc["settings"] = Json{{"samplingLine", st.sampling_line},
                           {"storageMode", json_word(st.storage_mode)},
                           {"storageModeLabel", st.storage_mode_label},
                           {"storageBudgetLine", st.storage_budget_line},
                           {"retentionLines", st.retention_lines},
                           {"evidenceCaptureEnabled", st.evidence_capture_enabled},
                           {"evidenceCaptureLine", st.evidence_capture_line},
                           {"safetyLine", st.safety_line},
                           {"workspaceScopeLine", st.workspace_scope_line}};
    const IncidentSnapshot& in = s.incident;
    Json incident = Json::object();
    incident["key"] = optional_text(in.key);
    incident["stage"] = json_word(in.stage);
    incident["stageLabel"] = in.stage_label;
    incident["headline"] = in.headline;
    incident["suspectTitle"] = in.suspect_title;
    incident["attributionLine"] = in.attribution_line;
    incident["decisionLine"] = optional_text(in.decision_line);
    incident["impactLine"] = optional_text(in.impact_line);
    incident["responseLine"] = optional_text(in.response_line);
    incident["causeLine"] = optional_text(in.cause_line);
    incident["responsibilityLine"] = optional_text(in.responsibility_line);
    incident["confidenceLabel"] = in.confidence_label;
    incident["evidenceLabel"] = in.evidence_label;
    // These lists are written empty without looking at the snapshot, whereas contextLines and
    // whyLines further down are taken from it.
    incident["confidenceSteps"] = Json::array();
    incident["attributionFacts"] = Json::array();
    incident["timeline"] = Json::array();
    incident["metricLine"] = in.metric_line;
    incident["primaryMetrics"] = Json::array();
    incident["changeLine"] = optional_text(in.change_line);
    incident["memoryLine"] = optional_text(in.memory_line);
    incident["contextLines"] = in.context_lines;
    incident["whyLines"] = in.why_lines;
    incident["nextAction"] = nullptr;
    incident["actionRationale"] = optional_text(in.action_rationale);
    incident["outcomeLine"] = optional_text(in.outcome_line);
    // The member's place in the output is fixed by this first assignment to doc, not by when the
    // local tree was begun. Moving it past the rows would change the bytes. The move avoids
    // copying the subtree.
    doc["incident"] = std::move(incident);
    Json rows = Json::array();
    for (const FindingSnapshot& r : s.rows) {
        Json actions = Json::array();
        for (const ActionDescriptor& a : r.ordered_actions) actions.push_back(to_json(a));
        rows.push_back(Json{{"key", r.key},
                            {"title", r.title},
                            {"rate", r.rate},
                            {"sparklineSamples", r.sparkline_samples},
                            {"confidencePillLabel", r.confidence_pill_label},
                            {"explanation", r.explanation},
                            {"orderedActions", std::move(actions)},
                            {"verdict", json_word(r.verdict)},
                            {"severity", json_word(r.severity)},
                            {"exhaustionEstimate", optional_text(r.exhaustion_estimate)},
                            {"curvatureLabel", optional_text(r.curvature_label)}});
    }
    doc["rows"] = std::move(rows);
    doc["recentFindings"] = Json::array();
    const TrustAccessSnapshot& t = s.trust_access;
    doc["trustAccess"] = Json{{"processScope", t.process_scope},
                              {"fileReadScope", t.file_read_scope},
                              {"fileWriteScope", t.file_write_scope},
                              {"networkScope", t.network_scope},
                              {"doesNotDo", t.does_not_do},
                              {"dataDir", t.data_dir},
                              {"configPath", t.config_path},
                              {"artifactsDir", t.artifacts_dir},
                              {"logsDir", t.logs_dir},
                              {"filesReadLastPass", t.files_read_last_pass},
                              {"recentNetworkCalls", t.recent_network_calls}};
    doc["selectedDetail"] = nullptr;
    doc["destructiveConfirmation"] = nullptr;
    return doc;
}

// Built on the first call and kept for the rest of the process. The benchmark library may call a
// benchmark function several times while it settles the iteration count; all those calls, and all
// three benchmarks, read this one object.
const PopoverSnapshot& document() {
    static const PopoverSnapshot snapshot = busy_snapshot(busy_monitor_state());
    return snapshot;
}

// The string is created and destroyed inside the loop, so its allocation and growth count towards
// the time, as they do for the string that dump returns.
void BM_ContractWriter(benchmark::State& state) {
    const PopoverSnapshot& snapshot = document();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string line = serialize_popover_snapshot_compact(snapshot);
        bytes = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    // Every iteration writes the same document, so the size from the last one times the iteration
    // count is the total from which the library derives throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
// RatioReporter prints its times as "us" without converting them, so all three registrations have
// to keep this unit.
BENCHMARK(BM_ContractWriter)->Unit(benchmark::kMicrosecond);

void BM_ContractWriterStreaming(benchmark::State& state) {
    const PopoverSnapshot& snapshot = document();
    // Both strings live outside the loop and keep their capacity between iterations. The 1 MiB
    // reserved for the sink exceeds the roughly 300 KB document, so appending copies bytes without
    // reallocating.
    std::string buffer;
    buffer.reserve(16384);
    std::string sink;
    sink.reserve(1 << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        sink.clear();
        // The callback stands in for the service's output and merely appends each piece. It holds
        // the sink by reference, so the sink must outlive the writer.
        JsonWriter writer(buffer, Layout::Compact,
                          [&sink](std::string_view piece) -> tembrix::Status {
                              sink.append(piece);
                              return {};
                          },
                          8192);
        write_json(writer, snapshot);
        (void)writer.flush();
        // Read only after the flush, since the end of the document may sit in the buffer until
        // then and the count would come out short.
        bytes = sink.size();
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ContractWriterStreaming)->Unit(benchmark::kMicrosecond);

// The tree is built and compared before the loop, so only dump is timed.
void BM_NlohmannDump(benchmark::State& state) {
    const Json tree = to_json(document());
    // Both sides must write the very same bytes for the comparison to mean anything.
    if (tree.dump() != serialize_popover_snapshot_compact(document())) {
        // The skipped run is flagged as an error, which ReportRuns passes over. Finalize then
        // finds no time for the yardstick and prints no ratios at all.
        state.SkipWithError("nlohmann's document differs from the contract writer's");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string line = tree.dump();
        bytes = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMicrosecond);

// The console output, then both figures and their ratio (the means when repetitions are asked).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one real time per function. Without repetitions that is the single run's; with them,
    // the mean arrives after the individual runs and overwrites theirs, while other aggregates
    // such as the median are ignored.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double theirs = time_of("BM_NlohmannDump");
        // A yardstick that was filtered out on the command line or skipped has no time, so there
        // is nothing to divide by. A missing writer figure below drops only its own line.
        if (theirs <= 0) return;
        // The names must equal the benchmark functions' names. After a rename the lookup yields 0
        // and the line silently disappears. As an example, 120 us against 400 us prints a ratio of
        // 0.30.
        for (const char* name : {"BM_ContractWriter", "BM_ContractWriterStreaming"}) {
            const double ours = time_of(name);
            if (ours <= 0) continue;
            std::printf("%s %.1f us vs BM_NlohmannDump %.1f us: ratio %.2f (goal <= 0.50)\n", name, ours, theirs,
                        ours / theirs);
        }
    }

private:
    // Returns 0.0 for a benchmark that recorded no time, which the callers treat as absent.
    double time_of(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Keep freed memory in the process: otherwise each 300 KB output string is a fresh mapping
    // whose page faults, not the serialisers, dominate both figures on a busy machine.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Freed memory at the top of the heap goes back to the kernel only beyond 256 MiB, so one
    // iteration's pages are still mapped for the next.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Takes the library's own flags out of argv. Whatever remains is unrecognised, so a mistyped
    // flag ends the program with status 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
