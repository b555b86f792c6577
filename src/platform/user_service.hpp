// The user service unit a process runs in, its main process, and whether that unit starts its
// program again when it ends. A program that `systemd --user` keeps running as a unit's main
// process is the unit's to restart: started again apart from it, it would run outside the unit,
// or beside the copy the unit starts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_identity.hpp"

namespace tembrix::platform {

// The unit of the user's service manager whose cgroup holds a process, from the text of
// /proc/<pid>/cgroup: the deepest "….service" below "user@<uid>.service" ("foo.service" for
// "0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service"). None for a scope
// (a desktop app's), for the manager's own cgroup, for a system service and for a name that is
// not a plain unit name (it is handed to systemctl).
[[nodiscard]] std::optional<std::string> user_service_unit(std::string_view cgroup_text);

// The same, read from /proc for the process; none when it has gone or is in no such unit.
[[nodiscard]] std::optional<std::string> read_user_service_unit(const ProcessIdentity& process);

// What a unit says of its program: its main process (0 while it has none) and its Restart=
// setting ("no", "always", "on-failure"...).
struct UnitSettings {
    Pid main_pid = 0;
    std::string restart;
    friend bool operator==(const UnitSettings&, const UnitSettings&) = default;
};

// Both read with one `systemctl --user show -p MainPID,Restart`; none when systemctl is missing,
// fails, answers without either of them, or does not answer within `limit`.
inline constexpr std::chrono::milliseconds kUnitQueryLimit{2000};
[[nodiscard]] std::optional<UnitSettings> unit_settings(const std::string& unit,
                                                        std::chrono::milliseconds limit = kUnitQueryLimit);

// The same from systemctl's answer ("MainPID=4242\nRestart=always\n", in any order).
[[nodiscard]] std::optional<UnitSettings> parse_unit_settings(std::string_view answer);

// Where the process's standard input leads (the target of /proc/<pid>/fd/0: "/dev/pts/3",
// "pipe:[123]"); none when it cannot be read or the process has gone.
[[nodiscard]] std::optional<std::string> standard_input_target(const ProcessIdentity& process);

// Whether a path names a terminal: a pseudo-terminal ("/dev/pts/N") or a console ("/dev/ttyN").
[[nodiscard]] bool is_terminal_path(std::string_view path);

}  // namespace tembrix::platform
