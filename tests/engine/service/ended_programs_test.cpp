// A real `tembrix ui-backend` over Python scripts that end with no action of the person's: the
// snapshot names a program that quit or was killed from outside among the ended programs, so that
// a card the app holds on screen can say so; a program that only left the rows (ignored, or never
// a row for its low score) still runs and is not named; a program started again is no longer
// named. Engine and scripts run under a uid of this test's own.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_over_scripts.hpp"

namespace tembrix::service {
namespace {

using nlohmann::json;
using namespace nobody;

// Holds 40 MiB, above the footprint floor, and quits by itself once its stop file appears.
constexpr std::string_view kQuitsOnItsOwn = R"py(import os, time
held = b"x" * (40 << 20)
stop = os.path.abspath(__file__) + ".stop"
while not os.path.exists(stop):
    time.sleep(0.2)
)py";

std::vector<std::string> ended_keys(const json& snapshot) {
    return snapshot.at("endedProgramKeys").get<std::vector<std::string>>();
}

bool names(const std::vector<std::string>& keys, const std::string& key) {
    return std::ranges::find(keys, key) != keys.end();
}

class EndedPrograms : public EngineOverScripts {
protected:
    EndedPrograms() : EngineOverScripts("65508") {}

    // Whether the engine watches the program: its detail opens.
    bool watched(const std::string& key) {
        const json shown = act("select_detail", key);
        const json& detail = shown.at("selectedDetail");
        return detail.is_object() && detail.at("key") == key;
    }
};

TEST_F(EndedPrograms, AProgramThatEndedByItselfIsNamedUntilItRunsAgain) {
    enum class Fate { Quits, Killed, Ignored, LeftAlone, StartedAgain };
    struct Program {
        const char* script;
        std::string_view text;
        Fate fate;
        std::string key = {};
    };
    std::vector<Program> programs{
        {"quits.py", kQuitsOnItsOwn, Fate::Quits},
        {"killed.py", kSteadyScript, Fate::Killed},
        {"ignored.py", kSteadyScript, Fate::Ignored},
        // Never a row: its steady footprint scores below every suspect.
        {"left_alone.py", kSteadyScript, Fate::LeftAlone},
        {"again.py", kSteadyScript, Fate::StartedAgain},
    };
    for (Program& program : programs) program.key = start_script(program.script, program.text);
    start_engine();
    for (const Program& program : programs) {
        EXPECT_TRUE(wait_for([&] { return watched(program.key); }, std::chrono::minutes(1))) << program.key;
    }
    (void)act("dismiss_detail", programs.back().key);
    if (HasFailure()) return;

    for (const Program& program : programs) {
        switch (program.fate) {
            case Fate::Quits:
                std::ofstream(jobs_ / (std::string(program.script) + ".stop")) << "stop";
                break;
            case Fate::Killed:
                ASSERT_EQ(::kill(pid_of(program.key), SIGTERM), 0);
                break;
            case Fate::StartedAgain:
                ASSERT_EQ(::kill(pid_of(program.key), SIGKILL), 0);
                break;
            case Fate::Ignored:
                (void)act("ignore", program.key);
                break;
            case Fate::LeftAlone:
                break;
        }
    }
    const auto ends = [](Fate fate) {
        return fate == Fate::Quits || fate == Fate::Killed || fate == Fate::StartedAgain;
    };
    json last;
    const bool all_named = wait_for(
        [&] {
            last = snapshot();
            return std::ranges::all_of(
                programs, [&](const Program& p) { return !ends(p.fate) || names(ended_keys(last), p.key); });
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(all_named) << last.dump(2);
    for (const Program& program : programs) {
        SCOPED_TRACE(program.script);
        EXPECT_EQ(names(ended_keys(last), program.key), ends(program.fate)) << last.dump(2);
        if (!ends(program.fate)) {
            EXPECT_TRUE(runs(program.key));
        }
    }

    // A new copy of a program that ended runs: it is no longer named; the others still are.
    const auto again = std::ranges::find(programs, Fate::StartedAgain, &Program::fate);
    (void)start_script(again->script);
    const bool back = wait_for(
        [&] {
            last = snapshot();
            return !names(ended_keys(last), again->key);
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(back) << last.dump(2);
    for (const Program& program : programs) {
        SCOPED_TRACE(program.script);
        EXPECT_EQ(names(ended_keys(last), program.key), program.fate == Fate::Quits || program.fate == Fate::Killed)
            << last.dump(2);
    }
    EXPECT_TRUE(watched(again->key));
}

}  // namespace
}  // namespace tembrix::service
