// A case that acts on real scripts of the user's: their folder in a fresh home, the machine they
// are read on and the service's state over both, and a mark in the environment of every process
// the case starts, by which whatever the case leaves running is ended with it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/group_actions.hpp"
#include "group_actions_fixture.hpp"
#include "service_state_fixture.hpp"
#include "support/scoped_home.hpp"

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
    // No tracer of the caller's: a case that needs one puts it in the home's "tracer" folder.
    const ScopedEnv named_tracer{"TEMBRIX_HEAPTRACK", std::nullopt};

    // The case's processes that run `script` under Python now, whoever started them, by pid.
    std::vector<platform::Pid> python_runs_of(std::string_view script) const {
        std::vector<platform::Pid> out;
        for (const platform::Pid pid : pids_with_env(kMarkName + "=" + mark)) {
            std::error_code ec;
            const std::filesystem::path exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
            if (ec || !exe.filename().string().starts_with("python")) continue;
            const auto words = proc_words(pid, "cmdline");
            if (std::ranges::any_of(words, [&](const std::string& w) { return w.ends_with(script); })) out.push_back(pid);
        }
        std::ranges::sort(out);
        return out;
    }

    // Runs `action` on `group` as the service would, with the tracer looked up only in that folder
    // and a command line shown in an answer as `shown_line` shows it.
    Result<ActionRecord> act(const AppGroup& group, const std::string& action,
                             std::function<std::string(std::string_view)> shown_line = {}) {
        return execute_group_action(std::vector{group}, context.store, context.config, group.key, action,
                                    {.platform = *machine, .engine_exe = std::filesystem::path(TEMBRIX_ENGINE_BIN),
                                     .tracer_search_path = (home.root() / "tracer").string(),
                                     .shown_line = std::move(shown_line)});
    }
};

}  // namespace tembrix::app::testing
