// Restart through a real `tembrix ui-backend`: a script that changed directory is started again
// from the folder it started in, again and again, with PWD naming it and nothing of an earlier
// wrapped run; a program that fails when started again is a failed restart that says the program
// was ended, and a program whose script is gone is not ended at all. Engine and scripts run as
// uid 65534, so the engine sees these scripts alone.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/nobody_programs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::service {
namespace service_relaunch_test {

namespace fs = std::filesystem;
using tembrix::testing::TempDir;
using namespace nobody;

// Appends its pid to pids.log and the folder it runs in to cwd.log, beside itself; holds 40 MiB and
// moves to "/", as a daemon does. Started again while "fail-next" lies beside it, it exits at once
// with status 2.
constexpr std::string_view kWorker = R"py(import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
if os.path.exists(os.path.join(here, "fail-next")):
    sys.exit(2)
with open(os.path.join(here, "cwd.log"), "a") as log:
    log.write(f"{os.getcwd()}\n")
with open(os.path.join(here, "pids.log"), "a") as log:
    log.write(f"{os.getpid()}\n")
held = b"x" * (40 << 20)
os.chdir("/")
while True:
    time.sleep(1)
)py";

bool wait_for(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> logged_lines(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool runs_as_script(int pid, const fs::path& script) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(std::string(1, '\0') + script.string() + '\0') != std::string::npos;
}

// The engine and the scripts run as uid 65534, in a folder every user may enter that also holds
// the engine's HOME.
class ServiceRelaunch : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the scripts as uid 65534";
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        open_to_everyone(root.path());
        open_to_everyone(home);
    }

    const TempDir root;
    const fs::path home = root.path() / "home";
};

// Restart of real scripts through the engine: one started from its own folder by a bare file
// name, one by its absolute path with a file of its folder as argument (as `cat conf.toml` is),
// one that fails when started again, and one whose script was deleted while it ran. Each moves
// to "/" first.
TEST_F(ServiceRelaunch, RestartStartsWhereTheProgramStartedAndNeverEndsWhatItCannotStartAgain) {

    enum class Then { Relaunched, FailsAgain, ScriptDeleted };
    struct Case {
        std::string name;
        bool relative_script;  // "python3 worker.py", else "python3 /abs/worker.py conf.toml"
        Then then;
    };
    const std::vector<Case> cases{
        {"started again from its folder", true, Then::Relaunched},
        {"a relative argument starts it again from its folder", false, Then::Relaunched},
        {"exits 2 when started again", true, Then::FailsAgain},
        {"its script was deleted", true, Then::ScriptDeleted},
    };
    std::vector<fs::path> folders;
    std::vector<Reaped> scripts(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path jobs = root.path() / ("jobs " + std::to_string(i));
        open_to_everyone(jobs);
        write_file(jobs / "worker.py", kWorker);
        write_file(jobs / "conf.toml", "size = 40\n");
        // "cd jobs && python3 worker.py" from a shell: the relative name, and PWD saying where.
        std::vector<std::string> command{kPython, "worker.py"};
        if (!cases[i].relative_script) command = {kPython, (jobs / "worker.py").string(), "conf.toml"};
        auto options = as_nobody(command, home, jobs);
        options.extra_env.emplace_back("PWD", jobs.string());
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        scripts[i].child.emplace(std::move(*started));
        folders.push_back(jobs);
    }

    // A tracer is named, so that the detail suggests the wrap line.
    auto started = spawn_engine(home, root.path(), kNobody, {{"TEMBRIX_HEAPTRACK", "/bin/sh"}});
    ASSERT_TRUE(started) << started.error().to_string();
    Reaped engine{std::move(*started)};
    std::size_t consumed = 0;
    const auto request = [&](const nlohmann::json& line) { return ask(*engine.child, consumed, line); };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path& jobs = folders[i];
        const fs::path script = jobs / "worker.py";
        ASSERT_TRUE(wait_for([&] { return logged_pids(jobs / "pids.log").size() == 1; }));
        const int first = logged_pids(jobs / "pids.log").front();
        // The first reading of the script may come after it moved to "/": its family is still
        // the script in its own folder.
        ASSERT_TRUE(wait_for([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(first) + "/cwd", ec) == "/";
        }));
        const std::string key = "script:python:" + script.string();
        if (c.then == Then::FailsAgain) write_file(jobs / "fail-next", "");

        // The suggested line starts where the relaunch does.
        nlohmann::json reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const auto answer = request({{"kind", "dispatchAction"}, {"actionId", "select_detail"}, {"targetKey", key}});
            ASSERT_TRUE(answer) << engine.child->stderr_data();
            reply = *answer;
            // The engine has not sampled the script yet: no detail for a moment.
            if (!reply.at("snapshot").at("selectedDetail").is_null() || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const auto& detail = reply.at("snapshot").at("selectedDetail");
        ASSERT_FALSE(detail.is_null()) << reply.dump(2);
        std::string wrap_line;
        for (const auto& entry : detail.at("actBlock").at("nextCommands")) {
            const std::string line = entry.at("command");
            if (line.find(" wrap -- ") != std::string::npos) wrap_line = line;
        }
        // A relative argument is found where the program started: the line goes there first. A
        // script alone needs no "cd": the line names it by its absolute path.
        ASSERT_FALSE(wrap_line.empty()) << detail.dump(2);
        const std::string cd = "cd '" + jobs.string() + "' && ";
        EXPECT_EQ(wrap_line.starts_with(cd), !c.relative_script) << wrap_line;
        EXPECT_NE(wrap_line.find("'" + script.string() + "'"), std::string::npos) << wrap_line;

        if (c.then == Then::ScriptDeleted) fs::remove(script);
        const auto answer = request({{"kind", "dispatchAction"}, {"actionId", "restart"}, {"targetKey", key}});
        ASSERT_TRUE(answer) << engine.child->stderr_data();
        const auto& feedback = answer->at("snapshot").at("actionFeedback");
        ASSERT_FALSE(feedback.is_null()) << answer->dump(2);
        const std::string message = feedback.at("message");
        switch (c.then) {
            case Then::Relaunched: {
                EXPECT_EQ(feedback.at("title"), "Restart completed") << message;
                EXPECT_EQ(feedback.at("kind"), "success");
                EXPECT_TRUE(wait_for([&] { return logged_pids(jobs / "pids.log").size() == 2; }))
                    << "the script ran again from its folder";
                const std::vector<int> pids = logged_pids(jobs / "pids.log");
                ASSERT_EQ(pids.size(), 2u);
                EXPECT_NE(pids[1], first);
                EXPECT_TRUE(runs_as_script(pids[1], script)) << "the family's script, by its absolute path";
                EXPECT_EQ(logged_lines(jobs / "cwd.log"), (std::vector{jobs.string(), jobs.string()}));
                EXPECT_EQ(::kill(pids[1], 0), 0) << "the new process runs";
                ::kill(pids[1], SIGKILL);
                break;
            }
            case Then::FailsAgain:
                EXPECT_EQ(feedback.at("title"), "Restart did not complete");
                EXPECT_EQ(feedback.at("kind"), "error");
                EXPECT_TRUE(message.starts_with("Restart app ended the program but could not start it again: the "
                                                "relaunched program exited at once with status 2 without writing a "
                                                "line (log: ") && message.ends_with("); Tembrix kept monitoring."))
                    << message;
                EXPECT_TRUE(wait_for([&] {
                    const auto ended = scripts[i].child->try_wait();
                    return ended && ended->has_value();
                })) << "the program was ended";
                break;
            case Then::ScriptDeleted:
                EXPECT_EQ(feedback.at("title"), "Restart did not complete");
                EXPECT_EQ(feedback.at("kind"), "error");
                EXPECT_EQ(message, "Restart app was refused: the script " + script.string() +
                                       " no longer exists, so it could not be started again; it was left running.");
                {
                    const auto ended = scripts[i].child->try_wait();
                    EXPECT_TRUE(ended && !ended->has_value()) << "the program still runs";
                }
                EXPECT_EQ(logged_pids(jobs / "pids.log").size(), 1u);
                break;
        }
    }
}

// The variables a process was started with, as /proc keeps them.
std::vector<std::string> environment_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> out;
    for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
    return out;
}

bool holds_variable(const std::vector<std::string>& env, std::string_view name) {
    return std::ranges::any_of(env, [&](const std::string& e) { return e.starts_with(std::string(name) + "="); });
}

// Two Restarts in a row of a worker started as `cd "proj B" && python3 <abs>/worker.py conf.toml`
// from a shell of an earlier wrapped run, which moves to "/" at once, as a daemon does. Each new
// process starts in the folder with PWD naming it (where the next Restart reads it from), keeps
// the person's own setting of the engine and carries no session id: neither the earlier run's
// nor the one the engine itself was started with. The suggested wrap line keeps its `cd`.
TEST_F(ServiceRelaunch, RestartedTwiceStartsInItsFolderWithItsPwdAndNoEarlierSessionId) {
    const fs::path jobs = root.path() / "proj B";
    open_to_everyone(jobs);
    const fs::path script = jobs / "worker.py";
    write_file(script, kWorker);
    write_file(jobs / "conf.toml", "size = 40\n");

    Reaped original;
    {
        auto options = as_nobody({kPython, script.string(), "conf.toml"}, home, jobs);
        options.extra_env.emplace_back("PWD", jobs.string());
        options.extra_env.emplace_back("TEMBRIX_SESSION_ID", "12345678-1111-2222-3333-444455556666");
        options.extra_env.emplace_back("TEMBRIX_LOG", "warn");
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        original.child.emplace(std::move(*started));
    }
    // A tracer is named, so that the detail suggests the wrap line.
    auto started = spawn_engine(home, root.path(), kNobody,
                                {{"TEMBRIX_HEAPTRACK", "/bin/sh"}, {"TEMBRIX_SESSION_ID", "engine-run"}});
    ASSERT_TRUE(started) << started.error().to_string();
    Reaped engine{std::move(*started)};
    std::size_t consumed = 0;
    const auto request = [&](const nlohmann::json& line) { return ask(*engine.child, consumed, line); };
    const std::string key = "script:python:" + script.string();
    const std::string cd = "cd '" + jobs.string() + "' && ";

    for (std::size_t start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(wait_for([&] { return logged_pids(jobs / "pids.log").size() == start + 1; }));
        const int pid = logged_pids(jobs / "pids.log").back();
        EXPECT_EQ(logged_lines(jobs / "cwd.log").back(), jobs.string()) << "it started in its folder";
        ASSERT_TRUE(wait_for([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec) == "/";
        })) << "it moved to /";
        const std::vector<std::string> env = environment_of(pid);
        EXPECT_NE(std::ranges::find(env, "PWD=" + jobs.string()), env.end());
        EXPECT_NE(std::ranges::find(env, "TEMBRIX_LOG=warn"), env.end());
        if (start > 0) {
            EXPECT_TRUE(runs_as_script(pid, script));
            for (const char* name : {"TEMBRIX_SESSION_ID", "TEMBRIX_OWN_PROCESS", "MallocStackLogging"}) {
                EXPECT_FALSE(holds_variable(env, name)) << name;
            }
        }
        if (start == 2) {
            ::kill(pid, SIGKILL);
            break;
        }

        // Once the engine has sampled this process (its pid is in the suggested commands), the
        // wrap line goes to the folder first: conf.toml means the one there.
        std::string wrap_line;
        bool sampled = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!sampled && std::chrono::steady_clock::now() < deadline) {
            const auto answer = request({{"kind", "dispatchAction"}, {"actionId", "select_detail"}, {"targetKey", key}});
            ASSERT_TRUE(answer) << engine.child->stderr_data();
            const auto& detail = answer->at("snapshot").at("selectedDetail");
            if (!detail.is_null()) {
                for (const auto& entry : detail.at("actBlock").at("nextCommands")) {
                    const std::string line = entry.at("command");
                    if (line.find(" wrap -- ") != std::string::npos) wrap_line = line;
                    if (line.ends_with(" " + std::to_string(pid))) sampled = true;
                }
            }
            if (!sampled) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(sampled) << "the engine never showed pid " << pid;
        EXPECT_TRUE(wrap_line.starts_with(cd)) << wrap_line;

        const auto answer = request({{"kind", "dispatchAction"}, {"actionId", "restart"}, {"targetKey", key}});
        ASSERT_TRUE(answer) << engine.child->stderr_data();
        const auto& feedback = answer->at("snapshot").at("actionFeedback");
        ASSERT_FALSE(feedback.is_null()) << answer->dump(2);
        EXPECT_EQ(feedback.at("title"), "Restart completed") << feedback.at("message");
    }
}

}  // namespace service_relaunch_test
}  // namespace tembrix::service
