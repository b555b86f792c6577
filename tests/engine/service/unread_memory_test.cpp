// The real service on a machine whose memory cannot be read (an empty file bound over
// /proc/meminfo in a private mount namespace): the header names no pressure level beside the
// missing totals.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

TEST(UnreadMemory, HeaderSaysTheMemoryStateIsUnavailable) {
    const TempDir home;
    const fs::path empty = home.path() / "empty-meminfo";
    std::ofstream(empty).flush();
    if (!can_hide_meminfo(empty)) GTEST_SKIP() << "needs root and unshare to hide /proc/meminfo";

    EngineSession engine(home.path(), {},
                         {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                          "mount --bind \"$0\" /proc/meminfo && exec \"$@\"", empty.string()});
    // Until the collector has published (its scope line replaces the start's), every state says
    // the same: nothing read, nothing classified.
    const nlohmann::json first = system_state_of(engine.request(R"({"kind":"getSnapshot"})"));
    ASSERT_FALSE(first.empty()) << engine.err();
    nlohmann::json state = first;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        EXPECT_EQ(state.value("pressureLabel", ""), "Memory state unavailable") << state.dump();
        EXPECT_EQ(state.value("headroomLabel", ""), "Memory totals unavailable") << state.dump();
        if (state.value("scopeLabel", "") != first.value("scopeLabel", "") ||
            std::chrono::steady_clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = system_state_of(engine.request(R"({"kind":"getSnapshot"})"));
        ASSERT_FALSE(state.empty()) << engine.err();
    }
    EXPECT_NE(state.value("scopeLabel", ""), first.value("scopeLabel", "")) << "the collector never published";
    EXPECT_EQ(engine.finish(), 0) << engine.err();
}

}  // namespace
}  // namespace tembrix::service
