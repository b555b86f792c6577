// Readers of the /proc text formats the Linux backend uses. Pure functions over the file
// contents, kept apart from the file reads so that odd contents can be tested directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"

namespace tembrix::platform::proc {

// The fields of /proc/<pid>/stat that the backend uses.
struct StatFields {
    std::string comm;    // the short name between the parentheses
    char state = '?';
    Pid parent_pid = 0;
    std::uint64_t utime_ticks = 0;
    std::uint64_t stime_ticks = 0;
    std::uint64_t start_ticks = 0;   // clock ticks after boot
    std::uint64_t children_minor_faults = 0;  // of the children the process waited for
    Pid session_id = 0;
    Pid process_group = 0;
    int terminal = 0;  // tty_nr: 0 without a controlling terminal
    Pid terminal_foreground_group = -1;  // tpgid: the terminal's foreground process group, -1 without one
};

// The command name in the second field may hold spaces and parentheses, so the fields are
// counted from the last ')'. Unavailable when a needed field is missing or not a number.
[[nodiscard]] std::optional<StatFields> parse_stat(std::string_view text);

// The lines of /proc/<pid>/status that the backend uses; each is absent when the line is
// missing or malformed (kernel threads and zombies have no memory lines).
struct StatusFields {
    std::optional<char> state;
    std::optional<Uid> effective_uid;
    std::optional<Pid> parent_pid;
    std::optional<std::uint64_t> rss_anon_bytes;
    std::optional<std::uint64_t> vm_swap_bytes;
};
[[nodiscard]] StatusFields parse_status(std::string_view text);

// The context switches of /proc/<pid>/status, voluntary and not, added up: unchanged between two
// readings, the process did not run in between. None when a line is missing.
[[nodiscard]] std::optional<std::uint64_t> parse_context_switches(std::string_view text);

// The lines of /proc/<pid>/status that tell who holds a process stopped and what waits for it:
// TracerPid, and SigPnd and ShdPnd (the signals pending for the thread and for its whole group,
// in hexadecimal) joined. Each is absent when its line is missing or malformed.
struct HoldFields {
    std::optional<Pid> tracer_pid;
    std::optional<std::uint64_t> pending_signals;
};
[[nodiscard]] HoldFields parse_hold(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo, in bytes.
struct MemInfo {
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> available_bytes;
};
[[nodiscard]] MemInfo parse_meminfo(std::string_view text);

// The "btime" line of /proc/stat: boot time in seconds since the epoch.
[[nodiscard]] std::optional<std::uint64_t> parse_boot_time(std::string_view text);

// Start time since the epoch as (seconds, microseconds) from the boot time and the start in
// clock ticks after boot.
struct StartTime {
    std::uint64_t secs = 0;
    std::uint64_t micros = 0;
};
[[nodiscard]] StartTime start_time(std::uint64_t boot_secs, std::uint64_t start_ticks, std::uint64_t ticks_per_sec);

// Splits a NUL-separated block (cmdline, environ). A final NUL ends the last entry rather than
// starting an empty one; empty entries inside the block are kept, since "" is a valid argument.
[[nodiscard]] std::vector<std::string> split_nul(std::string_view block);

// The kernel cuts a command name at 15 bytes. When `comm` is exactly such a cut of the
// executable's base name, the whole base name is the name; otherwise `comm` stands.
[[nodiscard]] std::string widen_comm(std::string_view comm, std::string_view exe_path);

}  // namespace tembrix::platform::proc
