// The popover's group actions: stop, force, recover, restart, wrap, capture, ignore24h and
// artifacts, carried out on one app group on the service's request thread, and the outcome step
// that measures the machine again afterwards, stores the record and refreshes the service's
// state.
//
// Every signal goes only to a pid above 0 whose owner is the engine's own user, and only to the
// process that was sampled under that pid (the same start time): a pid that a newer process has
// taken over counts as gone. Waits for exit watch the sampled processes the same way. Waits are
// fixed polls of 150 ms, so an action blocks its request for a few seconds at most. Every process the
// executor starts runs on its own (a session of its own, never waited for) with its standard
// input and output on /dev/null, or its log file where it has one: nothing it does can reach the
// service's protocol streams.
//
// Every action that ends a program (stop, force, recover, restart, wrap) ends the program shown
// (actions/program_top) of the process it is aimed at (the one the person saw, else the lead):
// the instances of the group whose top runs that process's top's command, each
// whole, from its top process down; the group's other programs (another `python3 -m ...` of the
// same executable) run on, and the record's reason says so (actions::kScopeMarker). It waits
// only for what it signalled. It is refused, before anything is signalled, when its processes
// have ended (the process it is aimed at among them: nothing else stands in for it) or when one
// process that is not a terminal's shell nor Tembrix's own started two or more of the
// group's instances, one of them among those it would end, and waits for them (the reason names
// it). How a program is ended lives in app/program_ending.
//
// A restart ends and starts each instance of the program shown apart (started from two
// terminals, by two launchers), each from its own facts, in one action, and the outcome counts
// them ("2 of 2 restarted") and names each that failed with its log. It is refused, before
// anything is signalled, also when any instance could not be started again: its environment
// cannot be read (a program that made itself non-dumpable), its command or its files are gone.
// Wrap & capture takes the lead's instance alone, checked the same way before anything is
// signalled, ends it whole and starts it under the tracer. Recover asks each instance's top to
// quit and sends SIGTERM to what is left; force sends SIGKILL to every process; each counts the
// instances that ended ("2 of 2 ended"). Every relaunch, a restart's and a Wrap & capture's,
// starts the program through one path (app/restart_start): with the
// environment it ran with (read just before it is ended, without the engine's own variables and
// without what the tracer set; an empty one stays empty), in the folder it was first seen working
// in, with its output in a relaunch log capped at a quarter of the logs budget. The group's
// "TEMBRIX_" settings go over it. Each records the program it started (`ActionRecord::started`):
// the process the restart's hop became, the command the wrapped run started under the tracer,
// each beside the top process it was started in place of (`ActionRecord::replaced`). Between the
// ending and any start, the instances whose top's parent may start them again by itself (a loop
// typed at a prompt) are watched for such a copy, the same command in the same folder, once for
// the whole action (app/relaunch_watch): Tembrix starts none beside it. Restart takes that copy for
// the instance it restarted and says who started it; Wrap & capture says that no wrapped run
// started, and which command runs one. A terminal's shell that goes on to run what was typed at
// its prompt (a list's next command, a loop's pause) and neither starts the command again nor gets
// back to its prompt gets no copy either: neither action completes, and each says what the shell
// runs and which command no copy was started of.
// The restart and the wrapped relaunch live in app/relaunch_actions.
//
// This system offers no scriptable "quit this application" and no "open by bundle identifier";
// those requests report that they could not run, and the fallbacks take over (SIGTERM to the
// target, a relaunch from the recorded command or the executable).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <functional>
#include <string_view>
#include <vector>

#include "app/collector.hpp"
#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "actions/program_top.hpp"
#include "actions/relaunch.hpp"
#include "actions/relaunch_parent.hpp"
#include "artifacts/group_snapshot.hpp"
#include "common/error.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "process_meta/records.hpp"
#include "store/action_log.hpp"
#include "store/store.hpp"

namespace tembrix::app {

inline constexpr std::chrono::milliseconds kActionPollInterval{150};
inline constexpr int kLaunchPolls = 8;
inline constexpr std::int64_t kIgnoreForDayMs = 86400000;

// Why an action that would signal the engine itself or the app that runs it is refused.
inline constexpr std::string_view kOwnProcessRefusal =
    "Tembrix does not stop, restart or relaunch itself or the app that runs it";

// How the executor reaches the system; the engine passes only the platform.
struct GroupActionSystem {
    platform::ProcessPlatform& platform;
    // The engine started for a wrapped relaunch, and as the hop that starts a restarted program
    // with its log; this process's own executable when empty.
    std::optional<std::filesystem::path> engine_exe = std::nullopt;
    artifacts::SnapshotTools capture_tools = {};
    // Where the allocation tracer is looked for (the PATH form); the engine's own PATH when none.
    std::optional<std::string> tracer_search_path = std::nullopt;
    // How a relaunch reads what started the program (its parent's input, its service unit); the
    // machine's own when none.
    std::optional<actions::ParentLooks> parent_looks = std::nullopt;
    // How an answer shows a command line of the person's: the service masks the values of secrets
    // in it, as in the commands it suggests; as written when none.
    std::function<std::string(std::string_view)> shown_line = {};
};

// Which instance of the group's program an action is for, and with a question's confirmation
// which instances it may end.
struct ActionAim {
    // The process the person saw (the instance a button was drawn for); none: the group's lead as
    // it is when the action runs. The action ends that process's program (see
    // actions::program_shown) or, where it has ended, nothing.
    std::optional<platform::ProcessIdentity> instance;
    // The tops of the instances a question listed: only those of them still running are ended,
    // never a copy started after the question. None outside a question.
    std::optional<std::vector<platform::ProcessIdentity>> listed;

    bool operator==(const ActionAim&) const = default;
};

// The target of signals: the lead pid, else the first pid, else none.
[[nodiscard]] std::optional<platform::Pid> target_pid(const AppGroup& group);

// The processes an action works on, fixed when it starts: its target and every process of the
// group, each by its sampled identity. A group made without identities (a smoke target) takes
// the identity of whatever holds each pid when the action starts; a pid that nothing holds then
// is left out (it has exited already), and so is a pid of 0 or below.
struct ActionProcesses {
    std::optional<platform::ProcessIdentity> target;
    std::vector<platform::ProcessIdentity> members;
};
[[nodiscard]] ActionProcesses action_processes(const platform::ProcessPlatform& platform, const AppGroup& group);

// A bundle identifier, an executable inside an app bundle, a browser or an Electron shell: the
// system launched it, so it cannot be relaunched in place.
using actions::is_os_managed;

// The environment entries a relaunch adds from the group's captured flags (over the program's
// own environment, or the engine's where that is not known), as variables: only the person's
// settings of the engine (names beginning "TEMBRIX_") split at their first "="; anything else, or an entry
// without "=", is dropped, so a damaged sessions row cannot inject LD_PRELOAD and the like into
// the relaunched program. The variables the engine sets for its own work
// (actions::engine_variables: a wrapped run's id and allocator switches, the marker of its own
// helpers) are dropped too, and taken out of the environment the program inherits from the
// engine: the program started again belongs to no earlier wrapped run and is the person's.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> relaunch_env(std::span<const std::string> env_flags);

// The first argument after the program that names a relative path ("./config.toml",
// "--out=build/x") when neither the directory the command started in nor its working directory
// is known: the command cannot be run as captured, since it would run against the engine's own
// directory. Nothing otherwise.
[[nodiscard]] std::optional<std::string> unplaceable_relative_argument(const LaunchCommand& command);

// Sends the quit request: a scriptable quit for an app with a bundle identifier where the
// system has one, else SIGTERM to the owned target pid. True when a request went out.
[[nodiscard]] bool request_app_quit(platform::ProcessPlatform& platform, const AppGroup& group);

// Up to eight polls 150 ms apart: true as soon as the pid is alive.
[[nodiscard]] bool wait_for_launch(const platform::ProcessPlatform& platform, platform::Pid pid);

// Watches a relaunched child for the launch wait (eight polls of 150 ms): how it ended when it
// ended within it, nothing while it still runs. A child that ended with a non-zero status or by
// a signal has not been relaunched.
[[nodiscard]] std::optional<platform::ExitStatus> watch_launch(platform::Child& child);

// Starts an absolute path to a regular file with no arguments and every standard stream on
// /dev/null, in the engine's working directory (its PWD naming it); true when it started and did
// not fail within the launch wait.
[[nodiscard]] bool relaunch_executable(const platform::ProcessPlatform& platform, const std::string& path);

// Whether the action signals or relaunches its group's processes (stop, force, recover, restart,
// wrap), as opposed to looking at them or recording a choice.
[[nodiscard]] bool signals_target(std::string_view action_name);

// What the question before an action that ends the group's program says it ends and leaves
// running: every instance of the program shown for a force quit ("force"), the aimed instance
// alone for Wrap & capture ("wrap"), in the present tense ("ends one of 2 instances of eater.py
// (pid 4242)"; "the other keeps running"), with the tops of the instances of the program shown:
// what the question lists, and all its confirmation may end. None where the aimed instance has ended, where
// the action would be refused, and for any other action.
struct QuestionScope {
    actions::ScopeText text;
    std::vector<platform::ProcessIdentity> tops;
};
[[nodiscard]] std::optional<QuestionScope> question_scope(const platform::ProcessPlatform& platform,
                                                          const AppGroup& group, std::string_view action_name,
                                                          const ActionAim& aim = {});

// The record of a Wrap & capture of the group's program, aimed as `aim` says, that would be
// refused before anything is ended, as things stand now: a parent that waits for the program,
// its program file gone, no tracer, a shell script that would run untraced, copies a script
// waits for, and the like. None where it could go ahead, and where the aimed process has ended
// (or is not of the program): its question is asked then, and the confirmed action checks it all
// again. Reads the processes and files; writes and signals nothing.
[[nodiscard]] std::optional<ActionRecord> refused_wrap(const GroupActionSystem& system, const AppGroup& group,
                                                       const ActionAim& aim = {});

// Why a wrapped relaunch is refused where the allocation tracer is not installed: the relaunched
// program would give only the evidence a capture in place gives, at the cost of its state.
inline constexpr std::string_view kNoTracerRefusal =
    "wrap launch skipped: heaptrack is not installed (package heaptrack), so a relaunch would give no evidence "
    "beyond a capture in place";

// Carries out one action on the first group whose key is `target_key` and returns the record of
// the attempt (not yet written to the action log). Errors: an ignore whose rule the store did not
// save ("<name> is not ignored: the ignore rule was not saved: <why>"), "unknown target key: <key>",
// "unsupported group action: <name>", and kOwnProcessRefusal for an action that signals a group
// holding the engine's own process or its parent: stopping either would end the engine mid-reply
// and take the app down with it.
// An action that ends a program ends the one `aim` names, or nothing.
[[nodiscard]] Result<ActionRecord> execute_group_action(std::span<const AppGroup> groups, const SharedStore& store,
                                                        const ConfigHandle& config, std::string_view target_key,
                                                        std::string_view action_name, const GroupActionSystem& system,
                                                        const ActionAim& aim = {});

// The completed record of an action, and whether the action log kept it (the error names the
// database and the cause).
struct SavedAction {
    ActionRecord record;
    Status saved;
};

// The outcome step: rescans, fills the record's footprints, pressure levels and outcome sentence
// from `before` (the state the action was dispatched against) and the fresh state, writes the
// record to the action log, installs the fresh state with the newest actions (and the store's
// write failure, if any) as the held state and reloads the artifact list.
[[nodiscard]] SavedAction save_action_outcome(const BackendContext& context, const MonitorState& before,
                                              ActionRecord record);
// The same for callers that need only the completed record.
[[nodiscard]] ActionRecord record_action_outcome(const BackendContext& context, const MonitorState& before,
                                                 ActionRecord record);

}  // namespace tembrix::app
