// What kind of program a sampled process is: its app bundle identifier, read from the bundle's
// Info.plist when the executable lives inside an app bundle, and its archetype, the first row
// of a fixed table that matches its name, path and bundle identifier.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "store/enums.hpp"

namespace tembrix::process_meta {

// The build-tool needles the sampler looks for inside a process name. Matched as substrings,
// so short entries match widely ("ld" is inside "worldserver"). This is not the list of tool
// names that `detect_dev_tool` returns.
inline constexpr std::array<std::string_view, 72> kSamplerBuildToolNeedles{
    "cargo", "rustc", "rust-analyzer", "clang", "clang++", "gcc", "g++", "make", "cmake", "swift",
    "swiftc", "swift-build", "swift-frontend", "sourcekit-lsp", "sourcekitservice", "xcodebuild",
    "xcrun", "simctl", "simulator", "coresimulatorservice", "ld", "link", "lld", "ninja", "bazel",
    "sccache", "ccache", "node", "npx", "npm", "pnpm", "yarn", "bun", "bunx", "corepack", "deno",
    "vite", "vitest", "vite-node", "esbuild", "rollup", "parcel", "webpack", "playwright", "next",
    "tsx", "tsc", "tsserver", "eslint", "prettier", "turbo", "python", "python3", "uv", "pytest",
    "jupyter", "jupyter-lab", "jupyter-notebook", "ipykernel", "ruff", "mypy", "pyright",
    "basedpyright", "uvicorn", "gunicorn", "fastapi", "java", "javac", "mvn", "mvnw", "gradle",
    "gradlew"};

// The bundle identifier of a process whose executable path runs through an app bundle
// (".app/Contents/"): the CFBundleIdentifier of the outermost bundle's Info.plist, else
// "app.local.<bundle name>". Nothing for a path outside any bundle. Reads the file every call.
[[nodiscard]] std::optional<std::string> bundle_identifier_for_path(std::string_view executable_path);

// The value of the CFBundleIdentifier key in the text of an XML property list, trimmed;
// nothing when the key, its string tags or a non-empty value are missing.
[[nodiscard]] std::optional<std::string> plist_bundle_identifier(std::string_view plist_text);

// "app.local.<stem>" for a bundle directory: its last component's file stem, fully
// lower-cased, spaces turned into '-'.
[[nodiscard]] std::optional<std::string> local_bundle_identifier(std::string_view bundle_dir);

// The archetype of a sampled process. Texts are taken as read; the function lower-cases them.
[[nodiscard]] Archetype classify_sampled_archetype(std::string_view name, std::string_view executable_path,
                                                   const std::optional<std::string>& bundle_id);

}  // namespace tembrix::process_meta
