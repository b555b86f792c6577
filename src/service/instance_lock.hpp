// One ui-backend service per data directory: an advisory whole-file lock (flock) on `app.lock`,
// with the holder's identity written into the file so that a second service can say who runs.
// The kernel drops the lock when its holder dies, so a file left behind by a crashed service
// never blocks the next one: a free lock is simply taken over and the file rewritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::service {

inline constexpr std::string_view kLockFileName = "app.lock";

inline constexpr std::string_view kAlreadyRunningMessage = "Tembrix is already running";
inline constexpr std::string_view kAcquiringContext = "acquiring instance lock";

// The content of `app.lock`: one compact JSON object, members in this order, no final line feed.
struct LockMetadata {
    std::uint32_t pid = 0;
    std::uint64_t process_start_secs = 0;
    std::uint64_t process_start_micros = 0;  // 0..999999
    std::string executable_path;             // invalid UTF-8 written as U+FFFD

    bool operator==(const LockMetadata&) const = default;
};

[[nodiscard]] std::string lock_metadata_json(const LockMetadata& metadata);
// Members in any order, unknown ones ignored; each of the four required, once; nothing but
// white space after the object.
[[nodiscard]] Result<LockMetadata> parse_lock_metadata(std::string_view text);

struct ProcessStartTime {
    std::uint64_t secs = 0;
    std::uint64_t micros = 0;
    bool operator==(const ProcessStartTime&) const = default;
};

// When the process started, as the platform reports it. Error "proc_pidinfo failed for pid
// <pid>" under the context "querying pid <pid>" when the process cannot be looked at.
[[nodiscard]] Result<ProcessStartTime> query_process_start_time(std::uint32_t pid);

// The held lock: the lock file's path and its open, locked descriptor. Dropping it releases the
// lock (release_instance_lock) and closes the descriptor.
class InstanceLock {
public:
    InstanceLock(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] bool held() const { return fd_.valid(); }

private:
    friend void release_instance_lock(InstanceLock& lock);
    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

// Takes the lock on `path` (normally <data directory>/app.lock), creating the file and its
// directory when missing, and writes this process's LockMetadata into it. A lock held by
// another service gives, under the context "acquiring instance lock", either
// "Tembrix is already running (pid <pid>, executable <path>)" when the recorded process is
// still the one that wrote the file, or plain "Tembrix is already running". A held lock is
// never broken, whatever its file says.
[[nodiscard]] Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& path);

// Unlocks, and removes the path only when it still names the locked file (same device and
// inode, compared before unlocking): a file that replaced it belongs to someone else. Never
// fails; a released lock stays released. Called by the destructor.
void release_instance_lock(InstanceLock& lock);

}  // namespace tembrix::service
