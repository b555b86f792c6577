/*
 * Turns one capture of a wrapped run into files in the session's folder. capture_session_evidence
 * drives the rest: it makes the folder, takes one capture time, writes the three texts the
 * builders return, then hands a half-filled metadata record to the evidence tools. The first
 * failed write ends the capture, so a later step can count on the earlier files. The builders work
 * only from their arguments; the one lookup on disk is the search for the allocation trace.
 */
#include "session/session_evidence.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "artifacts/evidence_tools.hpp"
#include "artifacts/group_snapshot.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/scoring.hpp"
#include "store/artifact_metadata.hpp"
#include "store/uuid.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnknownGroupKey = "unknown";

// A word as a shell takes it whole: in single quotes, each single quote written as '\''.
std::string single_quoted(std::string_view word) {
    // A shell knows no escape inside single quotes, so a quote has to close the string, stand
    // escaped on its own and open it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
    return out;
}

// Without a score the key is still written, as null, so a reader finds the same keys in every
// capture.
json::Sorted score_json(const std::optional<ScoreResult>& score) {
    return score ? scoring::score_result_to_json(*score) : json::Sorted(nullptr);
}

}  // namespace

// `start` stays npos while leading blanks are skipped and then marks the word's first byte. For "
// python3 app.py" it becomes 2, the blank at 9 ends the word, and substr(2, 7) gives "python3".
std::string session_group_key(std::string_view command_line) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < command_line.size()) {
        char32_t c = 0;
        // Whole code points are stepped over, so a blank of several bytes such as U+3000 separates
        // words too and no cut falls inside a character.
        const std::size_t len = text::decode_utf8(command_line, pos, c);
        const bool blank = text::is_unicode_whitespace(c);
        if (start == std::string_view::npos) {
            if (!blank) start = pos;
        } else if (blank) {
            return std::string(command_line.substr(start, pos - start));
        }
        pos += len;
    }
    // Reached without a start when the line is empty or all blanks; with one, the word runs to the
    // end of the line.
    if (start == std::string_view::npos) return std::string(kUnknownGroupKey);
    return std::string(command_line.substr(start));
}

std::string session_group_key(const SessionRecord& session) {
    // The first-word form serves here only as a test that the program's name is more than blanks.
    // The key is then the name uncut: "my tool" stays "my tool", where the command line alone
    // would give "my".
    if (!session.command_argv.empty() && session_group_key(session.command_argv.front()) != kUnknownGroupKey) {
        return session.command_argv.front();
    }
    return session_group_key(session.command_line);
}

std::string session_summary_json(const SessionRecord& session, const std::optional<ScoreResult>& score) {
    json::Sorted summary = json::Sorted::object();
    summary["command_line"] = session.command_line;
    summary["env_flags"] = session.env_flags;
    summary["launch_time_ms"] = session.launch_time_ms;
    summary["root_pid"] = session.root_pid ? json::Sorted(*session.root_pid) : json::Sorted(nullptr);
    summary["score"] = score_json(score);
    summary["session_id"] = session.id.to_string();
    // The name is looked up by the enum's numeric value, so kSessionStatusNames must keep the
    // order of SessionStatus.
    summary["status"] = std::string(kSessionStatusNames[static_cast<std::size_t>(session.status)]);
    return json::write(summary, json::Layout::Indented);
}

// The capture time is a parameter rather than read here, so that this text and the metadata record
// carry the same instant.
std::string session_timeline_json(const SessionRecord& session, const std::optional<ScoreResult>& score,
                                  std::int64_t captured_at_ms) {
    json::Sorted timeline = json::Sorted::object();
    timeline["captured_at_ms"] = captured_at_ms;
    timeline["launch_time_ms"] = session.launch_time_ms;
    timeline["note"] = std::string(kTimelineNote);
    timeline["score"] = score_json(score);
    timeline["session_id"] = session.id.to_string();
    return json::write(timeline, json::Layout::Indented);
}

std::optional<fs::path> allocation_trace_file(const fs::path& dir) {
    // The order decides when both files exist: the .zst one is returned. With the error code form,
    // a missing folder or a failed lookup counts as no trace and does not throw.
    for (const std::string_view suffix : {".zst", ".gz"}) {
        const fs::path candidate = dir / (std::string(kAllocationTraceStem) + std::string(suffix));
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string allocation_trace_line(const fs::path& trace) {
    return fmt::format("Allocation trace: {} (open it with heaptrack --analyze {})",
                       text::repair_utf8(trace.filename().string()),
                       single_quoted(text::repair_utf8(trace.string())));
}

std::string session_reasons_text(const std::optional<ScoreResult>& score, const std::optional<fs::path>& trace) {
    std::string text = session_reasons_text(score);
    // The reasons end in a line break, so the extra one in front sets the trace off by an empty
    // line: "No score data available.", a blank line, then the trace.
    if (trace) text += fmt::format("\n{}\n", allocation_trace_line(*trace));
    return text;
}

std::string session_reasons_text(const std::optional<ScoreResult>& score) {
    if (!score) return std::string(kNoScoreReasons);
    // A group snapshot's reasons without its "Group: " line: a session has one root process.
    const std::string full = artifacts::reasons_text("", *score);
    // Cuts through the first line break. If there were none, find would give npos, npos + 1 wraps
    // to 0 and the text would stay whole.
    return full.substr(full.find('\n') + 1);
}

Result<std::string> capture_session_evidence(const platform::ProcessPlatform& platform, const SessionRecord& session,
                                             const std::optional<ScoreResult>& score, const SessionCapture& capture,
                                             const artifacts::SnapshotTools& tools) {
    const fs::path dir(session.artifact_dir);
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(std::move(made.error()));

    const std::int64_t captured_at_ms = clock::now_ms();
    const auto write = [&dir](std::string_view name, const std::string& bytes) {
        return artifacts::write_evidence_file(dir, name, bytes);
    };
    if (auto written = write("summary.json", session_summary_json(session, score)); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto written = write("timeline.json", session_timeline_json(session, score, captured_at_ms)); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // The folder is searched anew at each capture, so a trace that was missing at an earlier one
    // is named once it is there.
    if (auto written = write("reasons.txt", session_reasons_text(score, allocation_trace_file(dir))); !written) {
        return std::unexpected(std::move(written.error()));
    }

    // A session has one root process, so the tool files carry no pid in their names. The size
    // is measured before metadata.json is replaced: the earlier capture's files count too.
    std::vector<artifacts::EvidenceTarget> targets;
    // Without a root pid the list stays empty, and the call below still gets the record.
    if (session.root_pid) targets.push_back({.pid = *session.root_pid, .file_suffix = ""});

    ArtifactMetadata record;
    // Captures of a session share its folder and file names, so the fresh id is what tells their
    // records apart.
    record.artifact_id = Uuid::new_v4().to_string();
    record.captured_at_ms = captured_at_ms;
    record.origin = capture.origin;
    record.tier = capture.tier;
    // A capture without a score is recorded as Low and 0, the lowest claim, so a 0 in the record
    // does not prove that scoring ran.
    record.confidence = score ? score->confidence : Confidence::Low;
    record.score_at_capture = score ? score->score : 0;
    record.app_group_key = capture.group_key.value_or(session_group_key(session));
    record.session_id = session.id;
    record.dir_path = session.artifact_dir;
    if (auto written = artifacts::run_evidence_tools(platform, dir, targets, tools,
                                                     {.truncate = capture.truncate, .soft_cap = capture.soft_cap},
                                                     std::move(record));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return text::repair_utf8((dir / "summary.json").string());
}

}  // namespace tembrix::session
