// The cost of one snapshot reply's document: building the popover snapshot from a busy
// monitor state (300 app groups, some of them growing, under elevated pressure) and writing it
// compactly, against the yardstick of merely dumping the same document through nlohmann::json.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/monitor_fixtures.hpp"
#include "ui/contract/snapshot_writer.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace {

using namespace tembrix;
using testing::kGiB;
using testing::kMiB;

constexpr std::size_t kGroups = 300;

app::MonitorState busy_state() {
    constexpr Verdict kVerdicts[] = {Verdict::Normal, Verdict::Normal, Verdict::Normal, Verdict::Watch,
                                     Verdict::Normal, Verdict::LeakSuspect, Verdict::Normal, Verdict::ProbableLeak,
                                     Verdict::Normal, Verdict::Normal};
    std::vector<AppGroup> groups;
    groups.reserve(kGroups);
    for (std::size_t i = 0; i < kGroups; ++i) {
        AppGroup group = testing::make_group("com.example.App" + std::to_string(i), kVerdicts[i % 10],
                                             (kGroups - i) * 24 * kMiB, 1 + i % 4);
        group.executable_path = "/opt/apps/app" + std::to_string(i % 120) + "/bin/app";
        if (i % 3 == 0) group.workspace.project_root = "/home/dev/src/project" + std::to_string(i % 40);
        group.slope_15m = group.score.verdict >= Verdict::LeakSuspect ? 6.5 : 0.2;
        group.cpu_percent = 0.4;
        groups.push_back(std::move(group));
    }
    return testing::make_monitor_state(std::move(groups), PressureLevel::Elevated, 16 * kGiB, 2 * kGiB);
}

std::vector<RecentFinding> recent_rows() {
    std::vector<RecentFinding> rows;
    for (int i = 0; i < 12; ++i) {
        rows.push_back({1'700'000'000'000 - i * 60'000, "com.example.Gone" + std::to_string(i), 60u, "\"LeakSuspect\""});
    }
    return rows;
}

void BM_BuildAndWriteCompact(benchmark::State& bench) {
    const app::MonitorState state = busy_state();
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
BENCHMARK(BM_BuildAndWriteCompact)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The writer's share of the first figure.
void BM_WriteCompactOnly(benchmark::State& bench) {
    const ui::PopoverSnapshot snapshot = ui::build_popover_snapshot(busy_state(), app::UiSessionState{},
                                                                    TembrixConfig{}, {}, recent_rows(), std::nullopt);
    for (auto _ : bench) {
        const std::string text = ui::serialize_popover_snapshot_compact(snapshot);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_WriteCompactOnly)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The yardstick: the same document, already a tree, only dumped.
void BM_NlohmannDumpOfTheSameDocument(benchmark::State& bench) {
    const app::MonitorState state = busy_state();
    const ui::PopoverSnapshot snapshot =
        ui::build_popover_snapshot(state, app::UiSessionState{}, TembrixConfig{}, {}, recent_rows(), std::nullopt);
    const nlohmann::json tree = nlohmann::json::parse(ui::serialize_popover_snapshot_compact(snapshot));
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const std::string text = tree.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    bench.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDumpOfTheSameDocument)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
