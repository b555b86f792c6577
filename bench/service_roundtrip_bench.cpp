// One getSnapshot round trip through the request loop (pipe in, decode, drain, dispatch, write,
// pipe out) against building and writing the same snapshot alone, with 300 groups in the state.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "app/collector.hpp"
#include "app/control_channels.hpp"
#include "app/service_state.hpp"
#include "config/data_dir.hpp"
#include "service/backend_service.hpp"
#include "service/snapshot_producer.hpp"
#include "store/store.hpp"
#include "ui/contract/protocol.hpp"

namespace {

using namespace tembrix;

struct Fixture {
    std::filesystem::path home;
    std::optional<app::BackendContext> context;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-bench-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
        (void)ensure_data_dirs();
        auto store = open_store();
        app::MonitorState state;
        state.total_ram_bytes = 16ULL << 30;
        state.available_ram_bytes = 8ULL << 30;
        for (int i = 0; i < 300; ++i) {
            AppGroup group;
            group.key = "group-" + std::to_string(i);
            group.display_name = "Group " + std::to_string(i);
            group.pids = {5'000'000 + i};
            group.lead_pid = group.pids.front();
            group.footprint_bytes = (300ULL - i) << 20;
            group.score.verdict = i % 10 == 0 ? Verdict::LeakSuspect : Verdict::Normal;
            state.groups.push_back(group);
        }
        state.group_count = state.groups.size();
        auto channels = app::make_control_channels();
        context.emplace(app::BackendContext{
            .config = std::make_shared<app::SharedConfig>(),
            .store = SharedStore(std::move(*store)),
            .monitor = app::make_monitor_handle(std::move(state)),
            .artifacts = app::make_artifact_list_handle(),
            .ui_state = app::make_ui_state_handle(),
            .shutdown_tx = channels.shutdown_tx,
            .wake_tx = channels.wake_tx,
            .update_rx = app::make_update_channel(),
            .frontmost_pid = process_meta::make_frontmost_pid_cell(),
            .platform = nullptr,
        });
    }
    ~Fixture() {
        context.reset();
        std::filesystem::remove_all(home);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BuildAndWriteSnapshot(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const std::string line = ui::reply_line(ui::SnapshotReply{service::build_backend_snapshot(*f.context)});
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_BuildAndWriteSnapshot)->Unit(benchmark::kMillisecond);

// Each iteration runs the loop over one request line written to a pipe; the reply goes to
// /dev/null, as a reader that keeps up would take it.
void BM_RequestLoopRoundTrip(benchmark::State& state) {
    auto& f = fixture();
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) state.SkipWithError("pipe");
        const std::string_view request = "{\"kind\":\"getSnapshot\"}\n";
        (void)::write(fds[1], request.data(), request.size());
        ::close(fds[1]);
        auto ended = service::serve_requests(*f.context, fds[0], out);
        ::close(fds[0]);
        if (!ended) state.SkipWithError("loop failed");
    }
    ::close(out);
}
BENCHMARK(BM_RequestLoopRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
