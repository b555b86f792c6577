#include "session/wrapped_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "platform/spawn.hpp"
#include "process_meta/sampler.hpp"
#include "prune/prune_files.hpp"
#include "prune/schedule.hpp"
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
// sleep_for counts in nanoseconds; a longer pause than this could not be represented.
constexpr std::uint64_t kMaxSleepSecs = 9'000'000'000;

constexpr std::string_view kCaptureStartLine = "[tembrix] score crossed threshold, capturing artifacts...";

std::shared_ptr<spdlog::logger> wrap_log() { return log::logger("tembrix"); }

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

// The group's score as a wrapped run sees it: the probe bonus on, no baseline, the configured
// thresholds, tags from the group's shape and the swarm finding.
ScoreResult score_wrapped_group(const AppGroup& group, const process_meta::ProcessSampler& sampler,
                                const TembrixConfig& config) {
    // The group's age is the largest age among its tracked processes.
    const auto histories = scoring::group_histories(group, sampler.process_table);
    const double age_secs = group.age_secs;
    ScoreResult score = scoring::score_group(histories, group.footprint_bytes, nullptr, /*probe=*/true,
                                             config.startup_grace_secs, age_secs);
    scoring::apply_verdict_thresholds(score, config);
    score.tags = scoring::compute_tags(score, group.footprint_bytes, group.pids.size(), age_secs);
    scoring::add_swarm_finding(group, score);
    return score;
}

// Files a finished capture in the store from the metadata.json it wrote; a capture whose
// metadata does not read back is left out of the store, as pruning would judge it too.
void store_capture_metadata(Store& store, const std::string& artifact_dir) {
    if (auto metadata = read_artifact_metadata(artifact_dir)) save_artifact_metadata(store, *metadata);
}

class WrappedRun {
public:
    WrappedRun(bool full_history, TembrixConfig config, SessionRecord record, platform::Child child)
        : config_(std::move(config)),
          record_(std::move(record)),
          child_(std::move(child)),
          capture_{
              .origin = ArtifactOrigin::Automatic,
              .tier = full_history ? ArtifactTier::FullHistoryProbe : ArtifactTier::ExternalToolEvidence,
              .truncate = config_.storage.truncate_large_artifacts,
              .soft_cap = mib_to_bytes(config_.storage.artifact_soft_cap_mb),
          } {}

    Status run() {
        auto opened = open_store();
        if (!opened) return std::unexpected(std::move(opened.error()));
        Store& store = *opened;
        save_session(store, record_);

        process_meta::ProcessSampler sampler =
            process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), platform_);
        while (root_alive()) {
            cycle(store, sampler);
            sleep_interval();
        }

        wrap_log()->info("wrapped process exited root_pid={}", child_.pid());
        if (auto_captures_ == 0) final_capture(store);
        run_post_session_prune(config_, record_.id);
        update_session_status(store, record_.id);
        progress(fmt::format("[tembrix] session {} complete", record_.id.to_string().substr(0, kShortIdLength)));
        return {};
    }

private:
    bool root_alive() {
        // The root is our own child: reap it first, so an exited child never reads as alive.
        auto exited = child_.try_wait();
        if (exited && *exited) return false;
        return platform_->alive(child_.pid());
    }

    void cycle(Store& store, process_meta::ProcessSampler& sampler) {
        // Stale processes stay: the run's sampler never evicts.
        sample_processes(sampler, mib_to_bytes(config_.footprint_floor_mb));
        const std::vector<AppGroup> groups = scoring::build_app_groups(sampler);
        const auto group = std::ranges::find_if(groups, [&](const AppGroup& g) { return holds_pid(g, child_.pid()); });
        if (group == groups.end()) return;

        const ScoreResult score = score_wrapped_group(*group, sampler, config_);
        last_score_ = score;
        if (score.score >= kProgressScore) {
            for (const auto& line : score_progress_lines(group->display_name, score)) progress(line);
        }

        if (!config_.auto_capture_wrapped) return;
        if (score.score < config_.probable_threshold) return;
        if (auto_captures_ >= config_.storage.max_auto_captures_per_session) return;
        if (!artifacts::auto_capture_allowed(store, record_.id, group->key, config_.storage)) {
            wrap_log()->debug("auto-capture rate limited for {}", group->key);
            return;
        }
        progress(kCaptureStartLine);
        auto captured = capture_session_evidence(*platform_, record_, score, capture_);
        if (!captured) {
            progress(fmt::format("[tembrix] capture failed: {}", captured.error().to_string()));
            return;
        }
        progress(fmt::format("[tembrix] artifacts captured: {}", *captured));
        store_capture_metadata(store, record_.artifact_dir);
        ++auto_captures_;
    }

    void final_capture(Store& store) {
        SessionCapture capture = capture_;
        capture.origin = ArtifactOrigin::Manual;
        auto captured = capture_session_evidence(*platform_, record_, last_score_, capture);
        if (!captured) {
            wrap_log()->warn("final artifact capture failed: {}", captured.error().to_string());
            return;
        }
        store_capture_metadata(store, record_.artifact_dir);
    }

    void sleep_interval() const {
        // sleep_for resumes after a signal for the time that is left.
        const std::uint64_t secs = std::min(config_.active_sample_interval_secs, kMaxSleepSecs);
        if (secs != 0) std::this_thread::sleep_for(std::chrono::seconds(static_cast<std::int64_t>(secs)));
    }

    TembrixConfig config_;
    SessionRecord record_;
    platform::Child child_;
    SessionCapture capture_;
    std::shared_ptr<const platform::ProcessPlatform> platform_ = platform::make_linux_platform();
    std::optional<ScoreResult> last_score_;
    std::uint32_t auto_captures_ = 0;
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
                                artifacts::verdict_label(score.verdict)));
    for (const auto& reason : score.reasons) lines.push_back(fmt::format("[tembrix]   {}", reason));
    for (const Tag tag : score.tags) lines.push_back(fmt::format("[tembrix]   tag: {}", artifacts::tag_label(tag)));
    return lines;
}

Status run_wrapped_session(bool full_history, const std::vector<std::string>& command) {
    // Refused before anything is created: there is no program to start.
    if (command.empty()) return std::unexpected(Error("no command to wrap: give the command after --"));

    log::install_env_logging(log::Destination::Stdout);
    if (auto made = ensure_data_dirs(); !made) return made;
    TembrixConfig config = load_config();

    const Uuid session_id = Uuid::new_v4();
    const std::string id_text = session_id.to_string();
    const fs::path artifact_dir = data_dir() / "artifacts" / kSessionsDirName / id_text.substr(0, kShortIdLength);
    if (std::error_code ec; !fs::create_directories(artifact_dir, ec) && ec) {
        return std::unexpected(os_error(ec.value()));
    }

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
    auto child = platform::spawn(options);
    if (!child) {
        // Named, so that "No such file or directory" says which file; no session was recorded.
        return std::unexpected(std::move(child.error()).context(fmt::format("cannot start \"{}\"", command.front())));
    }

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

    WrappedRun run(full_history, std::move(config), std::move(record), std::move(*child));
    return run.run();
}

}  // namespace tembrix::session
