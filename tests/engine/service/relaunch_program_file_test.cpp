// Restart and Wrap & capture through a real `tembrix ui-backend`, for a program that cannot be
// started again as it ran, and for a relaunch that ends at once with status 0. A program whose
// recorded file has gone (a virtual environment's `python` link removed as its tools rebuild it)
// is refused before anything ends and keeps running. A relaunch that exits 0 at once and leaves
// nothing of the program running is a failure naming status 0; one that hands over to a copy it
// started is a success. Engine and programs run under a uid of their own, so that the engine sees
// these programs alone.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/engine_over_scripts.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"

namespace tembrix::service::relaunch_program_file {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace nobody;

// Holds 40 MiB (above the footprint floor), appends its pid to <script>.log beside itself and
// waits.
constexpr std::string_view kHolder = R"py(import os, sys, time
held = b"x" * (40 << 20)
with open(os.path.abspath(sys.argv[0])[:-3] + ".log", "a") as log:
    log.write(f"{os.getpid()}\n")
while True:
    time.sleep(1)
)py";

// As kHolder the first time; every later start says so and exits 0 at once, leaving nothing.
constexpr std::string_view kOnce = R"py(import os, sys, time
log_path = os.path.abspath(sys.argv[0])[:-3] + ".log"
again = os.path.exists(log_path)
with open(log_path, "a") as log:
    log.write(f"{os.getpid()}\n")
if again:
    print("nothing left to do")
    sys.exit(0)
held = b"x" * (40 << 20)
while True:
    time.sleep(1)
)py";

// As kHolder the first time; every later start hands over to a copy of itself in a session of
// its own (as a launcher or a daemon does) and exits 0. The copy appends its pid to copy.log.
constexpr std::string_view kHandsOver = R"py(import os, subprocess, sys, time
here = os.path.dirname(os.path.abspath(sys.argv[0]))
log_path = os.path.abspath(sys.argv[0])[:-3] + ".log"
if sys.argv[1:] == ["--copy"]:
    log_path = os.path.join(here, "copy.log")
elif os.path.exists(log_path):
    subprocess.Popen([sys.executable, os.path.abspath(sys.argv[0]), "--copy"], start_new_session=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sys.exit(0)
held = b"x" * (40 << 20)
with open(log_path, "a") as log:
    log.write(f"{os.getpid()}\n")
while True:
    time.sleep(1)
)py";

class RelaunchProgramFile : public EngineOverScripts {
protected:
    RelaunchProgramFile() : EngineOverScripts("65523") {}

    fs::path project() const { return jobs_ / "proj"; }
    // proj/`name`.py, written; its family key.
    std::string write_program(const std::string& name, std::string_view text) {
        open_to_everyone(project());
        write_file(project() / (name + ".py"), text);
        return "script:python:" + (project() / (name + ".py")).string();
    }
    std::vector<int> pids(const std::string& log) const { return logged_pids(project() / (log + ".log")); }
    bool started(const std::string& log) {
        return wait_for([&] { return !pids(log).empty(); }, std::chrono::minutes(1));
    }


};

TEST_F(RelaunchProgramFile, AProgramWhoseFileHasGoneIsRefusedAndKeepsRunning) {
    open_to_everyone(project());
    platform::SpawnOptions make_venv{.program = kPython, .args = {"-m", "venv", "--without-pip", ".venv"}};
    make_venv.working_dir = project();
    auto venv = platform::spawn(make_venv);
    ASSERT_TRUE(venv);
    (void)venv->drain();
    const auto made = venv->wait();
    ASSERT_TRUE(made && made->success()) << venv->stderr_data();
    const std::string by_path = write_program("by_path", kHolder);
    const std::string from_folder = write_program("from_folder", kHolder);
    start_command(by_path, {(project() / ".venv/bin/python").string(), (project() / "by_path.py").string()}, project());
    start_command(from_folder, {".venv/bin/python", "from_folder.py"}, project());
    ASSERT_TRUE(started("by_path") && started("from_folder"));
    start_engine({{"TEMBRIX_HEAPTRACK", "/bin/sh"}});  // a tracer, so that Wrap & capture relaunches
    ASSERT_TRUE(wait_for([&] { return shown(by_path) && shown(from_folder); }, std::chrono::minutes(2)));
    // As a tool that rebuilds the environment does, while the programs run.
    fs::remove(project() / ".venv/bin/python");

    const std::string gone = fmt::format("its program file {} no longer exists", (project() / ".venv/bin/python").string());
    for (const auto& [key, log] : {std::pair{by_path, "by_path"}, {from_folder, "from_folder"}}) {
        SCOPED_TRACE(log);
        const int program = pids(log).front();
        const json restart = done("restart", key);
        EXPECT_EQ(restart.value("kind", ""), "error") << restart.dump(2);
        EXPECT_EQ(restart.value("message", ""), fmt::format("Restart app was refused: {}; it was left running.", gone))
            << restart.dump(2);
        // Wrap & capture is still offered, and refused by its own check before it asks anything.
        const json wrap = answered("request_wrap_capture", key);
        EXPECT_EQ(wrap.value("kind", ""), "error") << wrap.dump(2);
        EXPECT_TRUE(wrap.value("message", "").ends_with(fmt::format(" was refused: {}; it was left running.", gone)))
            << wrap.dump(2);
        EXPECT_TRUE(alive(program)) << "the program keeps its pid";
        EXPECT_EQ(pids(log), std::vector<int>{program}) << "nothing was started";
    }
}

// Status 0 at once is a hand-over only when a copy of the program runs once the launch wait is
// over.
TEST_F(RelaunchProgramFile, ARelaunchThatExitsZeroAtOnceCountsOnlyWhenACopyRuns) {
    const std::string once = write_program("once", kOnce);
    const std::string hands_over = write_program("hands_over", kHandsOver);
    for (const std::string name : {"once", "hands_over"}) {
        start_command(name, {kPython, (project() / (name + ".py")).string()}, project());
    }
    ASSERT_TRUE(started("once") && started("hands_over"));
    start_engine();
    ASSERT_TRUE(wait_for([&] { return shown(once) && shown(hands_over); }, std::chrono::minutes(2)));

    {
        SCOPED_TRACE("leaves nothing");
        const json told = done("restart", once);
        EXPECT_EQ(told.value("kind", ""), "error") << told.dump(2);
        const std::string message = told.value("message", "");
        EXPECT_NE(message.find("exited at once with status 0, its last line: \"nothing left to do\" (log: "),
                  std::string::npos)
            << message;
        ASSERT_EQ(pids("once").size(), 2u) << "the relaunch ran";
        EXPECT_FALSE(alive(pids("once").back()));
    }
    {
        SCOPED_TRACE("hands over to a copy");
        const int before = pids("hands_over").front();
        const json told = done("restart", hands_over);
        EXPECT_EQ(told.value("title", ""), "Restart completed") << told.dump(2);
        ASSERT_TRUE(wait_for([&] { return !pids("copy").empty(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(alive(pids("copy").front())) << "the copy it handed over to runs";
        EXPECT_FALSE(alive(before));
    }
}

}  // namespace
}  // namespace tembrix::service::relaunch_program_file
