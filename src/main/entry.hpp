// The engine's process entry: parse, run one command, and turn its result into the exit status.
#pragma once

#include <string>

#include "common/error.hpp"

namespace tembrix {

// Parses the arguments and runs the chosen command; the result is the status to exit with or
// the command's error. Help and usage errors end the process here (status 0 and 2) before any
// logging, file or directory work.
[[nodiscard]] Result<int> run_cli(int argc, const char* const* argv);

// The text a failed command leaves on standard error: "Error: ", the message, its causes.
[[nodiscard]] std::string render_error(const Error& error);

// Ignores SIGPIPE and SIGXFSZ, runs the command line and returns the process exit status.
[[nodiscard]] int engine_main(int argc, const char* const* argv);

}  // namespace tembrix
