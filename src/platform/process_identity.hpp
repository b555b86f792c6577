// Who a process is. A pid alone names a process only until it exits: the system hands the same
// number to a new program within seconds on a busy machine (a build spawns thousands). The pid
// together with the moment the process started is never reused, so everything the engine
// remembers about a process, and every signal it sends, goes by this pair.
#pragma once

#include <cstdint>

namespace tembrix::platform {

using Pid = std::int32_t;
using Uid = std::uint32_t;

struct ProcessIdentity {
    Pid pid = 0;
    // Start of the process in microseconds since the epoch, as the platform reports it. Only
    // ever compared with another reading of the same platform, never with a wall clock as is.
    std::uint64_t start_time_us = 0;

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// A file as the system knows it, whatever name or path it is reached by: two paths (a hard link,
// a bind mount, a symbolic link followed) lead to the same file exactly when both numbers agree,
// and a copy of a file is another file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Start time in whole seconds and the microseconds part as one count of microseconds.
[[nodiscard]] constexpr std::uint64_t start_time_us(std::uint64_t secs, std::uint64_t micros) {
    return secs * 1'000'000 + micros;
}

}  // namespace tembrix::platform
