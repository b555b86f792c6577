// The app's bound on an engine reply against the engine's own longest reply: a manual evidence
// capture, whose tools run one after the other under their own time limits. Read from the engine's
// constants, so that a longer capture there cannot slip under the app's bound unnoticed.
#include <gtest/gtest.h>

#include "artifacts/group_snapshot.hpp"
#include "backend/stdio_channel.hpp"
#include "platform/capture_tools.hpp"

namespace {

TEST(ReplyBound, LiesWellAboveTheLongestCaptureAWorkingEngineCanOwe) {
    const auto tools_per_process = tembrix::platform::capture_tool_specs(1).size();
    const auto longest_capture = std::chrono::duration_cast<std::chrono::milliseconds>(
        tembrix::platform::kCaptureTimeLimit * static_cast<int>(tembrix::artifacts::kSnapshotToolSlots * tools_per_process));
    // Twice over: the remediation waits and the engine's start-up are seconds, and a loaded
    // machine stretches every step.
    EXPECT_GE(tembrix::app_ui::StdioBackendOptions{}.reply_timeout, 2 * longest_capture);
}

}  // namespace
