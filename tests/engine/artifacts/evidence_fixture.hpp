// Fixtures of the evidence tests: scripted evidence tools, and under their older names the shared
// fixtures the evidence tests of other modules reach through this header (a fresh HOME, file
// helpers, condition waits, the grower helper as a real child).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifacts/group_snapshot.hpp"
#include "config/data_dir.hpp"
#include "engine/platform/child_fixture.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/helper_programs.hpp"
#include "support/scoped_home.hpp"
#include "support/wait.hpp"

namespace tembrix::artifacts::testing {

namespace fs = std::filesystem;

using tembrix::testing::HoldingChild;
using tembrix::testing::read_text;
using tembrix::testing::reaped_pid;
using tembrix::testing::ScopedHome;
using tembrix::testing::wait_until;
using tembrix::testing::write_script;
using tembrix::testing::write_text;

// The names that tests of other modules still use for the shared fixtures.
using GrowChild = HoldingChild;
using TempHome = ScopedHome;
inline std::string helper_path(const std::string& name) { return tembrix::testing::helper_program(name).string(); }

// Tools that stand in for the real pair: "vmmap" and "leaks" run the given scripts with the pid
// as their argument.
inline SnapshotTools scripted_tools(const fs::path& vmmap, const fs::path& leaks,
                                    std::chrono::milliseconds time_limit = std::chrono::seconds(30)) {
    SnapshotTools tools;
    tools.specs = [vmmap, leaks](platform::Pid pid) {
        return std::vector<platform::CaptureToolSpec>{
            {"vmmap", vmmap.string(), {std::to_string(pid)}},
            {"leaks", leaks.string(), {std::to_string(pid)}},
        };
    };
    tools.time_limit = time_limit;
    return tools;
}

}  // namespace tembrix::artifacts::testing
