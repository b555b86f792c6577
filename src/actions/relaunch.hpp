// How a program the user started is started again: by a restart, by the wrapped relaunch, or by
// the user pasting the suggested wrap command into a shell in their home. One rule serves all of
// them, so that what the card offers, what the executor does and what the copied line runs are
// the same program with the same script in the same directory.
//
// The program is the file the captured command started: an absolute first word as it is, a
// relative one taken from the directory the command started in, a bare name as the process's own
// executable (or, where that is not known, the file the search path finds). An interpreter's
// script becomes an absolute path: in the start directory where it is found there, else the one
// its family key holds. The directory is the one the process was
// started in (the PWD its environment carries) when that is where the command's relative
// arguments are found: a program that changed directory since still starts where it was started.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spawn.hpp"
#include "process_meta/records.hpp"

namespace tembrix::actions {

// What a suggested command must find when it is pasted into a shell in the user's home: this
// engine, and the programs named by bare names.
struct CommandPlaces {
    std::optional<std::string> engine_path;  // this engine's absolute path; none when unknown
    std::optional<std::string> search_path;  // PATH as the shell has it; the engine's own when none
};
// This engine's own executable and PATH.
[[nodiscard]] CommandPlaces current_command_places();

// A bundle identifier, an executable inside an app bundle, a browser or an Electron shell: the
// system launched it, so it cannot be relaunched in place.
[[nodiscard]] bool is_os_managed(const AppGroup& group);

// The directory the captured command started in: its start directory (PWD) when the files the
// command names relative to where it runs (a relative program, an interpreter's script, any
// argument read as a path, as far as they are found there or in the working directory) are all
// there; else the working directory read when it was first seen, else the start directory; none
// when neither is known. Asks the file system.
[[nodiscard]] std::optional<std::string> launch_directory(const LaunchCommand& command);

// The words of the group's captured command as they run from any directory: the program as the
// file it starts (see above) and the script an interpreter runs as an absolute path (as the
// group's family key names it, else taken from the launch directory). A word that cannot be
// placed stays as it is. The executable path alone for a group without a captured command.
[[nodiscard]] std::vector<std::string> placed_command_words(const AppGroup& group, const CommandPlaces& places);

// The variables the engine sets on what it starts for its own work: a wrapped run's id
// (TEMBRIX_SESSION_ID) and allocator switches (MallocStackLogging, MallocStackLoggingNoCompact),
// the log budget it gives a relaunch (TEMBRIX_WRAP_LOG_LIMIT), the sign that a wrapped relaunch
// reads its command's environment from its input (TEMBRIX_WRAP_ENV_ON_STDIN) and the marker of its own
// helpers (TEMBRIX_OWN_PROCESS). A program started again carries none of them, neither from the
// process it replaces nor from the engine's own environment: it belongs to no earlier wrapped run
// (a wrapped relaunch is given an id of its own by the run that starts it) and it is the
// person's program, not the engine's. The person's own settings of the engine (TEMBRIX_LOG,
// TEMBRIX_HEAPTRACK) are theirs and go with the program.
[[nodiscard]] bool is_engine_variable(std::string_view name);
[[nodiscard]] std::vector<std::string> engine_variables();

// The program started again, its arguments and where.
struct Relaunch {
    std::vector<std::string> words;        // the first is the absolute path of a regular file
    std::optional<std::string> directory;  // none: the directory is not known
};

// How the group's captured command is started again, whoever launched it (a restart starts even
// an app the system launched from its command); nothing without a captured argument list or when
// the program does not resolve to an existing regular file.
[[nodiscard]] std::optional<Relaunch> captured_relaunch(const AppGroup& group, const CommandPlaces& places);
[[nodiscard]] std::optional<Relaunch> captured_relaunch(const AppGroup& group);

// How the group's program is started again in place by the engine; nothing when it cannot be: no
// captured argument list, a program that does not resolve to an existing regular file, or an
// OS-managed target.
[[nodiscard]] std::optional<Relaunch> relaunch_of(const AppGroup& group, const CommandPlaces& places);
[[nodiscard]] std::optional<Relaunch> relaunch_of(const AppGroup& group);

// Whether the group's program can be started again in place: `relaunch_of` gives a command.
[[nodiscard]] bool can_relaunch(const AppGroup& group, const CommandPlaces& places);
[[nodiscard]] bool can_relaunch(const AppGroup& group);

// Whether the group's program is offered to be started again in place: it can be, or only the
// file its command names has gone since it started (a rebuilt virtual environment). The relaunch
// of such a program is refused by its own check before anything ends, saying which file is gone,
// where the manual wrap command offered instead would name a file that cannot run.
[[nodiscard]] bool offers_relaunch(const AppGroup& group, const CommandPlaces& places);
[[nodiscard]] bool offers_relaunch(const AppGroup& group);

// An argument as a path, the way the workspace search reads arguments: quotes removed, the value
// of an "--option=value", a "file://" prefix dropped; empty for an option without a value. A view
// into `arg`.
[[nodiscard]] std::string_view argument_path(std::string_view arg);

// The first argument after the program that names a file or directory relative to `directory`
// and exists there (a bare name, "./config.toml", the value of "--out=build/x"); the script the
// placed words already name absolutely is not among them. Nothing otherwise.
[[nodiscard]] std::optional<std::string> relative_argument_in(const std::vector<std::string>& words,
                                                              const std::string& directory);

// What starting the group's program again needs and cannot use, for the person to read, looked at
// before anything is ended. The file the relaunch runs is found as the relaunch finds it (the
// placed words where their program is a file, else the executable alone); it must exist and be
// runnable by this user (its mode, a file system mounted without the right to run programs); a
// script run by its "#!" line must be readable and its interpreter runnable, through `env` as
// the PATH the program is given finds it; an interpreter's script must be readable; the start
// folder must exist and be enterable. What is gone is said first ("the script /p/leaky.pl no
// longer exists", "the program /opt/x and the start folder /p no longer exist"), then each thing
// that cannot be used and why ("the program /home/u/apps/perm cannot be run: permission denied",
// "the start folder /home/u/one cannot be entered: permission denied"), joined by "; "; paths as
// they may be shown. Nothing when all of it can be used. Without `environment` (the program's
// own, as it is started again), `env` is taken to search the engine's PATH; with one, its PATH,
// or the system's default where it has none.
inline constexpr std::string_view kRelaunchUnknown = "neither its command line nor its program is known";
// The search path of an environment without PATH: what execvp, and so `env`, falls back to.
inline constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
[[nodiscard]] std::optional<std::string> missing_for_relaunch(const AppGroup& group, const CommandPlaces& places);

// Why the file the captured command names by a path (absolute, or relative with a '/', taken from
// the launch directory) cannot run the program as it ran, every link on the way followed: "its
// program file /home/u/proj/.venv/bin/python no longer exists", "its program file ... cannot be
// run: too many levels of symbolic links". Nothing for a program named by a bare name (it is
// looked up, or is the running executable) and when the file can be run. Asks the file system.
[[nodiscard]] std::optional<std::string> program_file_problem(const AppGroup& group);
[[nodiscard]] std::optional<std::string> missing_for_relaunch(const AppGroup& group, const CommandPlaces& places,
                                                              std::span<const std::string> environment);

// The reason of a relaunch (a restart, a wrapped relaunch) that did not happen carries one of
// these, followed by why: refused before anything was ended, or started after the program was
// ended and failed. The outcome sentence tells the person which.
inline constexpr std::string_view kRelaunchRefusedMarker = "refused, left running: ";
// Refused before anything was ended for a reason that tells it whole: what started the program
// would start it again, or the file it runs is gone. Its outcome says no more than that.
inline constexpr std::string_view kRelaunchDeclinedMarker = "refused, not ended: ";
// Refused before any signal because a process of the program is held stopped by its tracer (a
// debugger at a breakpoint). Why says whole that nothing was done, and the program is not running:
// its outcome says no more than that.
inline constexpr std::string_view kTracerHoldMarker = "refused, held stopped: ";
inline constexpr std::string_view kRelaunchLostMarker = "ended, not started again: ";
// What started the program (a loop typed at a prompt) started it again after it was ended: the
// relaunch started no copy of its own, and its reason says so after this marker. A Restart that
// took the copy so started completed: "restart app: started again by what started it: bash, pid
// 4242, started prog again as pid 4300; Tembrix started no other copy"; its outcome sentence
// begins with what follows the marker. A Wrap & capture did not complete: "wrap launch: started
// again by what started it: no wrapped run started because bash, pid 4242, started prog again as
// pid 4300; to run it under the tracer, run in its place: tembrix wrap -- /home/u/prog", which its
// outcome sentence tells as it is. The marker is no part of another ("not started again: " is
// kRelaunchLostMarker's).
inline constexpr std::string_view kStartedAgainMarker = "started again by what started it: ";
inline constexpr std::string_view kNoOtherCopy = "; Tembrix started no other copy";
// A shell at a terminal went on to what was typed at its prompt after the program was ended (or
// was never seen back at its prompt), and the relaunch started no copy beside it: the action did
// not complete, and its reason says what the shell runs after this marker: "restart app: left to the shell: bash, pid 4242, went on to
// run sleep, pid 4310, which runs what was typed at its prompt; Tembrix started no copy of python3
// job.py a.dat". Its outcome sentence tells that the program was ended, then that.
inline constexpr std::string_view kShellWentOnMarker = "left to the shell: ";

// How a relaunched program that ended within the launch wait ended: "the relaunched program exited
// at once with status 2", "the relaunched program was ended at once by signal 9 (SIGKILL)". A
// program that ends so has not been relaunched, unless it exited with status 0 (a launcher that
// handed over to an instance already running).
inline constexpr std::string_view kRelaunchEndedPrefix = "the relaunched program ";
[[nodiscard]] std::string relaunch_ended_text(const platform::ExitStatus& status);

}  // namespace tembrix::actions
