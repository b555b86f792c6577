// A relaunch's log kept within its budget: what the run writes to its standard output and
// error (its own lines, its log and the command's output, which inherits both) passes through a
// relay that keeps the first bytes, notes the cut once and drops the rest; the log, note
// included, never passes its limit. While the relay may write, it holds the log as its writer
// (platform/writer_hold.hpp), so that the pruning leaves it in place.
//
// The relay is a process of its own, not a thread of the run: what the command leaves running (a
// launcher's real program, a single-instance hand-off, a daemon) holds the same pipe and goes on
// writing after the command and the run have ended, and a pipe without a reader would kill it
// with SIGPIPE at its next write. The relay reads for as long as anyone holds the pipe, keeps the
// budget over all of it, and never stops reading, whatever becomes of the log (a full disk, a
// reader that went away): past the budget, or when the log cannot be written, bytes are read and
// dropped, so no writer ever waits on it. It ends once the last writer has closed the pipe. It
// runs in a session of its own, so that the terminal's signals and a signal to the run's process
// group leave it, and holds nothing but the pipe and the log.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/unique_fd.hpp"

namespace tembrix::session {

// Keeps what the run writes to its standard output and error within a byte limit: both
// descriptors are replaced by the relay's pipe, whose bytes it copies to the original standard
// output until the limit less the note. When it goes, the run hands over: it waits (a few seconds at most)
// until the relay has passed on everything the run itself wrote, then puts its originals back;
// the relay goes on for the processes that still hold the pipe.
class CappedOutput {
public:
    // None when the descriptors or the relay cannot be set up; the output then goes uncapped.
    static std::unique_ptr<CappedOutput> install(std::uint64_t limit);
    ~CappedOutput();
    CappedOutput(const CappedOutput&) = delete;
    CappedOutput& operator=(const CappedOutput&) = delete;

    // Takes the saved originals and the run's end of the relay's control socket; `install`
    // makes them.
    CappedOutput(platform::UniqueFd out, platform::UniqueFd err, platform::UniqueFd control);

private:
    void hand_over() const;

    platform::UniqueFd saved_out_;
    platform::UniqueFd saved_err_;
    platform::UniqueFd control_;
};

}  // namespace tembrix::session
