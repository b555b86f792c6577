/*
 * Finds which systemd user unit a process belongs to and what that unit says of itself. The unit's
 * name is taken from the cgroup text in /proc, cut into lines and then into path parts; with that
 * name systemctl can be asked, and its answer is parsed apart from the call, so both parsers work
 * on plain text. Reads from /proc are followed by a check of the process's identity, because a pid
 * can pass to another process between two looks. A failure comes back as an empty optional, with
 * no reason given.
 */
#include "platform/user_service.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/clock.hpp"
#include "platform/spawn.hpp"

namespace tembrix::platform {

namespace {

constexpr std::string_view kServiceSuffix = ".service";
constexpr std::string_view kManagerPrefix = "user@";
// A cgroup file is a few lines; anything longer is not one.
constexpr std::size_t kCgroupLimit = 16384;
// Both the length of one wait on the running query and the time its last output gets after the
// exit.
constexpr std::chrono::milliseconds kQueryPoll{20};

// Letters, digits and ":-_.\@" make up a unit name; nothing else reaches systemctl, and a name
// never starts like an option.
bool plain_unit_name(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
               c == '_' || c == '.' || c == '\\' || c == '@';
    });
}

std::optional<std::string> unit_in_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    const auto manager = std::ranges::find_if(parts, [](std::string_view p) {
        return p.starts_with(kManagerPrefix) && p.ends_with(kServiceSuffix);
    });
    if (manager == parts.end()) return std::nullopt;
    std::optional<std::string> unit;
    // Starts past the manager, whose own name has the suffix and would otherwise count as a unit.
    // A later match replaces an earlier one, so the deepest stays.
    for (auto it = std::next(manager); it != parts.end(); ++it) {
        if (it->ends_with(kServiceSuffix) && it->size() > kServiceSuffix.size()) unit = std::string(*it);
    }
    // When the deepest name fails the check the answer is none; a shallower unit is not tried in
    // its place.
    if (unit && !plain_unit_name(*unit)) return std::nullopt;
    return unit;
}

// Still the process meant: the pid holds a process that started when it did.
bool same_process(const ProcessIdentity& process) {
    const auto machine = make_linux_platform();
    const auto now = current_identity(*machine, process.pid);
    return now && *now == process;
}

}  // namespace

std::optional<std::string> user_service_unit(std::string_view cgroup_text) {
    // The unified hierarchy ("0::/path") where there is one, else systemd's named one.
    std::optional<std::string_view> unified;
    std::optional<std::string_view> named;
    while (!cgroup_text.empty()) {
        const std::size_t end = cgroup_text.find('\n');
        const std::string_view line = cgroup_text.substr(0, end);
        // Cuts 3 bytes for "0::" and 14 for ":name=systemd:", so "1:name=systemd:/user.slice"
        // leaves "/user.slice".
        if (line.starts_with("0::")) unified = line.substr(3);
        else if (const auto at = line.find(":name=systemd:"); at != std::string_view::npos) named = line.substr(at + 14);
        if (end == std::string_view::npos) break;
        cgroup_text.remove_prefix(end + 1);
    }
    // A unified path that holds no user unit, such as "/", still lets the named hierarchy be
    // tried.
    if (unified) {
        if (auto unit = unit_in_path(*unified)) return unit;
    }
    if (named) return unit_in_path(*named);
    return std::nullopt;
}

std::optional<std::string> read_user_service_unit(const ProcessIdentity& process) {
    if (process.pid <= 0) return std::nullopt;
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(process.pid) / "cgroup", std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kCgroupLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A cgroup file shorter than the buffer ends the read early and fails the stream, so the count
    // of bytes read decides, not the stream's state.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Checked after the read: if the pid had been reused before it, the text would be another
    // process's.
    if (!same_process(process)) return std::nullopt;
    return user_service_unit(text);
}

std::optional<UnitSettings> parse_unit_settings(std::string_view answer) {
    std::optional<Pid> main_pid;
    std::optional<std::string> restart;
    while (!answer.empty()) {
        const std::size_t end = answer.find('\n');
        const std::string_view line = answer.substr(0, end);
        if (line.starts_with("MainPID=")) {
            const std::string_view digits = line.substr(8);
            Pid pid = 0;
            const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            // The number must fill the rest of the line: "42x" or an empty value leaves main_pid
            // as it was, while 0 is a valid answer.
            if (error == std::errc{} && stop == digits.data() + digits.size() && pid >= 0) main_pid = pid;
        } else if (line.starts_with("Restart=") && line.size() > 8) {
            restart = std::string(line.substr(8));
        }
        if (end == std::string_view::npos) break;
        answer.remove_prefix(end + 1);
    }
    if (!main_pid || !restart) return std::nullopt;
    return UnitSettings{.main_pid = *main_pid, .restart = std::move(*restart)};
}

std::optional<UnitSettings> unit_settings(const std::string& unit, std::chrono::milliseconds limit) {
    if (!plain_unit_name(unit)) return std::nullopt;
    SpawnOptions options;
    options.program = "systemctl";
    options.args = {"--user", "show", "-p", "MainPID,Restart", "--", unit};
    options.error = {.mode = OutputMode::Null, .file = {}};
    auto started = spawn(options);
    if (!started) return std::nullopt;
    Child& query = *started;
    const clock::Deadline deadline(limit);
    // The exit is looked for before the deadline, so a query that has already ended is used even
    // when the limit has just passed.
    for (;;) {
        auto ended = query.try_wait();
        if (!ended) return std::nullopt;
        if (*ended) {
            if (!(*ended)->success()) return std::nullopt;
            break;
        }
        if (deadline.passed()) {
            (void)query.kill(SIGKILL);
            (void)query.wait();
            return std::nullopt;
        }
        (void)query.pump(kQueryPoll);
    }
    // Output may still be waiting when the exit is seen. If it cannot be drained within 20 ms the
    // answer counts as none.
    if (!query.drain(clock::Deadline(kQueryPoll))) return std::nullopt;
    return parse_unit_settings(query.stdout_data());
}

std::optional<std::string> standard_input_target(const ProcessIdentity& process) {
    if (process.pid <= 0) return std::nullopt;
    std::error_code ec;
    const auto target =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(process.pid) / "fd" / "0", ec);
    if (ec || !same_process(process)) return std::nullopt;
    return target.string();
}

// 9 and 8 are the lengths of the prefixes: "/dev/pts/3" and "/dev/tty1" pass, "/dev/tty" alone
// does not.
bool is_terminal_path(std::string_view path) {
    if (path.starts_with("/dev/pts/")) return path.size() > 9;
    return path.starts_with("/dev/tty") && path.size() > 8;
}

}  // namespace tembrix::platform
