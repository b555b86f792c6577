// A case that acts on real scripts of the user's: their folder in a fresh home, the machine they
// are read on and the service's state over both, and a mark in the environment of every process
// the case starts, by which whatever the case leaves running is ended with it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "group_actions_fixture.hpp"
#include "service_state_fixture.hpp"

namespace tembrix::app::testing {

// The environment variable that carries a case's mark.
inline const std::string kMarkName = "TEMBRIX_TEST_MARK";

class ScriptCase {
protected:
    // `name` and the test's pid make the mark: no two cases running at once share it.
    explicit ScriptCase(std::string_view name)
        : mark(fmt::format("{}-{}", name, ::getpid())), reaper(kMarkName + "=" + mark) {}

    const ServiceHome home;
    std::shared_ptr<FixedRamMachine> machine = std::make_shared<FixedRamMachine>();
    const BackendContext context = home.context({}, machine);
    // The scripts' folder.
    const std::filesystem::path jobs = home.root() / "jobs";
    const std::string mark;
    const MarkedReaper reaper;
};

}  // namespace tembrix::app::testing
