// `tembrix` without a command, as a launcher starts it: find the tray app, run it in the
// foreground with the engine's own streams, and report how it ended.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/bundle_layout.hpp"
#include "main/commands.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"

namespace tembrix {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAppBinVariable = "TEMBRIX_UI_APP_BIN";

bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows symbolic links
}

Result<fs::path> locate_app() {
    std::vector<fs::path> candidates;
    // Set counts, even when empty: an empty value names no file and the bundle path is tried.
    if (const char* value = std::getenv(kAppBinVariable)) candidates.emplace_back(value);

    auto executable = platform::make_linux_platform()->self_exe();
    if (!executable) return std::unexpected(executable.error());
    const fs::path launcher_dir = fs::path(*executable).parent_path();
    if (launcher_dir.empty()) return std::unexpected(Error("failed to resolve launcher executable directory"));
    candidates.push_back(launcher_dir / kBundledAppPath);

    for (const fs::path& candidate : candidates) {
        if (names_regular_file(candidate)) return candidate;
    }
    return std::unexpected(
        Error("failed to locate the tray app; set TEMBRIX_UI_APP_BIN or launch from the packaged bundle layout"));
}

}  // namespace

Status launch_menu_bar_app() {
    log::install_env_logging();

    auto app = locate_app();
    if (!app) return std::unexpected(app.error());
    log::logger("tembrix::app")->info("launching the tray app at {}", app->string());

    platform::SpawnOptions options;
    // A bare name would be looked up on PATH and could start another program than the file just
    // found in the working directory.
    options.program = app->has_parent_path() ? app->string() : (fs::path(".") / *app).string();
    options.input = platform::InputMode::Inherit;
    options.output.mode = platform::OutputMode::Inherit;
    options.error.mode = platform::OutputMode::Inherit;
    auto child = platform::spawn(options);
    if (!child) return std::unexpected(child.error());
    auto status = child->wait();
    if (!status) return std::unexpected(status.error());
    if (status->success()) return {};
    // The app explains its own failures (no desktop to show on, for one) before it exits; a
    // signal means it did not get that far.
    if (status->code) return std::unexpected(Error(fmt::format("the tray app exited with status {}", *status->code)));
    return std::unexpected(Error(fmt::format("the tray app was ended by {}", platform::exit_status_text(*status))));
}

}  // namespace tembrix
