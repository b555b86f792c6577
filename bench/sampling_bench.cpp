// What one steady-state sampling pass costs, next to the floor that no pass can go below: listing
// /proc and reading every process's `stat` and `status` once, into a buffer, with nothing else.
// In the steady state every process of the user is already tracked, so a pass reads only what
// changes; the identity of each process was read when it was admitted.
//
// Run both in the same process, one after the other, so that they see the same machine; the
// script bench/compare_sampling_with_ps.sh starts extra processes first and prints the ratio.
#include <benchmark/benchmark.h>

#include "proc_floor.hpp"

#include "process_meta/sampler.hpp"

namespace {

using tembrix::process_meta::ProcessSampler;

std::size_t floor_pass() {
    std::size_t sink = 0;
    const std::size_t pids = tembrix::bench::floor_pass(sink);
    benchmark::DoNotOptimize(sink);
    return pids;
}

void BM_Floor(benchmark::State& state) {
    std::size_t pids = 0;
    for (auto _ : state) pids = floor_pass();
    state.counters["processes"] = static_cast<double>(pids);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_SteadyStatePass(benchmark::State& state) {
    ProcessSampler sampler =
        tembrix::process_meta::new_process_sampler({}, tembrix::process_meta::make_frontmost_pid_cell());
    // A floor of 0 tracks every process of the user, as a busy desktop would have them tracked.
    constexpr std::uint64_t kFloor = 0;
    for (int i = 0; i < 3; ++i) tembrix::process_meta::sample_processes(sampler, kFloor);

    for (auto _ : state) {
        tembrix::process_meta::sample_processes(sampler, kFloor);
        benchmark::DoNotOptimize(sampler.process_table.size());
        // The collector forgets exited processes after every pass; that is no part of the pass.
        state.PauseTiming();
        tembrix::process_meta::evict_stale_processes(sampler);
        state.ResumeTiming();
    }
    state.counters["tracked"] = static_cast<double>(sampler.process_table.size());
    state.counters["groups"] = static_cast<double>(sampler.group_registry.size());
}
BENCHMARK(BM_SteadyStatePass)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Both once more: a machine whose load drifts during the run shows up as a difference between the
// two rounds.
BENCHMARK(BM_Floor)->Name("BM_Floor/again")->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_SteadyStatePass)->Name("BM_SteadyStatePass/again")->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
