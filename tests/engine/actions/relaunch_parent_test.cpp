// What started a program, read at the moment a relaunch would end it: a supervisor loop or a
// shell reading a script still runs the program and would go on without it (or start it once
// more); the shell of a terminal, whatever its options, and a window manager that started it from
// its menu wait for nothing in particular. Real processes under real parents, the program's
// parent and its standard input read from /proc; a user service's answers given by hand.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actions/program_top.hpp"
#include "actions/relaunch_parent.hpp"
#include "platform/fake_platform.hpp"
#include "platform/process_platform.hpp"
#include "platform/spawn.hpp"
#include "platform/user_service.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::actions {
namespace relaunch_parent_test {
namespace {

using platform::ProcessIdentity;
namespace fs = std::filesystem;
constexpr const char* kPython = "/usr/bin/python3";

// Appends its pid to <name>.log beside itself (child2.log unless its argument names another) and
// waits.
constexpr std::string_view kChild = R"py(import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
name = sys.argv[1] if len(sys.argv) > 1 else "child2"
with open(os.path.join(here, name + ".log"), "a") as out:
    out.write(f"{os.getpid()}\n")
while True:
    time.sleep(1)
)py";

// Starts the words it is given, and twice more with "bg" after them, and keeps them as its
// children, as a window manager does with what its menu started; then sleeps.
constexpr std::string_view kLaunch = R"py(import subprocess, sys, time
for extra in (["bg"], ["bg"], []):
    subprocess.Popen(sys.argv[1:] + extra)
while True:
    time.sleep(1)
)py";

// The pids written to <name>.log in `dir`, whole lines only.
std::vector<platform::Pid> logged(const fs::path& dir, const std::string& name) {
    std::ifstream in(dir / (name + ".log"));
    std::vector<platform::Pid> out;
    for (std::string line; std::getline(in, line) && !in.eof();) out.push_back(std::stoi(line));
    return out;
}

struct Started {
    explicit Started(platform::Child child) : launcher(std::move(child)) {}
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    platform::Child launcher;
    platform::Pid program = 0;                // child2.py run without an argument
    std::vector<platform::Pid> background;    // those run as "child2.py bg"
    ~Started() {
        if (program > 0) (void)::kill(program, SIGKILL);
        for (const platform::Pid pid : background) (void)::kill(pid, SIGKILL);
        (void)launcher.kill(SIGKILL);
        (void)launcher.wait();
    }
};

// Starts `options` in `dir`, typing `input` on its standard input, and waits for child2.py to
// say which process it is, and for `background` copies of "child2.py bg".
std::unique_ptr<Started> start(platform::SpawnOptions options, const fs::path& dir, std::string_view input = {},
                               std::size_t background = 0) {
    fs::remove(dir / "child2.log");
    fs::remove(dir / "bg.log");
    options.working_dir = dir;
    // A shell reads no start-up file of the person running the tests.
    options.extra_env.emplace_back("HOME", dir.string());
    options.output = {.mode = platform::OutputMode::Null, .file = {}};
    options.error = {.mode = platform::OutputMode::Null, .file = {}};
    if (!input.empty()) options.input = platform::InputMode::Pipe;
    auto child = platform::spawn(options);
    if (!child) return nullptr;
    auto out = std::make_unique<Started>(std::move(*child));
    if (!input.empty()) (void)out->launcher.write_input(input);
    const bool all = tembrix::testing::wait_until(
        [&] { return !logged(dir, "child2").empty() && logged(dir, "bg").size() == background; });
    if (!logged(dir, "child2").empty()) out->program = logged(dir, "child2").front();
    out->background = logged(dir, "bg");
    if (!all) out->program = 0;
    return out;
}

std::optional<ProcessIdentity> identity_of(platform::Pid pid) {
    const auto machine = platform::make_linux_platform();
    return platform::current_identity(*machine, pid);
}

// The test stands where the engine would: what it started again is its own.
bool own(platform::Pid pid) { return pid == ::getpid(); }

std::optional<std::string> refusal(platform::Pid pid, const ParentLooks& looks = machine_parent_looks()) {
    const auto machine = platform::make_linux_platform();
    const auto top = identity_of(pid);
    if (!top) return "the program has gone";
    return relaunch_parent_refusal(*machine, *top, own, looks);
}

// The rule for a launcher's workers on the copies `pids`, every one of them ended.
std::optional<std::string> workers_refusal(const std::vector<platform::Pid>& pids) {
    const auto machine = platform::make_linux_platform();
    std::vector<ProcessIdentity> members;
    for (const platform::Pid pid : pids) {
        const auto found = identity_of(pid);
        if (!found) return "a copy has gone";
        members.push_back(*found);
    }
    const auto all = program_instances(*machine, members, own);
    if (!all || all->size() != pids.size()) return "not one instance a copy";
    const auto shown = program_shown(*all, members.front());
    if (!shown) return "no program shown";
    return launcher_refusal(*machine, *all, *shown, *all, own);
}

std::string still_runs(platform::Pid parent, const std::string& name) {
    return fmt::format("child2.py was started by {}, pid {}, which still runs it; Tembrix does not take it from {}: "
                       "restart it there, or end it with Recover",
                       name, parent, name);
}

TEST(RelaunchParent, AParentThatStillRunsTheProgramIsNamedAndATerminalsShellIsNot) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const tembrix::testing::TempDir dir;
    tembrix::testing::write_text(dir.path() / "child2.py", kChild);
    tembrix::testing::write_text(dir.path() / "supervise.sh",
                                 "while true; do python3 child2.py; echo \"exited $?\" >> sup.log; sleep 1; done\n");

    {
        SCOPED_TRACE("a supervisor loop");
        auto loop = start({.program = "/bin/bash", .args = {"supervise.sh"}}, dir.path());
        ASSERT_TRUE(loop && loop->program > 0);
        EXPECT_EQ(refusal(loop->program), still_runs(loop->launcher.pid(), "supervise.sh"));
    }
    // Their words are those of a shell at a prompt (with "-s", the operands are the arguments of
    // what it reads); their input is the script (`curl … | sh -s x`). Both rules name the shell.
    for (const auto& [program, args, name] : std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
             {"/bin/bash", {}, "bash"},
             {"/bin/sh", {"-s", "x"}, "sh"},
             {"/bin/bash", {"-s", "--", "--prefix=/opt"}, "bash"}}) {
        SCOPED_TRACE(program + " " + fmt::format("{}", fmt::join(args, " ")) + " on a pipe");
        auto piped = start({.program = program, .args = args}, dir.path(),
                           "python3 child2.py bg & python3 child2.py bg & python3 child2.py\n", 2);
        ASSERT_TRUE(piped && piped->program > 0);
        const platform::Pid shell = piped->launcher.pid();
        EXPECT_EQ(refusal(piped->program), still_runs(shell, name));
        EXPECT_EQ(workers_refusal(piped->background),
                  fmt::format("its 2 processes were started by {}, pid {}, which waits for them", name, shell));
    }
}

// The shell of a terminal, whatever options it was started with (an editor's terminal starts it
// with a start-up file of its own): what was typed at its prompt, in the foreground or two copies
// in the background, is no one's to restart but the person's.
TEST(RelaunchParent, AShellOnATerminalIsOneWhateverItsOptions) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    if (!platform::find_program_on_path("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    const tembrix::testing::TempDir dir;
    tembrix::testing::write_text(dir.path() / "child2.py", kChild);
    tembrix::testing::write_text(dir.path() / "rc.sh", "PS1='$ '\n");
    for (const std::string shell :
         {"bash --norc -i", "bash --init-file rc.sh -i", "bash --rcfile rc.sh -i", "bash -o vi -i", "sh -s x",
          "bash -s -- --prefix=/opt"}) {
        SCOPED_TRACE(shell);
        // `script` gives the shell a terminal; the programs are typed at its prompt.
        auto typed = start({.program = "script", .args = {"-qfec", shell, "/dev/null"}}, dir.path(),
                           "python3 child2.py bg & python3 child2.py bg & python3 child2.py\n", 2);
        ASSERT_TRUE(typed && typed->program > 0);
        ASSERT_EQ(typed->background.size(), 2u);
        EXPECT_EQ(refusal(typed->program), std::nullopt);
        EXPECT_EQ(refusal(typed->background.front()), std::nullopt);
        EXPECT_EQ(workers_refusal(typed->background), std::nullopt);
        EXPECT_EQ(workers_refusal({typed->program, typed->background.front()}), std::nullopt);
        // In the cgroup of a user service whose main process is another (an editor that runs as
        // one, its terminal's shell below it), the program is judged by its parent alone.
        const ParentLooks in_unit{
            .standard_input = platform::standard_input_target,
            .service_unit = [](const ProcessIdentity&) { return std::optional<std::string>("editor.service"); },
            .unit_settings = [&](const std::string&) {
                return std::optional(platform::UnitSettings{.main_pid = typed->launcher.pid(), .restart = "always"});
            }};
        EXPECT_EQ(refusal(typed->program, in_unit), std::nullopt);
    }
}

// Both rules read a shell's words and its standard input alike: a shell that reads what comes on
// its standard input is a terminal's only when that input is a terminal, and a shell that runs a
// script (bash's `-ovi vi` is `-o vi -v -i`) runs it whatever its input. Two copies of job.py
// under one shell.
TEST(ShellParent, ItsWordsAndItsInputTellATerminalsShellFromAScriptsRunner) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> input;
        std::optional<std::string> named;  // by both rules; none: neither refuses
    };
    const std::optional<std::string> pty = "/dev/pts/3";
    const std::optional<std::string> pipe = "pipe:[4242]";
    const std::vector<Case> cases{
        {{"sh", "-s", "x"}, pipe, "sh"},
        {{"sh", "-s", "x"}, pty, std::nullopt},
        {{"bash", "-s", "--", "--prefix=/opt"}, pipe, "bash"},
        {{"bash", "-s", "--", "--prefix=/opt"}, pty, std::nullopt},
        {{"bash", "-ovi", "vi", "run.sh"}, pty, "run.sh"},
        {{"bash", "-io", "vi"}, pty, std::nullopt},
        {{"bash", "-io", "vi"}, "/dev/null", "bash"},
        {{"-bash"}, pty, std::nullopt},
        {{"bash"}, std::nullopt, "bash"},  // an input that cannot be read is no terminal's
        {{"bash", "-c", "python3 job.py & python3 job.py; wait"}, pty, "bash"},
    };
    for (const Case& c : cases) {
        const std::string shown = fmt::format("{} on {}", fmt::join(c.words, " "), c.input.value_or("?"));
        SCOPED_TRACE(shown);
        platform::FakePlatform fake;
        const platform::Pid shell = 100;
        platform::FakeProcess parent = fake.make_process(c.words.front() == "-bash" ? "bash" : c.words.front(), 4096);
        parent.args_env = platform::ArgsEnv{.args = c.words, .env = {}};
        parent.bsd->start_secs = 10;
        fake.set_process(shell, std::move(parent));
        std::vector<ProcessIdentity> copies;
        for (const platform::Pid pid : {201, 202}) {
            platform::FakeProcess copy = fake.make_process("python3", 1 << 20);
            copy.args_env = platform::ArgsEnv{.args = {"python3", "job.py"}, .env = {}};
            copy.bsd->parent_pid = shell;
            copy.bsd->start_secs = 20;
            fake.set_process(pid, std::move(copy));
            copies.push_back({.pid = pid, .start_time_us = platform::start_time_us(20, 0)});
        }
        const ProcessIdentity shell_identity{.pid = shell, .start_time_us = platform::start_time_us(10, 0)};
        const StandardInput input = [&](const ProcessIdentity& process) {
            return process == shell_identity ? c.input : std::nullopt;
        };
        const ParentLooks looks{.standard_input = input, .service_unit = {}, .unit_settings = {}};
        EXPECT_EQ(relaunch_parent_refusal(fake, copies.front(), {}, looks),
                  c.named.transform([&](const std::string& n) {
                      return fmt::format("job.py was started by {}, pid 100, which still runs it; Tembrix does not "
                                         "take it from {}: restart it there, or end it with Recover",
                                         n, n);
                  }));
        const auto all = program_instances(fake, copies);
        ASSERT_TRUE(all && all->size() == 2);
        const auto shown_program = program_shown(*all, copies.front());
        ASSERT_TRUE(shown_program);
        EXPECT_EQ(launcher_refusal(fake, *all, *shown_program, *all, {}, input),
                  c.named.transform([](const std::string& n) {
                      return fmt::format("its 2 processes were started by {}, pid 100, which waits for them", n);
                  }));
    }
}

// Matched on the kernel's short name: the first 15 bytes, exactly. What starts a program again
// (a session manager, a wrapper that restarts its compositor) is none, and neither is a file of
// the person's own under their home that bears a launcher's name: a program of theirs, a script,
// or a link whose target lies elsewhere.
TEST(DesktopLauncher, WindowManagersPanelsAndLaunchersWaitForNothing) {
    const testing::ScopedEnv home("HOME", "/home/u/");  // written with a closing slash, as it may be
    struct Case {
        std::string name;
        bool launcher;
        bool waits_for_nothing;
        // The file it runs, its words and its folder; by default /usr/bin/<name> run by that path.
        std::optional<std::string> executable = std::nullopt;
        std::vector<std::string> args = {};
        std::string folder = "/";
    };
    const std::vector<Case> cases{
        {"openbox", true, true},
        {"xfce4-panel", true, true},
        {"kwin_wayland", true, true},
        {"gnome-shell", true, true},
        {"krunner", true, true},
        {"i3", true, true},
        {"xfce4-appfinder", true, true},  // 15 bytes, all the kernel keeps
        {"systemd", false, true},
        {"init", false, true},
        {"gnome-session-binary", false, false},
        {"gnome-session-b", false, false},
        {"xfce4-session", false, false},
        {"lxsession", false, false},
        {"ksmserver", false, false},
        {"kwin_wayland_wrapper", false, false},  // restarts the compositor; "kwin_wayland_wr" to the kernel
        {"openbox-session", false, false},
        {"i3bar", false, false},
        {"polybar", false, false},
        {"bash", false, false},
        {"", false, false},
        // Started from the person's home: a program, a link to an interpreter, a script.
        {"i3", false, false, "/home/u/bin/i3", {"i3"}},
        {"i3", false, false, "/usr/bin/python3.11", {"/home/u/bin/i3", "launch.py"}},
        {"i3", false, false, "/usr/bin/python3.11", {"./i3", "launch.py"}, "/home/u/src"},
        {"river", false, false, "/usr/bin/dash", {"/bin/sh", "/home/u/.local/bin/river"}},
        {"plank", false, false, "/usr/bin/zsh", {"zsh", "-ovi", "bin/plank"}, "/home/u"},
        {"albert", false, false, "/usr/bin/python3.11", {"python3", "-u", "/home/u/albert"}},
        // Its other words name what it reads, not what it runs; a folder beside the home is not
        // in it; an installed launcher written in Python runs an installed script.
        {"openbox", true, true, "/usr/bin/openbox", {"openbox", "--config-file", "/home/u/.config/openbox/rc.xml"}},
        {"i3", true, true, "/home/u2/bin/i3", {"i3"}},
        {"i3", true, true, "/usr/bin/i3", {"i3"}, "/home/u"},
        {"ulauncher", true, true, "/usr/bin/python3.11", {"/usr/bin/python3", "/usr/bin/ulauncher"}},
    };
    platform::FakePlatform fake;
    platform::Pid pid = 100;
    for (const Case& c : cases) {
        platform::FakeProcess process = fake.make_process(c.name, 1 << 20);
        if (c.executable) process.exe_path = c.executable;
        if (!c.args.empty()) process.args_env = platform::ArgsEnv{.args = c.args, .env = {}};
        process.cwd = c.folder;
        const std::string shown = fmt::format("{} ({} {})", c.name, process.exe_path.value_or(""),
                                              fmt::join(c.args, " "));
        fake.set_process(++pid, std::move(process));
        EXPECT_EQ(is_desktop_launcher(fake, pid), c.launcher) << shown;
        EXPECT_EQ(waits_for_nothing(fake, pid), c.waits_for_nothing) << shown;
    }
}

// A window manager, panel or launcher started the program from its menu and never starts it
// again: no parent that refuses, for a relaunch or for ending two copies it started. What does
// notice the program end is named, and said to run it, no more: a script goes on to its next
// line, `make` and an IDE's runner finish, a session manager starts its clients again. Each
// parent's name is what the kernel takes from the file it runs: a link of that name to the
// interpreter, made outside the person's home; one made in it is a program of theirs that bears a
// launcher's name, and still runs what it started.
TEST(RelaunchParent, ADesktopLauncherIsNoParentThatRefuses) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const tembrix::testing::ScopedHome home;
    const tembrix::testing::TempDir dir;
    tembrix::testing::write_text(dir.path() / "child2.py", kChild);
    tembrix::testing::write_text(dir.path() / "launch.py", kLaunch);
    tembrix::testing::write_text(dir.path() / "run.sh",
                                 "python3 child2.py bg & python3 child2.py bg & python3 child2.py\necho done\n");
    struct Case {
        std::string parent;
        std::optional<std::string> named;              // by the relaunch rule; none: no refusal
        std::optional<std::string> named_as_launcher;  // by the rule for a launcher's workers
        bool in_home = false;                          // the link is made in the person's home
    };
    const std::vector<Case> cases{
        {"openbox", std::nullopt, std::nullopt},
        {"xfce4-panel", std::nullopt, std::nullopt},
        {"kwin_wayland", std::nullopt, std::nullopt},
        {"krunner", std::nullopt, std::nullopt},
        {"xfce4-appfinder", std::nullopt, std::nullopt},  // 15 bytes, all the kernel keeps
        {"i3", std::nullopt, std::nullopt},
        {"make", "make", "make"},
        {"code", "code", "code"},
        {"gnome-session-binary", "gnome-session-binary", "gnome-session-b"},
        {"run.sh", "run.sh", "run.sh"},
        {"i3", "i3", "i3", true},
        {"plank", "plank", "plank", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent + (c.in_home ? " in the home" : ""));
        platform::SpawnOptions options;
        if (c.parent.ends_with(".sh")) {
            options = {.program = "/bin/bash", .args = {c.parent}};
        } else {
            const fs::path link = (c.in_home ? home.path() : dir.path()) / c.parent;
            if (!fs::is_symlink(link)) fs::create_symlink(kPython, link);
            options = {.program = link.string(), .args = {"launch.py", kPython, "child2.py"}};
        }
        auto started = start(std::move(options), dir.path(), {}, 2);
        ASSERT_TRUE(started && started->program > 0);
        const platform::Pid parent = started->launcher.pid();
        EXPECT_EQ(refusal(started->program),
                  c.named.transform([&](const std::string& n) { return still_runs(parent, n); }));
        EXPECT_EQ(workers_refusal(started->background), c.named_as_launcher.transform([&](const std::string& n) {
            return fmt::format("its 2 processes were started by {}, pid {}, which waits for them", n, parent);
        }));
    }
}

// The unit of a user service is what restarts its main process; any other process in its cgroup
// is judged by its parent. "Starts it again" is said only where the unit would after the clean
// end an ending gives it; a desktop app's own unit that nothing restarts refuses nothing.
TEST(RelaunchParent, AUserServicesMainProcessIsLeftToItsUnit) {
    auto child = platform::spawn({.program = "/bin/sleep", .args = {"600"}});
    ASSERT_TRUE(child);
    struct Reap {
        platform::Child& child;
        ~Reap() {
            (void)child.kill(SIGKILL);
            (void)child.wait();
        }
    } reap{*child};
    const platform::Pid main = child->pid();
    struct Case {
        std::optional<std::string> unit;
        std::optional<platform::UnitSettings> settings;
        std::optional<std::string> refused;
    };
    const std::string restarts = "sleep is the main process of the user service foo.service, which starts it again: "
                                 "systemctl --user restart foo.service";
    const std::string left = "sleep is the main process of the user service foo.service: systemctl --user restart "
                             "foo.service";
    const std::vector<Case> cases{
        {"foo.service", platform::UnitSettings{main, "always"}, restarts},
        {"foo.service", platform::UnitSettings{main, "on-success"}, restarts},
        {"foo.service", platform::UnitSettings{main, "on-failure"}, left},
        {"foo.service", platform::UnitSettings{main, "on-abnormal"}, left},
        {"foo.service", platform::UnitSettings{main, "no"}, left},
        {"app-gnome-x@12.service", platform::UnitSettings{main, "no"}, std::nullopt},
        {"app-gnome-x@12.service", platform::UnitSettings{main, "always"},
         "sleep is the main process of the user service app-gnome-x@12.service, which starts it again: systemctl "
         "--user restart app-gnome-x@12.service"},
        // Another process of the unit, or a unit without a main process.
        {"foo.service", platform::UnitSettings{::getpid(), "always"}, std::nullopt},
        {"foo.service", platform::UnitSettings{0, "always"}, std::nullopt},
        {"foo.service", std::nullopt, std::nullopt},
        {std::nullopt, platform::UnitSettings{main, "always"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit.value_or("no unit") + " " +
                     (c.settings ? std::to_string(c.settings->main_pid) + " " + c.settings->restart : "no answer"));
        const ParentLooks looks{
            .standard_input = [](const platform::ProcessIdentity&) { return std::nullopt; },
            .service_unit = [&](const platform::ProcessIdentity&) { return c.unit; },
            .unit_settings = [&](const std::string&) { return c.settings; }};
        EXPECT_EQ(refusal(main, looks), c.refused);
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
    using platform::UnitSettings;
    for (const auto& [answer, settings] : std::vector<std::pair<std::string, std::optional<UnitSettings>>>{
             {"MainPID=4242\nRestart=always\n", UnitSettings{4242, "always"}},
             {"Restart=on-failure\nMainPID=0\n", UnitSettings{0, "on-failure"}},
             {"MainPID=17\nRestart=no", UnitSettings{17, "no"}},
             {"Restart=always\n", std::nullopt},
             {"MainPID=4242\n", std::nullopt},
             {"MainPID=\nRestart=no\n", std::nullopt},
             {"MainPID=12x\nRestart=no\n", std::nullopt},
             {"MainPID=-1\nRestart=no\n", std::nullopt},
             {"MainPID=99999999999\nRestart=no\n", std::nullopt},
             {"MainPID=5\nRestart=\n", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(platform::parse_unit_settings(answer), settings) << answer;
    }
}

}  // namespace
}  // namespace relaunch_parent_test
}  // namespace tembrix::actions
