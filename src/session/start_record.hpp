// What a run leaves in its session folder so that its session reaches the history even when the
// database would not take it while the run went on (busy for longer than the run, or refusing
// writes). Before its command starts, a run writes the start record: the row it means to save,
// but for its command's pid, which is not known yet. At its end, when its session is still not on
// record, it writes the closing record: how the session ended (status, reason, the command's pid)
// and the rows of its captures that are not in the history either. Each is written whole under a
// temporary name and renamed into place. A run whose session is on record with its final status
// removes both: the row says all they would.
//
// The records are read back only from a folder whose run has ended (filed_runs.hpp), and are then
// outside input: a record that is too large, not a regular file, a symbolic link, not JSON, with a
// key given twice or a value of the wrong type is refused, never followed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"

namespace tembrix::session {

inline constexpr std::string_view kStartRecordName = "session-start.json";
inline constexpr std::string_view kClosingRecordName = "session-end.json";
// A record, or any other file a run wrote in its folder, read back is at most this large: a
// command's words are at most a few MiB on Linux, and the captures of one run a few hundred bytes
// each.
inline constexpr std::size_t kRunRecordBound = std::size_t{8} << 20;

// How a run's session ended, as the closing record keeps it.
struct ClosingRecord {
    Uuid id;
    std::optional<std::int32_t> root_pid;
    SessionStatus status = SessionStatus::Failed;  // Completed or Failed
    std::optional<std::string> failure_reason;
    std::vector<ArtifactMetadata> captures;  // rows of captures not in the history

    bool operator==(const ClosingRecord&) const = default;
};

// The text of the start record: id, command_line, command_argv, env_flags, artifact_dir,
// launch_time_ms, run_pid, run_start_time_us (the last two null when not known).
[[nodiscard]] std::string start_record_json(const SessionRecord& record);
// The session the start record describes, stored as Running with no root pid and no reason. The
// id must be in its lower-case hyphenated form; every key must be there with its exact type.
[[nodiscard]] Result<SessionRecord> parse_start_record(std::string_view text);

// The text of the closing record: id, root_pid, status, failure_reason, captures (each in the form
// of its metadata.json).
[[nodiscard]] std::string closing_record_json(const ClosingRecord& record);
// Only Completed and Failed are closing statuses.
[[nodiscard]] Result<ClosingRecord> parse_closing_record(std::string_view text);

// Write the record into the session's folder (`artifact_dir`); the error names the file.
[[nodiscard]] Status write_start_record(const SessionRecord& record);
[[nodiscard]] Status write_closing_record(const SessionRecord& record, const std::vector<ArtifactMetadata>& unfiled);
// Removes both records from `dir` once the session is on record; a record that is not there is
// fine.
void remove_run_records(const std::filesystem::path& dir);

// The bytes of a file written by a run, read within kRunRecordBound (read_regular_file): none when
// there is no such file; an error when it is a symbolic link (never followed), not a regular file,
// too large, not UTF-8 or unreadable.
[[nodiscard]] Result<std::optional<std::string>> read_run_file(const std::filesystem::path& path);

}  // namespace tembrix::session
