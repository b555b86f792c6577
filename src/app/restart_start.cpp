#include "app/restart_start.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "actions/relaunch.hpp"
#include "actions/relaunch_log.hpp"
#include "app/group_actions.hpp"
#include "common/clock.hpp"
#include "platform/spawn.hpp"
#include "session/wrapped_run.hpp"

namespace tembrix::app::start_detail {

namespace {

constexpr std::string_view kRestartLogStem = "restart";
// How long a relaunch that ended at once is given to have its last words reach its log.
constexpr std::chrono::seconds kLogSettleWait{2};
// How long the hop of a restart may take to become the program, and how often that is looked at.
constexpr std::chrono::seconds kHopWait{10};
constexpr std::chrono::milliseconds kHopPoll{20};

// Waits (a few seconds at most) until the hop has become the program or ended: the launch wait
// that follows is the program's own, whatever the hop took to load.
void await_program(platform::Child& hop, const std::string& engine) {
    const auto engine_file = platform::file_identity(engine);
    if (!engine_file) return;
    const std::string runs = fmt::format("/proc/{}/exe", hop.pid());
    const clock::Deadline deadline(kHopWait);
    while (!deadline.passed() && platform::file_identity(runs) == engine_file) {
        const auto ended = hop.try_wait();
        if (!ended || *ended) return;
        (void)hop.pump(kHopPoll);  // wakes as soon as it exits
    }
}

}  // namespace

// Where a relaunch starts its program: the folder the command started in, else the engine's own
// (named, so that the program's PWD says where it runs; none when even that cannot be read).
WorkingDir start_folder(WorkingDir working_dir) {
    if (working_dir) return working_dir;
    std::error_code ec;
    std::filesystem::path own = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return own;
}

SpawnOutcome start_logged(const RestartStart& how, std::vector<std::string> words,
                          std::vector<std::pair<std::string, std::string>> flags, WorkingDir working_dir) {
    auto log = actions::create_relaunch_log(kRestartLogStem);
    if (!log) return {.started = false, .failure = log.error().to_string()};
    platform::SpawnOptions options;
    options.program = how.engine;
    options.args = {std::string(actions::kLoggedRelaunchCommand), "--"};
    std::ranges::move(words, std::back_inserter(options.args));
    options.input = platform::InputMode::Null;
    options.output = {.mode = platform::OutputMode::Descriptor, .file = {}, .descriptor = log->fd.get()};
    options.error = {.mode = platform::OutputMode::Descriptor, .file = {}, .descriptor = log->fd.get()};
    options.base_env = how.environment;
    // The person's settings of the engine the group carries (already among what the program runs
    // with, as a rule), over whichever environment it starts from.
    options.extra_env = std::move(flags);
    // The hop takes the budget out of the program's environment.
    options.extra_env.emplace_back(std::string(session::kWrapLogLimitEnv), std::to_string(how.log_budget));
    options.removed_env = actions::engine_variables();
    std::erase(options.removed_env, std::string(session::kWrapLogLimitEnv));
    options.working_dir = start_folder(std::move(working_dir));
    options.new_session = true;
    auto child = platform::spawn(options);
    log->fd.reset();  // the program and its relay hold the log from here on
    if (!child) return {.started = false, .failure = child.error().to_string()};
    // Read while the child is still ours (unreaped, its pid no one else's); the hop keeps its pid
    // and start when it becomes the program.
    std::optional<platform::ProcessIdentity> process;
    if (how.platform != nullptr) process = platform::current_identity(*how.platform, child->pid());
    await_program(*child, how.engine);
    const auto ended = watch_launch(*child);
    if (ended && !ended->success()) {
        // Its last words reach the log through the relay: read them once it has passed them on.
        (void)actions::wait_for_log_writers(log->path, kLogSettleWait);
        return {.started = false,
                .failure = actions::relaunch_failure_text(*ended, actions::last_log_line(log->path), log->path)};
    }
    // One that handed over and ended with status 0 (a launcher, a daemon that forked) left
    // another process to measure: it is not named.
    if (ended) process.reset();
    return {.started = true, .failure = {}, .process = process};
}

SpawnOutcome logged_executable(const RestartStart& how, const std::string& path, WorkingDir working_dir) {
    std::error_code ec;
    // Links followed: a link to the program is the program.
    if (path.empty() || path.front() != '/' || !std::filesystem::is_regular_file(path, ec)) {
        return {.started = false, .failure = {}};
    }
    return start_logged(how, {path}, {}, std::move(working_dir));
}

}  // namespace tembrix::app::start_detail
