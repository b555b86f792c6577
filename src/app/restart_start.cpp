#include "app/restart_start.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <expected>
#include <iterator>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "actions/relaunch.hpp"
#include "actions/relaunch_log.hpp"
#include "app/group_actions.hpp"
#include "common/clock.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/spawn.hpp"
#include "process_meta/interpreter_script.hpp"
#include "session/wrapped_run.hpp"
#include "store/sessions.hpp"

namespace tembrix::app::start_detail {

namespace {

constexpr std::string_view kRestartLogStem = "restart";
constexpr std::string_view kWrapLogStem = "wrap-launch";
constexpr std::string_view kWrapCommand = "wrap";
// How long a relaunch that ended at once is given to have its last words reach its log.
constexpr std::chrono::seconds kLogSettleWait{2};
// How long the hop of a restart may take to become the program, and how often that is looked at.
constexpr std::chrono::seconds kHopWait{10};
constexpr std::chrono::milliseconds kHopPoll{20};
// The wrapped run is looked for in the store, a heavier look.
constexpr std::chrono::milliseconds kWrapPoll{100};

constexpr std::string_view kLogNotMade = "the relaunch log could not be made: ";
constexpr std::string_view kLogTaken = "the relaunch log was given to another start already";

Result<actions::RelaunchLog> make_log(const RestartStart& how) {
    return actions::create_relaunch_log(how.tracer ? kWrapLogStem : kRestartLogStem);
}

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

// The command the wrapped run started: the process its session names, once the run has put it
// on record, checked to be the run's own child. None when the run ends first, or records nothing
// within the wait (its session could not be saved).
std::optional<platform::ProcessIdentity> await_wrapped_program(platform::Child& run,
                                                               const std::optional<platform::ProcessIdentity>& wrap,
                                                               const RestartStart& how) {
    if (how.store == nullptr || how.platform == nullptr || !wrap) return std::nullopt;
    const clock::Deadline deadline(kHopWait);
    while (!deadline.passed()) {
        std::optional<std::int32_t> root;
        {
            const auto guard = how.store->lock();
            for (const SessionRecord& session : load_sessions(guard.store())) {
                if (session.run_pid == wrap->pid && session.run_start_time_us == wrap->start_time_us) {
                    root = session.root_pid;
                }
            }
        }
        if (root) {
            const auto info = how.platform->bsd_info(*root);
            if (!info || info->parent_pid != wrap->pid) return std::nullopt;
            return platform::ProcessIdentity{.pid = *root, .start_time_us = info->start_time_us()};
        }
        const auto ended = run.try_wait();
        if (!ended || *ended) return std::nullopt;
        (void)run.pump(kWrapPoll);  // wakes as soon as it exits
    }
    return std::nullopt;
}

// The first value of `name` in an environment list, as getenv reads it.
std::optional<std::string> env_value(std::span<const std::string> environment, std::string_view name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Whether a program's first word names an interpreter: a plain word after it would be its script.
bool names_interpreter(const std::string& program) {
    const std::array<std::string, 2> probe{program, "script"};
    return process_meta::interpreter_script(probe).has_value();
}

// Whether the words run an interpreter's script from a file.
bool runs_script_file(std::span<const std::string> args) {
    const auto script = process_meta::interpreter_script(args);
    return script && script->is_path;
}

// The script file the words run, absolute and with its links followed: a relative one from the
// folder the process started in (its PWD) where it is found there, else from `working_directory`.
// None where it runs no script file, or its folder is not known.
std::optional<std::string> resolved_script(std::span<const std::string> args, std::span<const std::string> environment,
                                           const std::optional<std::string>& working_directory) {
    const auto script = process_meta::interpreter_script(args);
    if (!script || !script->is_path) return std::nullopt;
    std::filesystem::path path(script->script);
    if (path.is_relative()) {
        const auto folder = process_meta::script_directory(args, env_value(environment, "PWD"), working_directory);
        if (!folder) return std::nullopt;
        path = std::filesystem::path(*folder) / path;
    }
    std::error_code ec;
    const std::filesystem::path followed = std::filesystem::weakly_canonical(path, ec);
    return (ec ? path.lexically_normal() : followed).string();
}

// The words after the program's file, with a script an interpreter runs from a file as
// `resolved` (see resolved_script) in place of the word that names it.
std::vector<std::string> words_after_program(std::span<const std::string> args, const std::optional<std::string>& resolved) {
    std::vector<std::string> out(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (!resolved) return out;
    const auto script = process_meta::interpreter_script(args);
    if (!script) return out;
    const auto named = std::ranges::find(out, script->script);
    if (named != out.end()) *named = *resolved;
    return out;
}

// The folder a process started in, as far as it can be read now: its working directory, and the
// PWD a shell gave it (the same, unless it has left its folder already).
bool in_folder(const platform::ProcessPlatform& platform, platform::Pid pid, std::span<const std::string> environment,
               const std::string& folder) {
    if (platform.cwd(pid) == folder) return true;
    const auto pwd = env_value(environment, "PWD");
    if (!pwd || pwd->empty() || pwd->front() != '/') return false;
    std::error_code ec;
    const std::filesystem::path followed = std::filesystem::weakly_canonical(*pwd, ec);
    return !ec && followed == std::filesystem::path(folder);
}

// The program the words start in `folder`, by the rule of program_signature; none where a script
// they run cannot be placed.
std::optional<ProgramSignature> started_signature(const std::vector<std::string>& words, const WorkingDir& folder) {
    if (words.empty()) return std::nullopt;
    std::optional<std::string> directory;
    if (folder) directory = folder->string();
    ProgramSignature program{.file = platform::file_identity(words.front())};
    if (runs_script_file(words)) {
        program.script = resolved_script(words, {}, directory);
        if (!program.script) return std::nullopt;
    } else if (names_interpreter(words.front())) {
        program.words = std::vector<std::string>(words.begin() + 1, words.end());
    }
    return program;
}

// Whether a process of the user started at or after `since` (but the start itself) runs the
// program: the one that was ended, or the one the start ran (the same, but where the command
// started is not the words the ended top ran).
bool program_runs_since(const platform::ProcessPlatform& platform, std::span<const ProgramSignature> programs,
                        const platform::ProcessIdentity& since) {
    if (programs.empty()) return false;
    for (const platform::Pid pid : platform.list_pids()) {
        if (pid == since.pid) continue;
        const auto info = platform.bsd_info(pid);
        if (!info || info->uid != platform.own_uid() || info->start_time_us() < since.start_time_us) continue;
        if (std::ranges::any_of(programs, [&](const ProgramSignature& p) { return runs_program(platform, pid, p); })) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<ProgramSignature> program_signature(const platform::ProcessPlatform& platform,
                                                  const platform::ProcessIdentity& top) {
    if (!platform.still_running(top)) return std::nullopt;
    const auto raw = platform.args_env(top.pid);
    if (!raw || raw->args.empty()) return std::nullopt;
    ProgramSignature program{.file = platform.exe_identity(top.pid)};
    if (runs_script_file(raw->args)) {
        // Read from where it was first seen: it may have changed folder since.
        program.script = resolved_script(raw->args, raw->env, platform.first_seen_cwd(top));
        if (!program.script) return std::nullopt;  // a script that cannot be placed names nothing
    } else if (names_interpreter(raw->args.front())) {
        program.words = std::vector<std::string>(raw->args.begin() + 1, raw->args.end());
    }
    // Still the process whose words these are: a pid taken over meanwhile names another program.
    if (!platform.still_running(top)) return std::nullopt;
    return program;
}

bool runs_program(const platform::ProcessPlatform& platform, platform::Pid pid, const ProgramSignature& program) {
    const auto raw = platform.args_env(pid);
    if (!raw || raw->args.empty()) return false;  // in the middle of its exec: not yet anything
    if (program.script) {
        const auto script = resolved_script(raw->args, raw->env, platform.cwd(pid));
        return script && *script == *program.script;
    }
    const auto file = platform.exe_identity(pid);
    if (!file || !program.file || *file != *program.file) return false;
    if (!program.words) return true;
    return std::ranges::equal(std::span(raw->args).subspan(1), *program.words);
}

std::optional<ProgramCommand> program_command(const platform::ProcessPlatform& platform,
                                              const platform::ProcessIdentity& top) {
    auto program = program_signature(platform, top);
    if (!program) return std::nullopt;
    const auto raw = platform.args_env(top.pid);
    if (!raw || raw->args.empty()) return std::nullopt;
    ProgramCommand command{.program = *program,
                           .words = words_after_program(raw->args, program->script),
                           .folder = platform.first_seen_cwd(top)};
    // Still the process whose words these are.
    if (!platform.still_running(top)) return std::nullopt;
    return command;
}

bool runs_command(const platform::ProcessPlatform& platform, platform::Pid pid, const ProgramCommand& command) {
    if (!runs_program(platform, pid, command.program)) return false;
    const auto raw = platform.args_env(pid);
    if (!raw || raw->args.empty()) return false;
    std::optional<std::string> script;
    if (command.program.script) script = resolved_script(raw->args, raw->env, platform.cwd(pid));
    if (words_after_program(raw->args, script) != command.words) return false;
    return !command.folder || in_folder(platform, pid, raw->env, *command.folder);
}

// Where a relaunch starts its program: the folder the command started in, else the engine's own
// (named, so that the program's PWD says where it runs; none when even that cannot be read).
WorkingDir start_folder(WorkingDir working_dir) {
    if (working_dir) return working_dir;
    std::error_code ec;
    std::filesystem::path own = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return own;
}

std::uint64_t relaunch_log_share(std::uint64_t logs_budget_bytes) { return logs_budget_bytes / 4; }

std::vector<std::string> program_start_environment(std::vector<std::string> environment,
                                                   const std::vector<std::pair<std::string, std::string>>& flags,
                                                   const WorkingDir& folder) {
    const auto drop = [&](std::string_view name) {
        std::erase_if(environment, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
        });
    };
    const bool had_pwd = std::ranges::any_of(environment, [](const std::string& e) { return e.starts_with("PWD="); });
    for (const auto& [name, value] : flags) {
        drop(name);
        environment.push_back(name + "=" + value);
    }
    for (const std::string& name : actions::engine_variables()) drop(name);
    if (had_pwd && folder) {
        if (auto pwd = platform::shell_pwd(*folder)) {
            drop("PWD");
            environment.push_back("PWD=" + *pwd);
        }
    }
    return environment;
}

PreparedLog::PreparedLog(actions::RelaunchLog log) : path_(std::move(log.path)), fd_(std::move(log.fd)) {}

PreparedLog::PreparedLog(PreparedLog&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

PreparedLog& PreparedLog::operator=(PreparedLog&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
        fd_ = std::move(other.fd_);
    }
    return *this;
}

PreparedLog::~PreparedLog() { discard(); }

void PreparedLog::discard() {
    // Still open: no start took it, and an empty log would only stand for a run that never was.
    if (fd_.valid() && !path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    fd_.reset();
}

std::optional<actions::RelaunchLog> PreparedLog::take() {
    if (!fd_.valid()) return std::nullopt;
    return actions::RelaunchLog{.path = path_, .fd = std::move(fd_)};
}

std::expected<PreparedLog, std::string> prepare_relaunch_log(const RestartStart& how) {
    auto log = make_log(how);
    if (!log) return std::unexpected(fmt::format("{}{}", kLogNotMade, log.error().to_string()));
    return PreparedLog(std::move(*log));
}

namespace {

SpawnOutcome start_with_log(const RestartStart& how, actions::RelaunchLog log, std::vector<std::string> words,
                            std::vector<std::pair<std::string, std::string>> flags, WorkingDir working_dir) {
    const bool wrapped = how.tracer.has_value();
    const WorkingDir folder = start_folder(std::move(working_dir));
    // What a start that hands over must leave running (see RestartStart::program).
    std::vector<ProgramSignature> programs;
    if (how.program) programs.push_back(*how.program);
    if (auto started = started_signature(words, folder)) programs.push_back(std::move(*started));
    std::vector<std::string> environment = program_start_environment(how.environment, flags, folder);

    platform::SpawnOptions options;
    options.program = how.engine;
    if (wrapped) {
        options.args = {std::string(kWrapCommand), "--"};
    } else {
        options.args = {std::string(actions::kLoggedRelaunchCommand), "--"};
    }
    std::ranges::move(words, std::back_inserter(options.args));
    options.output = {.mode = platform::OutputMode::Descriptor, .file = {}, .descriptor = log.fd.get()};
    options.error = {.mode = platform::OutputMode::Descriptor, .file = {}, .descriptor = log.fd.get()};
    // Both keep the log, the program's output included, within its share; each takes the
    // variable out of what the program inherits.
    options.extra_env.emplace_back(std::string(session::kWrapLogLimitEnv), std::to_string(how.log_limit));
    options.removed_env = actions::engine_variables();
    std::erase(options.removed_env, std::string(session::kWrapLogLimitEnv));
    if (wrapped) {
        // The wrapped run keeps the engine's environment for itself (its data directory, its
        // configuration) and gives its command the program's, read from its standard input.
        options.input = platform::InputMode::Pipe;
        options.extra_env.emplace_back(std::string(platform::kAllocationTracerEnv), how.tracer->string());
        options.extra_env.emplace_back(std::string(session::kWrapEnvironmentOnInputEnv), "1");
        std::erase(options.removed_env, std::string(session::kWrapEnvironmentOnInputEnv));
    } else {
        // The hop becomes the program and keeps what it is started with.
        options.input = platform::InputMode::Null;
        const bool has_pwd =
            std::ranges::any_of(environment, [](const std::string& e) { return e.starts_with("PWD="); });
        // The PWD the start folder gives a child is not added to an environment that had none.
        if (!has_pwd) options.removed_env.emplace_back("PWD");
        options.base_env = environment;
    }
    options.working_dir = folder;
    options.new_session = true;
    auto child = platform::spawn(options);
    log.fd.reset();  // the program and its relay hold the log from here on
    if (!child) return {.started = false, .failure = child.error().to_string(), .log = log.path};
    // Read while the child is still ours (unreaped, its pid no one else's).
    std::optional<platform::ProcessIdentity> process;
    if (how.platform != nullptr) process = platform::current_identity(*how.platform, child->pid());
    const std::optional<platform::ProcessIdentity> spawned = process;
    if (wrapped) {
        // The variables go as "NAME=value" entries, each ended by a NUL; the end of the input
        // ends the list.
        std::string list;
        for (const std::string& entry : environment) {
            list += entry;
            list += '\0';
        }
        const Status handed = child->write_input(list);
        child->close_input();
        if (handed) {
            process = await_wrapped_program(*child, process, how);
        } else if (const auto ended = child->try_wait(); ended && !*ended) {
            // Still running without what it runs with: it must not run the program with anything
            // else. One that has ended already says why below.
            (void)child->kill(SIGKILL);
            (void)child->wait();
            return {.started = false,
                    .failure = fmt::format("the wrapped run could not be given the program's environment: {}",
                                           handed.error().to_string()),
                    .log = log.path};
        }
    } else {
        // The hop keeps its pid and start when it becomes the program.
        await_program(*child, how.engine);
    }
    const clock::Deadline launch_wait(kLaunchPolls * kActionPollInterval);
    const auto ended = watch_launch(*child);
    // Status 0 at once: a launcher that handed over, or a program that did nothing (a Python
    // reading end of input). What runs once the wait is over tells which.
    bool handed_over = false;
    if (ended && ended->success()) {
        std::this_thread::sleep_for(launch_wait.remaining());
        handed_over = spawned && how.platform != nullptr && program_runs_since(*how.platform, programs, *spawned);
    }
    if (ended && !handed_over) {
        // Its last words reach the log through the relay: read them once it has passed them on.
        (void)actions::wait_for_log_writers(log.path, kLogSettleWait);
        return {.started = false,
                .failure = actions::relaunch_failure_text(*ended, actions::last_log_line(log.path), log.path),
                .log = log.path};
    }
    // One that handed over and ended with status 0 left another process to measure: it is not
    // named.
    if (ended) process.reset();
    return {.started = true, .failure = {}, .process = process, .log = log.path};
}

// Links followed: a link to the program is the program.
bool startable_executable(const std::string& path) {
    std::error_code ec;
    return !path.empty() && path.front() == '/' && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

SpawnOutcome start_logged(const RestartStart& how, PreparedLog& log, std::vector<std::string> words,
                          std::vector<std::pair<std::string, std::string>> flags, WorkingDir working_dir) {
    auto taken = log.take();
    if (!taken) return {.started = false, .failure = std::string(kLogTaken), .log = log.path()};
    return start_with_log(how, std::move(*taken), std::move(words), std::move(flags), std::move(working_dir));
}

SpawnOutcome logged_executable(const RestartStart& how, PreparedLog& log, const std::string& path,
                               WorkingDir working_dir) {
    if (!startable_executable(path)) return {.started = false, .failure = {}};
    return start_logged(how, log, {path}, {}, std::move(working_dir));
}

}  // namespace tembrix::app::start_detail
