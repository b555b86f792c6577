/*
 * Runs the evidence tools over the live targets, each writing its own file into the capture
 * directory, then measures that directory and writes the metadata last. The caller fills in what
 * identifies the capture, and the size and truncation are completed here on the function's own
 * copy of the record.
 */
#include "artifacts/evidence_tools.hpp"

#include <utility>

#include <fmt/format.h>

#include "artifacts/metadata_json.hpp"
#include "prune/storage_usage.hpp"

namespace tembrix::artifacts {

std::string truncation_note_text(std::uint64_t soft_cap) {
    return fmt::format("one or more outputs truncated at {} byte soft cap", soft_cap);
}

Status write_evidence_file(const std::filesystem::path& dir, std::string_view name, std::string_view bytes) {
    const std::filesystem::path path = dir / name;
    if (auto written = platform::write_artifact_file(path, bytes); !written) {
        return std::unexpected(std::move(written.error()).context("writing " + path.string()));
    }
    return {};
}

Status run_evidence_tools(const platform::ProcessPlatform& platform, const std::filesystem::path& dir,
                          std::span<const EvidenceTarget> targets, const SnapshotTools& tools, OutputCap cap,
                          ArtifactMetadata record) {
    bool truncated = false;
    for (const EvidenceTarget& target : targets) {
        if (!platform.alive(target.pid)) continue;
        // The suffix keeps the targets' files apart: a tool "x" writes "x_41.txt" for the suffix
        // "_41" and "x.txt" for an empty one, so targets of one capture need distinct suffixes.
        for (const auto& tool : tools.specs(target.pid)) {
            const auto output = dir / fmt::format("{}{}.txt", tool.name, target.file_suffix);
            if (platform::run_capture_tool(tool.program, tool.arguments, output, cap.truncate, cap.soft_cap,
                                           tools.time_limit)) {
                // Never reset, so one cut output marks the whole capture as truncated.
                truncated = true;
            }
        }
    }

    std::uint64_t size_bytes = 0;
    directory_size_bytes(dir, size_bytes);
    record.size_bytes = size_bytes;
    record.truncated = truncated;
    if (truncated) record.truncation_note = truncation_note_text(cap.soft_cap);
    return write_evidence_file(dir, kMetadataFileName, artifact_metadata_to_json(record));
}

}  // namespace tembrix::artifacts
