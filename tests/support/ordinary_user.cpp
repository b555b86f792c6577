/*
 * Runs a callback under a given uid and passes its string back. A process that is not root's calls
 * it directly; root's takes the hold for that uid, forks, and collects the child's string over a
 * pipe before reaping the child. The string's first byte separates a failed change of user from
 * the body's own output.
 */
#include "support/ordinary_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "support/machine_hold.hpp"

namespace tembrix::test {

std::expected<std::string, std::string> as_ordinary_user(uid_t uid, const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    // Lives until the function returns, so the hold outlasts the child, which is reaped before
    // that.
    auto held = take_machine_hold(fmt::format("/tmp/tembrix-tests-uid-{}.lock", uid));
    if (!held) return std::unexpected(fmt::format("cannot hold uid {}: {}", uid, held.error().to_string()));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out;
        // The uid goes last: once it is no longer root's, the process may not change its groups or
        // gid.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            // A first byte of 1 tells the parent that the body never ran.
            out = fmt::format("\x01" "cannot become uid {}: {}", uid, std::strerror(errno));
        } else {
            try {
                out = body();
            } catch (const std::exception& e) {
                out = std::string("the cases threw: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);  // neither the parent's exit handlers nor its leak check
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    // Read to the end before waiting: a child with more output than the pipe holds blocks in write
    // until someone reads, and would never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!out.empty() && out.front() == '\x01') return std::unexpected(out.substr(1));
    // An exception from the body is caught in the child and still exits 0, so this line marks a
    // signal or another exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "the cases' process did not end normally\n";
    return out;
}

}  // namespace tembrix::test
