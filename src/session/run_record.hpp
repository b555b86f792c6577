// A wrapped run's session on record. The run puts its session on record once its command runs;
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
#include <string_view>

#include "common/error.hpp"
#include "platform/spawn.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

// Why a run failed whose command ended well but whose evidence or end could not be written
// (a full disk, say); the error names the file.
inline constexpr std::string_view kSummaryUnwrittenReason = "Its summary could not be written: {}.";
// Why a run failed whose command exited with an error status.
inline constexpr std::string_view kExitStatusReason = "The command exited with status {}.";

// The session's final status: Failed with kExitStatusReason when the command exited with an error
// status, else Failed with kSummaryUnwrittenReason when a write of the run's end failed
// (`end_written`), else Completed. A command ended by a signal (an interrupt) ends as one that
// exited well.
void set_final_status(SessionRecord& record, const std::optional<platform::ExitStatus>& exit_status,
                      const Status& end_written);

// How many times the final status is written at most, and the pause between two tries.
inline constexpr int kCloseTries = 3;

class RunRecord {
public:
    // The pause that the closing takes between two tries.
    using Pause = std::function<void()>;

    RunRecord(Store& store, Pause pause);

    // Puts the session on record when it is not yet and a try is due: at once and at each of the
    // next 15 calls, then after two calls, four ... up to 16 between tries, so that a database
    // that refuses every write is not asked (and the refusal not logged) every cycle of a long
    // run. Cheap once the session is on record.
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
    std::uint32_t tries_ = 0;
    std::uint32_t calls_until_try_ = 0;
    std::uint32_t gap_ = 1;
};

}  // namespace tembrix::session
