// Every relaunch through a real `tembrix ui-backend` brings the program back as it was: Wrap &
// capture with the variables it was started with, a program started with none with none of the
// engine's, each of two instances with its own; Wrap & capture of one of two copies brings
// that one back and leaves the other running, and Force Quit and Recover end both and count them.
// What cannot be brought back so is refused before anything is signalled, with a reason that says
// why: a program that hides its environment, workers that a shell script started and waits for
// (whatever copy runs apart). Engine and programs of each test run under a uid of their own, so
// the engine sees these programs alone.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_over_scripts.hpp"

namespace tembrix::service::relaunch_facts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nobody;

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool has_entry(const std::vector<std::string>& env, const std::string& entry) {
    return std::ranges::find(env, entry) != env.end();
}
bool names(const std::vector<std::string>& env, const std::string& name) {
    return std::ranges::any_of(env, [&](const std::string& e) { return e.starts_with(name + "="); });
}


// Each start writes its variables to env.<pid> (whole, then renamed) and "<pid> <folder>" to
// runs.log beside itself, holds 40 MiB and waits. Started without MYVAR=7 it refuses to run, as a
// program without its settings does; with NEEDS_NOTHING set it runs with any.
constexpr std::string_view kOwnSettings = R"py(import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
if os.path.exists(os.path.join(here, "needs-settings")) and os.environ.get("MYVAR") != "7":
    print("DATABASE_URL is not set; refusing to start", file=sys.stderr)
    sys.exit(4)
path = os.path.join(here, "env.%d" % os.getpid())
with open(path + ".tmp", "w") as out:
    out.write("".join(f"{k}={v}\n" for k, v in os.environ.items()))
os.rename(path + ".tmp", path)
with open(os.path.join(here, "runs.log"), "a") as log:
    log.write(f"{os.getpid()} {os.getcwd()}\n")
held = b"x" * (40 << 20)
while True:
    time.sleep(1)
)py";

// Makes itself non-dumpable, as a program guarding its secrets does: its environment is no
// longer anyone's to read. Then records its pid, holds 40 MiB and waits.
constexpr std::string_view kHidden = R"py(import ctypes, os, time
ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)
held = b"x" * (40 << 20)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "runs.log"), "a") as log:
    log.write(f"{os.getpid()} {os.getcwd()}\n")
while True:
    time.sleep(1)
)py";

class RelaunchFacts : public EngineOverScripts {
protected:
    explicit RelaunchFacts(std::string uid) : EngineOverScripts(std::move(uid)) {}

    // The pids of runs.log, in the order they started, and the folder each started in.
    std::vector<std::pair<int, std::string>> started_runs() {
        std::vector<std::pair<int, std::string>> out;
        for (const std::string& line : lines_of(jobs_ / "runs.log")) {
            const auto space = line.find(' ');
            if (space != std::string::npos) out.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
        }
        return out;
    }
    bool runs_reach(std::size_t count) {
        return wait_for([&] { return started_runs().size() >= count; }, std::chrono::minutes(1));
    }

    // Waits until the engine shows the family, then asks for `action`: the banner it answers
    // with. The engine is started once every process of the family holds its memory, so that
    // its first reading of them has them all.
    json act_when_shown(const std::string& action, const std::string& key) {
        const bool shown = wait_for(
            [&] {
                return !request({{"kind", "dispatchAction"}, {"actionId", "select_detail"}, {"targetKey", key}})
                            .at("snapshot")
                            .at("selectedDetail")
                            .is_null();
            },
            std::chrono::minutes(2));
        EXPECT_TRUE(shown) << "the engine never showed " << key;
        return act(action, key).at("actionFeedback");
    }

    std::vector<std::string> env_of(int pid) { return lines_of(jobs_ / ("env." + std::to_string(pid))); }

    std::string key_of(const std::string& name) { return "script:python:" + (jobs_ / name).string(); }
};

// Unused uids of their own, apart from each other and from the other tests that run an engine.
class WrapFacts : public RelaunchFacts {
protected:
    WrapFacts() : RelaunchFacts("65516") {}
};
class EmptyEnvironment : public RelaunchFacts {
protected:
    EmptyEnvironment() : RelaunchFacts("65515") {}
};
class HiddenEnvironment : public RelaunchFacts {
protected:
    HiddenEnvironment() : RelaunchFacts("65514") {}
};
class TwoInstances : public RelaunchFacts {
protected:
    TwoInstances() : RelaunchFacts("65513") {}

    // twice.py from two terminals, as it were, each under a launcher of its own, with INSTANCE
    // naming it (north, south) where `named`; once both have started, the key. Both start in one
    // folder: the same words started in another folder are another command.
    std::string start_two_copies(bool named = false) {
        write_file(jobs_ / "twice.py", kOwnSettings);
        const std::string key = key_of("twice.py");
        open_to_everyone(copies_);
        for (const char* instance : {"north", "south"}) {
            std::vector<std::pair<std::string, std::string>> env;
            if (named) env.emplace_back("INSTANCE", instance);
            // Started and let go of, as from a terminal that was closed: a shell that waited for it
            // would refuse the restart.
            start_command(key, {"/bin/sh", "-c", "\"$@\" & exit 0", "launcher", kPython, (jobs_ / "twice.py").string()},
                          copies_, env);
        }
        EXPECT_TRUE(runs_reach(2));
        return key;
    }

    std::filesystem::path copies_ = jobs_ / "copies";
};
class ScriptWorkers : public RelaunchFacts {
protected:
    ScriptWorkers() : RelaunchFacts("65512") {}
};

bool names_started(const LoggedAction& logged, int pid) {
    if (!logged.processes.is_object() || !logged.processes.contains("started")) return false;
    return std::ranges::any_of(logged.processes.at("started"), [&](const json& process) {
        return process.is_array() && !process.empty() && process.at(0) == pid;
    });
}

TEST_F(WrapFacts, WrapAndCaptureKeepsTheProgramRunningWithItsOwnVariables) {
    if (!fs::exists("/usr/bin/heaptrack")) GTEST_SKIP() << "heaptrack is not installed (scripts/setup.sh installs it)";
    write_file(jobs_ / "settings.py", kOwnSettings);
    write_file(jobs_ / "needs-settings", "");
    const std::string key = key_of("settings.py");
    start_command(key, {kPython, (jobs_ / "settings.py").string()}, jobs_,
                  {{"MYVAR", "7"}, {"DATABASE_URL", "postgres://db.local/app"}});
    ASSERT_TRUE(runs_reach(1));
    start_engine({{"ENGINE_ONLY", "1"}});

    const json feedback = act_when_shown("confirm_wrap_capture", key);
    EXPECT_EQ(feedback.value("title", ""), "Wrap session started") << feedback.dump(2);
    ASSERT_TRUE(runs_reach(2)) << "it ran again under the tracer";
    const int wrapped = started_runs().back().first;
    const std::vector<std::string> env = env_of(wrapped);
    EXPECT_TRUE(has_entry(env, "MYVAR=7"));
    EXPECT_TRUE(has_entry(env, "DATABASE_URL=postgres://db.local/app"));
    EXPECT_TRUE(has_entry(env, "PWD=" + jobs_.string()));
    EXPECT_TRUE(names(env, "TEMBRIX_SESSION_ID")) << "a run of its own";
    // Traced: the tracer's library is loaded (it takes itself out of the variables it was given).
    std::ifstream maps("/proc/" + std::to_string(wrapped) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("heaptrack"), std::string::npos) << "traced";
    for (const char* name : {"ENGINE_ONLY", "TEMBRIX_WRAP_ENV_ON_STDIN", "TEMBRIX_WRAP_LOG_LIMIT", "TEMBRIX_HEAPTRACK",
                             "TEMBRIX_OWN_PROCESS"}) {
        EXPECT_FALSE(names(env, name)) << name;
    }

    // The engine records the program it started under the tracer, not the wrapped run.
    std::vector<LoggedAction> logged;
    ASSERT_TRUE(wait_for([&] { return !(logged = logged_actions(home_, key)).empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(names_started(logged.back(), wrapped)) << logged.back().processes.dump();
    EXPECT_TRUE(alive(wrapped)) << "it keeps running";
}

TEST_F(EmptyEnvironment, AProgramStartedWithNoVariablesComesBackWithNone) {
    write_file(jobs_ / "bare.py", kOwnSettings);
    const std::string key = key_of("bare.py");
    start_command(key, {"env", "-i", kPython, (jobs_ / "bare.py").string()}, jobs_);
    ASSERT_TRUE(runs_reach(1));
    start_engine({{"ENGINE_ONLY", "1"}});
    // What Python sets for itself (the UTF-8 locale it coerces to) is all it shows.
    const std::vector<std::string> first = env_of(started_runs().front().first);
    ASSERT_FALSE(names(first, "HOME")) << "started with none";

    const json feedback = act_when_shown("restart", key);
    EXPECT_EQ(feedback.value("title", ""), "Restart completed") << feedback.dump(2);
    ASSERT_TRUE(runs_reach(2)) << "it ran again";
    const auto [again, folder] = started_runs().back();
    const std::vector<std::string> env = env_of(again);
    EXPECT_EQ(env, first) << "none of the engine's variables, nor any other";
    for (const char* name : {"ENGINE_ONLY", "HOME", "PATH", "PWD", "XDG_DATA_HOME"}) EXPECT_FALSE(names(env, name)) << name;
    EXPECT_EQ(folder, jobs_.string());
}

TEST_F(HiddenEnvironment, AProgramThatHidesItsEnvironmentIsRefusedAndLeftRunning) {
    write_file(jobs_ / "hidden.py", kHidden);
    const std::string key = key_of("hidden.py");
    start_script("hidden.py", kHidden);
    ASSERT_TRUE(runs_reach(1));
    start_engine();
    const int pid = started_runs().front().first;

    for (const char* action : {"restart", "confirm_wrap_capture"}) {
        SCOPED_TRACE(action);
        const json feedback = act_when_shown(action, key);
        EXPECT_EQ(feedback.value("kind", ""), "error") << feedback.dump(2);
        const std::string message = feedback.value("message", "");
        EXPECT_NE(message.find("its environment cannot be read"), std::string::npos) << message;
        EXPECT_NE(message.find("left running"), std::string::npos) << message;
        EXPECT_TRUE(alive(pid));
        EXPECT_EQ(started_runs().size(), 1u) << "nothing was started";
    }
    EXPECT_TRUE(runs(key)) << "the same process, never signalled";
}

// The engine is the parent of what it started again, and waits for none of it: a Restart of the
// copies it brought back goes as the first did, as often as the person likes.
TEST_F(TwoInstances, EachRestartBringsEachBackInItsOwnFolder) {
    const std::string key = start_two_copies(true);
    if (HasFailure()) return;
    start_engine();
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const auto before = started_runs();
        ASSERT_EQ(before.size(), 2 * round);
        if (round > 1) {
            // The engine reads both copies it started before it is asked again.
            const bool both = wait_for(
                [&] {
                    const json detail = act("select_detail", key).at("selectedDetail");
                    if (detail.is_null()) return false;
                    const json& lines = detail.at("diagnosticsBlock").at("identityLines");
                    return std::ranges::find(lines, json("2 processes")) != lines.end();
                },
                std::chrono::minutes(1));
            ASSERT_TRUE(both);
        }
        const json feedback = act_when_shown("restart", key);
        EXPECT_EQ(feedback.value("title", ""), "Restart completed") << feedback.dump(2);
        EXPECT_TRUE(feedback.value("message", "").starts_with("2 of 2 restarted.")) << feedback.dump(2);
        ASSERT_TRUE(runs_reach(before.size() + 2)) << "both ran again";
        auto after = started_runs();
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
        int named = 0;
        for (const auto& [pid, folder] : after) {
            const std::vector<std::string> env = env_of(pid);
            named += has_entry(env, "INSTANCE=north") ? 1 : has_entry(env, "INSTANCE=south") ? 2 : 0;
            EXPECT_EQ(folder, copies_.string()) << "in its own folder";
            EXPECT_TRUE(alive(pid));
        }
        EXPECT_EQ(named, 3) << "each with its own variables";
        for (std::size_t i = before.size() - 2; i < before.size(); ++i) {
            EXPECT_TRUE(wait_for([&] { return !alive(before[i].first); }, std::chrono::seconds(10)))
                << "ended: " << before[i].second;
        }
    }
}

// Wrap & capture of one of two copies asks about that one, ends it alone and brings it back under
// the tracer in its own folder; the other copy keeps its pid, and the banner says it runs on.
TEST_F(TwoInstances, WrapAndCaptureTakesOneCopyAndTheOtherRunsOn) {
    if (!fs::exists("/usr/bin/heaptrack")) GTEST_SKIP() << "heaptrack is not installed (scripts/setup.sh installs it)";
    const std::string key = start_two_copies();
    if (HasFailure()) return;
    start_engine();
    const auto before = started_runs();

    (void)act_when_shown("select_detail", key);
    const json asked = act("request_wrap_capture", key);
    ASSERT_FALSE(asked.at("destructiveConfirmation").is_null()) << asked.dump(2);
    const std::string question = asked.at("destructiveConfirmation").at("message");
    const std::string prefix = "Wrap & capture ends one of 2 instances of twice.py \u2014 Python (pid ";
    ASSERT_TRUE(question.starts_with(prefix)) << question;
    EXPECT_NE(question.find("; the other keeps running."), std::string::npos) << question;
    const int lead = std::stoi(question.substr(prefix.size()));
    const auto lead_run = std::ranges::find(before, lead, &std::pair<int, std::string>::first);
    ASSERT_NE(lead_run, before.end()) << question;
    const int other = before[0].first == lead ? before[1].first : before[0].first;

    const json feedback = act("confirm_wrap_capture", key).at("actionFeedback");
    EXPECT_EQ(feedback.value("title", ""), "Wrap session started") << feedback.dump(2);
    EXPECT_TRUE(feedback.value("message", "").starts_with("Ended one of 2 instances of twice.py \u2014 Python (pid " +
                                                          std::to_string(lead) + "); the other keeps running. "))
        << feedback.dump(2);
    ASSERT_TRUE(runs_reach(3)) << "it came back";
    const auto [again, folder] = started_runs().back();
    EXPECT_EQ(folder, lead_run->second) << "in its own folder";
    std::ifstream maps("/proc/" + std::to_string(again) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("heaptrack"), std::string::npos) << "traced";
    EXPECT_FALSE(alive(lead));
    EXPECT_TRUE(alive(other)) << "the other copy runs on";
    EXPECT_EQ(started_runs().size(), 3u);

    // The wrapped run's command is its own copy's: a Restart brings each copy back in its own
    // folder, whichever of them leads.
    ASSERT_TRUE(wait_for(
        [&] {
            const json detail = act("select_detail", key).at("selectedDetail");
            if (detail.is_null()) return false;
            const json& lines = detail.at("diagnosticsBlock").at("identityLines");
            return std::ranges::any_of(lines, [](const json& line) {
                return line.get<std::string>().starts_with("probe session: ");
            }) && std::ranges::find(lines, json("2 processes")) != lines.end();
        },
        std::chrono::minutes(1)))
        << "the engine reads the wrapped copy as its session's";
    const json restarted = act_when_shown("restart", key);
    EXPECT_EQ(restarted.value("title", ""), "Restart completed") << restarted.dump(2);
    EXPECT_TRUE(restarted.value("message", "").starts_with("2 of 2 restarted.")) << restarted.dump(2);
    ASSERT_TRUE(runs_reach(5)) << "both ran again";
    auto after = started_runs();
    after.erase(after.begin(), after.begin() + 3);
    for (const auto& [pid, folder] : after) EXPECT_EQ(folder, copies_.string()) << "in its own folder";
}

// Force Quit and Recover of two copies end both and count them.
TEST_F(TwoInstances, ForceQuitAndRecoverEndBothCopiesAndCountThem) {
    for (const std::string action : {"confirm_force_quit", "recover"}) {
        SCOPED_TRACE(action);
        fs::remove(jobs_ / "runs.log");
        const std::string key = start_two_copies();
        if (HasFailure()) return;
        // An engine of its own for each, whose first reading has both copies.
        start_engine();
        const auto before = started_runs();
        const json feedback = act_when_shown(action, key);
        EXPECT_EQ(feedback.value("title", ""), action == "recover" ? "Recovery completed" : "Force termination sent")
            << feedback.dump(2);
        EXPECT_TRUE(feedback.value("message", "").starts_with("2 of 2 ended. ")) << feedback.dump(2);
        for (const auto& [pid, folder] : before) {
            EXPECT_TRUE(wait_for([&] { return !alive(pid); }, std::chrono::seconds(10))) << folder;
        }
        (void)engine_.child->kill(SIGKILL);
        (void)engine_.child->drain();
        (void)engine_.child->wait();
        engine_.child.reset();
        consumed_ = 0;
    }
}

// Starts three workers and waits for them, as a family of jobs is run.
constexpr std::string_view kFamily = R"sh(for i in 1 2 3; do "$1" "$2" & done
wait
)sh";

TEST_F(ScriptWorkers, WorkersOfAShellScriptAreRefusedNamingIt) {
    write_file(jobs_ / "worker.py", kOwnSettings);
    write_file(jobs_ / "family.sh", kFamily);
    const std::string key = key_of("worker.py");
    start_command(key, {"/bin/sh", (jobs_ / "family.sh").string(), kPython, (jobs_ / "worker.py").string()}, jobs_);
    const int family = script(key).pid();
    ASSERT_TRUE(runs_reach(3));
    start_engine();
    const auto workers = started_runs();

    const json feedback = act_when_shown("restart", key);
    EXPECT_EQ(feedback.value("title", ""), "Restart did not complete") << feedback.dump(2);
    const std::string message = feedback.value("message", "");
    EXPECT_NE(message.find("its 3 processes were started by family.sh, pid " + std::to_string(family)),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("programs"), std::string::npos) << message;
    // Wrap & capture of one of them is refused at the click, with no question about ending it.
    const json wrap = answered("request_wrap_capture", key);
    EXPECT_EQ(wrap.value("kind", ""), "error") << wrap.dump(2);
    EXPECT_NE(wrap.value("message", "").find("started by family.sh, pid " + std::to_string(family)), std::string::npos)
        << wrap.dump(2);
    for (const auto& [pid, folder] : workers) EXPECT_TRUE(alive(pid)) << "never signalled";
    EXPECT_EQ(started_runs().size(), 3u) << "nothing was started";
}

// Starts two workers and waits for them; only then leaves a mark beside itself.
constexpr std::string_view kPair = R"sh(for i in 1 2; do "$1" "$2" & done
wait
touch "$(dirname "$0")/waited"
)sh";

// One more copy of the worker, started apart, lifts nothing: the script's two are still its own.
TEST_F(ScriptWorkers, ACopyApartDoesNotLiftTheRefusal) {
    write_file(jobs_ / "worker.py", kOwnSettings);
    write_file(jobs_ / "pair.sh", kPair);
    const std::string key = key_of("worker.py");
    start_command(key, {"/bin/sh", (jobs_ / "pair.sh").string(), kPython, (jobs_ / "worker.py").string()}, jobs_);
    const int pair = script(key).pid();
    // In the script's folder: the same words started in another folder are another command.
    start_command(key, {"/bin/sh", "-c", "\"$@\"; exit 0", "launcher", kPython, (jobs_ / "worker.py").string()},
                  jobs_);
    ASSERT_TRUE(runs_reach(3));
    start_engine();
    const auto workers = started_runs();

    const json feedback = act_when_shown("restart", key);
    EXPECT_EQ(feedback.value("title", ""), "Restart did not complete") << feedback.dump(2);
    const std::string message = feedback.value("message", "");
    EXPECT_NE(message.find("2 of its 3 instances were started by pair.sh, pid " + std::to_string(pair) +
                           ", which waits for them"),
              std::string::npos)
        << message;
    for (const auto& [pid, folder] : workers) EXPECT_TRUE(alive(pid)) << "never signalled: " << folder;
    EXPECT_EQ(started_runs().size(), 3u) << "nothing was started";
    EXPECT_TRUE(alive(pair));
    EXPECT_FALSE(fs::exists(jobs_ / "waited")) << "the script still waits";
}

}  // namespace
}  // namespace tembrix::service::relaunch_facts
