// What a Restart or a Wrap & capture looks for between ending a program and starting it again: a
// copy that what started the program has started again by itself. A loop typed at a prompt
// (`while true; do ./prog; done`) passes as the shell of a terminal, which the relaunch rule lets
// through; ended, its program comes back from the loop, and a copy the engine started beside it
// would make two. So for each instance whose top had a parent that could start it again (a living
// process of the user that is not pid 1, not an adopter of orphans and not Tembrix's own), the
// engine watches the process table for a while after the ending, one watch for the whole action,
// and starts nothing for an instance whose parent started the same command again.
//
// A shell at a terminal tells by its job control and its terminal what it does after the ending.
// Back at its prompt, its line editor reads keys (bash's readline, zsh's and fish's editors take
// the terminal out of canonical mode there, while a loop paused in `read`, `select` or the prompt of
// a shell without a line editor leaves it in): the ended program was a command typed alone, which
// the engine starts again, and what the shell runs from then on was typed afterwards. A copy so
// started is watched on to the end of the shell's window, since a line editor may also read for a
// loop (fish's `read`, `read -e`) that then starts the command itself: one copy is enough. Still
// running a job it started after the ending, or never seen at its prompt (in a builtin, or where
// the terminal cannot be read), it runs what was typed there, and is watched longer: the same
// command may come back from it, or it may get back to its prompt without it. One that does
// neither is left to it: a copy started beside what was typed would run twice, or run in the place
// of a command the person meant to end. Launchers and window managers have no prompt: only the same
// command counts for them. Not part of the module's interface for other modules: the group
// actions' own pieces.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/restart_start.hpp"
#include "common/clock.hpp"
#include "platform/process_identity.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::app::watch_detail {

// How long the watch lasts at least (a loop's pause and the program's start fit well within it),
// how long at most for a shell that went on to a job of its own (a supervisor loop typed by hand
// often pauses 5 s) and how often it reads the process table.
inline constexpr std::chrono::milliseconds kParentWatch{2000};
inline constexpr std::chrono::milliseconds kShellWatch{10000};
inline constexpr std::chrono::milliseconds kParentWatchPoll{100};
// How long the same command a shell starts beside Tembrix's copy must run on to count as the
// program started again: one that exits at once (a program that finds its lock file held by
// Tembrix's copy) leaves Tembrix's copy the one that runs. The launch wait of a relaunch.
inline constexpr std::chrono::milliseconds kShellCopySettle{1200};

// The parent of an instance's top that may start it again, read before the ending: the process,
// its name as the person knows it ("bash", "supervise.sh") and the children it had then.
struct StartingParent {
    platform::ProcessIdentity process;
    std::string name;
    std::vector<platform::ProcessIdentity> children = {};
    // A terminal's shell, with job control: what it does after the ending is read from its
    // terminal. A launcher is not one.
    bool at_terminal = false;
};

// The parent of `top` that may start it again: a living process of the user that is neither
// pid 1, nor an adopter of orphans (actions::is_orphan_adopter), nor one `own` names (Tembrix's
// own). None otherwise, and when `top` has gone.
[[nodiscard]] std::optional<StartingParent> starting_parent(const platform::ProcessPlatform& platform,
                                                            const platform::ProcessIdentity& top,
                                                            const std::function<bool(platform::Pid)>& own);

// Reads the parent's children again, just before its instance is ended: a process among them
// was not started after the ending.
void note_children(const platform::ProcessPlatform& platform, StartingParent& parent);

// One ended instance to watch: its top, the parent read before the ending (none: nothing to
// watch for it) and the command it ran.
struct Watched {
    platform::ProcessIdentity top;
    std::optional<StartingParent> parent;
    std::optional<start_detail::ProgramCommand> command;
};

// The process the parent started again in place of an ended top.
struct StartedAgain {
    platform::ProcessIdentity process;
    // "bash, pid 4242, started prog again as pid 4300".
    std::string told;
};

// A terminal's shell that went on to what was typed at its prompt, and neither started the command
// again nor was seen back at its prompt.
struct WentOn {
    // What it runs, the last job it started after the ending; none where it started none (a loop
    // paused in a builtin, a prompt without a line editor).
    std::optional<platform::ProcessIdentity> process;
    // The shell, "bash, pid 4242".
    std::string shell;
    // The job's command as typed (actions::typed_command), not yet masked nor escaped: "sleep 3";
    // empty without a job.
    std::string command;
};

// What the watch found of one instance; neither `again` nor `went_on`: nothing keeps the engine
// from starting it.
struct WatchAnswer {
    std::optional<StartedAgain> again = std::nullopt;
    std::optional<WentOn> went_on = std::nullopt;
    // Set where its parent is a terminal's shell seen back at its prompt: the end of that shell's
    // window, to which a copy started beside it is watched on (watch_beside_shells).
    std::optional<clock::Monotonic::time_point> beside_until = std::nullopt;
};

// Watches, at least kParentWatch, for each instance with a parent, for a process of its command
// (start_detail::runs_command) that the parent started after the ending (its child, or below a
// child of it, that was not among its children before), not one `own` names; each such process
// counts for one instance only. A terminal's shell is seen back at its prompt when, in one
// reading, its own group holds the terminal, it sleeps, no child it started after the ending runs
// and its terminal reads keys (platform::TerminalInput::Keys); what it starts after that was typed
// afterwards. One not seen so by the end of kParentWatch is watched on, up to kShellWatch after
// the ending, until the command comes back from it or it is seen at its prompt; else it went on.
// Ends early only once every watched instance has its command back; returns at once, without
// waiting, where no instance has a parent. One answer per instance, in order.
[[nodiscard]] std::vector<WatchAnswer> watch_for_restarts(
    const platform::ProcessPlatform& platform, std::span<const Watched> instances,
    const std::function<bool(platform::Pid)>& own);

// A copy Tembrix started in place of an instance whose shell was seen back at its prompt.
struct CopyBeside {
    Watched instance;
    platform::ProcessIdentity copy;
    // The end of the shell's window (WatchAnswer::beside_until).
    clock::Monotonic::time_point until;
};

// Watches each shell on, to the end of its window, for a process of its instance's command that
// it started after the ending (as watch_for_restarts, not one `own` names) and that still runs
// kShellCopySettle after it was first seen (a window that ends while such a process settles is
// drawn out for it), and ends Tembrix's copy beside each such process, with everything below the
// copy: SIGTERM, then SIGKILL to what is left. One answer per copy, in order: none where the shell
// started no such process and Tembrix's copy runs on.
struct CopyGivenWay {
    // The shell's process, and what the answer says of it.
    StartedAgain shells;
    platform::ProcessIdentity own;
    // Whether all of Tembrix's copy has gone.
    bool ended = false;
};
[[nodiscard]] std::vector<std::optional<CopyGivenWay>> give_way_to_shells(
    platform::ProcessPlatform& platform, std::span<const CopyBeside> copies,
    const std::function<bool(platform::Pid)>& own);

}  // namespace tembrix::app::watch_detail
