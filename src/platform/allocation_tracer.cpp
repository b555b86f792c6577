#include "platform/allocation_tracer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/file.hpp"
#include "platform/desktop.hpp"
#include "platform/proc_parse.hpp"
#include "platform/trace_relay.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreloadLibrary = "../lib/heaptrack/libheaptrack_preload.so";
constexpr std::string_view kInterpreter = "../lib/heaptrack/libexec/heaptrack_interpret";

constexpr auto kRecorderPoll = std::chrono::milliseconds(100);

// Earlier releases passed the interpreter's output to the compressor through a second FIFO
// beside the first; one left behind is removed with the rest.
fs::path legacy_relay_fifo(const fs::path& fifo) { return fs::path(fifo.string() + "-compressed"); }

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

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

std::vector<std::string> untraced_environment(std::vector<std::string> env) {
    constexpr std::string_view kPreload = "LD_PRELOAD=";
    const std::string output = std::string(kTracerOutputEnv) + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(output); });
    for (auto entry = env.begin(); entry != env.end();) {
        if (!entry->starts_with(kPreload)) {
            ++entry;
            continue;
        }
        // The loader splits the list at blanks and colons.
        std::string kept;
        const std::string_view list = std::string_view(*entry).substr(kPreload.size());
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t end = std::min(list.find_first_of(" :", at), list.size());
            const std::string_view item = list.substr(at, end - at);
            if (!item.empty() && fs::path(item).filename() != kTracerPreloadName) {
                if (!kept.empty()) kept += ':';
                kept += item;
            }
            at = end + 1;
        }
        if (kept.empty()) {
            entry = env.erase(entry);
        } else {
            *entry = std::string(kPreload) + kept;
            ++entry;
        }
    }
    return env;
}

bool is_tracer_count_line(std::string_view line) {
    // An indented label, blanks, then the count alone.
    if (line.empty() || (line.front() != '\t' && line.front() != ' ')) return false;
    const std::size_t label_start = line.find_first_not_of(" \t");
    if (label_start == std::string_view::npos) return false;
    line.remove_prefix(label_start);
    bool labelled = false;
    for (const std::string_view label : {"allocations:", "leaked allocations:", "temporary allocations:"}) {
        if (line.starts_with(label)) {
            line.remove_prefix(label.size());
            labelled = true;
            break;
        }
    }
    if (!labelled) return false;
    const std::size_t count = line.find_first_not_of(" \t");
    if (count == std::string_view::npos) return false;
    line.remove_prefix(count);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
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


TraceFiles trace_files(const fs::path& dir, std::string_view stem, std::string_view suffix) {
    const std::string name(stem);
    return {.fifo = dir / (name + ".fifo"),
            .recording = dir / (name + ".recording" + std::string(suffix)),
            .messages = dir / (name + ".recording.log"),
            .trace = dir / (name + std::string(suffix)),
            .incomplete = dir / (name + ".incomplete" + std::string(suffix))};
}

struct TraceRecording::State {
    TracerParts parts;
    std::string compressor_name;
    TraceFiles files;
    UniqueFd folder_lock;  // the folder, locked while the recording runs
    UniqueFd fifo_writer;  // the engine's own write end: the FIFO never ends while it is open
    std::optional<Child> compressor;
    std::optional<Child> interpreter;
    std::unique_ptr<TraceRelay> relay;
    bool ended = false;

    // Stops whatever still runs and removes every file of the recording.
    void abandon() {
        if (ended) return;
        ended = true;
        if (relay) relay->stop();
        for (std::optional<Child>* stage : {&interpreter, &compressor}) {
            if (!*stage) continue;
            (void)(*stage)->kill(SIGKILL);
            (void)(*stage)->wait();
        }
        remove_files(/*keep_recording=*/false);
    }

    void remove_files(bool keep_recording) const {
        (void)::unlink(files.fifo.c_str());
        (void)::unlink(legacy_relay_fifo(files.fifo).c_str());
        (void)::unlink(files.messages.c_str());
        if (!keep_recording) (void)::unlink(files.recording.c_str());
    }
};

TraceRecording::TraceRecording(std::unique_ptr<State> state) : state_(std::move(state)) {}
TraceRecording::TraceRecording(TraceRecording&&) noexcept = default;
TraceRecording& TraceRecording::operator=(TraceRecording&& other) noexcept {
    if (this != &other) {
        if (state_) state_->abandon();
        state_ = std::move(other.state_);
    }
    return *this;
}
TraceRecording::~TraceRecording() {
    if (state_) state_->abandon();
}
const TracerParts& TraceRecording::parts() const { return state_->parts; }
const TraceFiles& TraceRecording::files() const { return state_->files; }
Pid TraceRecording::interpreter_pid() const { return state_->interpreter ? state_->interpreter->pid() : 0; }
Pid TraceRecording::compressor_pid() const { return state_->compressor ? state_->compressor->pid() : 0; }

namespace {

// A stage of the recorder: in a session of its own, killed when the engine ends, marked as the
// engine's own.
Result<Child> start_stage(std::string program, std::vector<std::string> args, int input, OutputSetup output,
                          int messages) {
    SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.input = InputMode::Descriptor;
    options.input_fd = input;
    options.output = std::move(output);
    options.error = {.mode = OutputMode::Descriptor, .descriptor = messages};
    options.extra_env = {own_process_marker()};
    options.new_session = true;
    options.die_with_parent = true;
    return spawn(options);
}

Result<Pipe> stage_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Result<TraceRecording> start_trace_recording(const TracerParts& parts, const TraceCompressor& compressor,
                                             const fs::path& dir, std::string_view stem) {
    auto state = std::make_unique<TraceRecording::State>();
    state->parts = parts;
    state->compressor_name = compressor.program;
    state->files = trace_files(dir, stem, compressor.suffix);
    const TraceFiles& files = state->files;

    // Where the filesystem refuses the hold, the recording goes on without it, as the run does.
    if (auto lock = hold_session_folder(dir)) state->folder_lock = std::move(*lock);
    // From here on, whatever fails leaves nothing behind: the state removes its files.
    const auto fail = [&state](Error error) -> Result<TraceRecording> {
        state->abandon();
        return std::unexpected(std::move(error));
    };

    UniqueFd messages(::open(files.messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (!messages) return fail(last_os_error().context("creating " + files.messages.string()));
    if (::mkfifo(files.fifo.c_str(), 0600) != 0) return fail(last_os_error().context("making " + files.fifo.string()));
    // Both ends are the engine's: the read end for the relay, the write end so that the FIFO
    // never ends before the program has even opened it.
    UniqueFd fifo_reader(::open(files.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fifo_reader) return fail(last_os_error().context("opening " + files.fifo.string()));
    state->fifo_writer = UniqueFd(::open(files.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!state->fifo_writer) return fail(last_os_error().context("opening " + files.fifo.string()));

    auto to_compressor = stage_pipe();
    if (!to_compressor) return fail(std::move(to_compressor.error()));
    auto to_interpreter = stage_pipe();
    if (!to_interpreter) return fail(std::move(to_interpreter.error()));

    auto compressing = start_stage(compressor.program, {"-c"}, to_compressor->read.get(),
                                   {.mode = OutputMode::File, .file = files.recording}, messages.get());
    if (!compressing) return fail(compressing.error().context("starting " + compressor.program));
    state->compressor.emplace(std::move(*compressing));
    auto interpreting = start_stage(parts.interpreter.string(), {}, to_interpreter->read.get(),
                                    {.mode = OutputMode::Descriptor, .descriptor = to_compressor->write.get()},
                                    messages.get());
    if (!interpreting) return fail(interpreting.error().context("starting " + parts.interpreter.string()));
    state->interpreter.emplace(std::move(*interpreting));

    state->relay = std::make_unique<TraceRelay>(std::move(fifo_reader), std::move(to_interpreter->write));
    return TraceRecording(std::move(state));
}

Result<TraceRecording> start_trace_recording(const fs::path& tracer, const fs::path& dir, std::string_view stem) {
    auto parts = find_tracer_parts(tracer);
    if (!parts) return std::unexpected(Error("its preload library or interpreter is missing"));
    return start_trace_recording(*parts, trace_compressor(), dir, stem);
}

namespace {

constexpr std::size_t kMessagesBound = 64 * 1024;

// The first `bound` bytes; nothing when whatever stands under the name now is no regular file
// (read as every file of the data directory is, so that a FIFO put there holds nothing up).
std::string read_bounded(const fs::path& path, std::size_t bound) {
    const auto file = open_regular_file(path, LastLink::Refused);
    if (!file || !*file) return {};
    auto head = read_at((*file)->fd(), 0, bound);
    return head ? std::move(*head) : std::string();
}

// How a stage ended, in words: "zstd exited with status 1", "heaptrack_interpret was ended by
// signal 9 (SIGKILL)".
std::string stage_end(std::string_view stage, const std::optional<ExitStatus>& status) {
    if (!status) return fmt::format("{} did not end", stage);
    if (status->code) return fmt::format("{} exited with status {}", stage, *status->code);
    if (!status->signal) return fmt::format("{} ended in an unknown way", stage);
    const char* name = ::sigabbrev_np(*status->signal);
    std::string text = fmt::format("{} was ended by signal {}", stage, *status->signal);
    if (name != nullptr) text += fmt::format(" (SIG{})", name);
    if (*status->signal == SIGXFSZ) text += ", the file-size limit";
    return text;
}

// Waits for the stage to end until `deadline`; kills it past that. Its status, none when it
// could not be had.
std::optional<ExitStatus> await_stage(Child& stage, const clock::Deadline& deadline, bool& late) {
    for (;;) {
        auto exited = stage.try_wait();
        if (!exited) return std::nullopt;
        if (*exited) return **exited;
        if (deadline.passed()) break;
        (void)stage.pump(std::min<clock::Monotonic::duration>(kRecorderPoll, deadline.remaining()));
    }
    late = true;
    (void)stage.kill(SIGKILL);
    auto reaped = stage.wait();
    return reaped ? std::optional<ExitStatus>(*reaped) : std::nullopt;
}

// What a stage has done so far: its CPU time in clock ticks, or none while it is stopped or when
// it could not be read.
std::optional<std::uint64_t> stage_work(Pid pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto fields = proc::parse_stat(text);
    if (!fields || fields->state == 'T' || fields->state == 't') return std::nullopt;
    return fields->utime_ticks + fields->stime_ticks;
}

// Waits for the interpreter as await_stage does, and also gives up on one that does no work for
// `stall_bound` (stopped, say): a small trace fits in its pipe, so the relay never sees it stall,
// yet a stopped interpreter would hold the run's end up to the whole deadline. `stalled` says
// that it was ended for that.
std::optional<ExitStatus> await_interpreter(Child& stage, const clock::Deadline& deadline,
                                            clock::Monotonic::duration stall_bound, bool& late, bool& stalled) {
    std::optional<std::uint64_t> last_work = stage_work(stage.pid());
    std::optional<clock::Deadline> idle(std::in_place, stall_bound);
    for (;;) {
        auto exited = stage.try_wait();
        if (!exited) return std::nullopt;
        if (*exited) return **exited;
        if (deadline.passed()) break;
        const auto work = stage_work(stage.pid());
        if (work && work != last_work) idle.emplace(stall_bound);
        last_work = work;
        if (idle->passed()) {
            stalled = true;
            break;
        }
        (void)stage.pump(std::min<clock::Monotonic::duration>(
            {kRecorderPoll, deadline.remaining(), idle->remaining()}));
    }
    if (!stalled) late = true;
    (void)stage.kill(SIGKILL);
    auto reaped = stage.wait();
    return reaped ? std::optional<ExitStatus>(*reaped) : std::nullopt;
}

}  // namespace

FinishedTrace finish_trace_recording(TraceRecording& recording, clock::Monotonic::duration bound) {
    TraceRecording::State& state = *recording.state_;
    FinishedTrace result;
    if (state.ended) {
        result.outcome = TraceOutcome::Incomplete;
        result.why = "the recording was ended before the program";
        return result;
    }
    state.ended = true;
    const clock::Deadline deadline(bound);
    const bool passed_on = state.relay->finish(deadline);
    state.fifo_writer.reset();
    bool late = !passed_on;
    const std::string interpreter_name = state.parts.interpreter.filename().string();
    // An interpreter that stopped taking its input for good (stopped, say) is not waited for.
    bool stalled = state.relay->stalled();
    if (stalled) (void)state.interpreter->kill(SIGKILL);
    // The interpreter first: the compressor ends once the interpreter's output has.
    const auto interpreted =
        await_interpreter(*state.interpreter, deadline, state.relay->stall_bound(), late, stalled);
    const auto compressed = await_stage(*state.compressor, deadline, late);
    result.messages = read_bounded(state.files.messages, kMessagesBound);

    const bool interpreter_clean = interpreted && interpreted->success() && !state.relay->dropped();
    const bool compressor_clean = compressed && compressed->success();
    std::error_code ec;
    if (!late && interpreter_clean && compressor_clean) {
        result.allocations = recorded_allocations(result.messages);
        // A count the statistics do not give is no reason to throw the trace away.
        if (result.allocations.value_or(1) == 0) {
            result.outcome = TraceOutcome::NoAllocations;
            state.remove_files(/*keep_recording=*/false);
        } else {
            result.outcome = TraceOutcome::Named;
            fs::rename(state.files.recording, state.files.trace, ec);
            state.remove_files(/*keep_recording=*/static_cast<bool>(ec));
        }
        return result;
    }

    result.outcome = TraceOutcome::Incomplete;
    // A stall is why the interpreter was ended. Otherwise the compressor's end explains the
    // interpreter's (it dies writing to a compressor that has gone), so it is named first.
    if (stalled) {
        result.why = fmt::format("{} read nothing of the program's allocations for {} s and was ended",
                                 interpreter_name,
                                 std::chrono::duration_cast<std::chrono::seconds>(state.relay->stall_bound()).count());
    } else if (late) {
        result.why = fmt::format("the tracer did not finish within {} s",
                                 std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    } else if (!compressor_clean) {
        result.why = stage_end(state.compressor_name, compressed);
    } else if (interpreted && interpreted->success()) {
        result.why = fmt::format("{} stopped reading before the program ended", interpreter_name);
    } else {
        result.why = stage_end(interpreter_name, interpreted);
    }
    // A compressor that ended cleanly leaves a whole compressed file holding the part recorded;
    // anything else leaves a damaged one.
    if (compressor_clean && !late) {
        fs::rename(state.files.recording, state.files.incomplete, ec);
        if (!ec) result.kept = state.files.incomplete;
    }
    state.remove_files(/*keep_recording=*/false);
    return result;
}

void abandon_trace_recording(TraceRecording& recording) {
    if (recording.state_) recording.state_->abandon();
}

namespace {

Result<UniqueFd> locked_folder(const fs::path& dir, int operation) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error().context("opening " + dir.string()));
    while (::flock(fd.get(), operation) != 0) {
        if (errno != EINTR) return std::unexpected(last_os_error().context("locking " + dir.string()));
    }
    return fd;
}

}  // namespace

Result<UniqueFd> hold_session_folder(const fs::path& dir) {
    // Shared: the run and its recording hold the folder side by side; only a clean-up takes it
    // alone.
    return locked_folder(dir, LOCK_SH);
}

Result<UniqueFd> lock_sessions_root(const fs::path& root) { return locked_folder(root, LOCK_EX); }

Result<std::optional<UniqueFd>> claim_abandoned_folder(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error().context("opening " + dir.string()));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
        if (errno != EINTR) return std::unexpected(last_os_error().context("locking " + dir.string()));
    }
    return std::optional<UniqueFd>(std::move(fd));
}

bool remove_recording_leftovers(const fs::path& dir, std::string_view stem) {
    bool removed = false;
    for (const std::string_view suffix : {".zst", ".gz"}) {
        const TraceFiles files = trace_files(dir, stem, suffix);
        for (const fs::path& path : {files.fifo, legacy_relay_fifo(files.fifo), files.recording, files.messages}) {
            if (::unlink(path.c_str()) == 0) removed = true;
        }
    }
    return removed;
}

}  // namespace tembrix::platform
