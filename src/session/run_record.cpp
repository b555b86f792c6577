/*
 * Decides how a wrapped run's session ended and gets that session and its captures into the store
 * even when the database refuses writes for a while. While the run goes on, refused rows are tried
 * again on a schedule counted in calls, not in time. At the end, a bounded number of tries is made
 * with an optional pause between them. The status has to be set on the record before it is closed,
 * because closing picks its kind of write from that status. What is still refused comes back as an
 * error, which the closing line turns into text for the user.
 */
#include "session/run_record.hpp"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Ending by one of these leaves the session Completed, while SIGKILL or SIGSEGV makes it Failed.
bool is_request_to_end(int signal) {
    return signal == SIGTERM || signal == SIGHUP || signal == SIGINT || signal == SIGQUIT;
}

// No value means nothing to blame on the command, which includes a missing exit status. The code
// is looked at before the signal, so a shell that exits with 143 after its child got SIGTERM still
// counts as failed.
std::optional<std::string> command_failure(const std::optional<platform::ExitStatus>& exit_status) {
    if (!exit_status) return std::nullopt;
    if (exit_status->code) {
        if (*exit_status->code == 0) return std::nullopt;
        return fmt::format(kExitStatusReason, *exit_status->code);
    }
    if (!exit_status->signal || is_request_to_end(*exit_status->signal)) return std::nullopt;
    const int signal = *exit_status->signal;
    // Gives the name without its SIG prefix, and null for a number it has no name for, such as a
    // real-time signal.
    const char* name = ::sigabbrev_np(signal);
    const std::string which =
        name != nullptr ? fmt::format("signal {} (SIG{})", signal, name) : fmt::format("signal {}", signal);
    return fmt::format(kSignalReason, which);
}

// The command's own failure wins over an end that could not be written, so only one reason is
// kept.
void set_final_status(SessionRecord& record, const std::optional<platform::ExitStatus>& exit_status,
                      const Status& end_written) {
    if (auto failure = command_failure(exit_status)) {
        record.status = SessionStatus::Failed;
        record.failure_reason = std::move(failure);
    } else if (!end_written) {
        record.status = SessionStatus::Failed;
        record.failure_reason = fmt::format(kSummaryUnwrittenReason, end_written.error().to_string());
    } else {
        record.status = SessionStatus::Completed;
        // Clears a reason the record may still carry, so a Completed session never shows one.
        record.failure_reason.reset();
    }
}

// Starts as an error so that the first due save goes ahead and closing writes the whole record.
RunRecord::RunRecord(Store& store, Pause pause)
    : store_(&store), pause_(std::move(pause)), saved_(std::unexpected(Error("the session was not saved"))) {}

bool RetrySchedule::due() {
    if (calls_until_try_ > 0) {
        --calls_until_try_;
        return false;
    }
    // The gap doubles from the 16th try on: from 1 it goes 2, 4, 8, 16 and stays there.
    if (++tries_ > kQuickTries) gap_ = std::min(gap_ * 2, kLongestGap);
    // The call that tries counts as part of the gap: a gap of 4 skips three calls.
    calls_until_try_ = gap_ - 1;
    return true;
}

void RunRecord::save_when_due(const SessionRecord& record) {
    // Once the row is saved the schedule is no longer advanced.
    if (saved_ || !schedule_.due()) return;
    saved_ = save_session(*store_, record);
}

Status RunRecord::close(const SessionRecord& record) {
    Status written;
    for (int attempt = 0; attempt < kCloseTries; ++attempt) {
        // The first try is made at once, and an empty pause is allowed.
        if (attempt > 0 && pause_) pause_();
        // A row that is there takes the status alone (Completed); anything else, and a row that
        // could not be completed (gone, or the database refused), gets the whole record, which
        // puts on record a session that never got there.
        const bool update = saved_ && attempt == 0 && record.status == SessionStatus::Completed;
        // The short update is given only the id, so it could not carry a failure reason; a Failed
        // session is written whole.
        written = update ? update_session_status(*store_, record.id) : save_session(*store_, record);
        if (written) {
            saved_ = {};
            return written;
        }
    }
    return written;
}

}  // namespace tembrix::session

namespace tembrix::session {

CaptureFiling::CaptureFiling(Store& store, RunRecord::Pause pause) : store_(&store), pause_(std::move(pause)) {}

void CaptureFiling::file_when_due() {
    // The schedule moves only while something is refused.
    if (refused_.empty() || !schedule_.due()) return;
    (void)try_refused();
}

// A refusal is not returned here: the record is copied and kept for later tries.
void CaptureFiling::file(const ArtifactMetadata& record) {
    if (Status saved = committed(save_artifact_metadata(*store_, record)); !saved) {
        last_refusal_ = std::move(saved.error());
        refused_.push_back(record);
    }
}

Status CaptureFiling::try_refused() {
    Status last;
    std::vector<ArtifactMetadata> still;
    for (ArtifactMetadata& record : refused_) {
        if (Status saved = committed(save_artifact_metadata(*store_, record)); !saved) {
            // Copied, not moved, because the whole status is moved on the next line.
            last_refusal_ = saved.error();
            last = std::move(saved);
            still.push_back(std::move(record));
        }
    }
    // Only the rows refused again remain, in their old order.
    refused_ = std::move(still);
    return last;
}

Status CaptureFiling::finish() {
    for (int attempt = 0; attempt < kCloseTries && !refused_.empty(); ++attempt) {
        if (attempt > 0 && pause_) pause_();
        (void)try_refused();
    }
    return outcome(false);
}

Status CaptureFiling::outcome(bool filed_later) const {
    if (refused_.empty()) return {};
    const std::size_t n = refused_.size();
    std::string clause;
    if (filed_later) {
        clause = n == 1 ? "1 capture will be filed at the next start" : fmt::format("{} captures will be filed at the next start", n);
    } else {
        clause = n == 1 ? "1 capture is not in the history" : fmt::format("{} captures are not in the history", n);
    }
    // Only the latest refusal is named, however many captures are left.
    return std::unexpected(Error(last_refusal_).context(clause));
}

std::string session_end_line(const Uuid& session_id, const Status& saved, const Status& written,
                             const std::optional<std::string>& failure, const Status& filed, bool filed_later) {
    const std::string short_id = session_id.to_string().substr(0, kShortIdLength);
    std::string line;
    // The worst news decides the wording: an unsaved session hides an unwritten end, which hides
    // the command's failure.
    if (!saved) {
        line = fmt::format("[tembrix] session {} {}: {}", short_id,
                           filed_later ? "will be filed at the next start" : "is not on record",
                           saved.error().to_string());
    } else if (!written) {
        line = fmt::format("[tembrix] session {} is incomplete: {}{}", short_id, written.error().to_string(),
                           filed_later ? "; it will be closed at the next start" : "");
    } else if (failure) {
        // The reason is a sentence of its own ("The command was ended by signal 11 (SIGSEGV).");
        // here it follows a colon.
        std::string why = *failure;
        // The cast matters: tolower is undefined for a negative char.
        if (!why.empty()) why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
        if (why.ends_with('.')) why.pop_back();
        line = fmt::format("[tembrix] session {} failed: {}", short_id, why);
    } else {
        line = fmt::format("[tembrix] session {} complete", short_id);
    }
    // Added to whichever line was chosen, so a complete session can still report captures left
    // out.
    if (!filed) line += fmt::format("; {}", filed.error().to_string());
    return line;
}

}  // namespace tembrix::session
