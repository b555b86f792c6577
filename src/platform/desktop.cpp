#include "platform/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/spawn.hpp"

namespace tembrix::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpener = "xdg-open";

// The search path when PATH is unset, as a login shell would have it.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

struct ClipboardTool {
    std::string_view name;
    std::vector<std::string> args;
};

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

std::optional<fs::path> find_program_on_path(std::string_view name) {
    const char* from_env = std::getenv("PATH");
    const std::string_view search = from_env != nullptr ? std::string_view(from_env) : kDefaultSearchPath;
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

Status open_path(const fs::path& path) {
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected(absolute.error());
    const auto opener = find_program_on_path(kOpener);
    if (!opener) return std::unexpected(os_error(ENOENT).context(fmt::format("starting {}", kOpener)));
    SpawnOptions options;
    options.program = opener->string();
    options.args = {absolute->string()};
    options.input = InputMode::Null;
    options.output.mode = OutputMode::Null;
    options.error.mode = OutputMode::Null;
    auto started = spawn_detached(std::move(options));
    if (!started) return std::unexpected(std::move(started.error()).context(fmt::format("starting {}", kOpener)));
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
    return std::unexpected(Error(std::string(kNoClipboardToolMessage)));
}

}  // namespace tembrix::platform
