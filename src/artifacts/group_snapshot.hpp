// Group evidence snapshots: one directory per capture of an app group under
// <data dir>/artifacts/snapshots/, holding what the score said and why, the two evidence tools'
// output for up to three of the group's processes, and the capture's metadata.json.
//
// A capture never touches the store: its caller reads metadata.json back with
// `read_artifact_metadata` and saves that record, so the table always says what the file says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifacts/evidence_tools.hpp"
#include "common/error.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "store/enums.hpp"

namespace tembrix::artifacts {

// Tools run for at most this many processes: the first ones of the group's list.
inline constexpr std::size_t kSnapshotToolSlots = 3;
// The group key's share of a directory name, in bytes, so that the name stays well inside the
// file system's 255-byte limit however long a workspace key grows.
inline constexpr std::size_t kSnapshotKeyMaxBytes = 200;

// <data dir>/artifacts/snapshots
[[nodiscard]] std::filesystem::path snapshots_dir();

// "<key>_<ms>" as one safe path component: every "/" and control character of the key becomes
// "_", and the key part is cut at kSnapshotKeyMaxBytes on a character boundary.
[[nodiscard]] std::string snapshot_dir_name(std::string_view group_key, std::int64_t captured_at_ms);

// The content of reasons.txt: the score in words, one line feed after every line.
[[nodiscard]] std::string reasons_text(std::string_view group_key, const ScoreResult& score);

// The content of summary.json (keys sorted, the score as its JSON object).
[[nodiscard]] std::string summary_json(std::int64_t captured_at_ms, std::string_view group_key,
                                       std::span<const platform::Pid> pids, const ScoreResult& score);

// Captures one snapshot of the group and returns its directory. Writes summary.json and
// reasons.txt, runs the tools for those of the first three pids that are alive (a dead one is
// skipped, not replaced by a later pid), then writes metadata.json with the directory's size as
// measured before it. A tool that cannot run, fails or times out leaves its explanation in its
// output file and the capture goes on; only a file system failure on the directory, the summary,
// the reasons or the metadata is an error, and what was written so far stays on disk.
[[nodiscard]] Result<std::filesystem::path> capture_group_snapshot(
    const platform::ProcessPlatform& platform, const std::string& group_key, std::span<const platform::Pid> pids,
    const ScoreResult& score, ArtifactOrigin origin, bool truncate, std::uint64_t soft_cap,
    const SnapshotTools& tools = {});

}  // namespace tembrix::artifacts
