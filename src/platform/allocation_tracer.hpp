// Running a program under the allocation tracer (heaptrack) without its front-end script.
//
// The script starts the program as a child of its own shell (so the program is not the process
// its caller started), prints its status lines to the program's own standard output, looks the
// program up as a shell builtin first, splits its output path at blanks and creates the trace
// with the caller's umask; and a program whose interpreter dies gets SIGPIPE from the FIFO. The
// engine does the script's work itself instead: the program is started directly with the
// tracer's preload library and the path of a FIFO in its environment, the engine reads that FIFO
// and feeds the tracer's interpreter, which writes the trace through a compressor into a file the
// user alone can read. The pieces are found where the tracer's package installs them beside its
// script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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
// The file name of the tracer's preload library.
inline constexpr std::string_view kTracerPreloadName = "libheaptrack_preload.so";

// The allocator's logging switches a wrapped run sets on its command (the second keeps the full
// history). They change nothing on this system, but name the run to whoever reads the environment.
inline constexpr std::string_view kAllocatorSwitchEnv = "MallocStackLogging";
inline constexpr std::string_view kAllocatorHistorySwitchEnv = "MallocStackLoggingNoCompact";

// An environment ("NAME=value" entries) without what the tracer set on a traced program: its
// output variable and its library's entry in LD_PRELOAD (the entries before and after it stay;
// a preload list left empty goes). A program started again from such an environment must not
// load the tracer and write into a FIFO that nobody reads.
[[nodiscard]] std::vector<std::string> untraced_environment(std::vector<std::string> env);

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

// The number of allocations the interpreter's statistics report ("allocations: <n>"), from the
// recorder's messages; none when they hold no such line.
[[nodiscard]] std::optional<std::uint64_t> recorded_allocations(std::string_view messages);

// The closing statistics the interpreter writes once its input ends: this header, then one
// indented count per line ("\tallocations:          \t1244"). A wrapped run passes them on to its
// standard error, where they follow whatever the program itself wrote last.
inline constexpr std::string_view kTracerStatisticsHeader = "heaptrack stats:";
// Whether `line` (without its line feed) is one of the counts under the header.
[[nodiscard]] bool is_tracer_count_line(std::string_view line);

// The files of a recording in its folder. The recorder writes into `recording` while the program
// runs, a name no evidence lists; the trace takes its own name (`trace`) only once it is whole and
// holds allocations, and `incomplete` when what was recorded is kept though the recorder did not
// end cleanly.
struct TraceFiles {
    std::filesystem::path fifo;        // <dir>/<stem>.fifo
    std::filesystem::path recording;   // <dir>/<stem>.recording<suffix>
    std::filesystem::path messages;    // <dir>/<stem>.recording.log
    std::filesystem::path trace;       // <dir>/<stem><suffix>
    std::filesystem::path incomplete;  // <dir>/<stem>.incomplete<suffix>
};
[[nodiscard]] TraceFiles trace_files(const std::filesystem::path& dir, std::string_view stem, std::string_view suffix);

enum class TraceOutcome {
    Named,          // whole, holds allocations, and has its name
    NoAllocations,  // whole, but the tracer saw no allocation; nothing kept
    Incomplete,     // the interpreter or the compressor did not end cleanly
};

struct FinishedTrace {
    TraceOutcome outcome = TraceOutcome::Named;
    std::string messages;                   // what the interpreter and compressor wrote (the statistics)
    std::optional<std::uint64_t> allocations;  // the interpreter's count, when it reported one
    std::string why;                        // for Incomplete: which stage ended how
    std::optional<std::filesystem::path> kept;  // for Incomplete: where the part recorded is kept
    // Whether a trace that may hold the program's allocations was kept.
    [[nodiscard]] bool holds_allocations() const { return outcome == TraceOutcome::Named || kept.has_value(); }
};

// A recording in progress: the program writes into the FIFO; the engine reads it and feeds the
// interpreter, whose output a compressor writes into the recording. The engine holds the FIFO's
// both ends for as long as it runs, so whatever becomes of the interpreter or the compressor, the
// program never gets SIGPIPE and never waits for good: once the interpreter is gone what the
// program writes is read and dropped. The interpreter and the compressor run in sessions of their
// own (the terminal's interrupt is the program's) and are killed when the engine ends, however it
// ends. The recording holds its folder while it runs (hold_session_folder).
class TraceRecording {
public:
    TraceRecording(TraceRecording&&) noexcept;
    TraceRecording& operator=(TraceRecording&&) noexcept;
    TraceRecording(const TraceRecording&) = delete;
    TraceRecording& operator=(const TraceRecording&) = delete;
    // Abandons a recording that was never finished.
    ~TraceRecording();

    [[nodiscard]] const TracerParts& parts() const;
    [[nodiscard]] const TraceFiles& files() const;
    // The interpreter and the compressor, for a look from outside.
    [[nodiscard]] Pid interpreter_pid() const;
    [[nodiscard]] Pid compressor_pid() const;

    struct State;

private:
    friend Result<TraceRecording> start_trace_recording(const std::filesystem::path&, const std::filesystem::path&,
                                                        std::string_view);
    friend Result<TraceRecording> start_trace_recording(const TracerParts&, const TraceCompressor&,
                                                        const std::filesystem::path&, std::string_view);
    friend FinishedTrace finish_trace_recording(TraceRecording&, clock::Monotonic::duration);
    friend void abandon_trace_recording(TraceRecording&);
    explicit TraceRecording(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Starts recording into `dir` for the tracer program at `tracer`; the error says why there is no
// recording. The FIFO and the recording are the user's alone (0600).
[[nodiscard]] Result<TraceRecording> start_trace_recording(const std::filesystem::path& tracer,
                                                           const std::filesystem::path& dir, std::string_view stem);
[[nodiscard]] Result<TraceRecording> start_trace_recording(const TracerParts& parts, const TraceCompressor& compressor,
                                                           const std::filesystem::path& dir, std::string_view stem);

// Once the program has ended: everything it wrote is passed on, the interpreter sees the end of
// its input, and both stages are waited for, at most `bound` in all (past that they are killed).
// The trace is named only when both ended cleanly and the interpreter counted allocations; a
// whole trace without allocations goes; of an incomplete one the part recorded is kept under its
// own name when the compressor ended cleanly, and removed otherwise. The FIFO and the messages
// file never stay.
[[nodiscard]] FinishedTrace finish_trace_recording(TraceRecording& recording, clock::Monotonic::duration bound);

// Ends a recording that no program will write to and removes its files.
void abandon_trace_recording(TraceRecording& recording);

// A session folder is held (a shared lock on the folder itself) by everything of the engine that
// works in it: the run that records the session and the trace recording beside it. The lock goes
// with the process, however it ends, so a folder that nobody holds belongs to a run that has
// ended. The error names the folder. Some filesystems refuse such locks (NFS refuses a lock taken
// alone on a folder, which can only be opened for reading; others have none): the locks are
// housekeeping, and a caller goes on without them.
[[nodiscard]] Result<UniqueFd> hold_session_folder(const std::filesystem::path& dir);

// The folder of all session folders, locked alone while a run clears up after ended runs and
// while it makes and holds its own folder: a clean-up never finds a folder that its run has made
// and not yet held. The error names the folder.
[[nodiscard]] Result<UniqueFd> lock_sessions_root(const std::filesystem::path& root);

// The folder, locked alone for a clean-up, when nobody holds it; none while a run still does. The
// error says that nobody can tell: the folder cannot be opened (a symbolic link is not followed),
// or its filesystem refuses the lock.
[[nodiscard]] Result<std::optional<UniqueFd>> claim_abandoned_folder(const std::filesystem::path& dir);

// Removes what an unfinished recording left in `dir`, which the caller has claimed: the FIFOs,
// the partial recording and its messages; a trace that took its own name stays. True when there
// was something to remove.
bool remove_recording_leftovers(const std::filesystem::path& dir, std::string_view stem);

}  // namespace tembrix::platform
