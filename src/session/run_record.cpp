#include "session/run_record.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tembrix::session {

namespace {

// Tries made one call apart before they grow apart: a database busy for a while (a hundred runs
// started at once) takes the session within seconds of letting go.
constexpr std::uint32_t kQuickTries = 15;
// The longest gap between two saves, in calls (sampling cycles).
constexpr std::uint32_t kLongestGap = 16;

}  // namespace

void set_final_status(SessionRecord& record, const std::optional<platform::ExitStatus>& exit_status,
                      const Status& end_written) {
    if (exit_status && exit_status->code.value_or(0) != 0) {
        record.status = SessionStatus::Failed;
        record.failure_reason = fmt::format(kExitStatusReason, *exit_status->code);
    } else if (!end_written) {
        record.status = SessionStatus::Failed;
        record.failure_reason = fmt::format(kSummaryUnwrittenReason, end_written.error().to_string());
    } else {
        record.status = SessionStatus::Completed;
        record.failure_reason.reset();
    }
}

RunRecord::RunRecord(Store& store, Pause pause)
    : store_(&store), pause_(std::move(pause)), saved_(std::unexpected(Error("the session was not saved"))) {}

void RunRecord::save_when_due(const SessionRecord& record) {
    if (saved_) return;
    if (calls_until_try_ > 0) {
        --calls_until_try_;
        return;
    }
    if (++tries_ > kQuickTries) gap_ = std::min(gap_ * 2, kLongestGap);
    saved_ = save_session(*store_, record);
    if (!saved_) calls_until_try_ = gap_ - 1;
}

Status RunRecord::close(const SessionRecord& record) {
    Status written;
    for (int attempt = 0; attempt < kCloseTries; ++attempt) {
        if (attempt > 0 && pause_) pause_();
        // A row that is there takes the status alone (Completed); anything else, and a row that
        // could not be completed (gone, or the database refused), gets the whole record, which
        // puts on record a session that never got there.
        const bool update = saved_ && attempt == 0 && record.status == SessionStatus::Completed;
        written = update ? update_session_status(*store_, record.id) : save_session(*store_, record);
        if (written) {
            saved_ = {};
            return written;
        }
    }
    return written;
}

}  // namespace tembrix::session
