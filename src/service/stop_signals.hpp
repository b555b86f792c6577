// SIGTERM, SIGINT and SIGHUP as a request to stop: while a StopSignals is alive, each of them
// makes its descriptor readable instead of ending the process, so the request loop, which waits
// on that descriptor beside its input, can end as it does at the end of input (lock released,
// store closed). A SIGHUP the process was started ignoring stays ignored. The handlers are
// process-wide; only one StopSignals may live at a time.
#pragma once

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::service {

class StopSignals {
public:
    // Installs the handlers; the previous dispositions come back when the object goes.
    [[nodiscard]] static Result<StopSignals> install();
    StopSignals(StopSignals&& other) noexcept;
    StopSignals& operator=(StopSignals&&) = delete;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    // Readable once a stop signal has arrived.
    [[nodiscard]] int fd() const { return read_end_.get(); }

private:
    StopSignals(platform::UniqueFd read_end, platform::UniqueFd write_end);

    platform::UniqueFd read_end_;
    platform::UniqueFd write_end_;
    bool installed_ = false;
};

}  // namespace tembrix::service
