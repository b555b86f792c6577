#include "session/filed_runs.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "artifacts/metadata_json.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "platform/allocation_tracer.hpp"
#include "prune/storage_usage.hpp"
#include "session/monitor_sessions.hpp"
#include "session/run_record.hpp"
#include "session/start_record.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> filing_log() { return log::logger("tembrix"); }

FolderFiling leave_folder(const fs::path& dir, const Error& why) {
    filing_log()->warn("{}", text::escape_control(fmt::format("the session folder {} is left as it is: {}",
                                                               dir.string(), why.to_string())));
    return FolderFiling::Left;
}

bool same_session_folder(const fs::path& a, const fs::path& b) {
    const auto normal = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    return normal(a) == normal(b);
}

// The text of the file `name` in `dir`, none when it is not there.
Result<std::optional<std::string>> read_folder_file(const fs::path& dir, std::string_view name) {
    const fs::path path = dir / name;
    auto text = read_run_file(path);
    if (!text) return std::unexpected(std::move(text.error()).context("reading " + path.string()));
    return text;
}

// The closing record in `dir` of the session `id`, none when there is none.
Result<std::optional<ClosingRecord>> folder_closing(const fs::path& dir, const Uuid& id) {
    auto text = read_folder_file(dir, kClosingRecordName);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<ClosingRecord>();
    auto closing = parse_closing_record(**text);
    if (!closing) return std::unexpected(std::move(closing.error()).context("reading " + (dir / kClosingRecordName).string()));
    if (closing->id != id) return std::unexpected(Error(fmt::format("{} is another session's", kClosingRecordName)));
    return std::optional(std::move(*closing));
}

// The rows of the captures of the session `id` that its folder `dir` describes: `listed` (those
// its closing record lists) and the one its metadata.json describes, each the session's own.
Result<std::vector<ArtifactMetadata>> folder_captures(const fs::path& dir, const Uuid& id,
                                                      std::vector<ArtifactMetadata> listed) {
    auto metadata_text = read_folder_file(dir, artifacts::kMetadataFileName);
    if (!metadata_text) return std::unexpected(std::move(metadata_text.error()));
    if (*metadata_text) {
        auto metadata = parse_artifact_metadata(**metadata_text);
        if (!metadata) {
            return std::unexpected(
                std::move(metadata.error()).context("reading " + (dir / artifacts::kMetadataFileName).string()));
        }
        listed.push_back(std::move(*metadata));
    }
    for (const ArtifactMetadata& capture : listed) {
        if (capture.session_id != id || !same_session_folder(capture.dir_path, dir)) {
            return std::unexpected(Error(fmt::format("capture {} is another session's", capture.artifact_id)));
        }
    }
    return listed;
}

// Saves the captures' rows of the session `id`, whose records in `dir` are all that lists them
// until the history holds them: success only once every row is committed. A row the database
// refused, dropped or keeps waiting in memory (which a stop of the engine loses) leaves the
// records where they are, and the log says which capture waits.
bool save_captures(Store& store, const fs::path& dir, const Uuid& id, const std::vector<ArtifactMetadata>& captures) {
    for (const ArtifactMetadata& capture : captures) {
        const Status saved = committed(save_artifact_metadata(store, capture));
        if (saved) continue;
        filing_log()->warn("{}", text::escape_control(fmt::format(
                                     "the records of session {} stay in {} until the history holds capture {}: {}",
                                     id.to_string(), dir.string(), capture.artifact_id, saved.error().to_string())));
        return false;
    }
    return true;
}

}  // namespace

FolderFiling file_folder_run(Store& store, const fs::path& dir, const platform::ProcessPlatform& platform) {
    auto start_text = read_folder_file(dir, kStartRecordName);
    if (!start_text) return leave_folder(dir, start_text.error());
    if (!*start_text) return FolderFiling::NoRecord;
    auto start = parse_start_record(**start_text);
    if (!start) return leave_folder(dir, std::move(start.error()).context("reading " + (dir / kStartRecordName).string()));
    // A record is this folder's only when its id names the folder and it names the folder back: a
    // record copied or planted elsewhere never files a session under another folder.
    if (dir.filename() != start->id.to_string().substr(0, kShortIdLength) || !same_session_folder(start->artifact_dir, dir)) {
        return leave_folder(dir, Error(fmt::format("{} names another session folder", kStartRecordName)));
    }

    const auto on_record = session_on_record(store, start->id);
    if (!on_record) {
        filing_log()->warn("{}", text::escape_control(fmt::format(
                                     "cannot tell whether session {} is on record: {}; it is filed at a later start",
                                     start->id.to_string(), on_record.error().to_string())));
        return FolderFiling::Left;
    }
    if (*on_record) {
        // On record, but maybe still as Running: the run's last save was refused, and its closing
        // record says how it ended. A run still going closes its session itself.
        if (run_process_running(*start, platform)) return FolderFiling::Left;
        if (close_from_folder(store, dir, start->id) == ClosingOutcome::Refused) return FolderFiling::Left;
        remove_run_records(dir);
        return FolderFiling::OnRecord;
    }
    // Where the folder lock could not tell (the run went on without holding its folder), the run's
    // own process does: a run still trying to save its session closes it itself.
    if (run_process_running(*start, platform)) return FolderFiling::Left;

    SessionRecord row = std::move(*start);
    auto closing = folder_closing(dir, row.id);
    if (!closing) return leave_folder(dir, closing.error());
    std::vector<ArtifactMetadata> listed;
    if (*closing) {
        row.root_pid = (*closing)->root_pid;
        row.status = (*closing)->status;
        row.failure_reason = std::move((*closing)->failure_reason);
        listed = std::move((*closing)->captures);
    } else {
        // The run ended before it could say how: killed, or the computer went down.
        row.status = SessionStatus::Failed;
        row.failure_reason = std::string(kRunEndedReason);
    }
    const auto captures = folder_captures(dir, row.id, std::move(listed));
    if (!captures) return leave_folder(dir, captures.error());

    // The captures first: a session on record is one whose records are done with.
    if (!save_captures(store, dir, row.id, *captures)) return FolderFiling::Left;
    if (!save_session(store, row)) return FolderFiling::Left;
    filing_log()->info("session {} was not on record; it is filed from its folder as {}", row.id.to_string(),
                       kSessionStatusNames[static_cast<std::size_t>(row.status)]);
    remove_run_records(dir);
    return FolderFiling::Filed;
}

FolderClosing close_from_folder(Store& store, const fs::path& dir, const Uuid& id) {
    const auto unfit = [&](const Error& why) {
        filing_log()->warn("{}", text::escape_control(fmt::format("the closing record of session {} is not taken: {}",
                                                                   id.to_string(), why.to_string())));
        return FolderClosing{ClosingOutcome::NothingToClose};
    };
    auto closing = folder_closing(dir, id);
    if (!closing) return unfit(closing.error());
    if (!*closing) return FolderClosing{ClosingOutcome::NothingToClose};
    const auto captures = folder_captures(dir, id, std::move((*closing)->captures));
    if (!captures) return unfit(captures.error());
    // The session before its captures: once it is on record as it ended, no sweep can take it for
    // a run that was killed, and its records, kept until the captures' rows are in too, let a later
    // start file those.
    const auto ended = end_running_session(store, id, (*closing)->status, (*closing)->failure_reason,
                                           (*closing)->root_pid);
    if (!ended) return FolderClosing{ClosingOutcome::Refused};
    if (*ended) {
        filing_log()->info("session {} was left running on record; it is closed from its folder as {}",
                           id.to_string(), kSessionStatusNames[static_cast<std::size_t>((*closing)->status)]);
    }
    if (!save_captures(store, dir, id, *captures)) return FolderClosing{ClosingOutcome::Refused};
    if (!*ended) return FolderClosing{ClosingOutcome::NothingToClose};
    remove_run_records(dir);
    return FolderClosing{ClosingOutcome::Closed};
}

std::vector<fs::path> session_folders(const fs::path& sessions_dir) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(sessions_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (it->symlink_status(type_error).type() == fs::file_type::directory) folders.push_back(it->path());
    }
    return folders;
}

void file_abandoned_runs(Store& store, const fs::path& sessions_dir, const platform::ProcessPlatform& platform) {
    for (const fs::path& dir : session_folders(sessions_dir)) {
        const auto claimed = platform::claim_abandoned_folder(dir);
        if (!claimed || !claimed->has_value()) continue;
        (void)file_folder_run(store, dir, platform);
    }
}

void file_abandoned_runs(Store& store) {
    file_abandoned_runs(store, data_dir() / "artifacts" / kSessionsDirName, *platform::make_linux_platform());
}

}  // namespace tembrix::session
