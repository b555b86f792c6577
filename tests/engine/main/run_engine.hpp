// Runs the built engine as a child process and collects what it leaves behind.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tembrix::testing {

struct EngineRun {
    int exit_status = -1;  // -1 when the process ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct EngineRunOptions {
    // Variables to set (a value) or remove (no value) on top of this process's environment. With
    // HOME among them, XDG_DATA_HOME and XDG_CONFIG_HOME are removed unless given here too.
    std::map<std::string, std::optional<std::string>> env;
    // Give the child a standard output whose reader has already gone.
    bool stdout_reader_closed = false;
};

// Runs TEMBRIX_ENGINE_BIN with `args`, SIGPIPE at its default action, standard input /dev/null.
EngineRun run_engine(const std::vector<std::string>& args, const EngineRunOptions& options = {});

}  // namespace tembrix::testing
