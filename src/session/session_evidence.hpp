// Evidence of a wrapped run: every capture of one session writes into the session's own
// directory (`artifact_dir`) under the same file names: summary.json, timeline.json,
// reasons.txt, the two tools' output for the root process while it is alive (vmmap.txt,
// leaks.txt) and the metadata.json that files the capture. A run under the allocation tracer
// also leaves the tracer's data file there, which reasons.txt names. Tool files of an earlier capture stay
// when a later one finds the root process gone.
//
// Like a group snapshot, a capture never touches the store: the caller reads metadata.json back
// and saves that record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "artifacts/group_snapshot.hpp"
#include "common/error.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "store/enums.hpp"
#include "store/sessions.hpp"

namespace tembrix::session {

// The settings of one capture.
struct SessionCapture {
    ArtifactOrigin origin = ArtifactOrigin::Automatic;
    ArtifactTier tier = ArtifactTier::ExternalToolEvidence;
    bool truncate = true;        // cut tool output at `soft_cap` bytes
    std::uint64_t soft_cap = 0;  // bytes
    // The key of the family the run found the program in; without one the capture is filed
    // under the program's name (`session_group_key`).
    std::optional<std::string> group_key;
};

inline constexpr std::string_view kNoScoreReasons = "No score data available.\n";
inline constexpr std::string_view kTimelineNote = "full timeline data comes from the collector";

// The group key a session capture is filed under: the first word of the command line (words
// separated by runs of Unicode white space), or "unknown" when it has none.
[[nodiscard]] std::string session_group_key(std::string_view command_line);
// The same for a session: its program's whole name as the command gave it (blanks and all: a
// program may be called "odd name's [v2]"), or the command line's first word when the session
// has no words on record.
[[nodiscard]] std::string session_group_key(const SessionRecord& session);

// The allocation trace of a run started under the tracer: the data file it left in the session
// folder ("heaptrack.zst", or "heaptrack.gz" where zstd is missing); none when there is none.
inline constexpr std::string_view kAllocationTraceStem = "heaptrack";
[[nodiscard]] std::optional<std::filesystem::path> allocation_trace_file(const std::filesystem::path& dir);

// The line that names the trace among the evidence: "Allocation trace: <file> (open it with
// heaptrack --analyze '<path>')".
[[nodiscard]] std::string allocation_trace_line(const std::filesystem::path& trace);

// The content of summary.json, timeline.json and reasons.txt of one capture.
[[nodiscard]] std::string session_summary_json(const SessionRecord& session, const std::optional<ScoreResult>& score);
[[nodiscard]] std::string session_timeline_json(const SessionRecord& session, const std::optional<ScoreResult>& score,
                                                std::int64_t captured_at_ms);
[[nodiscard]] std::string session_reasons_text(const std::optional<ScoreResult>& score);
// The same, followed by the line naming the allocation trace when the folder holds one.
[[nodiscard]] std::string session_reasons_text(const std::optional<ScoreResult>& score,
                                               const std::optional<std::filesystem::path>& trace);

// Captures the session's evidence into its `artifact_dir` (created when missing) and returns the
// path of its summary.json as text. The tools run only while the root process answers. A tool
// that cannot run, fails or times out leaves its explanation in its file; only a failure to make
// the directory or to write summary.json, timeline.json, reasons.txt or metadata.json is an
// error (the system's, unchanged), and what was written so far stays.
[[nodiscard]] Result<std::string> capture_session_evidence(const platform::ProcessPlatform& platform,
                                                           const SessionRecord& session,
                                                           const std::optional<ScoreResult>& score,
                                                           const SessionCapture& capture,
                                                           const artifacts::SnapshotTools& tools = {});

}  // namespace tembrix::session
