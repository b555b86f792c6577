#include "platform/allocation_tracer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreloadLibrary = "../lib/heaptrack/libheaptrack_preload.so";
constexpr std::string_view kInterpreter = "../lib/heaptrack/libexec/heaptrack_interpret";

// The interpreter reads the FIFO and writes into a second one, which the compressor reads; the
// compressor writes to the recorder's standard output (the trace file). The shell becomes the
// compressor, so no shell stays around. The paths come as arguments, never as part of the script.
constexpr std::string_view kRecorderScript = R"("$0" < "$1" > "$3" & exec "$2" -c < "$3")";

// How long the interpreter may take to open the FIFO after the recorder starts.
constexpr auto kReaderBound = std::chrono::seconds(30);
constexpr auto kReaderPoll = std::chrono::milliseconds(10);
constexpr auto kRecorderPoll = std::chrono::milliseconds(100);

fs::path relay_fifo(const fs::path& fifo) { return fs::path(fifo.string() + "-compressed"); }

std::optional<fs::path> existing_file(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(resolved, ec)) return std::nullopt;
    return resolved;
}

}  // namespace

std::pair<std::string, std::string> own_process_marker() { return {std::string(kOwnProcessEnv), "1"}; }

std::optional<TracerParts> find_tracer_parts(const fs::path& tracer) {
    std::error_code ec;
    const fs::path program = fs::canonical(tracer, ec);
    if (ec) return std::nullopt;
    const fs::path dir = program.parent_path();
    auto library = existing_file(dir / std::string(kPreloadLibrary));
    auto interpreter = existing_file(dir / std::string(kInterpreter));
    if (!library || !interpreter || ::access(interpreter->c_str(), X_OK) != 0) return std::nullopt;
    if (library->string().find_first_of(" \t\n:") != std::string::npos) return std::nullopt;
    return TracerParts{.preload_library = std::move(*library), .interpreter = std::move(*interpreter)};
}

TraceCompressor trace_compressor(std::optional<std::string_view> search_path) {
    if (find_program_on_path("zstd", search_path)) return {.program = "zstd", .suffix = ".zst"};
    return {.program = "gzip", .suffix = ".gz"};
}

std::vector<std::pair<std::string, std::string>> traced_environment(const TracerParts& parts, const fs::path& fifo,
                                                                    std::optional<std::string_view> inherited_preload) {
    std::string preload = parts.preload_library.string();
    if (inherited_preload && !inherited_preload->empty()) {
        preload += ':';
        preload += *inherited_preload;
    }
    return {{"LD_PRELOAD", std::move(preload)}, {std::string(kTracerOutputEnv), fifo.string()}};
}

Result<TraceRecorder> start_trace_recorder(const TracerParts& parts, const TraceCompressor& compressor, const fs::path& fifo,
                                   const fs::path& output, const fs::path& messages) {
    const fs::path relay = relay_fifo(fifo);
    for (const fs::path& path : {fifo, relay}) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            auto error = last_os_error().context("making " + path.string());
            (void)::unlink(fifo.c_str());
            return std::unexpected(std::move(error));
        }
    }
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::string(kRecorderScript), parts.interpreter.string(), fifo.string(), compressor.program,
                    relay.string()};
    options.output = {.mode = OutputMode::File, .file = output};
    options.error = {.mode = OutputMode::File, .file = messages};
    options.extra_env = {own_process_marker()};
    options.new_session = true;
    auto recorder = spawn(options);
    if (!recorder) {
        remove_trace_fifos(fifo);
        return std::unexpected(std::move(recorder.error()));
    }
    // The engine's write end is opened once the interpreter holds the read end: from then on
    // whatever a program writes stays in the FIFO until the interpreter has read it, however
    // soon the program ends.
    const clock::Deadline deadline(kReaderBound);
    for (;;) {
        UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (writer) return TraceRecorder{.process = std::move(*recorder), .writer = std::move(writer)};
        if (errno != ENXIO || deadline.passed()) break;
        const auto exited = recorder->try_wait();
        if (!exited || *exited) break;
        (void)recorder->pump(kReaderPoll);
    }
    auto error = Error(fmt::format("the trace's interpreter did not open {}", fifo.string()));
    (void)recorder->kill(SIGKILL);
    (void)recorder->wait();
    remove_trace_fifos(fifo);
    return std::unexpected(std::move(error));
}

std::optional<std::uint64_t> recorded_allocations(std::string_view messages) {
    constexpr std::string_view kLabel = "allocations:";
    for (std::size_t at = messages.find(kLabel); at != std::string_view::npos; at = messages.find(kLabel, at + 1)) {
        // Only a line that starts with the label: "leaked allocations:" and "temporary
        // allocations:" count something else.
        const std::size_t newline = messages.rfind('\n', at);
        const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        if (messages.substr(line_start, at - line_start).find_first_not_of(" \t") != std::string_view::npos) continue;
        std::string_view rest = messages.substr(at + kLabel.size());
        const std::size_t digits = rest.find_first_not_of(" \t");
        if (digits == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(digits);
        std::uint64_t count = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
        if (ec != std::errc() || end == rest.data()) return std::nullopt;
        return count;
    }
    return std::nullopt;
}

void remove_trace_fifos(const fs::path& fifo) {
    (void)::unlink(fifo.c_str());
    (void)::unlink(relay_fifo(fifo).c_str());
}

void let_trace_end(TraceRecorder& recorder) { recorder.writer.reset(); }

Result<TraceRecording> start_trace_recording(const fs::path& tracer, const fs::path& dir, std::string_view stem) {
    auto parts = find_tracer_parts(tracer);
    if (!parts) return std::unexpected(Error("its preload library or interpreter is missing"));
    const TraceCompressor compressor = trace_compressor();
    const std::string name(stem);
    const fs::path fifo = dir / (name + ".fifo");
    const fs::path output = dir / (name + ".recording" + compressor.suffix);
    const fs::path messages = dir / (name + ".recording.log");
    auto recorder = start_trace_recorder(*parts, compressor, fifo, output, messages);
    if (!recorder) return std::unexpected(std::move(recorder.error()));
    return TraceRecording{.parts = std::move(*parts),
                          .recorder = std::move(*recorder),
                          .fifo = fifo,
                          .recording = output,
                          .messages = messages,
                          .trace = dir / (name + compressor.suffix)};
}

namespace {

// Lets the recorder end and waits for it, at most `bound`; true when it ended.
bool wait_for_recorder(TraceRecorder& recorder, clock::Monotonic::duration bound) {
    let_trace_end(recorder);
    const clock::Deadline deadline(bound);
    for (;;) {
        const auto exited = recorder.process.try_wait();
        if (!exited) return false;
        if (*exited) return true;
        if (deadline.passed()) return false;
        (void)recorder.process.pump(kRecorderPoll);
    }
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

FinishedTrace finish_trace_recording(TraceRecording& recording, std::optional<bool> follows,
                                     clock::Monotonic::duration bound) {
    const bool finished = wait_for_recorder(recording.recorder, bound);
    remove_trace_fifos(recording.fifo);
    FinishedTrace result;
    if (finished) result.messages = read_whole(recording.messages);
    // Whatever the recorder still writes lands in the files whatever their names.
    std::error_code ec;
    fs::remove(recording.messages, ec);
    if (!follows.value_or(true)) {
        result.outcome = TraceOutcome::NotFollowed;
    } else if (finished && recorded_allocations(result.messages).value_or(1) == 0) {
        result.outcome = TraceOutcome::NoAllocations;
    } else {
        result.outcome = finished ? TraceOutcome::Named : TraceOutcome::StillWritten;
    }
    if (result.outcome == TraceOutcome::NotFollowed || result.outcome == TraceOutcome::NoAllocations) {
        fs::remove(recording.recording, ec);
    } else {
        fs::rename(recording.recording, recording.trace, ec);
    }
    return result;
}

void abandon_trace_recording(TraceRecording& recording, clock::Monotonic::duration bound) {
    (void)wait_for_recorder(recording.recorder, bound);
    remove_trace_fifos(recording.fifo);
    std::error_code ec;
    fs::remove(recording.recording, ec);
    fs::remove(recording.messages, ec);
}

std::optional<bool> maps_library(Pid pid, const fs::path& library) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/maps";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    const std::string wanted = library.string();
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // A process that has exited but is not reaped yet has an empty map.
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    while ((at = text.find(wanted, at)) != std::string::npos) {
        const std::size_t end = at + wanted.size();
        if (end == text.size() || text[end] == '\n') return true;
        at = end;
    }
    return false;
}

}  // namespace tembrix::platform
