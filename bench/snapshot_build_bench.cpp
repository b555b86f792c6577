// The cost of one snapshot reply's document: building the popover snapshot from a busy monitor
// state (some of the app groups growing, under elevated pressure) and writing it compactly,
// against the yardstick of merely dumping the same document through nlohmann::json. Measured
// at 50, 300 and 1,000 app groups, so that a cost that grows faster than the groups shows up as
// a rising ratio.
//
// Times are CPU times. Each figure is taken over several rounds (--benchmark_repetitions, 5 by
// default here), the rounds of all figures interleaved; the summary at the end gives the ratio of
// the medians and of the minima.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/monitor_fixtures.hpp"
#include "ui/contract/snapshot_writer.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace {

using namespace tembrix;
using testing::kGiB;
using testing::kMiB;

constexpr int kRounds = 5;

app::MonitorState busy_state(std::size_t count) {
    constexpr Verdict kVerdicts[] = {Verdict::Normal, Verdict::Normal, Verdict::Normal, Verdict::Watch,
                                     Verdict::Normal, Verdict::LeakSuspect, Verdict::Normal, Verdict::ProbableLeak,
                                     Verdict::Normal, Verdict::Normal};
    std::vector<AppGroup> groups;
    groups.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        AppGroup group = testing::make_group("com.example.App" + std::to_string(i), kVerdicts[i % 10],
                                             (count - i) * 24 * kMiB, 1 + i % 4);
        group.executable_path = "/opt/apps/app" + std::to_string(i % 120) + "/bin/app";
        if (i % 3 == 0) group.workspace.project_root = "/home/dev/src/project" + std::to_string(i % 40);
        group.slope_15m = group.score.verdict >= Verdict::LeakSuspect ? 6.5 : 0.2;
        group.cpu_percent = 0.4;
        groups.push_back(std::move(group));
    }
    app::MonitorState state =
        testing::make_monitor_state(std::move(groups), PressureLevel::Elevated, 16 * kGiB, 2 * kGiB);
    return state;
}

std::vector<RecentFinding> recent_rows() {
    std::vector<RecentFinding> rows;
    for (int i = 0; i < 12; ++i) {
        rows.push_back({1'700'000'000'000 - i * 60'000, "com.example.Gone" + std::to_string(i), 60u, "\"LeakSuspect\""});
    }
    return rows;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void BM_BuildAndWriteCompact(benchmark::State& bench) {
    const app::MonitorState state = busy_state(static_cast<std::size_t>(bench.range(0)));
    const app::UiSessionState ui_state;
    const TembrixConfig config;
    const std::vector<RecentFinding> findings = recent_rows();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const ui::PopoverSnapshot snapshot =
            ui::build_popover_snapshot(state, ui_state, config, {}, findings, std::nullopt);
        const std::string text = ui::serialize_popover_snapshot_compact(snapshot);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    bench.counters["bytes"] = static_cast<double>(bytes);
}

// The writer's share of the first figure.
void BM_WriteCompactOnly(benchmark::State& bench) {
    const ui::PopoverSnapshot snapshot =
        ui::build_popover_snapshot(busy_state(static_cast<std::size_t>(bench.range(0))), app::UiSessionState{},
                                   TembrixConfig{}, {}, recent_rows(), std::nullopt);
    for (auto _ : bench) {
        const std::string text = ui::serialize_popover_snapshot_compact(snapshot);
        benchmark::DoNotOptimize(text.data());
    }
}

// The yardstick: the same document, already a tree, only dumped.
void BM_NlohmannDumpOfTheSameDocument(benchmark::State& bench) {
    const ui::PopoverSnapshot snapshot =
        ui::build_popover_snapshot(busy_state(static_cast<std::size_t>(bench.range(0))), app::UiSessionState{},
                                   TembrixConfig{}, {}, recent_rows(), std::nullopt);
    const nlohmann::json tree = nlohmann::json::parse(ui::serialize_popover_snapshot_compact(snapshot));
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const std::string text = tree.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    bench.counters["bytes"] = static_cast<double>(bytes);
}

void configure(benchmark::internal::Benchmark* b) {
    b->Arg(50)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(kRounds);
    b->ComputeStatistics("min", minimum);
}
BENCHMARK(BM_BuildAndWriteCompact)->Apply(configure);
BENCHMARK(BM_WriteCompactOnly)->Apply(configure);
BENCHMARK(BM_NlohmannDumpOfTheSameDocument)->Apply(configure);

// The console output, then per group count build + write against the dump: the ratio of the
// medians and of the minima of the rounds' CPU times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate) continue;
            if (run.aggregate_name != "median" && run.aggregate_name != "min") continue;
            const std::string& name = run.run_name.function_name;
            const std::string& groups = run.run_name.args;
            times_[{name, groups, run.aggregate_name}] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nCPU time per snapshot, build + compact write vs nlohmann dump of the same document "
                    "(%d rounds; goal <= 1.00 at 300 groups, not rising with groups)\n",
                    kRounds);
        std::printf("%8s %14s %14s %12s %12s\n", "groups", "build+write", "dump", "ratio(med)", "ratio(min)");
        for (const char* groups : {"50", "300", "1000"}) {
            const double ours = time_of("BM_BuildAndWriteCompact", groups, "median");
            const double theirs = time_of("BM_NlohmannDumpOfTheSameDocument", groups, "median");
            const double ours_min = time_of("BM_BuildAndWriteCompact", groups, "min");
            const double theirs_min = time_of("BM_NlohmannDumpOfTheSameDocument", groups, "min");
            if (ours <= 0 || theirs <= 0 || ours_min <= 0 || theirs_min <= 0) continue;
            std::printf("%8s %11.1f us %11.1f us %12.2f %12.2f\n", groups, ours, theirs, ours / theirs,
                        ours_min / theirs_min);
        }
    }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    double time_of(const std::string& name, const std::string& groups, const std::string& aggregate) const {
        const auto found = times_.find({name, groups, aggregate});
        return found == times_.end() ? 0.0 : found->second;
    }

    std::map<Key, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The rounds of the figures are interleaved unless asked otherwise: on a shared machine the load
    // moves within the minute the figures take one after another, and a ratio of two figures taken
    // minutes apart measures that move as much as the snapshot (0.54 to 1.38 between two runs of
    // one binary). Interleaved, both sides of a ratio see the same load.
    std::vector<char*> args(argv, argv + argc);
    const bool asked = std::any_of(args.begin(), args.end(), [](const char* arg) {
        return std::string_view(arg).starts_with("--benchmark_enable_random_interleaving");
    });
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!asked) args.insert(args.begin() + 1, interleave.data());
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
