/*
 * Starts the engine with posix_spawn, captures its standard output and standard error through two
 * pipes, and reports how it ended. run_engine prepares descriptors, signal settings, arguments and
 * environment, spawns the child, then hands both pipes to drain before it waits for the exit
 * status. The descriptor fields of Pipe carry the state between these steps: -1 means closed, and
 * drain is finished when both read ends are -1.
 */
#include "run_engine.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tembrix::testing {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the original pipe ends out of the engine; the copies that dup2 puts
        // on descriptors 1 and 2 stay open there.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// A run that moves HOME never inherits the XDG places of the test's own environment, which could
// lead the engine to a real user's files; a test that means to set them names them itself.
std::vector<std::string> child_environment(std::map<std::string, std::optional<std::string>> changes) {
    if (changes.contains("HOME")) {
        // try_emplace keeps an entry the caller already gave.
        changes.try_emplace("XDG_DATA_HOME", std::nullopt);
        changes.try_emplace("XDG_CONFIG_HOME", std::nullopt);
    }
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // A changed name is dropped here and added below only if it has a value, so with A=1
        // inherited, A set to 2 yields just A=2, and A without a value disappears.
        if (!changes.contains(name)) env.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// Reads both pipes to their end, whichever fills first.
void drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text) {
    std::array<char, 4096> buffer{};
    while (out.read >= 0 || err.read >= 0) {
        // poll skips negative descriptors, so a closed pipe needs no special case.
        std::array<pollfd, 2> fds{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up without data must reach read, whose 0
            // closes the pipe and lets the loop end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            Pipe& pipe = i == 0 ? out : err;
            const ssize_t n = ::read(pipe.read, buffer.data(), buffer.size());
            if (n > 0) {
                (i == 0 ? out_text : err_text).append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipe.close_read();
            }
        }
    }
}

}  // namespace

EngineRun run_engine(const std::vector<std::string>& args, const EngineRunOptions& options) {
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the test process's own setting would
    // otherwise reach the engine.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text{TEMBRIX_ENGINE_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_text, which must stay unchanged until the spawn.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(options.env);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    if (options.stdout_reader_closed) out.close_read();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
    // While this process holds a write end, drain would never see end of file.
    out.close_write();
    err.close_write();

    EngineRun run;
    // Draining precedes waitpid because a child blocked on a full pipe would never exit.
    drain(out, err, run.out, run.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace tembrix::testing
