// How the executor starts a program again, and how a restart does in particular: through the
// engine's hop, which keeps the program's output in a relaunch log of its own within the log
// budget, from the environment the program ran with. Not part of the module's interface for other
// modules: the group actions' own pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_identity.hpp"
#include "platform/process_platform.hpp"

namespace tembrix::app::start_detail {

using WorkingDir = std::optional<std::filesystem::path>;

// Whether a relaunch started, and why not: empty when nothing was started at all. A program
// started through the hop is the process the hop became (same pid, same start): `process` names
// it, so that its outcome can be measured on it whenever it is first seen.
struct SpawnOutcome {
    bool started = false;
    std::string failure;
    std::optional<platform::ProcessIdentity> process = std::nullopt;
};

// Where a relaunch starts its program: the folder the command started in, else the engine's own
// (named, so that the program's PWD says where it runs; none when even that cannot be read).
[[nodiscard]] WorkingDir start_folder(WorkingDir working_dir);

struct RestartStart {
    std::string engine;  // the hop's executable
    std::uint64_t log_budget = 0;
    // The program's own, read just before it was ended; none: the engine's. The group's
    // "TEMBRIX_" settings go over either.
    std::optional<std::vector<std::string>> environment;
    // Reads who the started program is; none: it is not named.
    const platform::ProcessPlatform* platform = nullptr;
};

// Starts `words` (an absolute program first) as a restart does, in `working_dir` (the engine's
// own when none); when it fails at once, the failure carries its own last line and where its log
// is. `flags` are the group's settings of the engine, as variables.
[[nodiscard]] SpawnOutcome start_logged(const RestartStart& how, std::vector<std::string> words,
                                        std::vector<std::pair<std::string, std::string>> flags,
                                        WorkingDir working_dir);

// The executable alone, as above; nothing started when it is not an absolute path to a regular
// file.
[[nodiscard]] SpawnOutcome logged_executable(const RestartStart& how, const std::string& path,
                                             WorkingDir working_dir);

}  // namespace tembrix::app::start_detail
