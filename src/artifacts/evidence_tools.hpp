// The part of an evidence capture that group snapshots and session evidence share: running the
// evidence tools over the captured processes, then measuring the directory and writing its
// metadata.json, which says what the capture holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "platform/capture_tools.hpp"
#include "platform/process_platform.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::artifacts {

// The evidence tools a capture runs, and how long each may take. The engine always uses the
// defaults; tests put scripted tools in their place.
struct SnapshotTools {
    std::function<std::vector<platform::CaptureToolSpec>(platform::Pid)> specs = platform::capture_tool_specs;
    clock::Monotonic::duration time_limit = platform::kCaptureTimeLimit;
};

// One process the tools run for. Each tool's output goes to "<tool name><file_suffix>.txt".
struct EvidenceTarget {
    platform::Pid pid = 0;
    std::string file_suffix;
};

// How much tool output a capture keeps.
struct OutputCap {
    bool truncate = true;        // cut each tool's output at `soft_cap` bytes
    std::uint64_t soft_cap = 0;  // bytes
};

// The `truncation_note` of a capture whose tool output was cut at the soft cap.
[[nodiscard]] std::string truncation_note_text(std::uint64_t soft_cap);

// Writes one file of a capture; the error names its path.
[[nodiscard]] Status write_evidence_file(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view bytes);

// Runs every tool for each target that is still alive (a gone one is skipped), then writes
// metadata.json from `record` with its size (the directory as measured just before, so the
// metadata never counts itself) and its truncation filled in. A tool that cannot run, fails or
// times out leaves its explanation in its output file and the capture goes on; only the
// metadata's write fails the call.
[[nodiscard]] Status run_evidence_tools(const platform::ProcessPlatform& platform, const std::filesystem::path& dir,
                                        std::span<const EvidenceTarget> targets, const SnapshotTools& tools,
                                        OutputCap cap, ArtifactMetadata record);

}  // namespace tembrix::artifacts
