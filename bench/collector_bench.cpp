// What the collector thread costs over time, measured on the real collector with a store of its
// own under a fresh HOME:
//
//   collector_bench cpu SECONDS     the share of one core the collector takes at one-second ticks
//                                   on this machine's processes (the default configuration)
//   collector_bench hour PROCESSES  the resident memory of the process after an hour of ticks
//                                   over a scripted table of that many processes, with one
//                                   process replaced every second; the hour is simulated, each
//                                   tick started by a wake message and one second on the clock
//   collector_bench tick ROUNDS     the CPU time of one whole collector tick on this machine's
//                                   processes (every process tracked: a footprint floor of 0),
//                                   next to the floor of reading `stat` and `status` of every
//                                   pid and to one refresh of `top -d 1`, in rounds taken one
//                                   after the other so that all three see the same machine
//
// Prints one line of figures per measurement; bench/compare_sampling_with_ps.sh runs the first
// two, bench/collector_vs_floor.sh the third.
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc_floor.hpp"

#include "app/collector.hpp"
#include "app/control_channels.hpp"
#include "common/clock.hpp"
#include "config/data_dir.hpp"
#include "platform/fake_platform.hpp"
#include "platform/open_proc_files.hpp"
#include "process_meta/sampler.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tembrix;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "collector_bench: %s\n", why.c_str());
    std::exit(1);
}

// A data directory of its own, removed at the end.
class FreshHome {
public:
    FreshHome() {
        std::string pattern = (fs::temp_directory_path() / "tembrix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary HOME");
        path_ = pattern;
        ::setenv("HOME", path_.c_str(), 1);
        // The data directory follows the XDG places, which must not lead to the user's own.
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        if (!ensure_data_dirs()) fail("cannot make the data directories");
    }
    ~FreshHome() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

private:
    fs::path path_;
};

// The collector on a thread of its own, stopped and joined when this goes.
class RunningCollector {
public:
    RunningCollector(std::shared_ptr<platform::ProcessPlatform> platform, double interval_secs,
                     std::uint64_t footprint_floor_mb = TembrixConfig{}.footprint_floor_mb) {
        auto opened = open_store();
        if (!opened) fail("cannot open the store: " + opened.error().to_string());
        store_.emplace(std::move(*opened));
        config_->config.enumerate_interval_secs = interval_secs;
        config_->config.footprint_floor_mb = footprint_floor_mb;
        app::CollectorInputs inputs{
            .updates = updates_,
            .shutdown = channels_.shutdown_rx,
            .wake = channels_.wake_rx,
            .config = config_,
            .frontmost_pid = process_meta::make_frontmost_pid_cell(0),
            .store = *store_,
            .baselines = std::make_shared<scoring::SharedBaselineIndex>(),
            .platform = std::move(platform),
        };
        thread_ = std::thread([in = std::move(inputs)]() mutable { app::run_collector(std::move(in)); });
    }
    ~RunningCollector() {
        (void)channels_.shutdown_tx.send();
        thread_.join();
    }
    RunningCollector(const RunningCollector&) = delete;
    RunningCollector& operator=(const RunningCollector&) = delete;

    // The next published state; fails the run when none comes within a generous bound.
    app::MonitorState next_state() {
        auto state = updates_->recv_for(120s);
        if (!state) fail("the collector published nothing for two minutes");
        return std::move(*state);
    }
    void wake() const { (void)channels_.wake_tx.send(); }
    // CPU seconds the collector's thread has used so far.
    double cpu_secs() {
        clockid_t id{};
        timespec t{};
        if (::pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || ::clock_gettime(id, &t) != 0) {
            fail("cannot read the collector thread's CPU clock");
        }
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

private:
    std::optional<SharedStore> store_;
    app::ConfigHandle config_ = std::make_shared<app::SharedConfig>();
    app::MonitorUpdateChannel updates_ = app::make_update_channel();
    app::ControlChannels channels_ = app::make_control_channels();
    std::thread thread_;
};

double process_cpu_secs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

std::uint64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

std::size_t tracked_processes(const app::MonitorState& state) {
    std::size_t n = 0;
    for (const AppGroup& group : state.groups) n += group.pids.size();
    return n;
}

std::size_t listed_processes() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
    }
    return n;
}

// The collector at one-second ticks on this machine, from the end of its first tick (which also
// opens its history and prunes) for `seconds` of wall time.
void measure_cpu_share(int seconds) {
    const FreshHome home;
    RunningCollector collector(nullptr, 1.0);
    (void)collector.next_state();
    const double cpu_before = process_cpu_secs();
    const auto wall_before = std::chrono::steady_clock::now();
    int ticks = 0;
    app::MonitorState last;
    while (std::chrono::steady_clock::now() - wall_before < std::chrono::seconds(seconds)) {
        last = collector.next_state();
        ++ticks;
    }
    const double cpu = process_cpu_secs() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::printf("collector at 1 s ticks: %.2f%% of one core (%.3f s CPU in %.1f s, %d ticks, %zu processes on the "
                "machine, %zu tracked in %zu groups)\n",
                100.0 * cpu / wall, cpu, wall, ticks, listed_processes(), tracked_processes(last), last.groups.size());
}

// A scripted machine of `count` processes in forty programs. Every pass moves the clock one
// second, lets a few programs grow, and replaces one process by a new one (every third time
// under the same pid, started later), so that admission and eviction run all hour long.
platform::FakeProcess scripted_process(const platform::FakePlatform& fake, int serial, std::uint64_t start_secs) {
    auto p = fake.make_process("prog" + std::to_string(serial % 40), (30 + serial % 270) * kMiB);
    p.args_env = platform::ArgsEnv{{*p.exe_path, "--serial", std::to_string(serial)}, {}};
    p.bsd->start_secs = start_secs;
    return p;
}

std::shared_ptr<platform::FakePlatform> scripted_machine(int count, clock::ScopedTestClock& clock) {
    auto fake = std::make_shared<platform::FakePlatform>();
    fake->set_ram(32 * kGiB, 20 * kGiB);
    const auto boot_secs = static_cast<std::uint64_t>(clock.now() / 1000);
    // The platform calls a copy of the hook: what it changes from pass to pass lives outside it.
    struct Churn {
        std::vector<platform::Pid> live;
        int next_serial = 0;
    };
    auto churn = std::make_shared<Churn>();
    for (int i = 0; i < count; ++i) {
        churn->live.push_back(1000 + i);
        fake->set_process(1000 + i, scripted_process(*fake, i, boot_secs));
    }
    churn->next_serial = count;
    fake->set_pass_hook([&clock, churn](platform::FakePlatform& f, std::uint64_t pass) {
        if (pass == 0) return;
        clock.advance(1000);
        const auto now_secs = static_cast<std::uint64_t>(clock.now() / 1000);
        const std::size_t slots = churn->live.size();
        for (std::size_t i = 0; i < 8; ++i) {
            f.update_process(churn->live[(pass * 8 + i) % slots],
                             [](platform::FakeProcess& p) { p.usage->phys_footprint += 64 * 1024; });
        }
        const int serial = churn->next_serial++;
        platform::Pid& slot = churn->live[pass % slots];
        if (pass % 3 != 0) {
            f.remove_process(slot);
            slot = 100000 + serial;
        }
        // Every third time the pid is reused: the same number, a later start.
        f.set_process(slot, scripted_process(f, serial, now_secs));
    });
    return fake;
}

void measure_hour(int count) {
    const FreshHome home;
    clock::ScopedTestClock clock(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    auto machine = scripted_machine(count, clock);
    // Ten seconds between ticks of its own: every tick here is started by a wake message.
    RunningCollector collector(machine, 10.0);
    const auto started = std::chrono::steady_clock::now();
    constexpr int kTicks = 3600;
    for (int tick = 1; tick <= kTicks; ++tick) {
        if (tick > 1) collector.wake();
        const app::MonitorState state = collector.next_state();
        if (tick == 1 || tick == 60 || tick == 600 || tick == 1800 || tick == kTicks) {
            std::printf("after %4d simulated seconds: RSS %6.1f MiB, %zu processes tracked in %zu groups\n", tick,
                        static_cast<double>(resident_kib()) / 1024.0, tracked_processes(state), state.groups.size());
            std::fflush(stdout);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("an hour of ticks over %d scripted processes took %.1f s of wall time\n", count, wall);
}

// CPU seconds of the whole process (user + system, every thread).
double process_cpu_clock_secs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double min_of(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The CPU seconds (user + system) of one run of `top -b -d 1 -n <refreshes>`, its output thrown away.
double top_cpu_secs(int refreshes) {
    const std::string n = std::to_string(refreshes);
    const char* argv[] = {"top", "-b", "-d", "1", "-n", n.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "top", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start top");
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) fail("cannot wait for top");
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// CPU seconds of the calling thread alone.
double thread_cpu_clock_secs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each round: ten wake-driven collector ticks, each followed by one floor pass and one bare
// sampling pass at the same moment of the second (so that all three find /proc equally warm),
// then two hundred floor passes in a row and three refreshes of top (its start-up, measured by a
// run of one refresh, taken out). Ticks run with a ten-second interval of their own, so every
// tick measured is one the wake message started.
void measure_tick(int rounds) {
    constexpr int kTicks = 10;
    constexpr int kFloorPasses = 200;
    constexpr int kTopRefreshes = 4;
    const FreshHome home;
    RunningCollector collector(nullptr, 10.0, 0);
    // The first ticks admit every process and open the history: no steady state yet.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) collector.wake();
        (void)collector.next_state();
    }
    process_meta::ProcessSampler sampler = process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0));
    process_meta::sample_processes(sampler, 0);
    std::vector<double> tick_us;
    std::vector<double> beside_floor_us;
    std::vector<double> beside_sampling_us;
    std::vector<double> floor_us;
    std::vector<double> top_us;
    app::MonitorState last;
    std::size_t pids = 0;
    for (int round = 0; round < rounds; ++round) {
        // On the collector's own clock: it works only in its ticks, and goes on with a tick after
        // publishing (saving, pruning) while this thread runs the passes beside it.
        const double collector_before = collector.cpu_secs();
        double beside_floor = 0;
        double beside_sampling = 0;
        for (int i = 0; i < kTicks; ++i) {
            collector.wake();
            last = collector.next_state();
            std::size_t sink = 0;
            const double floor_before = thread_cpu_clock_secs();
            (void)bench::floor_pass(sink);
            beside_floor += thread_cpu_clock_secs() - floor_before;
            const double sampling_before = thread_cpu_clock_secs();
            process_meta::sample_processes(sampler, 0);
            process_meta::evict_stale_processes(sampler);
            beside_sampling += thread_cpu_clock_secs() - sampling_before;
        }
        beside_floor_us.push_back(beside_floor * 1e6 / kTicks);
        beside_sampling_us.push_back(beside_sampling * 1e6 / kTicks);

        std::size_t sink = 0;
        const double floor_before = thread_cpu_clock_secs();
        for (int i = 0; i < kFloorPasses; ++i) pids = bench::floor_pass(sink);
        floor_us.push_back((thread_cpu_clock_secs() - floor_before) * 1e6 / kFloorPasses);
        if (sink == 0) fail("the floor pass read nothing");
        // The last tick has long finished by now.
        tick_us.push_back((collector.cpu_secs() - collector_before) * 1e6 / kTicks);

        const double top_once = top_cpu_secs(1);
        const double top_more = top_cpu_secs(kTopRefreshes);
        top_us.push_back(std::max(top_more - top_once, 0.0) * 1e6 / (kTopRefreshes - 1));
    }
    std::printf("machine: %zu processes, %zu tracked by the collector in %zu groups; %d rounds (CPU time, "
                "user + system)\n",
                pids, tracked_processes(last), last.groups.size(), rounds);
    std::printf("%-28s %12s %12s\n", "per pass", "median", "min");
    std::printf("%-28s %9.0f us %9.0f us\n", "collector tick (whole)", median_of(tick_us), min_of(tick_us));
    std::printf("%-28s %9.0f us %9.0f us\n", "floor, once after each tick", median_of(beside_floor_us),
                min_of(beside_floor_us));
    std::printf("%-28s %9.0f us %9.0f us\n", "sampling, once after a tick", median_of(beside_sampling_us),
                min_of(beside_sampling_us));
    std::printf("%-28s %9.0f us %9.0f us\n", "floor, passes in a row", median_of(floor_us), min_of(floor_us));
    std::printf("%-28s %9.0f us %9.0f us\n", "top -d 1, one refresh", median_of(top_us), min_of(top_us));
    std::printf("tick / floor once after each tick: %.2f (median), %.2f (min); goal <= 1.15\n",
                median_of(tick_us) / median_of(beside_floor_us), min_of(tick_us) / min_of(beside_floor_us));
    std::printf("tick / floor passes in a row: %.2f (median), %.2f (min)\n", median_of(tick_us) / median_of(floor_us),
                min_of(tick_us) / min_of(floor_us));
    std::printf("tick / top refresh: %.2f (median), %.2f (min); goal <= 1.00\n",
                median_of(tick_us) / median_of(top_us), min_of(tick_us) / min_of(top_us));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: collector_bench cpu SECONDS | hour PROCESSES | tick ROUNDS");
    const std::string mode = argv[1];
    const int amount = std::atoi(argv[2]);
    if (amount <= 0) fail("the second argument must be a positive number");
    // As the engine does at its start: the collector keeps every process's /proc files open.
    platform::raise_open_file_limit();
    if (mode == "cpu") {
        measure_cpu_share(amount);
    } else if (mode == "hour") {
        measure_hour(amount);
    } else if (mode == "tick") {
        measure_tick(amount);
    } else {
        fail("unknown mode " + mode);
    }
    return 0;
}
