// What started a program, read at the moment a relaunch would end it: a supervisor loop or a
// shell reading a script waits for the program and would go on without it (or start it once
// more); the shell of a terminal waits for nothing in particular. Real processes under real
// parents, the program's parent and its standard input read from /proc.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actions/relaunch_parent.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "platform/user_service.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::actions {
namespace relaunch_parent_test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPython = "/usr/bin/python3";

// Writes its pid to child2.pid beside itself and waits.
constexpr std::string_view kChild = R"py(import os, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "child2.pid.tmp"), "w") as out:
    out.write(str(os.getpid()))
os.rename(os.path.join(here, "child2.pid.tmp"), os.path.join(here, "child2.pid"))
while True:
    time.sleep(1)
)py";

struct Started {
    explicit Started(platform::Child child) : launcher(std::move(child)) {}
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    platform::Child launcher;
    platform::Pid program = 0;
    ~Started() {
        if (program > 0) (void)::kill(program, SIGKILL);
        (void)launcher.kill(SIGKILL);
        (void)launcher.wait();
    }
};

// Starts `options` in `dir` and waits for child2.py to say which process it is.
std::unique_ptr<Started> start(platform::SpawnOptions options, const fs::path& dir, std::string_view input = {}) {
    fs::remove(dir / "child2.pid");
    options.working_dir = dir;
    options.output = {.mode = platform::OutputMode::Null, .file = {}};
    options.error = {.mode = platform::OutputMode::Null, .file = {}};
    if (!input.empty()) options.input = platform::InputMode::Pipe;
    auto child = platform::spawn(options);
    if (!child) return nullptr;
    auto out = std::make_unique<Started>(std::move(*child));
    if (!input.empty()) (void)out->launcher.write_input(input);
    if (!tembrix::testing::wait_until([&] { return fs::exists(dir / "child2.pid"); })) return out;
    std::ifstream(dir / "child2.pid") >> out->program;
    return out;
}

std::optional<std::string> refusal(platform::Pid pid, const ParentLooks& looks = machine_parent_looks()) {
    const auto machine = platform::make_linux_platform();
    const auto top = platform::current_identity(*machine, pid);
    if (!top) return "the program has gone";
    // The test stands where the engine would: what it started again is its own.
    return relaunch_parent_refusal(*machine, *top, [](platform::Pid p) { return p == ::getpid(); }, looks);
}

std::string waits(platform::Pid parent, const std::string& name) {
    return fmt::format("child2.py was started by {}, pid {}, which waits for it: restart {}, or use Recover to end "
                       "child2.py and let {} start it again",
                       name, parent, name, name);
}

TEST(RelaunchParent, AParentThatWaitsIsNamedAndATerminalsShellIsNot) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const tembrix::testing::TempDir dir;
    tembrix::testing::write_text(dir.path() / "child2.py", kChild);
    tembrix::testing::write_text(dir.path() / "supervise.sh",
                                 "while true; do python3 child2.py; echo \"exited $?\" >> sup.log; sleep 1; done\n");
    tembrix::testing::write_text(dir.path() / "run.sh", "python3 child2.py\necho done\n");

    {
        SCOPED_TRACE("a supervisor loop");
        auto loop = start({.program = "/bin/bash", .args = {"supervise.sh"}}, dir.path());
        ASSERT_TRUE(loop && loop->program > 0);
        EXPECT_EQ(refusal(loop->program), waits(loop->launcher.pid(), "supervise.sh"));
    }
    {
        // Its words are those of a shell at a prompt; its input is the script.
        SCOPED_TRACE("a script read from standard input");
        auto piped = start({.program = "/bin/bash", .args = {}}, dir.path(), "python3 child2.py\n");
        ASSERT_TRUE(piped && piped->program > 0);
        EXPECT_EQ(refusal(piped->program), waits(piped->launcher.pid(), "bash"));
    }
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    {
        // `script` gives the shell a terminal; the program is typed at its prompt.
        SCOPED_TRACE("an interactive shell on a terminal");
        auto typed = start({.program = "script", .args = {"-qfec", "bash --norc -i", "/dev/null"}}, dir.path(),
                           "python3 child2.py\n");
        ASSERT_TRUE(typed && typed->program > 0);
        EXPECT_EQ(refusal(typed->program), std::nullopt);
    }
}

// A user service restarts its program when it ends; a desktop's transient unit (Restart=no) and
// a service manager that does not answer refuse nothing.
TEST(RelaunchParent, AUserServiceThatRestartsItsProgramIsNamed) {
    auto child = platform::spawn({.program = "/bin/sleep", .args = {"600"}});
    ASSERT_TRUE(child);
    struct Reap {
        platform::Child& child;
        ~Reap() {
            (void)child.kill(SIGKILL);
            (void)child.wait();
        }
    } reap{*child};
    struct Case {
        std::optional<std::string> unit;
        std::optional<std::string> restart;
        std::optional<std::string> refused;
    };
    const std::vector<Case> cases{
        {"foo.service", "always",
         "sleep was started by the user service foo.service, which starts it again: systemctl --user restart "
         "foo.service"},
        {"foo.service", "on-failure",
         "sleep was started by the user service foo.service, which starts it again: systemctl --user restart "
         "foo.service"},
        {"app-gnome-x@12.service", "no", std::nullopt},
        {"foo.service", std::nullopt, std::nullopt},
        {std::nullopt, "always", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit.value_or("no unit") + " " + c.restart.value_or("no answer"));
        const ParentLooks looks{
            .standard_input = [](const platform::ProcessIdentity&) { return std::nullopt; },
            .service_unit = [&](const platform::ProcessIdentity&) { return c.unit; },
            .restart_setting = [&](const std::string&) { return c.restart; }};
        EXPECT_EQ(refusal(child->pid(), looks), c.refused);
    }
}

TEST(RelaunchParent, TheUserServiceUnitIsReadFromTheCgroup) {
    struct Case {
        std::string cgroup;
        std::optional<std::string> unit;
    };
    const std::vector<Case> cases{
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service\n", "foo.service"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service/worker\n", "foo.service"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
         std::nullopt},
        {"0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", std::nullopt},
        {"0::/system.slice/cron.service\n", std::nullopt},
        {"12:memory:/x\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/bar.service\n0::/\n",
         "bar.service"},
        // What reaches systemctl is a plain unit name, never an option.
        {"0::/user.slice/user-1000.slice/user@1000.service/-x.service\n", std::nullopt},
        {"0::/user.slice/user-1000.slice/user@1000.service/a b.service\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(platform::user_service_unit(c.cgroup), c.unit);
    }
    for (const auto& [path, terminal] : std::vector<std::pair<std::string, bool>>{
             {"/dev/pts/3", true}, {"/dev/tty2", true}, {"pipe:[1234]", false}, {"/dev/null", false},
             {"/home/u/run.sh", false}, {"/dev/pts/", false}}) {
        EXPECT_EQ(platform::is_terminal_path(path), terminal) << path;
    }
}

}  // namespace
}  // namespace relaunch_parent_test
}  // namespace tembrix::actions
