// A wrapped run's session and its captures on record. The run puts its session on record once its command runs;
// a database that is busy (a hundred runs started at once, a service vacuuming) or refuses the
// write does not hold the command back and does not lose the session: the save is tried again
// while the run goes on, each time with the record as it then stands, until the session is on
// record. At the end of the run the session is closed with its final status, which is written
// only to a row that exists (a run whose session never got on record writes the whole record
// instead), and tried again a few times before the run gives up on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/spawn.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

// Why a run failed whose command ended well but whose evidence or end could not be written
// (a full disk, say); the error names the file.
inline constexpr std::string_view kSummaryUnwrittenReason = "Its summary could not be written: {}.";
// Why a run failed whose command exited with an error status.
inline constexpr std::string_view kExitStatusReason = "The command exited with status {}.";
// Why a run failed whose command a signal ended, other than a request to end it:
// "The command was ended by signal 11 (SIGSEGV)."
inline constexpr std::string_view kSignalReason = "The command was ended by {}.";

// Whether a signal that ended the command was a request to end it (SIGTERM, SIGHUP, SIGINT,
// SIGQUIT: from the person, the terminal or an action), which ends a run as one that exited
// well. Any other (a crash, an abort, a SIGKILL from outside such as the kernel's out-of-memory
// killer) fails the run.
[[nodiscard]] bool is_request_to_end(int signal);

// Why the run failed because of how its command ended: kExitStatusReason for an error status,
// kSignalReason for a signal that is no request to end; none when the command ended well (or its
// end is not known).
[[nodiscard]] std::optional<std::string> command_failure(const std::optional<platform::ExitStatus>& exit_status);

// The session's final status: Failed with command_failure's reason when the command failed, else
// Failed with kSummaryUnwrittenReason when a write of the run's end failed (`end_written`), else
// Completed.
void set_final_status(SessionRecord& record, const std::optional<platform::ExitStatus>& exit_status,
                      const Status& end_written);

// A session folder is named by the short id: the first characters of its session's id.
inline constexpr std::size_t kShortIdLength = 8;

// The progress line that ends a run: "[tembrix] session <short id> complete"; when the session
// never got on record, though it was tried until the run ended (`saved`, the last refusal), "will
// be filed at the next start: ..." where the run left its start record in its folder
// (`filed_later`, start_record.hpp), else "is not on record: ..."; when a write of the run's end
// failed (its evidence or its closing, "is incomplete: ...", `written`), the error naming the file
// or the database in its place, and "; it will be closed at the next start" where the run left
// its records for that (`filed_later`: its closing, or a capture's row, was refused); else, when
// the command failed (`failure`, the reason stored with the session), "failed: " and that reason
// ("failed: the command was ended by signal 11 (SIGSEGV)"). When captures of the run are not in
// the history (`filed`, CaptureFiling::outcome), the line goes on with "; " and that error.
[[nodiscard]] std::string session_end_line(const Uuid& session_id, const Status& saved, const Status& written = {},
                                           const std::optional<std::string>& failure = std::nullopt,
                                           const Status& filed = {}, bool filed_later = false);

// How many times the final status is written at most, and the pause between two tries.
inline constexpr int kCloseTries = 3;

// When a write the database refused is tried again, counted in calls (sampling cycles): at
// once and at each of the next 15 calls, then after two calls, four ... up to 16 between tries,
// so that a database that refuses every write is not asked (and the refusal not logged) every
// cycle of a long run, while one busy for a while (a hundred runs started at once) takes the
// write within seconds of letting go.
class RetrySchedule {
public:
    // Whether this call is one to try at; counts the try.
    [[nodiscard]] bool due();

private:
    std::uint32_t tries_ = 0;
    std::uint32_t calls_until_try_ = 0;
    std::uint32_t gap_ = 1;
};

class RunRecord {
public:
    // The pause that the closing takes between two tries.
    using Pause = std::function<void()>;

    RunRecord(Store& store, Pause pause);

    // Puts the session on record when it is not yet and a try is due (RetrySchedule). Cheap once
    // the session is on record.
    void save_when_due(const SessionRecord& record);

    [[nodiscard]] bool on_record() const { return saved_.has_value(); }
    // Success once a save went through; the last refusal otherwise.
    [[nodiscard]] const Status& saved() const { return saved_; }

    // Writes the final status (`record` as it now stands), up to kCloseTries times. The error is
    // that of the last try.
    Status close(const SessionRecord& record);

private:
    Store* store_;
    Pause pause_;
    Status saved_;
    RetrySchedule schedule_;
};

// The rows of a run's captures in the history. A capture whose files are on disk is listed only
// through its row, so a row the database refuses (busy with a hundred runs, say) is not dropped:
// it is tried again on the session's schedule while the run goes on, and a few times more at its
// end, like the session's closing.
class CaptureFiling {
public:
    CaptureFiling(Store& store, RunRecord::Pause pause);

    // Files the capture's row; one the database refuses is kept to be tried again.
    void file(const ArtifactMetadata& record);
    // Tries the refused rows again when a try is due (RetrySchedule). Cheap when none is left.
    void file_when_due();
    // Tries the refused rows still left up to kCloseTries times, with the pause between two
    // tries. The error is outcome(false).
    Status finish();

    // Success when every row is in the history; otherwise the last refusal, after how many
    // captures "are not in the history", or, when the run's folder files them later
    // (`filed_later`), "will be filed at the next start".
    [[nodiscard]] Status outcome(bool filed_later) const;

    [[nodiscard]] std::size_t unfiled() const { return refused_.size(); }
    // The rows still refused.
    [[nodiscard]] const std::vector<ArtifactMetadata>& refused() const { return refused_; }

private:
    // Tries every refused row once; the last refusal, or success when none is left.
    Status try_refused();

    Store* store_;
    RunRecord::Pause pause_;
    std::vector<ArtifactMetadata> refused_;
    Error last_refusal_{"the capture was not filed"};
    RetrySchedule schedule_;
};

}  // namespace tembrix::session
