// Naming what a process is from its name, executable path and arguments: the bare program
// name, the developer tool it runs, its browser or Electron family and the app's human name.
// Pure text functions; no state and no system calls.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/enums.hpp"

namespace tembrix::process_meta {

// The names `detect_dev_tool` recognises and returns unchanged. Not to be confused with the
// sampler's archetype needles, a different list that is matched as substrings of the name.
inline constexpr std::array<std::string_view, 69> kDetectableDevToolNames{
    "uv", "go", "npx", "tsx", "tsc", "bun", "npm", "gcc", "g++", "mvn", "node", "vite", "next",
    "bunx", "deno", "pnpm", "yarn", "ruff", "mypy", "java", "mvnw", "turbo", "cargo", "rustc",
    "clang", "swift", "gopls", "javac", "vitest", "rollup", "parcel", "eslint", "ccache",
    "swiftc", "simctl", "python", "pytest", "gradle", "docker", "podman", "esbuild", "webpack",
    "sccache", "clang++", "python3", "jupyter", "pyright", "uvicorn", "fastapi", "gradlew",
    "tsserver", "prettier", "corepack", "gunicorn", "vite-node", "simulator", "ipykernel",
    "playwright", "xcodebuild", "containerd", "swift-build", "jupyter-lab", "basedpyright",
    "rust-analyzer", "sourcekit-lsp", "swift-frontend", "sourcekitservice", "jupyter-notebook",
    "coresimulatorservice"};

struct MappedDevToolName {
    std::string_view recognised;
    std::string_view tool;
};

// Docker Desktop's background processes, recognised by their own names and reported under
// tool names that say what they are.
inline constexpr std::array<MappedDevToolName, 3> kDockerDesktopToolNames{{
    {"com.docker.backend", "docker-desktop-backend"},
    {"com.docker.hyperkit", "docker-desktop-hyperkit"},
    {"com.docker.virtualization", "docker-desktop-virtualization"},
}};

// A browser or Electron-shell family: key "canonical.<browser|electron>.<slug>" and the name
// the user sees.
struct AppFamily {
    std::string key;
    std::string display_name;
    bool operator==(const AppFamily&) const = default;
};

// The bare program name of a path or argument: the piece after the last '/' or '\',
// trimmed, with one ".exe", ".js", ".mjs" or ".cjs" suffix removed (ASCII case ignored).
[[nodiscard]] std::string normalize_basename(std::string_view text);

// The lower-case developer tool named by the first four arguments, else the process name,
// else the executable path.
[[nodiscard]] std::optional<std::string> detect_dev_tool(std::string_view name, std::string_view executable_path,
                                                         std::span<const std::string> args);

// The family of a Browser or ElectronShell process; nothing for every other archetype.
[[nodiscard]] std::optional<AppFamily> browser_family(Archetype archetype, std::string_view name,
                                                      std::string_view executable_path);

// The human name of the app a process belongs to; never fails (may be empty).
[[nodiscard]] std::string app_display_name(Archetype archetype, std::string_view name,
                                           const std::optional<std::string>& bundle_id,
                                           std::string_view executable_path);

// The text without the single and double quotes around it; inner quotes stay.
[[nodiscard]] std::string_view strip_quotes(std::string_view text);

}  // namespace tembrix::process_meta
