// Runs whose session never got on record, filed from their folders. A run whose database stayed
// busy (or refused writes) for as long as the run went on still leaves its start record, and
// usually its closing record, in its session folder (start_record.hpp); the next wrap or engine
// to start files that session into the history, so that no run is lost from it.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/process_platform.hpp"
#include "store/store.hpp"
#include "store/uuid.hpp"

namespace tembrix::session {

// What became of one folder.
enum class FolderFiling {
    NoRecord,  // no start record: not a folder this filing is about
    OnRecord,  // its session was on record already; its records are gone
    Filed,     // its session and its captures are now in the history
    Left,      // left as it is: its run still goes, a record is unfit, or the database said no
};

// What a closing record in a session folder did for its session (close_from_folder).
enum class ClosingOutcome {
    Closed,          // the session is on record as the record says it ended, with its captures'
                     // rows, and the run's records are gone
    Refused,         // the database refused a row, could not say, or keeps a capture's row waiting in
                     // memory (committed only later, or lost with a stop): the records stay for a
                     // later try
    NothingToClose,  // no closing record, an unfit one (a warning says why), or a session no longer
                     // Running (the captures' rows are filed all the same); the records stay
};
struct FolderClosing {
    ClosingOutcome outcome = ClosingOutcome::NothingToClose;

    bool operator==(ClosingOutcome other) const { return outcome == other; }
    // True when the session was closed: for a caller that asks nothing more.
    explicit operator bool() const { return outcome == ClosingOutcome::Closed; }
};

// Files the run of `dir`, a session folder the caller has claimed (claim_abandoned_folder: no run
// holds it). When it holds a start record and its session is not on record, the session goes into
// the history with the status its closing record gives (without one, Failed with the sweep's
// reason), together with the rows of its captures: those the closing record lists and the one its
// metadata.json describes (a capture's id keeps each once). Once its session and those rows are
// committed the records go, so a second filing finds nothing to do; a row the store only keeps in
// memory for a busy database leaves them for a later filing.
// A session on record that is still Running is closed from its closing record (close_from_folder);
// its records go once it is closed, or when there is nothing to close it from.
// A record that is unfit (a link, not a regular file, too large, not the JSON of a record, a key
// twice, a wrong type, naming another session or folder) leaves the folder as it is, with a
// warning. So does a database that cannot say whether the session is on record, or refuses a row
// (logged by the store): a later start tries again. A run whose wrap process still goes (where
// the folder lock could not tell) is left to close its own session.
FolderFiling file_folder_run(Store& store, const std::filesystem::path& dir,
                             const platform::ProcessPlatform& platform);

// Closes the session `id`, on record as Running while its run has ended (a run whose last save the
// database refused), as the closing record in its folder `dir` says it ended, files the rows of the
// captures the folder describes, and then removes the run's records once the database has
// committed them all. The session is closed before the captures' rows are saved, so that a
// database refusing one of those (or keeping it waiting in memory) still leaves it on record as it
// ended (the outcome is Refused, and the records stay for a later start to file the rows).
// The caller has claimed the folder (or its filesystem refuses the claim). Whatever else happens
// the records stay, for the caller to deal with: a caller never takes a refused closing for a run
// that ended without saying how.
[[nodiscard]] FolderClosing close_from_folder(Store& store, const std::filesystem::path& dir, const Uuid& id);

// The folders directly under `sessions_dir`, links to folders left out.
[[nodiscard]] std::vector<std::filesystem::path> session_folders(const std::filesystem::path& sessions_dir);

// At the engine's start: files the run of every session folder under `sessions_dir` that nobody
// holds, each claimed while it is filed. A folder held by its run, or that cannot be claimed
// (a link, a filesystem without locks), is not touched.
void file_abandoned_runs(Store& store, const std::filesystem::path& sessions_dir,
                         const platform::ProcessPlatform& platform);
// The same for the sessions folder of the data directory, on this system.
void file_abandoned_runs(Store& store);

}  // namespace tembrix::session
