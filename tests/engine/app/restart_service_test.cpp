// Restart through a real `tembrix ui-backend`, engine and programs run as uid 65534: the program
// comes back with the variables it was started with and none of the engine's, in the folder it
// started in though its PWD says otherwise and it moved away before it grew, as a whole parent
// with its workers, and when it cannot come back its own last words say why.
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/service/nobody_programs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::app {
namespace restart_service_test {

namespace fs = std::filesystem;
using tembrix::testing::TempDir;
using namespace service::nobody;

bool wait_for(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<int> numbers_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<int> out;
    for (int n = 0; in >> n;) out.push_back(n);
    return out;
}

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

// Whether the engine has read the process in a sampling pass: it keeps its status file open.
bool engine_has_read(int engine, int pid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(engine) + "/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(entry.path(), link_ec) == status) return true;
    }
    return false;
}

class ServiceRestart : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the engine and the programs as uid 65534";
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        open_to_everyone(root.path());
        open_to_everyone(home);
        open_to_everyone(jobs);
    }

    // A program as nobody, started in `dir` with `env` added, its output nowhere.
    void start_program(std::vector<std::string> command, const fs::path& dir,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
        auto options = as_nobody(std::move(command), home, dir);
        options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        program.child.emplace(std::move(*started));
    }

    void start_engine(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        auto started = spawn_engine(home, root.path(), kNobody, env);
        ASSERT_TRUE(started) << started.error().to_string();
        engine.child.emplace(std::move(*started));
    }

    std::optional<nlohmann::json> request(const nlohmann::json& line) { return ask(*engine.child, consumed, line); }

    // Waits until the engine shows the group, then restarts it: the feedback of the restart.
    nlohmann::json restart(const std::string& key) {
        bool shown = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            const auto answer = request({{"kind", "dispatchAction"}, {"actionId", "select_detail"}, {"targetKey", key}});
            if (!answer) break;
            shown = !answer->at("snapshot").at("selectedDetail").is_null();
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(shown) << "the engine never showed " << key << "\n" << engine.child->stderr_data();
        const auto answer = request({{"kind", "dispatchAction"}, {"actionId", "restart"}, {"targetKey", key}});
        EXPECT_TRUE(answer) << engine.child->stderr_data();
        if (!answer) return nlohmann::json::object();
        return answer->at("snapshot").at("actionFeedback");
    }

    const TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path jobs = root.path() / "jobs";
    Reaped program;
    Reaped engine;
    std::size_t consumed = 0;
};

// Writes every variable it runs with to env.<pid> and its pid to pids.log beside itself, holds
// 40 MiB and waits; without MYVAR it refuses to run, as a program without its settings does.
constexpr std::string_view kSettingsProgram = R"py(import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
if os.environ.get("MYVAR") != "1":
    print("MYVAR is not set", file=sys.stderr)
    sys.exit(78)
path = os.path.join(here, "env.%d" % os.getpid())
with open(path + ".tmp", "w") as out:
    out.write("".join(f"{k}={v}\n" for k, v in os.environ.items()))
os.rename(path + ".tmp", path)
with open(os.path.join(here, "pids.log"), "a") as log:
    log.write(f"{os.getpid()}\n")
held = b"x" * (40 << 20)
while True:
    time.sleep(1)
)py";

TEST_F(ServiceRestart, TheProgramComesBackWithItsOwnVariablesAndNoneOfTheEngines) {
    const fs::path script = jobs / "settings.py";
    write_file(script, kSettingsProgram);
    // As a terminal starts it, and as a traced run would have left it: the tracer's library and
    // output, an earlier run's id and allocator switch.
    start_program({kPython, script.string()}, jobs,
                  {{"MYVAR", "1"},
                   {"DATABASE_URL", "postgres://db.local/app"},
                   {"LD_PRELOAD", (root.path() / "lib/heaptrack/libheaptrack_preload.so").string()},
                   {"DUMP_HEAPTRACK_OUTPUT", (root.path() / "trace.fifo").string()},
                   {"TEMBRIX_SESSION_ID", "12345678-1111-2222-3333-444455556666"},
                   {"MallocStackLogging", "1"},
                   {"TEMBRIX_LOG", "warn"}});
    start_engine({{"ENGINE_ONLY", "1"}, {"TEMBRIX_SESSION_ID", "engine-run"}});
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "pids.log").size() == 1; }));

    const auto feedback = restart("script:python:" + script.string());
    EXPECT_EQ(feedback.value("title", ""), "Restart completed") << feedback.dump(2);
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "pids.log").size() == 2; })) << "it ran again";
    const std::string pid = lines_of(jobs / "pids.log").back();
    const std::vector<std::string> env = lines_of(jobs / ("env." + pid));
    const auto has = [&](const std::string& entry) { return std::ranges::find(env, entry) != env.end(); };
    const auto names = [&](const std::string& name) {
        return std::ranges::any_of(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    };
    EXPECT_TRUE(has("MYVAR=1"));
    EXPECT_TRUE(has("DATABASE_URL=postgres://db.local/app"));
    EXPECT_TRUE(has("TEMBRIX_LOG=warn")) << "the person's own setting of the engine";
    EXPECT_TRUE(has("PWD=" + jobs.string()));
    for (const char* name : {"ENGINE_ONLY", "LD_PRELOAD", "DUMP_HEAPTRACK_OUTPUT", "TEMBRIX_SESSION_ID",
                             "MallocStackLogging", "TEMBRIX_OWN_PROCESS", "TEMBRIX_WRAP_LOG_LIMIT"}) {
        EXPECT_FALSE(names(name)) << name;
    }
    ::kill(std::stoi(pid), SIGKILL);
}

// Started by a bare script name with a PWD that names another folder, small at first; once told,
// it moves to "/" and only then grows past the footprint floor. Each start appends the folder it
// started in to cwd.log and its pid to pids.log.
constexpr std::string_view kMovingProgram = R"py(import os, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "cwd.log"), "a") as log:
    log.write(os.getcwd() + "\n")
while not os.path.exists(os.path.join(here, "go")):
    time.sleep(0.05)
os.chdir("/")
held = b"x" * (40 << 20)
with open(os.path.join(here, "pids.log"), "a") as log:
    log.write(f"{os.getpid()}\n")
while True:
    time.sleep(1)
)py";

TEST_F(ServiceRestart, AProgramThatMovedBeforeItGrewStartsAgainWhereItStarted) {
    const fs::path stale = root.path() / "elsewhere";
    open_to_everyone(stale);
    write_file(jobs / "mover.py", kMovingProgram);
    start_program({kPython, "mover.py"}, jobs, {{"PWD", stale.string()}});
    start_engine();
    const int first = program.child->pid();
    ASSERT_TRUE(wait_for([&] { return engine_has_read(engine.child->pid(), first); }))
        << "the engine met it while it was small and in its folder";
    write_file(jobs / "go", "");
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "pids.log").size() == 1; }));

    const auto feedback = restart("script:python:" + (jobs / "mover.py").string());
    EXPECT_EQ(feedback.value("title", ""), "Restart completed") << feedback.dump(2);
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "pids.log").size() == 2; })) << "it ran again";
    EXPECT_EQ(lines_of(jobs / "cwd.log"), (std::vector{jobs.string(), jobs.string()}));
    ::kill(std::stoi(lines_of(jobs / "pids.log").back()), SIGKILL);
}

// A small parent that forks three workers, each holding 40 MiB; it appends its pid and theirs to
// starts.log, and on SIGTERM ends its workers and reaps them before it exits, as a server does.
constexpr std::string_view kServerProgram = R"py(import os, signal, sys, time
here = os.path.dirname(os.path.abspath(__file__))
workers = []
for _ in range(3):
    pid = os.fork()
    if pid == 0:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        held = b"x" * (40 << 20)
        while True:
            time.sleep(1)
    workers.append(pid)
def stop(signum, frame):
    for pid in workers:
        os.kill(pid, signal.SIGTERM)
    for pid in workers:
        os.waitpid(pid, 0)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
with open(os.path.join(here, "starts.log"), "a") as log:
    log.write(" ".join(map(str, [os.getpid()] + workers)) + "\n")
while True:
    time.sleep(1)
)py";

TEST_F(ServiceRestart, AParentWithThreeWorkersRestartsAsAWhole) {
    const fs::path script = jobs / "server.py";
    write_file(script, kServerProgram);
    start_program({kPython, script.string()}, jobs);
    start_engine();
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "starts.log").size() == 1; }));
    const std::vector<int> before = numbers_of(lines_of(jobs / "starts.log").front());
    ASSERT_EQ(before.size(), 4u);

    const auto feedback = restart("script:python:" + script.string());
    EXPECT_EQ(feedback.value("title", ""), "Restart completed") << feedback.dump(2);
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "starts.log").size() == 2; })) << "it ran again";
    const std::vector<int> after = numbers_of(lines_of(jobs / "starts.log").back());
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(parent_of(after[i]), after[0]) << "a worker of the new parent";
    }
    // The old parent ended on its own (the test started it, so the test reaps it) and reaped its
    // workers: none of them is left, not even as a zombie.
    ASSERT_TRUE(wait_for([&] {
        const auto ended = program.child->try_wait();
        return ended && ended->has_value();
    }));
    for (std::size_t i = 1; i < before.size(); ++i) {
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(before[i]))) << "worker " << before[i];
    }
    for (const int pid : after) ::kill(pid, SIGKILL);
}

// Holds 40 MiB and records its pid; started again while "fail-next" lies beside it, it says what
// it misses and exits with status 78.
constexpr std::string_view kFailingProgram = R"py(import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
if os.path.exists(os.path.join(here, "fail-next")):
    print("starting", flush=True)
    print("DATABASE_URL is not set", file=sys.stderr)
    sys.exit(78)
with open(os.path.join(here, "pids.log"), "a") as log:
    log.write(f"{os.getpid()}\n")
held = b"x" * (40 << 20)
while True:
    time.sleep(1)
)py";

TEST_F(ServiceRestart, AProgramThatExitsAtOnceSaysWhy) {
    const fs::path script = jobs / "failing.py";
    write_file(script, kFailingProgram);
    start_program({kPython, script.string()}, jobs);
    start_engine();
    ASSERT_TRUE(wait_for([&] { return lines_of(jobs / "pids.log").size() == 1; }));
    write_file(jobs / "fail-next", "");

    const auto feedback = restart("script:python:" + script.string());
    EXPECT_EQ(feedback.value("title", ""), "Restart did not complete") << feedback.dump(2);
    const std::string message = feedback.value("message", "");
    const std::string said = "the relaunched program exited at once with status 78, its last line: "
                             "\"DATABASE_URL is not set\" (log: ";
    const auto at = message.find(said);
    ASSERT_NE(at, std::string::npos) << message;
    const std::string rest = message.substr(at + said.size());
    const fs::path log = rest.substr(0, rest.find(')'));
    EXPECT_EQ(log.parent_path(), home / ".local/share/tembrix/logs");
    std::ifstream in(log);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "starting\nDATABASE_URL is not set\n");
}

}  // namespace restart_service_test
}  // namespace tembrix::app
