// Restart and Wrap & capture through a real `tembrix ui-backend`, for a program whose parent
// still runs it: a supervisor loop would start it once more beside the copy Tembrix starts, a
// shell reading a script would go on to its next line. Both are refused before anything ends,
// naming what runs it; Recover ends the program, and this loop starts it again. A program typed
// at an interactive shell on a terminal restarts as before. Engine and programs run
// under a uid of their own, so that the engine sees these programs alone.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_over_scripts.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"

namespace tembrix::service::relaunch_parent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nobody;

// Holds 40 MiB (above the footprint floor), appends its pid to child2.log beside itself and
// waits.
constexpr std::string_view kChild = R"py(import os, time
held = b"x" * (40 << 20)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "child2.log"), "a") as log:
    log.write(f"{os.getpid()}\n")
while True:
    time.sleep(1)
)py";

class RelaunchParent : public EngineOverScripts {
protected:
    RelaunchParent() : EngineOverScripts("65522") {}

    // jobs_/`folder`/child2.py, written; its family key.
    std::string write_child(const std::string& folder) {
        open_to_everyone(jobs_ / folder);
        write_file(jobs_ / folder / "child2.py", kChild);
        return "script:python:" + (jobs_ / folder / "child2.py").string();
    }
    fs::path child(const std::string& folder) const { return jobs_ / folder / "child2.py"; }
    std::vector<int> pids(const std::string& folder) const { return logged_pids(jobs_ / folder / "child2.log"); }
    // The one process child2.py of `folder` runs as, once it has said so.
    int started_once(const std::string& folder) {
        EXPECT_TRUE(wait_for([&] { return !pids(folder).empty(); }, std::chrono::minutes(1)))
            << "child2.py of " << folder << " never started";
        return pids(folder).empty() ? 0 : pids(folder).front();
    }

    // Starts `command` as the test's uid in `dir`, typing `input` on its standard input, which
    // stays open until the test ends.
    void start_typing(std::vector<std::string> command, const fs::path& dir, std::string_view input) {
        auto options = as_nobody(std::move(command), home_, dir, uid_);
        options.input = platform::InputMode::Pipe;
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        typing_.emplace_back().child.emplace(std::move(*started));
        ASSERT_TRUE(typing_.back().child->write_input(input));
    }



    // A list: a Reaped stays where it was made.
    std::list<Reaped> typing_;
};

std::string still_runs(int parent, const std::string& by) {
    return fmt::format("child2.py was started by {}, pid {}, which still runs it; Tembrix does not take it from {}: "
                       "restart it there, or end it with Recover",
                       by, parent, by);
}

TEST_F(RelaunchParent, WhatStillRunsTheProgramIsNamedAndTheProgramLeftRunning) {
    const std::string looped = write_child("loop");
    write_file(jobs_ / "loop/supervise.sh",
               fmt::format("while true; do {} {}; echo \"exited $?\" >> {}; sleep 1; done\n", kPython,
                           child("loop").string(), (jobs_ / "loop/sup.log").string()));
    start_command("supervise", {"/bin/bash", (jobs_ / "loop/supervise.sh").string()}, jobs_ / "loop");
    const std::string piped = write_child("piped");
    write_file(jobs_ / "piped/run.sh", fmt::format("{} {}\necho done >> {}\n", kPython, child("piped").string(),
                                                   (jobs_ / "piped/after.log").string()));
    // `bash < run.sh`: the words of a shell at a prompt, a script for its input.
    start_command("piped", {"/bin/sh", "-c", "exec /bin/bash < \"$1\"", "sh", (jobs_ / "piped/run.sh").string()},
                  jobs_ / "piped");
    const int in_loop = started_once("loop");
    const int from_input = started_once("piped");
    ASSERT_TRUE(in_loop > 0 && from_input > 0);
    start_engine({{"TEMBRIX_HEAPTRACK", "/bin/sh"}});  // a tracer, so that Wrap & capture relaunches
    ASSERT_TRUE(wait_for([&] { return shown(looped) && shown(piped); }, std::chrono::minutes(2)));

    struct Case {
        std::string key;
        std::string folder;
        std::string why;
        fs::path went_on;  // what the parent writes once the program has ended
    };
    const std::vector<Case> cases{
        {looped, "loop", still_runs(pid_of("supervise"), "supervise.sh"), jobs_ / "loop/sup.log"},
        {piped, "piped", still_runs(pid_of("piped"), "bash"), jobs_ / "piped/after.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const int program = pids(c.folder).front();
        for (const auto& [action, label] :
             {std::pair{"restart", "Restart app"}, {"request_wrap_capture", "Capture stronger evidence"}}) {
            SCOPED_TRACE(action);
            // Refused at once: a question about ending the program would come to nothing.
            const json told = answered(action, c.key);
            ASSERT_FALSE(told.is_null());
            EXPECT_EQ(told.value("kind", ""), "error") << told.dump(2);
            EXPECT_EQ(told.value("message", ""), fmt::format("{} was refused: {}; it was left running.", label, c.why))
                << told.dump(2);
        }
        EXPECT_TRUE(alive(program)) << "the program keeps its pid";
        EXPECT_EQ(pids(c.folder), std::vector<int>{program}) << "nothing was started";
        EXPECT_FALSE(fs::exists(c.went_on)) << tembrix::testing::read_text(c.went_on);
    }

    // Recover ends the program, and the loop starts it again as it would after any end.
    const json recovered = done("recover", looped);
    EXPECT_EQ(recovered.value("kind", ""), "success") << recovered.dump(2);
    ASSERT_TRUE(wait_for([&] { return pids("loop").size() == 2 && alive(pids("loop").back()); }, std::chrono::minutes(1)))
        << "the loop never started child2.py again";
    EXPECT_FALSE(alive(in_loop));
    EXPECT_TRUE(tembrix::testing::read_text(jobs_ / "loop/sup.log").starts_with("exited "));
    EXPECT_TRUE(alive(from_input)) << "the other program is untouched";
}

// The shell of a terminal waits for nothing in particular: what the person typed at its prompt is
// started again apart from it.
TEST_F(RelaunchParent, AProgramTypedAtAShellOnATerminalRestarts) {
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    const std::string key = write_child("typed");
    // `script` gives the shell a terminal; the command is typed at its prompt.
    start_typing({"script", "-qfc", "/bin/bash --norc --noprofile -i", "/dev/null"}, jobs_ / "typed",
                 fmt::format("{} {}\n", kPython, child("typed").string()));
    const int before = started_once("typed");
    ASSERT_GT(before, 0);
    start_engine();
    ASSERT_TRUE(wait_for([&] { return shown(key); }, std::chrono::minutes(2)));

    const json told = done("restart", key);
    EXPECT_EQ(told.value("title", ""), "Restart completed") << told.dump(2);
    ASSERT_TRUE(wait_for([&] { return pids("typed").size() == 2; }, std::chrono::minutes(1))) << told.dump(2);
    EXPECT_TRUE(wait_for([&] { return !alive(before); }, std::chrono::seconds(30)));
    EXPECT_TRUE(alive(pids("typed").back()));
}

// The terminal a process has for its own (the seventh field of its stat line), 0 for none.
long controlling_terminal(int pid) {
    const std::string stat = tembrix::testing::read_text(fmt::format("/proc/{}/stat", pid));
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 5 && rest >> field; ++i) {
    }
    return std::stol(field);
}

// A prompt without a line editor (dash's, as `sh -i`) reads lines, as a loop paused in `read`
// would: the shell is not known to be at its prompt, and the program is left to it. The engine,
// leading a session of its own as a service does, read the shell's terminal and has no terminal
// of its own afterwards.
TEST_F(RelaunchParent, AProgramTypedAtAPromptWithoutALineEditorIsLeftToItsShell) {
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    const std::string key = write_child("plain");
    start_typing({"script", "-qfc", "/bin/sh -i", "/dev/null"}, jobs_ / "plain",
                 fmt::format("{} {}\n", kPython, child("plain").string()));
    const int before = started_once("plain");
    ASSERT_GT(before, 0);
    const std::string stat = tembrix::testing::read_text(fmt::format("/proc/{}/stat", before));
    const int shell = std::stoi(stat.substr(stat.rfind(')') + 4));
    // `setsid` execs the engine in place: it leads its session, with no terminal.
    auto options = as_nobody({"setsid", TEMBRIX_ENGINE_BIN, "ui-backend"}, home_, jobs_, uid_);
    options.input = platform::InputMode::Pipe;
    auto started = platform::spawn(options);
    ASSERT_TRUE(started) << started.error().to_string();
    engine_.child.emplace(std::move(*started));
    const int engine = engine_.child->pid();
    ASSERT_TRUE(wait_for([&] { return shown(key); }, std::chrono::minutes(2)));
    ASSERT_EQ(::getsid(engine), engine);
    ASSERT_EQ(controlling_terminal(engine), 0);

    const json told = done("restart", key);
    EXPECT_EQ(told.value("title", ""), "Restart did not complete") << told.dump(2);
    EXPECT_EQ(told.value("kind", ""), "error");
    EXPECT_TRUE(told.value("message", "").starts_with(fmt::format(
        "Restart app ended the program: sh, pid {}, which runs what was typed at its prompt, was not seen back at its "
        "prompt; Tembrix started no copy of ",
        shell)))
        << told.dump(2);
    EXPECT_FALSE(alive(before));
    EXPECT_EQ(pids("plain"), std::vector<int>{before}) << "nothing was started";
    EXPECT_EQ(controlling_terminal(engine), 0);
    EXPECT_FALSE(snapshot().is_null()) << "the engine still answers";
}

}  // namespace
}  // namespace tembrix::service::relaunch_parent
