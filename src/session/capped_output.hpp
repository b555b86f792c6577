// A relaunch's log kept within its budget: what the run writes to its standard output and
// error (its own lines, its log and the command's output, which inherits both) passes through a
// relay that keeps the first bytes up to a limit, notes the cut once and drops the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/unique_fd.hpp"

namespace tembrix::session {

// Keeps what the run writes to its standard output and error within a byte limit: both
// descriptors are replaced by a pipe whose other end a thread copies to the original
// destination until the limit, then notes the cut once and drops the rest. The originals are put
// back when the relay goes.
class CappedOutput {
public:
    // None when the descriptors cannot be set up; the output then goes uncapped.
    static std::unique_ptr<CappedOutput> install(std::uint64_t limit);
    ~CappedOutput();
    CappedOutput(const CappedOutput&) = delete;
    CappedOutput& operator=(const CappedOutput&) = delete;

    // Takes the saved originals and the pipe's read end; `install` makes them.
    CappedOutput(std::uint64_t limit, int out, int err, int read_end);

private:
    void relay();
    void keep(std::string_view bytes);
    void write_all(std::string_view bytes) const;

    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    bool cut_ = false;
    platform::UniqueFd saved_out_;
    platform::UniqueFd saved_err_;
    platform::UniqueFd read_end_;
    std::atomic<bool> stopping_ = false;
    std::thread relay_;
};
}  // namespace tembrix::session
