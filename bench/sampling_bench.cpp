// What one steady-state sampling pass costs, next to the floor that no pass can go below: listing
// /proc and reading every process's `stat` and `status` once, into a buffer, with nothing else.
// In the steady state every process of the user is already tracked, so a pass reads only what
// changes; the identity of each process was read when it was admitted.
//
// Run both in the same process, one after the other, so that they see the same machine; the
// script bench/compare_sampling_with_ps.sh starts extra processes first and prints the ratio.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include <benchmark/benchmark.h>

#include "process_meta/sampler.hpp"

namespace {

using tembrix::process_meta::ProcessSampler;

// Reads the whole file into `buffer`; the bytes read.
std::size_t read_whole(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + used, size - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == size) used = 0;  // read on to the end; the bytes themselves do not matter here
    }
    ::close(fd);
    return used;
}

// One floor pass: the pid list, then `stat` and `status` of every pid. Returns the pids seen.
std::size_t floor_pass() {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) return 0;
    char path[64];
    char buffer[8192];
    std::size_t pids = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        int pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc{} || end != name.data() + name.size() || pid <= 0) continue;
        ++pids;
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        benchmark::DoNotOptimize(read_whole(path, buffer, sizeof buffer));
        std::snprintf(path, sizeof path, "/proc/%d/status", pid);
        benchmark::DoNotOptimize(read_whole(path, buffer, sizeof buffer));
    }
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
