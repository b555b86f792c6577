/*
 * Prints one line and flushes it at once, so a failed write is reported by the call that made it.
 */
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "main/commands.hpp"

namespace tembrix {

Status print_stdout_line(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written) {
        // Saved first, since later calls may change errno.
        const int err = errno;
        std::clearerr(stdout);
        return std::unexpected(os_error(err).context("failed printing to stdout"));
    }
    return {};
}

}  // namespace tembrix
