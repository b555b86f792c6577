// How the executor starts a program again: the one path of every relaunch, a Restart's and a
// Wrap & capture's alike (the relief card's Restart is a Restart). Each starts the program from
// the same facts: the environment it ran with (read just before it was ended, without the
// engine's variables and the tracer's), the folder it started in and its top process's command,
// with its output in a relaunch log of its own capped at a quarter of the logs budget, so that
// one noisy program leaves room for the logs of others. A Restart goes through the engine's hop,
// which becomes the program; a Wrap & capture through `tembrix wrap`, which runs the program as
// its child under the tracer and is handed the program's environment on its standard input (its
// own is the engine's, so that it records its session where the engine looks). Either fails the
// same way when the program ends at once: its status, its last line and where its log is. Not
// part of the module's interface for other modules: the group actions' own pieces.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/relaunch_log.hpp"
#include "platform/process_identity.hpp"
#include "platform/process_platform.hpp"
#include "platform/unique_fd.hpp"
#include "store/store.hpp"

namespace tembrix::app::start_detail {

using WorkingDir = std::optional<std::filesystem::path>;

// Whether a relaunch started, and why not: empty when nothing was started at all. `process`
// names the program started (the process the hop became, or the wrapped run's command), so that
// its outcome can be measured on it whenever it is first seen; none where it is not known.
struct SpawnOutcome {
    bool started = false;
    std::string failure;
    std::optional<platform::ProcessIdentity> process = std::nullopt;
    std::filesystem::path log = {};  // the relaunch log, once one was made
};

// Where a relaunch starts its program: the folder the command started in, else the engine's own
// (named, so that the program's PWD says where it runs; none when even that cannot be read).
[[nodiscard]] WorkingDir start_folder(WorkingDir working_dir);

// The share of the logs budget each relaunch log may fill: a quarter.
[[nodiscard]] std::uint64_t relaunch_log_share(std::uint64_t logs_budget_bytes);

// What a process must run to be the program, read from the program's top process before it is
// ended. An interpreter's file alone never names a program: every Python program of the user
// runs it, and a status bar's `python3 -c ...` started meanwhile is not the program come back.
struct ProgramSignature {
    // The file the top runs (for a script, its interpreter's); none where it cannot be read.
    std::optional<platform::FileIdentity> file;
    // A script an interpreter runs from a file: its path, absolute, its links followed.
    std::optional<std::string> script = std::nullopt;
    // An interpreter that runs no script file (`python3 -m http.server`, `node -e ...`): the
    // words after the interpreter.
    std::optional<std::vector<std::string>> words = std::nullopt;

    bool operator==(const ProgramSignature&) const = default;
};

// The program `top` runs, read now; none when it has gone or its words cannot be read.
[[nodiscard]] std::optional<ProgramSignature> program_signature(const platform::ProcessPlatform& platform,
                                                                const platform::ProcessIdentity& top);

// Whether the process `pid` runs the program: for a script, the same script (its resolved path,
// from the folder the process started in), whatever runs it; for an interpreter without a script,
// the same interpreter file with the same words after it; for any other program, its file.
[[nodiscard]] bool runs_program(const platform::ProcessPlatform& platform, platform::Pid pid,
                                const ProgramSignature& program);

// What a process must run to be the ended top started again, not another run of its program: the
// program (program_signature) with the same words after its file (after the interpreter, its
// script resolved as above) in the same folder. `python3 job.py b.dat`, the next line of a list
// typed at a prompt, is another command than `python3 job.py a.dat`, and so is a document the
// person opens with the same program from a menu.
struct ProgramCommand {
    ProgramSignature program;
    std::vector<std::string> words;
    // Where the top started (its first-seen folder); none where it cannot be read, and then the
    // folder is not compared.
    std::optional<std::string> folder = std::nullopt;

    bool operator==(const ProgramCommand&) const = default;
};

// The command `top` runs, read now; none when it has gone or its words cannot be read.
[[nodiscard]] std::optional<ProgramCommand> program_command(const platform::ProcessPlatform& platform,
                                                            const platform::ProcessIdentity& top);

// Whether the process `pid` runs the command: its program, the same words and, where the command's
// folder is known, the same folder (its working directory, or the PWD it was started with, since a
// program may leave its folder at once).
[[nodiscard]] bool runs_command(const platform::ProcessPlatform& platform, platform::Pid pid,
                                const ProgramCommand& command);

struct RestartStart {
    std::string engine;  // the executable of the hop and of the wrapped run
    std::uint64_t log_limit = 0;  // relaunch_log_share of the logs budget
    // The program's own, read just before it was ended (empty when it ran with none). The
    // group's "TEMBRIX_" settings go over it.
    std::vector<std::string> environment;
    // Reads who the started program is; none: it is not named.
    const platform::ProcessPlatform* platform = nullptr;
    // Set for Wrap & capture: the tracer the wrapped run traces with, and the store in which it
    // records its session (where its command's pid is found).
    std::optional<std::filesystem::path> tracer = std::nullopt;
    const SharedStore* store = nullptr;
    // What the program is, for a start that ends at once with status 0: such a start handed the
    // work over (to a copy it started, to the daemon it forked) only when, once the launch wait
    // is over, a process of the user started since runs the program (runs_program), as its top
    // ran it or as the start's words run it: else nothing of the program runs, and the start
    // failed. None: only the start's words tell it.
    std::optional<ProgramSignature> program = std::nullopt;
};

// The environment the program is started with: `environment` with `flags` over it, without the
// engine's own variables, and its PWD naming `folder` where it had one (a program started with
// none is given none).
[[nodiscard]] std::vector<std::string> program_start_environment(
    std::vector<std::string> environment, const std::vector<std::pair<std::string, std::string>>& flags,
    const WorkingDir& folder);

// A relaunch log made before the program is ended, so that a log that cannot be made refuses the
// relaunch while the program still runs. One start takes it and hands it to the program; a log
// that no start took is removed when it goes (it would stand for a run that never was).
class PreparedLog {
public:
    explicit PreparedLog(actions::RelaunchLog log);
    PreparedLog(PreparedLog&& other) noexcept;
    PreparedLog& operator=(PreparedLog&& other) noexcept;
    PreparedLog(const PreparedLog&) = delete;
    PreparedLog& operator=(const PreparedLog&) = delete;
    ~PreparedLog();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The log, open for writing, for the one start that uses it; none once a start has it.
    [[nodiscard]] std::optional<actions::RelaunchLog> take();

private:
    void discard();
    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

// Makes the relaunch log of a start `how` describes (a restart's, or a Wrap & capture's when it
// has a tracer); why not, for the person to read: "the relaunch log could not be made: <error>".
[[nodiscard]] std::expected<PreparedLog, std::string> prepare_relaunch_log(const RestartStart& how);

// Starts `words` (an absolute program first) in `working_dir` (the engine's own when none) with
// its output in `log`; when it fails at once (also with status 0, where it handed over to nothing
// that runs: see RestartStart::program), the failure carries its own last line and where its
// log is. `flags` are the group's settings of the engine, as variables. A log that a start took
// already starts nothing.
[[nodiscard]] SpawnOutcome start_logged(const RestartStart& how, PreparedLog& log, std::vector<std::string> words,
                                        std::vector<std::pair<std::string, std::string>> flags,
                                        WorkingDir working_dir);

// The executable alone, as above; nothing started, and the log left to another start, when it is
// not an absolute path to a regular file.
[[nodiscard]] SpawnOutcome logged_executable(const RestartStart& how, PreparedLog& log, const std::string& path,
                                             WorkingDir working_dir);

}  // namespace tembrix::app::start_detail
