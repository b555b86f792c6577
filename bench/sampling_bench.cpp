// The cost of one steady-state sampling pass over the machine's processes: every process of
// the user is already tracked, so a pass reads identity, usage and (for developer tools) the
// working directory, but no arguments.
#include <benchmark/benchmark.h>

#include "process_meta/sampler.hpp"

namespace {

using tembrix::process_meta::ProcessSampler;

void BM_SteadyStatePass(benchmark::State& state) {
    ProcessSampler sampler =
        tembrix::process_meta::new_process_sampler({}, tembrix::process_meta::make_frontmost_pid_cell());
    // A floor of 0 tracks every process of the user, as a busy desktop would have them tracked.
    constexpr std::uint64_t kFloor = 0;
    for (int i = 0; i < 3; ++i) tembrix::process_meta::sample_processes(sampler, kFloor);

    for (auto _ : state) {
        tembrix::process_meta::sample_processes(sampler, kFloor);
        benchmark::DoNotOptimize(sampler.process_table.size());
    }
    state.counters["tracked"] = static_cast<double>(sampler.process_table.size());
    state.counters["groups"] = static_cast<double>(sampler.group_registry.size());
}
BENCHMARK(BM_SteadyStatePass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
