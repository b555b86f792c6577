#include "platform/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "platform/spawn.hpp"

namespace tembrix::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpener = "xdg-open";
constexpr auto kOpenerVerdictTime = std::chrono::seconds(3);
constexpr auto kOpenerPoll = std::chrono::milliseconds(25);

// The search path when PATH is unset, as a login shell would have it.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

struct ClipboardTool {
    std::string_view name;
    std::vector<std::string> args;
};

// What xdg-open's documented exit codes mean, for a reason a person can act on.
std::string opener_failure_text(const ExitStatus& status, const fs::path& path) {
    std::string_view meaning;
    switch (status.code.value_or(-1)) {
        case 1: meaning = "it was called wrongly"; break;
        case 2: meaning = "the path does not exist"; break;
        case 3: meaning = "no application is set up to open it (install a file manager, or xdg-utils' helpers)"; break;
        case 4: meaning = "the application it chose failed"; break;
        default: break;
    }
    if (meaning.empty()) return fmt::format("{} could not open {} ({})", kOpener, path.string(), exit_status_text(status));
    return fmt::format("{} could not open {}: {} ({})", kOpener, path.string(), meaning, exit_status_text(status));
}

Result<fs::path> absolute_path(const fs::path& path) {
    if (path.empty()) return std::unexpected(Error("cannot open an empty path"));
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(os_error(ec.value()).context(fmt::format("resolving {}", path.string())));
    return absolute;
}

Status copy_with(const fs::path& program, const ClipboardTool& tool, std::string_view text) {
    SpawnOptions options;
    options.program = program.string();
    options.args = tool.args;
    options.input = InputMode::Pipe;
    // The tools fork a helper that keeps serving the clipboard after the tool exits; with pipes on
    // its output that helper would hold them open, so its output goes nowhere.
    options.output.mode = OutputMode::Null;
    options.error.mode = OutputMode::Null;
    auto child = spawn(options);
    if (!child) return std::unexpected(std::move(child.error()).context(fmt::format("spawn {}", tool.name)));

    auto written = child->write_input(text);
    child->close_input();
    // Waited for even after a failed write, so that the tool never lingers unreaped.
    auto status = child->wait();
    if (!written) return std::unexpected(std::move(written.error()).context(fmt::format("write to {}", tool.name)));
    if (!status) return std::unexpected(std::move(status.error()).context(fmt::format("wait for {}", tool.name)));
    if (!status->success()) {
        return std::unexpected(Error(fmt::format("{} failed with status {}", tool.name, exit_status_text(*status))));
    }
    return {};
}

}  // namespace

std::optional<fs::path> find_program_on_path(std::string_view name, std::optional<std::string_view> search_path) {
    const char* from_env = std::getenv("PATH");
    const std::string_view search =
        search_path ? *search_path : (from_env != nullptr ? std::string_view(from_env) : kDefaultSearchPath);
    std::size_t start = 0;
    while (start <= search.size()) {
        const std::size_t end = std::min(search.find(':', start), search.size());
        const std::string_view dir = search.substr(start, end - start);
        start = end + 1;
        // An empty entry would mean the working directory, which is not a place to take
        // programs from.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> own_executable_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute()) return std::nullopt;
    return self;
}

Status open_path(const fs::path& path) {
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected(absolute.error());
    const auto opener = find_program_on_path(kOpener);
    if (!opener) return std::unexpected(Error(std::string(kNoOpenerMessage)));
    SpawnOptions options;
    options.program = opener->string();
    options.args = {absolute->string()};
    options.input = InputMode::Null;
    // Pipes would break under an application that the opener starts in its place and that
    // outlives the wait below.
    options.output.mode = OutputMode::Null;
    options.error.mode = OutputMode::Null;
    options.new_session = true;
    auto child = spawn(options);
    if (!child) return std::unexpected(std::move(child.error()).context(fmt::format("starting {}", kOpener)));

    // An opener that finds nothing to open with fails at once; one that is still running after
    // this has started the application and may stay as long as it runs, so it is left to run
    // (and reaped in the background once it ends).
    const clock::Deadline deadline(kOpenerVerdictTime);
    while (!deadline.passed()) {
        auto exited = child->try_wait();
        if (!exited) return std::unexpected(std::move(exited.error()).context(fmt::format("waiting for {}", kOpener)));
        if (*exited) {
            if ((*exited)->success()) return {};
            return std::unexpected(Error(opener_failure_text(**exited, *absolute)));
        }
        (void)child->pump(kOpenerPoll);
    }
    return {};
}

Status reveal_path(const fs::path& path) {
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected(absolute.error());
    fs::path target = absolute->lexically_normal();
    // "/a/b/" names the folder b, whose parent is "/a".
    if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
    return open_path(target.parent_path());
}

Status copy_to_clipboard(std::string_view text) {
    const ClipboardTool tools[] = {
        {"wl-copy", {}},
        {"xclip", {"-selection", "clipboard"}},
    };
    for (const ClipboardTool& tool : tools) {
        if (const auto program = find_program_on_path(tool.name)) return copy_with(*program, tool, text);
    }
    return std::unexpected(Error(missing_clipboard_tool_message()));
}

DisplaySession current_display_session() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const std::string_view session_type = type != nullptr ? type : "";
    if (session_type == "wayland" || (session_type.empty() && set("WAYLAND_DISPLAY"))) return DisplaySession::Wayland;
    if (session_type == "x11" || set("DISPLAY")) return DisplaySession::X11;
    return DisplaySession::Unknown;
}

std::string missing_clipboard_tool_message(DisplaySession session) {
    switch (session) {
        case DisplaySession::Wayland:
            return "no clipboard tool found: wl-copy is not installed (install the package wl-clipboard)";
        case DisplaySession::X11:
            return "no clipboard tool found: xclip is not installed (install the package xclip)";
        case DisplaySession::Unknown: break;
    }
    return "no clipboard tool found: install the package xclip (X11) or wl-clipboard (Wayland)";
}

std::string missing_clipboard_tool_message() { return missing_clipboard_tool_message(current_display_session()); }

}  // namespace tembrix::platform
