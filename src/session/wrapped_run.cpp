#include "session/wrapped_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "artifacts/capture_limits.hpp"
#include "artifacts/group_snapshot.hpp"
#include "artifacts/metadata_json.hpp"
#include "common/clock.hpp"
#include "common/file.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/capture_tools.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "process_meta/sampler.hpp"
#include "prune/prune_files.hpp"
#include "prune/schedule.hpp"
#include "scoring/departed_processes.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"
#include "session/abandoned_sessions.hpp"
#include "session/capped_output.hpp"
#include "session/passed_signals.hpp"
#include "session/run_record.hpp"
#include "session/session_evidence.hpp"
#include "session/session_processes.hpp"
#include "session/start_record.hpp"
#include "session/started_programs.hpp"
#include "session/traced_program.hpp"
#include "session/wrap_inputs.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

// A cycle scoring this much or more reports itself.
constexpr std::uint32_t kProgressScore = 30;
// Between two tries of writing a run's end to a database that refused it.
constexpr std::chrono::milliseconds kCloseRetryPause{500};
// How long a write of the run waits for a database another program holds while the command
// runs: the cycle in which the command ends is held up by no more than this, and a write refused
// is tried again at a later cycle.
constexpr std::chrono::milliseconds kRunBusyWait{500};
// From the command's end (and its trace written out), the time that all the writes of the run's
// end together may wait for a busy database: the terminal is given back within seconds whatever the database does, and what
// was not written is left in the run's folder for the next start to file.
constexpr std::chrono::milliseconds kEndWritesBudget{3000};

// What a run under the tracer says of its trace beside the line naming it.
constexpr std::string_view kNoProgramTraceLine = "[tembrix] no allocation trace of the program was recorded: {}";
constexpr std::string_view kTraceEmpty = "it made no allocation the tracer saw";
constexpr std::string_view kLauncherTraceEmpty =
    "the program that was started made no allocation the tracer saw, and the tracer does not follow the programs "
    "it started";
constexpr std::string_view kTraceCoversOnly =
    "The allocation trace covers only {}, the program that was started, not the programs it started; wrap one of "
    "those itself to trace it.";
constexpr std::string_view kTraceIncompleteKept =
    "[tembrix] the allocation trace is incomplete: {}; the part recorded is kept in {}";
constexpr std::string_view kTraceIncompleteRemoved = "[tembrix] the allocation trace is incomplete: {}; it was removed";
constexpr std::string_view kCaptureStartLine = "[tembrix] score crossed threshold, capturing artifacts...";

// How long the trace's recorder may take to write out the trace once the command has ended;
// past that it is stopped and the trace is incomplete.
constexpr auto kRecorderBound = std::chrono::seconds(30);

std::shared_ptr<spdlog::logger> wrap_log() { return log::logger("tembrix"); }

// Writes one progress line as it is; callers escape what came from outside.
void progress(std::string_view line) {
    const std::string text = fmt::format("{}\n", line);
    std::fputs(text.c_str(), stderr);
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

bool holds_pid(const AppGroup& group, platform::Pid pid) { return std::ranges::find(group.pids, pid) != group.pids.end(); }

// Runs one step of the run; whatever it throws is logged and the run goes on, since nothing may
// end the run while the command is still to be watched or its session still to be closed. The
// result says whether the step threw, for the steps whose failure the run reports.
template <typename Step>
Status guarded(std::string_view what, Step&& step) {
    std::string failure;
    try {
        std::forward<Step>(step)();
        return {};
    } catch (const std::exception& e) {
        failure = fmt::format("{} failed: {}", what, e.what());
    } catch (...) {
        failure = fmt::format("{} failed: unknown error", what);
    }
    wrap_log()->warn("{}", failure);
    return std::unexpected(Error(failure));
}

// Files a finished capture in the store from the metadata.json it wrote; a capture whose
// metadata does not read back is left out of the store, as pruning would judge it too.
void store_capture_metadata(CaptureFiling& filing, const std::string& artifact_dir) {
    if (auto metadata = read_artifact_metadata(artifact_dir)) filing.file(*metadata);
}

// The PATH the command's programs are found on: that of the environment a relaunch hands over (the
// first, as `env` reads it; the system's default where it has none), else the engine's own.
std::string search_path_of(const std::optional<std::vector<std::string>>& environment) {
    constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
    if (environment) {
        for (const std::string& entry : *environment) {
            if (entry.starts_with("PATH=")) return entry.substr(5);
        }
        return std::string(kDefaultSearchPath);
    }
    const char* own = std::getenv("PATH");
    return own != nullptr ? own : std::string(kDefaultSearchPath);
}

// Starts recording the trace into the session folder, or says why the run records none.
std::optional<platform::TraceRecording> start_trace(const fs::path& tracer, const fs::path& artifact_dir) {
    auto recording = platform::start_trace_recording(tracer, artifact_dir, kAllocationTraceStem);
    if (!recording) {
        wrap_log()->warn("cannot trace with {} at {}: {}; this run records no allocation trace",
                         platform::kAllocationTracer, json::quote(tracer.string()), recording.error().to_string());
        return std::nullopt;
    }
    progress(text::escape_control(fmt::format("[tembrix] tracing allocations with {} into {}",
                                              platform::kAllocationTracer, artifact_dir.string())));
    return std::move(*recording);
}

class WrappedRun {
public:
    WrappedRun(bool full_history, std::optional<platform::TraceRecording> trace, TembrixConfig config, Store store,
               SessionRecord record, platform::Child child, platform::UniqueFd folder_hold, bool start_recorded)
        : folder_hold_(std::move(folder_hold)),
          start_recorded_(start_recorded),
          trace_(std::move(trace)),
          config_(std::move(config)),
          store_(std::move(store)),
          record_(std::move(record)),
          child_(std::move(child)),
          capture_{
              .origin = ArtifactOrigin::Automatic,
              .tier = full_history ? ArtifactTier::FullHistoryProbe : ArtifactTier::ExternalToolEvidence,
              .truncate = config_.storage.truncate_large_artifacts,
              .soft_cap = mib_to_bytes(config_.storage.artifact_soft_cap_mb),
          } {}

    // Watches the child to its end and closes the session; the result is the status to exit with.
    Result<int> run() {
        wrap_log()->info("wrapped session started session_id={} root_pid={}", record_.id.to_string(), root_pid());
        store_.set_busy_timeout(kRunBusyWait);
        // The command is running: a database that keeps the session off record holds up only
        // the run's own bookkeeping, which tries again at the next cycles.
        save_session_when_due();
        while (!exit_status_ && !lost_child_ && root_running()) {
            (void)guarded("sampling cycle", [&] { cycle(); });
            wait_interval();
            save_session_when_due();
            (void)guarded("filing captures", [&] { filing_.file_when_due(); });
        }

        wrap_log()->info("wrapped process exited root_pid={}", root_pid());
        if (trace_) (void)guarded("finishing the allocation trace", [&] { finish_trace(); });
        // Counted once the trace is written out: how long that takes is the tracer's, not the
        // database's.
        end_deadline_ = clock::Monotonic::now() + kEndWritesBudget;
        store_.set_wait_deadline(end_deadline_);
        // A command that exited with an error status before anything of it was read (two
        // sampling cycles, a score, a trace holding allocations) is a failed run, not evidence for
        // its family: nothing is filed for it. (One ended by a signal, a crash say, is evidence of
        // how it ended, and is kept.) A command that failed after it was read is evidence like any
        // other; either way the session says that it failed.
        const bool failed = command_failure(exit_status_).has_value();
        const bool failed_at_once = exit_status_ && exit_status_->code.value_or(0) != 0 && cycles_ < 2 &&
                                    !last_score_ && auto_captures_ == 0 && !trace_kept_;
        // The evidence written from here on says how the command ended.
        if (failed) set_final_status(record_, exit_status_, {});
        if (failed_at_once) {
            progress(fmt::format(
                "[tembrix] the command exited with status {} before it could be sampled; no evidence was recorded",
                *exit_status_->code));
        } else {
            if (auto_captures_ == 0) keep_failure(guarded("final capture", [&] { final_capture(); }));
            keep_failure(guarded("noting the run's end in the evidence", [&] { note_end_in_reasons(); }));
        }
        // Every capture on disk is listed in the history only through its row.
        (void)guarded("filing captures", [&] { (void)filing_.finish(); });
        (void)guarded("post-session prune", [&] { run_post_session_prune(config_, record_.id); });
        // A run that could not write its summary or its end closes its session as failed, saying
        // why, rather than leaving it for a later sweep to call killed.
        set_final_status(record_, exit_status_, end_written_);
        Status closed;
        if (Status step = guarded("closing the session", [&] { closed = on_record_.close(record_); }); !step) {
            closed = std::move(step);
        }
        keep_failure(closed);
        // Once the session is on record as it ended and every capture's row is in the history, the
        // folder's records have nothing more to say; otherwise the closing record lets the next
        // start file or close it as it ended, with the rows still missing.
        const bool all_filed = closed && filing_.unfiled() == 0;
        const bool filed_later = start_recorded_ && !all_filed;
        (void)guarded("recording the run's end in its folder", [&] { record_end_in_folder(all_filed); });
        for (const std::string& line : trace_lines_) progress(text::escape_control(line));
        progress(text::escape_control(session_end_line(record_.id, on_record_.saved(), end_written_,
                                                       command_failure(exit_status_),
                                                       filing_.outcome(filed_later), filed_later)));

        if (!exit_status_) return std::unexpected(lost_child_.value_or(os_error(ECHILD)));
        return wrapped_exit_status(*exit_status_);
    }

private:
    void save_session_when_due() {
        if (on_record_.on_record()) return;
        (void)guarded("saving the session", [&] { on_record_.save_when_due(record_); });
    }

    void record_end_in_folder(bool all_filed) {
        if (!start_recorded_) return;
        if (all_filed) {
            remove_run_records(record_.artifact_dir);
            return;
        }
        if (auto written = write_closing_record(record_, filing_.refused()); !written) {
            wrap_log()->warn("{}", text::escape_control(written.error().to_string()));
        }
    }

    // The pause between two tries of a write of the run's end, never past the time its writes
    // have (the tries after it then wait for no busy database).
    void pause_before_retry() const {
        const auto left = end_deadline_ - clock::Monotonic::now();
        if (left > clock::Monotonic::duration::zero()) {
            std::this_thread::sleep_for(std::min<clock::Monotonic::duration>(left, kCloseRetryPause));
        }
    }

    // Keeps the first write of the run's end that failed: the session is then not reported
    // complete, and the line names what could not be written.
    void keep_failure(Status written) {
        if (!written && end_written_) end_written_ = std::move(written);
    }

    [[nodiscard]] platform::Pid root_pid() const { return record_.root_pid.value_or(child_.pid()); }

    // Once the command has ended: the trace is named only when it is whole and holds
    // allocations, with a word when the command ran other programs, which it does not cover.
    void finish_trace() {
        const platform::FinishedTrace finished = platform::finish_trace_recording(*trace_, kRecorderBound);
        trace_kept_ = finished.holds_allocations();
        // The interpreter's closing statistics go to standard error, where the tracer puts them.
        if (!finished.messages.empty()) std::fputs(finished.messages.c_str(), stderr);
        switch (finished.outcome) {
            case platform::TraceOutcome::Named:
                trace_lines_.push_back("[tembrix] " + allocation_trace_line(trace_->files().trace));
                if (started_programs_.seen()) trace_lines_.push_back("[tembrix] " + covers_only_line());
                break;
            case platform::TraceOutcome::NoAllocations:
                trace_lines_.push_back(
                    fmt::format(kNoProgramTraceLine, started_programs_.seen() ? kLauncherTraceEmpty : kTraceEmpty));
                break;
            case platform::TraceOutcome::Incomplete:
                trace_lines_.push_back(finished.kept ? fmt::format(kTraceIncompleteKept, finished.why,
                                                                   text::repair_utf8(finished.kept->string()))
                                                     : fmt::format(kTraceIncompleteRemoved, finished.why));
                break;
        }
    }

    [[nodiscard]] std::string covers_only_line() const {
        return fmt::format(kTraceCoversOnly, json::quote(record_.command_argv.front()));
    }

    // What the evidence says of the run's end, once it is known: how the command failed, and the
    // trace (which a capture taken while it was being recorded could not name).
    void note_end_in_reasons() {
        std::vector<std::string> lines;
        if (auto failure = command_failure(exit_status_)) lines.push_back(std::move(*failure));
        if (const auto trace = allocation_trace_file(record_.artifact_dir)) {
            lines.push_back(allocation_trace_line(*trace));
            if (started_programs_.seen()) lines.push_back(covers_only_line());
        }
        const fs::path reasons = fs::path(record_.artifact_dir) / "reasons.txt";
        // Read as every file of the folder is read back: a FIFO, a device or a huge file in its
        // place is left as it is.
        auto read = read_regular_file(reasons, {.max_bytes = kRunRecordBound});
        if (!read) {
            wrap_log()->warn("{}", text::escape_control(fmt::format("cannot note the run's end in {}: {}",
                                                                    reasons.string(), read.error().to_string())));
            return;
        }
        if (!*read) return;
        std::string text = std::move(**read);
        const std::size_t before = text.size();
        for (const std::string& line : lines) {
            if (text.find(line) == std::string::npos) text += fmt::format("\n{}\n", line);
        }
        if (text.size() == before) return;
        if (auto written = platform::write_artifact_file(reasons, text); !written) {
            wrap_log()->warn("cannot note the run's end in {}: {}", reasons.string(), written.error().to_string());
            keep_failure(std::unexpected(std::move(written.error()).context("writing " + reasons.string())));
        }
    }

    // The root and its descendants as the last pass saw them.
    [[nodiscard]] std::vector<platform::Pid> session_pids() const {
        return session_process_ids(sampler_.process_table, root_pid());
    }

    bool root_alive() {
        // The root is our own child: its wait status says when it has ended. Neither a signal nor
        // an ownership test does, since a child that changes its user or runs a setuid program
        // looks like another user's process while it still runs.
        auto exited = child_.try_wait();
        if (!exited) {
            // Not ours to wait for any more: nothing can tell how, or whether, it is running.
            stop_passing_signals();
            lost_child_ = std::move(exited.error());
            return false;
        }
        if (*exited) {
            stop_passing_signals();
            exit_status_ = **exited;
            return false;
        }
        return true;
    }

    // Reaps the root once it has ended, after a last look at what it ran.
    bool root_running() {
        if (child_.exited_unreaped()) started_programs_.look_at_end();
        return root_alive();
    }

    void cycle() {
        ++cycles_;
        // The run watches one session: only its processes' /proc files are worth keeping open.
        platform::keep_proc_files_only_for(session_pids());
        const std::int64_t pass_started_ms = clock::now_ms();
        sample_processes(sampler_, mib_to_bytes(config_.footprint_floor_mb));
        started_programs_.look(std::ranges::any_of(sampler_.process_table, [&](const auto& entry) {
            return entry.second.parent_pid == root_pid();
        }));
        // The session's figures are its own program's readings, never another copy's.
        keep_session_processes(sampler_, root_pid());
        // Processes that came and went no longer count toward their group's footprint and pid
        // list; their recent points still count toward its score.
        departed_.retire_unseen(sampler_, pass_started_ms);
        const std::vector<AppGroup> groups = scoring::build_app_groups(sampler_);
        const auto group = std::ranges::find_if(groups, [&](const AppGroup& g) { return holds_pid(g, root_pid()); });
        if (group == groups.end()) return;

        const auto histories = departed_.histories_of(*group, sampler_.process_table);
        const ScoreResult score =
            scoring::score_app_group(*group, histories, /*baseline=*/nullptr, /*probe=*/true, config_);
        last_score_ = score;
        // Its captures are filed under the program's family, where History and the program's
        // detail look for them.
        capture_.group_key = group->key;
        if (score.score >= kProgressScore) {
            for (const auto& line : score_progress_lines(group->display_name, score)) progress(line);
        }

        if (!config_.auto_capture_wrapped) return;
        if (score.score < config_.probable_threshold) return;
        if (auto_captures_ >= config_.storage.max_auto_captures_per_session) return;
        if (!artifacts::auto_capture_allowed(store_, record_.id, group->key, config_.storage)) {
            wrap_log()->debug("auto-capture rate limited for {}", group->key);
            return;
        }
        progress(kCaptureStartLine);
        auto captured = capture_session_evidence(*platform_, record_, score, capture_);
        if (!captured) {
            progress(text::escape_control(fmt::format("[tembrix] capture failed: {}", captured.error().to_string())));
            return;
        }
        progress(text::escape_control(fmt::format("[tembrix] artifacts captured: {}", *captured)));
        store_capture_metadata(filing_, record_.artifact_dir);
        ++auto_captures_;
    }

    void final_capture() {
        SessionCapture capture = capture_;
        capture.origin = ArtifactOrigin::Manual;
        auto captured = capture_session_evidence(*platform_, record_, last_score_, capture);
        if (!captured) {
            wrap_log()->warn("final artifact capture failed: {}", captured.error().to_string());
            keep_failure(std::unexpected(std::move(captured.error())));
            return;
        }
        store_capture_metadata(filing_, record_.artifact_dir);
    }

    void wait_interval() {
        const std::chrono::nanoseconds interval = wrap_cycle_interval(config_);
        // The wait ends early when the child exits, so the run closes without a needless pause;
        // it resumes after a signal for the time that is left. Should it fail, a plain sleep
        // keeps the loop from spinning.
        if (!child_.pump(interval)) std::this_thread::sleep_for(interval);
    }

    platform::UniqueFd folder_hold_;  // the session folder, held until the session is closed
    bool start_recorded_;             // its start record is in the folder (start_record.hpp)
    Status end_written_;  // the first write of the run's end that failed
    std::optional<platform::TraceRecording> trace_;
    bool trace_kept_ = false;                // a trace that may hold the command's allocations was kept
    std::vector<std::string> trace_lines_;  // what the run says of its trace at the end
    TembrixConfig config_;
    Store store_;
    SessionRecord record_;
    platform::Child child_;
    SessionCapture capture_;
    std::shared_ptr<const platform::ProcessPlatform> platform_ = platform::make_linux_platform();
    // The run's own sampler: no workspace roots, and no process counts as frontmost.
    process_meta::ProcessSampler sampler_ =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), platform_);
    scoring::DepartedProcesses departed_;
    std::optional<ScoreResult> last_score_;
    std::uint32_t auto_captures_ = 0;
    std::uint32_t cycles_ = 0;  // sampling cycles run while the command lived
    std::optional<platform::ExitStatus> exit_status_;
    std::optional<Error> lost_child_;
    StartedPrograms started_programs_{child_.pid(), record_.command_argv.front()};
    // Set when the command has ended: the writes of the run's end wait for a busy database only
    // until then.
    clock::Monotonic::time_point end_deadline_{};
    // Between two tries of closing the session a short pause, whatever the sampling interval: the
    // command has ended, and each try already waits for the database as long as the end allows.
    RunRecord on_record_{store_, [this] { pause_before_retry(); }};
    CaptureFiling filing_{store_, [this] { pause_before_retry(); }};
};

}  // namespace

Result<int> run_wrapped_session(bool full_history, const std::vector<std::string>& command) {
    // Refused before anything is created: there is no program to start.
    if (command.empty()) return std::unexpected(Error("no command to wrap: give the command after --"));
    // A request to end the run that comes while it starts its command waits until the command
    // runs and is passed on then: the run never dies half way through its start.
    hold_passed_signals();

    // A relaunch's log is kept within its budget from the first line on.
    std::unique_ptr<CappedOutput> capped;
    if (const auto limit = take_log_limit()) capped = CappedOutput::install(*limit);
    const TracerChoice tracer = take_allocation_tracer();
    auto command_env = take_command_environment();
    if (!command_env) return std::unexpected(std::move(command_env.error()));
    // The marker of the engine's own helpers is never the command's, whoever started the engine.
    ::unsetenv(std::string(platform::kOwnProcessEnv).c_str());

    log::install_env_logging();
    // A command that cannot be started fails as itself, naming the program, and leaves nothing
    // behind.
    if (auto error = unstartable(command.front())) return std::unexpected(std::move(*error));
    if (auto made = ensure_data_dirs(); !made) return std::unexpected(std::move(made.error()));
    TembrixConfig config = load_config();

    const Uuid session_id = Uuid::new_v4();
    const std::string id_text = session_id.to_string();
    const fs::path sessions_dir = data_dir() / "artifacts" / kSessionsDirName;
    const fs::path artifact_dir = sessions_dir / id_text.substr(0, kShortIdLength);
    // Everything that can fail is done before the child starts: once it runs, the run watches it
    // to its end. The store comes first, so a database that cannot be opened leaves no empty
    // session folder behind.
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));
    // The run's own folder is held before its session is on record and until it is closed: a
    // folder that nobody holds is one whose run has ended. Clearing up after runs that ended
    // without closing their sessions (killed, say), and making and holding the folder, are done
    // alone, so that no clean-up finds the folder between the two.
    // Both locks are housekeeping: where the filesystem refuses them (NFS, or one without locks),
    // the clean-up does only what needs no lock, the run goes on unheld, and the wrap's own
    // process, recorded with the session, tells that the run still goes.
    auto folder_hold = [&]() -> Result<platform::UniqueFd> {
        if (auto made = create_private_dirs(sessions_dir); !made) return std::unexpected(std::move(made.error()));
        auto alone = platform::lock_sessions_root(sessions_dir);
        if (!alone) {
            wrap_log()->warn("cannot lock the sessions folder: {}; folders of earlier runs are left as they are",
                             alone.error().to_string());
        }
        (void)guarded("closing abandoned sessions", [&] {
            close_abandoned_sessions(*store, sessions_dir, *platform::make_linux_platform(), alone.has_value());
        });
        if (auto made = create_private_dirs(artifact_dir); !made) return std::unexpected(std::move(made.error()));
        auto hold = platform::hold_session_folder(artifact_dir);
        if (!hold) {
            wrap_log()->warn("cannot hold the session folder: {}; the run goes on without it",
                             hold.error().to_string());
            return platform::UniqueFd();
        }
        return hold;
    }();
    if (!folder_hold) return std::unexpected(std::move(folder_hold.error()));

    const auto environment = wrap_environment(full_history, session_id);
    std::vector<std::string> env_flags;
    for (const auto& [name, value] : environment) env_flags.push_back(fmt::format("{}={}", name, value));

    // A shell script is never traced: the trace would cover the shell alone, and a shell under the
    // tracer's library can hang in its subshells on the lock of the tracer's output file.
    std::optional<platform::TraceRecording> trace;
    if (tracer.tracer) {
        if (const auto shell = untraced_shell_reason(command, search_path_of(*command_env), std::nullopt)) {
            progress(text::escape_control("[tembrix] " + *shell));
        } else {
            trace = start_trace(*tracer.tracer, artifact_dir);
        }
    } else {
        wrap_log()->info("{}", text::escape_control(tracer.without));
    }

    platform::SpawnOptions options;
    options.program = command.front();
    options.args.assign(command.begin() + 1, command.end());
    // The child shares the terminal with the engine: its streams and its process group, so the
    // terminal's interrupt reaches both.
    options.input = platform::InputMode::Inherit;
    options.output.mode = platform::OutputMode::Inherit;
    options.error.mode = platform::OutputMode::Inherit;
    options.extra_env = environment;
    // A relaunch's command runs with the program's own environment, the run with the engine's.
    options.base_env = std::move(*command_env);
    if (options.base_env) options.removed_env.emplace_back(platform::kOwnProcessEnv);
    if (trace) {
        std::optional<std::string> preload;
        if (options.base_env) {
            for (const std::string& entry : *options.base_env) {
                if (entry.starts_with("LD_PRELOAD=")) preload = entry.substr(11);
            }
        } else if (const char* own = std::getenv("LD_PRELOAD")) {
            preload = own;
        }
        for (auto& entry : platform::traced_environment(trace->parts(), trace->files().fifo,
                                                        preload ? std::optional<std::string_view>(*preload)
                                                                : std::nullopt)) {
            options.extra_env.push_back(std::move(entry));
        }
    }
    SessionRecord record;
    record.id = session_id;
    record.launch_time_ms = clock::now_ms();
    record.command_line = join_words(command);
    record.command_argv = command;
    record.env_flags = std::move(env_flags);
    record.artifact_dir = artifact_dir.string();
    record.status = SessionStatus::Running;
    if (const auto run = platform::current_identity(*platform::make_linux_platform(), ::getpid())) {
        record.run_pid = run->pid;
        record.run_start_time_us = run->start_time_us;
    }
    // Before the command starts, the folder gets the session the run means to save: should the
    // database not take it for as long as the run goes on, the next start files it from there.
    const Status start_recorded = write_start_record(record);
    if (!start_recorded) {
        wrap_log()->warn("{}", text::escape_control(fmt::format(
                                   "cannot keep the session in its folder: {}; a session the database does not take "
                                   "in time is not filed later",
                                   start_recorded.error().to_string())));
    }

    // A traced program opens the tracer's FIFO for writing as it starts, and such an open waits
    // for a reader: the run's own relay. Should the run be killed (SIGKILL, which nothing can
    // hold) before the program has opened it, the reader is gone for good and the program would
    // wait for ever, its FIFO soon removed by the next run's clear-up. So a traced program ends
    // with the run that reads its trace, from its first instruction on, as it would at its next
    // write into the FIFO later in the run anyway (SIGPIPE once the reader has gone). The
    // kernel's parent-death signal does this whatever kills the run, with no window between the
    // start and the open; keeping a reader alive past the run (in a helper, or a read-write open
    // of the FIFO) would instead leave the program writing into a pipe nobody empties, blocked
    // just the same once it is full. An untraced program is the person's own and runs on.
    options.die_with_parent = trace.has_value();
    // The child's wait status is how the run learns that it ended. A SIGCHLD inherited as
    // ignored would have the kernel reap the child unseen, and would be passed on to it.
    std::signal(SIGCHLD, SIG_DFL);
    auto child = platform::spawn(options);
    if (!child) {
        if (trace) platform::abandon_trace_recording(*trace);
        // No session exists, and none is filed later.
        remove_run_records(artifact_dir);
        // The system's error, naming the program; no session exists.
        return std::unexpected(
            Error(fmt::format("cannot run {}: {}", json::quote(command.front()), child.error().to_string())));
    }
    pass_signals_to(child->pid());

    // The program is the engine's own child whether or not the trace follows it: the session is
    // about that process.
    record.root_pid = child->pid();
    record.launch_time_ms = clock::now_ms();

    WrappedRun run(full_history, std::move(trace), std::move(config), std::move(*store), std::move(record),
                   std::move(*child), std::move(*folder_hold), start_recorded.has_value());
    return run.run();
}

}  // namespace tembrix::session
