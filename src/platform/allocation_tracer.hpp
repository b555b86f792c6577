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

#include "common/clock.hpp"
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

// A trace recorded into a folder: the recorder writes into `recording` while the program runs, a
// name no evidence lists; the trace takes its own name (`trace`) only once it holds the program's
// allocations.
struct TraceRecording {
    TracerParts parts;
    TraceRecorder recorder;
    std::filesystem::path fifo;       // <dir>/<stem>.fifo
    std::filesystem::path recording;  // <dir>/<stem>.recording<suffix>
    std::filesystem::path messages;   // <dir>/<stem>.recording.log
    std::filesystem::path trace;      // <dir>/<stem><suffix>
};

// Starts recording into `dir` for the tracer program at `tracer`; the error says why there is no
// recording.
[[nodiscard]] Result<TraceRecording> start_trace_recording(const std::filesystem::path& tracer,
                                                           const std::filesystem::path& dir, std::string_view stem);

enum class TraceOutcome {
    Named,          // the trace has its name and holds the program's allocations
    StillWritten,   // named, but processes the program left behind still write to it
    NotFollowed,    // the program ran without the tracer's library; nothing kept
    NoAllocations,  // the tracer saw no allocation; nothing kept
};

struct FinishedTrace {
    TraceOutcome outcome = TraceOutcome::Named;
    std::string messages;  // the interpreter's closing statistics, when it finished
};

// Once the program has ended: lets the recorder see the end of its input and waits for it, at
// most `bound` (past that it finishes on its own, in its own session, when the processes that
// still hold the FIFO end), then names the trace or removes it. `follows` says whether the
// program was last seen with the tracer's library mapped (none: never seen). The FIFOs and the
// messages file are removed.
[[nodiscard]] FinishedTrace finish_trace_recording(TraceRecording& recording, std::optional<bool> follows,
                                                   clock::Monotonic::duration bound);

// Ends a recording that no program will write to and removes its files.
void abandon_trace_recording(TraceRecording& recording, clock::Monotonic::duration bound);

// Whether the process maps `library` now; none when its map cannot be read (it has gone).
[[nodiscard]] std::optional<bool> maps_library(Pid pid, const std::filesystem::path& library);

}  // namespace tembrix::platform
