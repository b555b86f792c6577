// The real service on a machine whose memory cannot be read (an empty file bound over
// /proc/meminfo in a private mount namespace): the header names no pressure level beside the
// missing totals, before the collector has published and after.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_session.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace {

namespace fs = std::filesystem;
using testing::EngineSession;
using tembrix::testing::TempDir;

// Whether this machine lets the test bind a file over /proc/meminfo in a namespace of its own.
bool can_hide_meminfo(const fs::path& empty) {
    if (::geteuid() != 0) return false;
    auto child = platform::spawn(platform::SpawnOptions{
        .program = "unshare",
        .args = {"--mount", "--propagation", "private", "mount", "--bind", empty.string(), "/proc/meminfo"}});
    if (!child) return false;
    (void)child->drain();
    const auto status = child->wait();
    return status && status->code == 0;
}

nlohmann::json system_state_of(const std::optional<std::string>& reply) {
    if (!reply) return nlohmann::json::object();
    return nlohmann::json::parse(*reply).at("snapshot").at("systemState");
}

// A program of the test's own, root like the engine and above the footprint floor: once the
// scope line counts a family, the collector has published at least once, whatever else runs.
constexpr std::string_view kHolder =
    "import sys, time\nheld = b'x' * (40 << 20)\nprint('ready', flush=True)\nsys.stdin.read()\n";

TEST(UnreadMemory, HeaderSaysTheMemoryStateIsUnavailable) {
    const TempDir home;
    const fs::path empty = home.path() / "empty-meminfo";
    std::ofstream(empty).flush();
    if (!can_hide_meminfo(empty)) GTEST_SKIP() << "needs root and unshare to hide /proc/meminfo";

    // It ends when the test closes its input, or with the test.
    auto holder = platform::spawn(platform::SpawnOptions{
        .program = "python3", .args = {"-c", std::string(kHolder)}, .input = platform::InputMode::Pipe});
    ASSERT_TRUE(holder.has_value()) << holder.error().to_string();
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (holder->stdout_data().find("ready") == std::string::npos && holder->output_open() &&
           std::chrono::steady_clock::now() < ready_by) {
        (void)holder->pump(std::chrono::milliseconds(50));
    }
    ASSERT_NE(holder->stdout_data().find("ready"), std::string::npos) << holder->stderr_data();

    EngineSession engine(home.path(), {},
                         {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                          "mount --bind \"$0\" /proc/meminfo && exec \"$@\"", empty.string()});
    // Before the collector publishes and after it, every state says the same of the memory:
    // nothing read, nothing classified. The engine's start shows no family; the collector's
    // first tick counts at least the holder.
    nlohmann::json state;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        state = system_state_of(engine.request(R"({"kind":"getSnapshot"})"));
        ASSERT_FALSE(state.empty()) << engine.err();
        EXPECT_EQ(state.value("pressureLabel", ""), "Memory state unavailable") << state.dump();
        EXPECT_EQ(state.value("headroomLabel", ""), "Memory totals unavailable") << state.dump();
        if (!state.value("scopeLabel", "").starts_with("0 ") || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(state.value("scopeLabel", "").starts_with("0 ")) << "the collector never counted the holder";
    EXPECT_EQ(engine.finish(), 0) << engine.err();
    holder->close_input();
    (void)holder->drain(clock::Deadline(std::chrono::seconds(30)));
    (void)holder->wait();
}

}  // namespace
}  // namespace tembrix::service
