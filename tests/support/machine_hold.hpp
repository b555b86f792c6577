#pragma once
// A hold on a file that every test process on the machine takes, whatever its home or temporary
// folder: one holder at a time, the others wait for it to end. Tests use it for what cannot be
// shared between tests run side by side (ctest's parallel runs, the shards of one program): the
// first core, a uid whose processes an engine watches.
#include <string>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::test {

// Waits until the hold on `path` is free and takes it; it lasts as long as the descriptor. The
// file is made where it is missing, open to every user. An error names the file.
[[nodiscard]] Result<platform::UniqueFd> take_machine_hold(const std::string& path);

}  // namespace tembrix::test
