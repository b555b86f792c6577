// The one way the engine starts child processes.
//
// Every child starts through fork and exec (the program looked up on PATH) with:
//   - standard input from /dev/null unless asked to inherit it or to feed it through a pipe (the
//     engine's own standard input may be the service's protocol pipe, which a child must never
//     read);
//   - only descriptors 0, 1 and 2 open: everything else the engine holds, whether or not it was
//     opened close-on-exec, is closed in the child;
//   - the dispositions of SIGPIPE and SIGXFSZ the engine was started with, no handler of the
//     engine's, and an empty signal mask, whatever the engine set for itself;
//   - the soft limit on open files the engine was started with, not the one it raised for itself.
// Captured output goes through pipes that the engine reads while the child runs, so a chatty
// child never blocks on a full pipe.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "platform/process_platform.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

enum class InputMode {
    Null,
    Inherit,
    Pipe,        // written by the engine through Child::write_input
    Descriptor,  // SpawnOptions::input_fd, a descriptor of the engine's
};

enum class OutputMode {
    Pipe,     // captured by the engine
    Inherit,  // the engine's own stream
    Null,     // /dev/null
    File,     // created (0600, the user's alone) or truncated
    Descriptor,  // a descriptor of the engine's (the other end of a pipe between two children, say)
};

struct OutputSetup {
    OutputMode mode = OutputMode::Pipe;
    std::filesystem::path file;  // for OutputMode::File; both streams may name the same file
    int descriptor = -1;         // for OutputMode::Descriptor; stays the engine's
};

struct SpawnOptions {
    std::string program;             // looked up on PATH unless it holds a '/'
    std::vector<std::string> args;   // the arguments after the program
    InputMode input = InputMode::Null;
    int input_fd = -1;  // for InputMode::Descriptor; stays the engine's
    OutputSetup output;
    OutputSetup error;
    // The environment the child starts from ("NAME=value" entries), in place of the engine's:
    // a program started again takes the one it ran with. None: the engine's.
    std::optional<std::vector<std::string>> base_env;
    // Added to the engine's environment (or the base one), in this order; an entry replaces an
    // inherited one of the same name.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // Taken out of the environment the child gets, inherited or added.
    std::vector<std::string> removed_env;
    // The folder the child starts in, with PWD naming it as a shell's `cd` would (an entry of
    // extra_env may still set PWD otherwise); the engine's own, and its PWD, when none.
    std::optional<std::filesystem::path> working_dir;
    // Starts the child in a session and process group of its own (setsid).
    bool new_session = false;
    // The child is killed (SIGKILL) when the thread that started it ends, the engine's main
    // thread say, however the engine ends: for helpers that must never outlive their work.
    bool die_with_parent = false;
};

struct ExitStatus {
    std::optional<int> code;    // exit status when the child exited
    std::optional<int> signal;  // signal number when a signal ended it
    bool core_dumped = false;   // the signal left a core file
    [[nodiscard]] bool success() const { return code == 0; }
};

// The standard text of a wait status: "exit status: 3", "signal: 9 (SIGKILL)",
// "signal: 11 (SIGSEGV) (core dumped)".
[[nodiscard]] std::string exit_status_text(const ExitStatus& status);

// A started child. Holding it keeps the captured pipes open; dropping it closes them and, when
// the child has not been reaped yet, leaves it running and hands it to a background reaper so
// that it never lingers as a zombie. Nothing here kills a child unless asked.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] Pid pid() const { return pid_; }

    // Writes all of `data` to the child's standard input (InputMode::Pipe). A child that has
    // stopped reading gives the broken-pipe error, never a SIGPIPE to the engine.
    Status write_input(std::string_view data);
    // Closes the child's standard input, so that it sees the end of its input.
    void close_input() { in_.reset(); }

    // Waits up to `wait` for output or for the child to exit, then reads whatever the pipes
    // hold. Without open pipes this is an exit-aware sleep. A failed read closes that pipe and
    // is returned (and remembered, see read_error()).
    Status pump(clock::Monotonic::duration wait);
    // Reads both pipes to their end; with a deadline, stops early once it passes (a grandchild
    // may hold a pipe open long after the child has gone). True when both pipes reached their end.
    Result<bool> drain(const std::optional<clock::Deadline>& deadline = std::nullopt);
    [[nodiscard]] bool output_open() const { return out_.valid() || err_.valid(); }
    [[nodiscard]] const std::optional<Error>& read_error() const { return read_error_; }

    // Non-blocking exit check; the status once the child has exited (and is reaped).
    Result<std::optional<ExitStatus>> try_wait();
    // Whether the child has exited, without reaping it: until try_wait or wait reaps it, its
    // /proc files still tell what it was when it ended.
    [[nodiscard]] bool exited_unreaped() const;
    // Blocks until the child exits. Drain piped output first, or a chatty child never ends.
    Result<ExitStatus> wait();
    // Signals the child; refused once it has been reaped, since its pid may belong to another
    // process by then.
    Status kill(int sig);

    [[nodiscard]] const std::string& stdout_data() const { return out_data_; }
    [[nodiscard]] const std::string& stderr_data() const { return err_data_; }
    [[nodiscard]] std::string take_stdout() { return std::exchange(out_data_, {}); }
    [[nodiscard]] std::string take_stderr() { return std::exchange(err_data_, {}); }

private:
    friend Result<Child> spawn(const SpawnOptions& options);
    Child(Pid pid, UniqueFd in, UniqueFd out, UniqueFd err, UniqueFd pidfd);
    void release();
    void record_exit(int raw_status);

    Pid pid_ = 0;
    bool reaped_ = true;
    std::optional<ExitStatus> status_;
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    UniqueFd pidfd_;  // readable once the child exits; absent where the kernel offers none
    std::string out_data_;
    std::string err_data_;
    std::optional<Error> read_error_;
};

// Ignores `sig` (SIGPIPE, SIGXFSZ) in the engine, for its own sake, while the children get the
// disposition the engine was started with. Called once at start, before any thread is started.
void ignore_in_engine_only(int sig);

// The PWD a child started in `dir` is given (see SpawnOptions::working_dir): the absolute path
// with "." and ".." resolved by name and no trailing "/"; none when the engine's own directory
// cannot be read to place a relative one.
[[nodiscard]] std::optional<std::string> shell_pwd(const std::filesystem::path& dir);

// Starts a child. The error is the operating system's ("No such file or directory (os error
// 2)" for a missing program), with the path as context when an output file cannot be opened.
[[nodiscard]] Result<Child> spawn(const SpawnOptions& options);

// What a finished run produced.
struct RunResult {
    std::optional<Error> start_error;  // the child could not be started; nothing else is set
    std::optional<Error> io_error;     // reading its output or waiting for it failed
    ExitStatus status;
    std::string stdout_data;
    std::string stderr_data;
    bool timed_out = false;            // killed with SIGKILL at the time limit, then reaped
    [[nodiscard]] bool success() const {
        return !start_error && !io_error && !timed_out && status.success();
    }
};

// Starts a child, reads its piped output while it runs and waits for it. With a time limit
// (monotonic clock) a child still running at the limit is killed and reaped; the output read so
// far is kept.
[[nodiscard]] RunResult run(const SpawnOptions& options,
                            std::optional<clock::Monotonic::duration> time_limit = std::nullopt);

// Starts a child that the engine does not wait for: in a session of its own, so that signals
// aimed at the engine's process group leave it alone, and reaped in the background when it
// exits. Piped streams (input included) make no sense here and go to /dev/null instead.
// Returns its pid.
[[nodiscard]] Result<Pid> spawn_detached(SpawnOptions options);

}  // namespace tembrix::platform
