#include "session/wrapped_run.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "artifacts/capture_limits.hpp"
#include "artifacts/group_snapshot.hpp"
#include "artifacts/metadata_json.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "platform/spawn.hpp"
#include "process_meta/sampler.hpp"
#include "prune/prune_files.hpp"
#include "prune/schedule.hpp"
#include "scoring/departed_processes.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"
#include "session/session_evidence.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

namespace fs = std::filesystem;

namespace {

// A cycle scoring this much or more reports itself.
constexpr std::uint32_t kProgressScore = 30;
constexpr std::size_t kShortIdLength = 8;
// Pauses count in nanoseconds; a longer one than this could not be represented.
constexpr std::uint64_t kMaxSleepSecs = 9'000'000'000;
// The collector's shortest interval: an interval of 0 in the configuration must not make the run
// sample without pause.
constexpr std::chrono::milliseconds kShortestInterval{500};
// A shell reports a command that a signal ended as 128 plus the signal's number.
constexpr int kSignalExitBase = 128;

constexpr std::string_view kCaptureStartLine = "[tembrix] score crossed threshold, capturing artifacts...";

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
// end the run while the command is still to be watched or its session still to be closed.
template <typename Step>
void guarded(std::string_view what, Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& e) {
        wrap_log()->warn("{} failed: {}", what, e.what());
    } catch (...) {
        wrap_log()->warn("{} failed: unknown error", what);
    }
}

// The terminal's interrupt and quit keys reach the engine and the command alike, since they
// share a process group. What they mean is the command's to decide; the engine outlives it,
// then closes its session and reports how it ended, as a shell's `time` does. A handler that
// does nothing (unlike an ignored signal) is reset in every program the engine starts later.
void outlast_terminal_signals() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

// Files a finished capture in the store from the metadata.json it wrote; a capture whose
// metadata does not read back is left out of the store, as pruning would judge it too.
void store_capture_metadata(Store& store, const std::string& artifact_dir) {
    if (auto metadata = read_artifact_metadata(artifact_dir)) save_artifact_metadata(store, *metadata);
}

class WrappedRun {
public:
    WrappedRun(bool full_history, TembrixConfig config, Store store, SessionRecord record, platform::Child child)
        : config_(std::move(config)),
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
        guarded("saving the session", [&] { save_session(store_, record_); });
        while (root_alive()) {
            guarded("sampling cycle", [&] { cycle(); });
            wait_interval();
        }

        wrap_log()->info("wrapped process exited root_pid={}", child_.pid());
        if (auto_captures_ == 0) guarded("final capture", [&] { final_capture(); });
        guarded("post-session prune", [&] { run_post_session_prune(config_, record_.id); });
        guarded("completing the session", [&] { update_session_status(store_, record_.id); });
        progress(fmt::format("[tembrix] session {} complete", record_.id.to_string().substr(0, kShortIdLength)));

        if (!exit_status_) return std::unexpected(lost_child_.value_or(os_error(ECHILD)));
        return wrapped_exit_status(*exit_status_);
    }

private:
    bool root_alive() {
        // The root is our own child: its wait status says when it has ended. Neither a signal nor
        // an ownership test does, since a child that changes its user or runs a setuid program
        // looks like another user's process while it still runs.
        auto exited = child_.try_wait();
        if (!exited) {
            // Not ours to wait for any more: nothing can tell how, or whether, it is running.
            lost_child_ = std::move(exited.error());
            return false;
        }
        if (*exited) {
            exit_status_ = **exited;
            return false;
        }
        return true;
    }

    void cycle() {
        const std::int64_t pass_started_ms = clock::now_ms();
        sample_processes(sampler_, mib_to_bytes(config_.footprint_floor_mb));
        // Processes that came and went no longer count toward their group's footprint and pid
        // list; their recent points still count toward its score.
        departed_.retire_unseen(sampler_, pass_started_ms);
        const std::vector<AppGroup> groups = scoring::build_app_groups(sampler_);
        const auto group = std::ranges::find_if(groups, [&](const AppGroup& g) { return holds_pid(g, child_.pid()); });
        if (group == groups.end()) return;

        const auto histories = departed_.histories_of(*group, sampler_.process_table);
        const ScoreResult score =
            scoring::score_app_group(*group, histories, /*baseline=*/nullptr, /*probe=*/true, config_);
        last_score_ = score;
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
        store_capture_metadata(store_, record_.artifact_dir);
        ++auto_captures_;
    }

    void final_capture() {
        SessionCapture capture = capture_;
        capture.origin = ArtifactOrigin::Manual;
        auto captured = capture_session_evidence(*platform_, record_, last_score_, capture);
        if (!captured) {
            wrap_log()->warn("final artifact capture failed: {}", captured.error().to_string());
            return;
        }
        store_capture_metadata(store_, record_.artifact_dir);
    }

    void wait_interval() {
        const std::chrono::nanoseconds interval = wrap_cycle_interval(config_);
        // The wait ends early when the child exits, so the run closes without a needless pause;
        // it resumes after a signal for the time that is left. Should it fail, a plain sleep
        // keeps the loop from spinning.
        if (!child_.pump(interval)) std::this_thread::sleep_for(interval);
    }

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
    std::optional<platform::ExitStatus> exit_status_;
    std::optional<Error> lost_child_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> wrap_environment(bool full_history, const Uuid& session_id) {
    std::vector<std::pair<std::string, std::string>> entries{{"MallocStackLogging", "1"}};
    if (full_history) entries.emplace_back("MallocStackLoggingNoCompact", "1");
    entries.emplace_back(std::string(kSessionIdEnvName), session_id.to_string());
    return entries;
}

std::vector<std::string> score_progress_lines(std::string_view display_name, const ScoreResult& score) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("[tembrix] {} \u2014 score {} ({})", display_name, score.score,
                                words_of(score.verdict)));
    // Reasons name the group too (the swarm finding).
    for (const auto& reason : score.reasons) lines.push_back(fmt::format("[tembrix]   {}", reason));
    for (const Tag tag : score.tags) lines.push_back(fmt::format("[tembrix]   tag: {}", words_of(tag)));
    for (std::string& line : lines) line = text::escape_control(line);
    return lines;
}

std::chrono::nanoseconds wrap_cycle_interval(const TembrixConfig& config) {
    const std::uint64_t secs = std::min(config.active_sample_interval_secs, kMaxSleepSecs);
    return std::max<std::chrono::nanoseconds>(std::chrono::seconds(static_cast<std::int64_t>(secs)),
                                              kShortestInterval);
}

int wrapped_exit_status(const platform::ExitStatus& status) {
    if (status.code) return *status.code;
    if (status.signal) return kSignalExitBase + *status.signal;
    return 1;
}

Result<int> run_wrapped_session(bool full_history, const std::vector<std::string>& command) {
    // Refused before anything is created: there is no program to start.
    if (command.empty()) return std::unexpected(Error("no command to wrap: give the command after --"));

    log::install_env_logging();
    if (auto made = ensure_data_dirs(); !made) return std::unexpected(std::move(made.error()));
    TembrixConfig config = load_config();

    const Uuid session_id = Uuid::new_v4();
    const std::string id_text = session_id.to_string();
    const fs::path artifact_dir = data_dir() / "artifacts" / kSessionsDirName / id_text.substr(0, kShortIdLength);

    // Everything that can fail is done before the child starts: once it runs, the run watches it
    // to its end. The store comes first, so a database that cannot be opened leaves no empty
    // session folder behind.
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));
    if (auto made = create_private_dirs(artifact_dir); !made) return std::unexpected(std::move(made.error()));

    const auto environment = wrap_environment(full_history, session_id);
    std::vector<std::string> env_flags;
    for (const auto& [name, value] : environment) env_flags.push_back(fmt::format("{}={}", name, value));

    platform::SpawnOptions options;
    options.program = command.front();
    options.args.assign(command.begin() + 1, command.end());
    // The child shares the terminal with the engine: its streams and its process group, so the
    // terminal's interrupt reaches both.
    options.input = platform::InputMode::Inherit;
    options.output.mode = platform::OutputMode::Inherit;
    options.error.mode = platform::OutputMode::Inherit;
    options.extra_env = environment;
    // The child's wait status is how the run learns that it ended. A SIGCHLD inherited as
    // ignored would have the kernel reap the child unseen, and would be passed on to it.
    std::signal(SIGCHLD, SIG_DFL);
    auto child = platform::spawn(options);
    // The system's error as it is ("No such file or directory (os error 2)"); no session exists.
    if (!child) return std::unexpected(std::move(child.error()));
    outlast_terminal_signals();

    SessionRecord record;
    record.id = session_id;
    record.root_pid = child->pid();
    record.launch_time_ms = clock::now_ms();
    record.command_line = join_words(command);
    record.command_argv = command;
    record.env_flags = std::move(env_flags);
    record.artifact_dir = artifact_dir.string();
    record.status = SessionStatus::Running;
    wrap_log()->info("wrapped session started session_id={} root_pid={}", id_text, child->pid());

    WrappedRun run(full_history, std::move(config), std::move(*store), std::move(record), std::move(*child));
    return run.run();
}

}  // namespace tembrix::session
