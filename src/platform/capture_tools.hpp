// Evidence tools run against one process, and the runner that bounds a tool's run time and
// files its output.
//
// The tool table keeps the names the evidence files are known by, which stored captures and
// bundles rely on: "vmmap" runs the region listing of `pmap -x`, and "leaks" the kernel's
// resident, proportional, anonymous and swapped totals from /proc/<pid>/smaps_rollup. Both work
// on the user's own processes without root.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::platform {

struct CaptureToolSpec {
    std::string name;                    // chooses the output file's name: "vmmap" or "leaks"
    std::string program;                 // found through PATH
    std::vector<std::string> arguments;  // after the program
};

// The two tools for a process, "vmmap" then "leaks". Does not check that the process exists.
[[nodiscard]] std::vector<CaptureToolSpec> capture_tool_specs(Pid pid);

// The Debian package that provides one of the programs Tembrix runs or suggests ("pmap" comes
// with procps); nothing for any other program.
[[nodiscard]] std::optional<std::string_view> capture_tool_package(std::string_view program);

// The allocation tracer: a program run under it records every allocation with its call stack
// into a data file, the evidence a program gives only when it is started under the tracer.
inline constexpr std::string_view kAllocationTracer = "heaptrack";
inline constexpr std::string_view kAllocationTracerPackage = "heaptrack";
// Names the tracer program to use in place of the one on PATH; set and empty, no tracer at all.
inline constexpr std::string_view kAllocationTracerEnv = "TEMBRIX_HEAPTRACK";

// The allocation tracer a wrapped run starts its command under: the program that
// kAllocationTracerEnv names when it is set (none when empty or not an executable file), else
// heaptrack found in `search_path` (the PATH form; the engine's own PATH when none is given).
[[nodiscard]] std::optional<std::filesystem::path> find_allocation_tracer(
    std::optional<std::string_view> search_path = std::nullopt);

inline constexpr std::chrono::seconds kCaptureTimeLimit{30};
inline constexpr std::chrono::milliseconds kCapturePollInterval{100};

// Runs the tool once and writes one output file: its standard output, then (after a separator
// when both have text) its standard error, cut at `soft_cap` bytes when `truncate` is set; or a
// one-line explanation when the tool cannot be started (with the package to install when a
// known tool is missing), runs past `time_limit` (then it is
// killed) or its output cannot be collected. The tool's exit status does not matter. Returns
// true only when the output was cut. Never fails its caller; a failed write is logged.
bool run_capture_tool(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& output_path, bool truncate, std::uint64_t soft_cap,
                      clock::Monotonic::duration time_limit = kCaptureTimeLimit);

// Writes the whole byte string to the path, creating the file (0600: evidence is the user's
// alone) or replacing it, whole or not at all: the bytes go to "<path>.partial" first, which is
// renamed into place once written. The error is the operating system's, unchanged.
inline constexpr std::string_view kPartialFileSuffix = ".partial";
[[nodiscard]] Status write_artifact_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tembrix::platform
