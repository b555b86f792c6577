// Where a program started again writes, and what the person learns when it fails at once.
//
// A restart starts the program through a short hop of the engine's own executable: the hop puts
// the log relay of wrapped relaunches in front of its standard output and error (the same
// budget, kept by the same relay, which goes on for whatever the program leaves running), then
// replaces itself with the program, which keeps the hop's pid. The hop is taken before main by
// any program that links this module, so the executable that carries the executor can serve. The log lies in the data
// directory's "logs" folder. A program that exits at once has said why there: its last line is
// read back once everything it wrote has reached the log.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::actions {

// The engine's first argument that asks for the hop: `tembrix relaunch-logged -- <program>
// <arguments>...`, the program an absolute path. The log budget comes in kWrapLogLimitEnv,
// which the program does not inherit.
inline constexpr std::string_view kLoggedRelaunchCommand = "relaunch-logged";

// The program's words when the engine's arguments ask for the hop; none otherwise.
[[nodiscard]] std::optional<std::vector<std::string>> logged_relaunch_words(int argc, const char* const* argv);

// The hop: caps the output, then runs the program in place. Returns only when the program could
// not be started, with status 127, having written why into the log.
[[nodiscard]] int run_logged_relaunch(std::span<const std::string> words);

// A new log "<data dir>/logs/<stem>-<milliseconds>.log" (the user's alone; one started in the
// same millisecond as another ends "-2.log", "-3.log" ...), open for writing. The descriptor
// carries the writers' hold (platform/writer_hold.hpp), which goes with the last process writing
// to the log: until then the pruning leaves the log in place.
struct RelaunchLog {
    std::filesystem::path path;
    platform::UniqueFd fd;
};
[[nodiscard]] Result<RelaunchLog> create_relaunch_log(std::string_view stem);

// Waits up to `bound` until nothing writes to the log any more (the program and the relay have
// closed it, which they do once everything written has reached it); false when the bound passed.
bool wait_for_log_writers(const std::filesystem::path& log, std::chrono::milliseconds bound);

// The last line with text that the program wrote into the log (its last 64 KiB are read), escaped
// as a name is for display and at most 200 characters long; none when it holds no such line or
// cannot be read. A wrapped relaunch writes into the same log after its program has ended: its own
// "[tembrix] ..." lines, its log events and the tracer's closing statistics are not the program's
// and are passed over.
[[nodiscard]] std::optional<std::string> last_log_line(const std::filesystem::path& log);

// How a relaunch that ended at once failed, with its own last words and where the rest is:
// "the relaunched program exited at once with status 78, its last line: \"DATABASE_URL is not
// set\" (log: /home/u/.local/share/tembrix/logs/restart-1.log)".
[[nodiscard]] std::string relaunch_failure_text(const platform::ExitStatus& status,
                                                const std::optional<std::string>& last_line,
                                                const std::filesystem::path& log);

}  // namespace tembrix::actions
