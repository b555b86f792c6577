// Running a program under the allocation tracer (heaptrack) without its front-end script.
//
// The script starts the program as a child of its own shell (so the program is not the process
// its caller started), prints its status lines to the program's own standard output, looks the
// program up as a shell builtin first, splits its output path at blanks and creates the trace
// with the caller's umask. The engine does the script's work itself instead: the program is
// started directly with the tracer's preload library and the path of a FIFO in its environment,
// and the tracer's interpreter reads that FIFO and writes the trace through a compressor into a
// file the user alone can read. The pieces are found where the tracer's package installs them
// beside its script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

// Set in the environment of every process the engine starts for its own work of tracing or
// capturing (the tracer's interpreter and compressor, the evidence tools): such processes are
// Tembrix's own, never an app of the user's.
inline constexpr std::string_view kOwnProcessEnv = "TEMBRIX_OWN_PROCESS";
[[nodiscard]] std::pair<std::string, std::string> own_process_marker();

// The variable through which the preload library learns where to write.
inline constexpr std::string_view kTracerOutputEnv = "DUMP_HEAPTRACK_OUTPUT";

struct TracerParts {
    std::filesystem::path preload_library;
    std::filesystem::path interpreter;
};

// The preload library and interpreter installed with the tracer program at `tracer` (its
// symbolic links followed): <dir>/../lib/heaptrack/libheaptrack_preload.so and
// <dir>/../lib/heaptrack/libexec/heaptrack_interpret. None when either is missing, or when the
// library's path holds a blank or a colon (LD_PRELOAD separates entries with them).
[[nodiscard]] std::optional<TracerParts> find_tracer_parts(const std::filesystem::path& tracer);

// The compressor the trace is written through: "zstd" (file suffix ".zst") where `search_path`
// (the engine's PATH when none is given) has it, else "gzip" (".gz").
struct TraceCompressor {
    std::string program;
    std::string suffix;
};
[[nodiscard]] TraceCompressor trace_compressor(std::optional<std::string_view> search_path = std::nullopt);

// The variables that make a program write its allocations into `fifo`: LD_PRELOAD (the library
// ahead of whatever `inherited_preload` holds) and kTracerOutputEnv.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> traced_environment(
    const TracerParts& parts, const std::filesystem::path& fifo, std::optional<std::string_view> inherited_preload);

// A running recorder, and the engine's own write end of its FIFO, opened once the interpreter
// reads it: the recorder never sees the end of its input while that is open, however late the
// program opens the FIFO, and sees it once that is closed and every program that wrote has
// closed it too.
struct TraceRecorder {
    Child process;
    UniqueFd writer;
};

// Makes the FIFO (0600, and a second one beside it, "<fifo>-compressed", between the
// interpreter and the compressor) and starts the recorder: the interpreter reading it, its output
// compressed into `output`; both `output` and `messages`, where its error output goes (the
// interpreter's closing statistics), are created 0600. The recorder runs in a session of its
// own, so that the terminal's interrupt, meant for the traced program, does not cut the trace
// short. Fails when the interpreter does not open the FIFO within a bound.
[[nodiscard]] Result<TraceRecorder> start_trace_recorder(const TracerParts& parts, const TraceCompressor& compressor,
                                                         const std::filesystem::path& fifo,
                                                         const std::filesystem::path& output,
                                                         const std::filesystem::path& messages);

// Lets the recorder see the end of its input once every program that writes has closed the FIFO:
// drops the engine's write end.
void let_trace_end(TraceRecorder& recorder);

// Removes the FIFOs a recorder was started with.
void remove_trace_fifos(const std::filesystem::path& fifo);

// The number of allocations the interpreter's statistics report ("allocations: <n>"), from the
// recorder's messages; none when they hold no such line.
[[nodiscard]] std::optional<std::uint64_t> recorded_allocations(std::string_view messages);

// Whether the process maps `library` now; none when its map cannot be read (it has gone).
[[nodiscard]] std::optional<bool> maps_library(Pid pid, const std::filesystem::path& library);

}  // namespace tembrix::platform
