#include "session/abandoned_sessions.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/capture_tools.hpp"
#include "session/filed_runs.hpp"
#include "session/monitor_sessions.hpp"
#include "session/session_evidence.hpp"
#include "session/start_record.hpp"
#include "store/sessions.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> sweep_log() { return log::logger("tembrix"); }

// Removes what an unfinished recording or an unfinished write left in a folder the caller has
// claimed; true when there was something.
bool remove_unfinished_files(const fs::path& dir) {
    bool removed = platform::remove_recording_leftovers(dir, kAllocationTraceStem);
    std::vector<fs::path> partial;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (it->path().filename().string().ends_with(platform::kPartialFileSuffix) &&
            it->symlink_status(type_error).type() == fs::file_type::regular) {
            partial.push_back(it->path());
        }
    }
    for (const fs::path& path : partial) {
        if (::unlink(path.c_str()) == 0) removed = true;
    }
    return removed;
}

// Adds the line that says the run was ended to the folder's reasons.txt (made when there is
// none), once.
Status note_run_ended(const fs::path& dir) {
    const fs::path reasons = dir / "reasons.txt";
    // One that is no regular file of the run's (a FIFO, a device, a huge file) is left as it is.
    auto read = read_regular_file(reasons, {.max_bytes = kRunRecordBound});
    if (!read) return std::unexpected(std::move(read.error()).context("reading " + reasons.string()));
    std::string text = std::move(*read).value_or(std::string());
    if (text.find(kRunEndedReason) != std::string::npos) return {};
    text += text.empty() ? std::string(kRunEndedReason) + "\n" : "\n" + std::string(kRunEndedReason) + "\n";
    if (auto written = platform::write_artifact_file(reasons, text); !written) {
        return std::unexpected(std::move(written.error()).context("writing " + reasons.string()));
    }
    return {};
}

bool fail_session(Store& store, const SessionRecord& session) {
    const auto failed = fail_running_session(store, session.id, std::string(kRunEndedReason));
    if (failed && *failed) {
        sweep_log()->info("session {} was left running by a run that has ended; it is marked failed",
                          session.id.to_string());
    }
    return failed && *failed;
}

// A Running session whose run may have ended.
void close_if_abandoned(Store& store, const fs::path& sessions_dir, const SessionRecord& session,
                        const platform::ProcessPlatform& platform) {
    const fs::path dir = fs::path(session.artifact_dir).lexically_normal();
    std::error_code ec;
    const bool own_folder = dir.parent_path() == sessions_dir.lexically_normal() && dir.has_filename() &&
                            fs::symlink_status(dir, ec).type() == fs::file_type::directory;
    if (!own_folder) {
        // A run recorded with its process has ended when that process has, whatever became of
        // its program.
        const bool run_ended =
            recorded_run(session) ? !run_process_running(session, platform) : !root_running(session, platform);
        if (run_ended) (void)fail_session(store, session);
        return;
    }
    // Held by its run, which is still going: the session is that run's to close. Where the
    // filesystem refuses the lock, the run's own process tells; a session recorded without it
    // cannot be judged, and is left.
    const auto claimed = platform::claim_abandoned_folder(dir);
    if (claimed && !claimed->has_value()) return;
    if (run_process_running(session, platform)) return;
    if (!claimed && !session.run_pid) return;
    (void)remove_unfinished_files(dir);
    // A run whose last save the database refused said in its folder how it ended: the session is
    // closed from there (its records go with it), and while the database refuses that closing, the
    // session and its records are left for a later sweep, never failed as a killed run's.
    if (close_from_folder(store, dir, session.id) != ClosingOutcome::NothingToClose) return;
    // The run may have closed its session after the list was read; only a session still
    // Running is failed.
    if (!fail_session(store, session)) return;
    // The session is on record: its run's records have nothing more to say.
    remove_run_records(dir);
    if (::rmdir(dir.c_str()) == 0) return;
    if (errno != ENOTEMPTY && errno != EEXIST) return;
    if (auto noted = note_run_ended(dir); !noted) {
        sweep_log()->warn("cannot note the end of session {}: {}", session.id.to_string(),
                          noted.error().to_string());
    }
}

}  // namespace

void close_abandoned_sessions(Store& store, const fs::path& sessions_dir, const platform::ProcessPlatform& platform,
                              bool alone) {
    for (const SessionRecord& session : load_running_sessions(store)) {
        close_if_abandoned(store, sessions_dir, session, platform);
    }
    // A folder without a session on record (the database would not take it while its run went
    // on, or its run was killed before it saved it) or of a closed one. A run whose start record
    // is there is filed first, before anything of its folder goes. Then what an unfinished
    // recording or write left goes, and the folder when nothing else is in it.
    for (const fs::path& dir : session_folders(sessions_dir)) {
        const auto claimed = platform::claim_abandoned_folder(dir);
        if (!claimed || !claimed->has_value()) continue;
        // A folder with a start record was held by its run before the record was written, so a
        // claimed one is an ended run's even without the sessions folder to ourselves.
        (void)file_folder_run(store, dir, platform);
        // Without it, a folder may be a run's that has made it and not yet held it.
        if (!alone) continue;
        (void)remove_unfinished_files(dir);
        (void)::rmdir(dir.c_str());
    }
}

}  // namespace tembrix::session
