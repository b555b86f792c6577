// The program a group's processes belong to, found in real process trees: a parent that forked
// its workers, copies of one script started apart or by one launcher, a shell script in front of
// its program, processes that have gone.
#include "actions/program_top.hpp"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/child_fixture.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::actions {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using platform::ProcessIdentity;

constexpr const char* kPython = "/usr/bin/python3";

// Forks the number of workers its first argument names (each sleeps), writes their pids into the
// file its second argument names, and sleeps.
constexpr std::string_view kForking = R"py(import os, sys, time
pids = []
for _ in range(int(sys.argv[1])):
    pid = os.fork()
    if pid == 0:
        while True:
            time.sleep(1)
    pids.append(pid)
with open(sys.argv[2] + ".tmp", "w") as out:
    out.write(" ".join(map(str, pids)))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
while True:
    time.sleep(1)
)py";

// The parent of `pid` as /proc tells it; 0 when it cannot be read.
Pid parent_in_proc(Pid pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream rest(line.substr(name_end + 1));
    std::string state;
    Pid parent = 0;
    rest >> state >> parent;
    return parent;
}

// One started program, the workers it reported and the process that forked them; all of them
// killed when the test ends.
class Tree {
public:
    Tree(const fs::path& dir, const std::string& name, std::vector<std::string> command) : report_(dir / name) {
        platform::SpawnOptions options;
        options.program = command.front();
        options.args.assign(command.begin() + 1, command.end());
        options.args.push_back(report_.string());
        options.output.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        if (!started) throw std::runtime_error(started.error().to_string());
        child_.emplace(std::move(*started));
        if (!testing::wait_until([&] { return fs::exists(report_); })) throw std::runtime_error("no report");
        std::istringstream in(testing::read_text(report_));
        for (Pid pid = 0; in >> pid;) workers_.push_back(pid);
    }
    ~Tree() {
        // The process that forked the workers may lie below a launcher, which is the child here:
        // it goes too, or it would outlive the test.
        std::vector<Pid> doomed = workers_;
        for (const Pid pid : workers_) {
            if (const Pid parent = parent_in_proc(pid); parent > 1 && parent != ::getpid()) doomed.push_back(parent);
        }
        for (const Pid pid : doomed) ::kill(pid, SIGKILL);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    [[nodiscard]] Pid pid() { return (*child_)->pid(); }
    [[nodiscard]] const std::vector<Pid>& workers() const { return workers_; }

private:
    fs::path report_;
    std::vector<Pid> workers_;
    std::optional<testing::ScopedChild> child_;
};

class ProgramTop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
        (void)testing::write_text(dir.path() / "forking.py", kForking);
    }

    [[nodiscard]] ProcessIdentity identity(Pid pid) const {
        const auto found = platform::current_identity(*machine, pid);
        if (!found) throw std::runtime_error("no process " + std::to_string(pid));
        return *found;
    }
    [[nodiscard]] std::vector<ProcessIdentity> identities(const std::vector<Pid>& pids) const {
        std::vector<ProcessIdentity> out;
        for (const Pid pid : pids) out.push_back(identity(pid));
        return out;
    }
    [[nodiscard]] std::vector<std::string> forking(int workers) const {
        return {kPython, (dir.path() / "forking.py").string(), std::to_string(workers)};
    }

    const testing::TempDir dir;
    std::unique_ptr<platform::ProcessPlatform> machine = platform::make_linux_platform();
};

TEST_F(ProgramTop, AParentThatForkedItsWorkersIsTheTopOfThemAll) {
    Tree tree(dir.path(), "tree", forking(3));
    ASSERT_EQ(tree.workers().size(), 3u);
    const ProcessIdentity parent = identity(tree.pid());
    for (const bool with_parent : {false, true}) {
        SCOPED_TRACE(with_parent ? "the parent among the members" : "the workers alone");
        std::vector<Pid> members = tree.workers();
        if (with_parent) members.insert(members.begin() + 1, tree.pid());
        const auto found = program_instances(*machine, identities(members));
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u);
        const ProgramProcesses& program = found->front();
        EXPECT_EQ(program.top, parent);
        ASSERT_EQ(program.processes.size(), 4u);
        EXPECT_EQ(program.processes.front(), parent);
        for (const Pid worker : tree.workers()) {
            EXPECT_NE(std::ranges::find(program.processes, identity(worker)), program.processes.end()) << worker;
        }
    }
}

// Forks a worker (which forks one of its own), a child that runs another program and one that
// leads a session of its own, each settled before their pids are written ("<worker> <its fork>
// <other program> <own session>") to the file its last argument names; then sleeps.
constexpr std::string_view kDescendants = R"py(import os, sys, time
report = sys.argv[-1]
def idle():
    while True:
        time.sleep(1)
def settle(done):
    while not done():
        time.sleep(0.01)
worker = os.fork()
if worker == 0:
    below = os.fork()
    if below == 0:
        idle()
    with open(report + ".below", "w") as out:
        out.write(str(below))
    idle()
settle(lambda: os.path.exists(report + ".below") and os.path.getsize(report + ".below") > 0)
other = os.fork()
if other == 0:
    os.execv("/bin/sleep", ["sleep", "1000"])
settle(lambda: os.readlink(f"/proc/{other}/exe") != os.readlink("/proc/self/exe"))
apart = os.fork()
if apart == 0:
    os.setsid()
    idle()
settle(lambda: os.getsid(apart) == apart)
with open(report + ".tmp", "w") as out:
    out.write(f"{worker} {open(report + '.below').read()} {other} {apart}")
os.rename(report + ".tmp", report)
idle()
)py";

// At the moment of acting, an instance takes every forked worker of its top whatever its size
// (the group lists the top alone, as when the workers stay below the footprint floor), the
// workers' own forks too; not a child that runs another program, one that started a session of
// its own, nor a process of Tembrix's own.
TEST_F(ProgramTop, AnInstanceTakesItsTopsForkedWorkersWhateverTheirSize) {
    (void)testing::write_text(dir.path() / "descendants.py", kDescendants);
    Tree tree(dir.path(), "descendants", {kPython, (dir.path() / "descendants.py").string()});
    ASSERT_EQ(tree.workers().size(), 4u);
    const Pid worker = tree.workers()[0];
    const Pid below = tree.workers()[1];
    const Pid other = tree.workers()[2];
    const Pid apart = tree.workers()[3];
    struct Case {
        const char* name;
        std::function<bool(Pid)> own;
        std::vector<Pid> workers;
    };
    const std::vector<Case> cases{
        {"the user's", {}, {worker, below}},
        {"the worker's fork Tembrix's own", [&](Pid pid) { return pid == below; }, {worker}},
        {"the worker Tembrix's own, and so what runs below it", [&](Pid pid) { return pid == worker; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = program_instances(*machine, identities({tree.pid()}), c.own);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u);
        const ProgramProcesses& program = found->front();
        EXPECT_EQ(program.workers, identities(c.workers));
        std::vector<ProcessIdentity> all{identity(tree.pid())};
        for (const ProcessIdentity& w : identities(c.workers)) all.push_back(w);
        EXPECT_EQ(program.processes, all);
        for (const Pid left : {other, apart}) {
            EXPECT_EQ(std::ranges::find(program.processes, identity(left)), program.processes.end()) << left;
        }
    }
    // Named by a worker, the program shown is the one it works for.
    const auto found = program_instances(*machine, identities({tree.pid()}));
    ASSERT_TRUE(found);
    const auto shown = program_shown(*found, identity(below));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->shown.front().top, identity(tree.pid()));
    EXPECT_FALSE(program_shown(*found, identity(other)));
    EXPECT_FALSE(program_shown(*found, identity(apart)));
}

// The command a wrapped session gave the group belongs to the session's own copy: another copy,
// even the lead, starts from its own top's words.
TEST_F(ProgramTop, ASessionsCommandIsItsOwnCopysAlone) {
    Tree north(dir.path(), "north", forking(0));
    Tree south(dir.path(), "south", forking(0));
    AppGroup group;
    group.key = "script:python:forking.py";
    group.pids = {north.pid(), south.pid()};
    group.identities = {identity(north.pid()), identity(south.pid())};
    group.lead_pid = north.pid();
    const std::vector<std::string> wrapped{kPython, (dir.path() / "forking.py").string(), "0", "wrapped"};
    group.launch_command = LaunchCommand{.executable = kPython, .args = wrapped, .working_directory = "/f2"};
    group.launch_command_of = identity(south.pid());

    const auto lead = with_top_command(*machine, group, identity(north.pid()));
    ASSERT_TRUE(lead);
    ASSERT_TRUE(lead->launch_command);
    EXPECT_EQ(lead->launch_command->args.back(), (dir.path() / "north").string()) << "its own words";
    EXPECT_NE(lead->launch_command->working_directory, "/f2");
    EXPECT_FALSE(lead->launch_command_of);

    const auto session = with_top_command(*machine, group, identity(south.pid()));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->launch_command->args, wrapped);
    EXPECT_EQ(session->launch_command->working_directory, "/f2");
    EXPECT_EQ(session->lead_pid, south.pid());
}

// The refusal of ending `ending`, the program shown being that of its first instance.
std::optional<std::string> refusal(const platform::ProcessPlatform& machine, std::span<const ProgramProcesses> all,
                                   std::span<const ProgramProcesses> ending,
                                   const std::function<bool(Pid)>& own = {}) {
    auto shown = program_shown({all.begin(), all.end()}, ending.front().top);
    if (!shown) throw std::runtime_error("no program shown");
    return launcher_refusal(machine, all, *shown, ending, own);
}

// Two copies started apart (each by a launcher of its own) are two instances, each with its own
// processes; the same two started by one process that is no terminal's shell are that process's,
// and taking them apart is refused, naming it.
TEST_F(ProgramTop, CopiesStartedApartAreInstancesAndCopiesOfOneLauncherAreARefusal) {
    const auto launched = [&](const std::string& name) {
        std::vector<std::string> command = forking(1);
        command.insert(command.begin(), {"/bin/sh", "-c", "\"$@\"; exit 0", "launcher"});
        return std::make_unique<Tree>(dir.path(), name, command);
    };
    const auto first = launched("first");
    const auto second = launched("second");
    const auto parent_of = [&](Pid pid) { return machine->bsd_info(pid)->parent_pid; };
    const Pid first_top = parent_of(first->workers().front());
    const Pid second_top = parent_of(second->workers().front());
    const auto apart = program_instances(*machine, identities({second->workers().front(), first->workers().front()}));
    ASSERT_TRUE(apart) << apart.error();
    ASSERT_EQ(apart->size(), 2u);
    EXPECT_EQ((*apart)[0].top, identity(std::min(first_top, second_top)));
    EXPECT_EQ((*apart)[1].top, identity(std::max(first_top, second_top)));
    for (const ProgramProcesses& instance : *apart) EXPECT_EQ(instance.processes.size(), 2u);

    EXPECT_FALSE(refusal(*machine, *apart, *apart));

    // Both started by this test's own process, which is no shell. Each runs words of its own (the
    // file it reports to): two programs, the other named apart.
    Tree third(dir.path(), "third", forking(1));
    Tree fourth(dir.path(), "fourth", forking(1));
    const auto together = program_instances(*machine, identities({third.workers().front(), fourth.workers().front()}));
    ASSERT_TRUE(together) << together.error();
    ASSERT_EQ(together->size(), 2u);
    const std::string started_here = "it was started by " + *machine->name(::getpid()) + ", pid " +
                                     std::to_string(::getpid()) + ", which waits for it and for python3 forking.py";
    EXPECT_EQ(refusal(*machine, *together, *together), started_here);
    // Ending either of them alone takes them apart just the same.
    EXPECT_EQ(refusal(*machine, *together, std::span(&together->back(), 1)), started_here);
    // Tembrix's own processes start programs and wait for none of them.
    EXPECT_FALSE(refusal(*machine, *together, *together, [](Pid pid) { return pid == ::getpid(); }));

    // A member whose pid now names another process, or none, has gone.
    const ProcessIdentity gone{third.workers().front(), identity(third.workers().front()).start_time_us + 1};
    const auto ended = program_instances(*machine, std::vector{gone});
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "its processes have ended");
    EXPECT_FALSE(program_instances(*machine, {}));
}

// A script that starts its workers and waits for them is named by its script. One more copy
// anywhere else lifts nothing: ending any of the script's workers is refused, while the copy
// apart may be ended on its own.
TEST_F(ProgramTop, WorkersOfAShellScriptAreRefusedByTheScriptsNameWhateverElseRuns) {
    const fs::path script = testing::write_script(dir.path(), "family.sh", R"sh(for report; do :; done
pids=""
for i in 1 2; do "$1" "$2" 0 "$report.$i" & pids="$pids $!"; done
echo $pids > "$report.tmp" && mv "$report.tmp" "$report"
wait
)sh");
    Tree family(dir.path(), "family", {"/bin/sh", script.string(), kPython, (dir.path() / "forking.py").string()});
    ASSERT_EQ(family.workers().size(), 2u);
    const auto launched = program_instances(*machine, identities(family.workers()));
    ASSERT_TRUE(launched) << launched.error();
    // Its workers run words of their own (the file each reports to): the other is named apart.
    const std::string by_script = " started by family.sh, pid " + std::to_string(family.pid()) +
                                  ", which waits for it and for python3 forking.py";
    EXPECT_EQ(refusal(*machine, *launched, *launched), "it was" + by_script);

    std::vector<std::string> command = forking(0);
    command.insert(command.begin(), {"/bin/sh", "-c", "\"$@\"; exit 0", "launcher"});
    Tree apart(dir.path(), "apart", command);
    Pid copy = 0;
    ASSERT_TRUE(testing::wait_until([&] {
        for (const Pid pid : machine->list_pids()) {
            const auto info = machine->bsd_info(pid);
            if (info && info->parent_pid == apart.pid()) copy = pid;
        }
        return copy != 0;
    }));
    std::vector<Pid> members = family.workers();
    members.push_back(copy);
    const auto all = program_instances(*machine, identities(members));
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    const auto worker = std::ranges::find(*all, identity(family.workers().front()), &ProgramProcesses::top);
    ASSERT_NE(worker, all->end());
    EXPECT_EQ(refusal(*machine, *all, std::span(&*worker, 1)), "it was" + by_script);
    const auto alone = std::ranges::find(*all, identity(copy), &ProgramProcesses::top);
    ASSERT_NE(alone, all->end());
    EXPECT_FALSE(refusal(*machine, *all, std::span(&*alone, 1))) << "the copy apart is no one's";
    ::kill(copy, SIGKILL);
}

TEST(InteractiveShell, OnlyAShellWithoutScriptOrCommandLine) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{"bash"}, true},
        {{"-bash"}, true},
        {{"/usr/bin/zsh", "-l"}, true},
        {{"bash", "--login", "-i"}, true},
        {{"bash", "-il"}, true},
        {{"fish"}, true},
        // Options that take a word are read with it: an editor's terminal, a chosen editing mode.
        {{"/bin/bash", "--init-file", "/home/u/.vscode/shellIntegration-bash.sh"}, true},
        {{"bash", "--init-file", "rc.sh", "-i"}, true},
        {{"bash", "--rcfile", "/home/u/.config/rc", "-i"}, true},
        {{"bash", "-o", "vi", "-i"}, true},
        {{"bash", "+o", "history"}, true},
        {{"bash", "-O", "extglob", "+O", "histappend", "-l"}, true},
        {{"bash", "-io", "vi"}, true},
        {{"zsh", "-o", "vi"}, true},
        {{"-zsh", "-ovi", "-i"}, true},
        {{"fish", "-C", "source /home/u/.config/fish/editor.fish"}, true},
        {{"fish", "--init-command", "set -g x 1", "-i"}, true},
        {{"fish", "--init-command=set -g x 1"}, true},
        {{"fish", "-Cecho hi"}, true},  // a word written into its option, a "c" in it
        {{"bash", "-s", "first", "second"}, true},  // arguments of what comes on standard input
        {{"sh", "-s", "x"}, true},
        {{"bash", "-s", "--", "--prefix=/opt"}, true},
        {{"bash", "--"}, true},
        // A script operand or a command line, after the options and their words too.
        {{"/bin/sh", "family.sh"}, false},
        {{"bash", "./family.sh", "--fast"}, false},
        {{"sh", "-c", "python3 a.py & python3 b.py & wait"}, false},
        {{"bash", "-lc", "make"}, false},
        {{"bash", "--rcfile", "rc", "run.sh"}, false},
        {{"bash", "--init-file", "rc.sh", "-c", "make"}, false},
        {{"bash", "-o", "vi", "run.sh"}, false},
        {{"bash", "-ovi", "vi", "run.sh"}, false},  // "-o vi", "-v", "-i": bash's -o takes the next word
        {{"zsh", "-ovi", "run.zsh"}, false},        // "-o vi" written into its cluster
        {{"bash", "-", "run.sh"}, false},
        {{"bash", "+o", "history", "run.sh"}, false},
        {{"bash", "--", "run.sh"}, false},
        {{"zsh", "-o", "vi", "run.zsh"}, false},
        {{"fish", "-C", "set x 1", "run.fish"}, false},
        {{"fish", "-c", "make"}, false},
        {{"fish", "-ic", "make"}, false},
        {{"fish", "--command", "make"}, false},
        {{"fish", "--command=make"}, false},
        {{"fish", "+x"}, false},  // fish has no "+" options: a script of that name
        {{"python3"}, false},
        {{"/usr/bin/bashful"}, false},
        {{}, false},
    };
    for (const auto& [args, interactive] : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        EXPECT_EQ(is_interactive_shell(args), interactive) << shown;
    }
}

// A shell script that runs the program is another program: the walk stops at the program, and
// the script is the top only where it is among the members itself.
TEST_F(ProgramTop, AScriptInFrontOfTheProgramIsItsTopOnlyAsAMember) {
    const fs::path script = testing::write_script(dir.path(), "run.sh", "\"$@\"\n");
    std::vector<std::string> command = forking(0);
    command.insert(command.begin(), script.string());
    Tree tree(dir.path(), "scripted", command);
    Pid program = 0;
    struct Reap {
        Pid& pid;
        ~Reap() {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    } reap{program};
    ASSERT_TRUE(testing::wait_until([&] {
        for (const Pid pid : machine->list_pids()) {
            const auto info = machine->bsd_info(pid);
            if (info && info->parent_pid == tree.pid()) program = pid;
        }
        return program != 0;
    }));

    const auto alone = program_instances(*machine, identities({program}));
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(alone->size(), 1u);
    EXPECT_EQ(alone->front().top.pid, program);

    const auto both = program_instances(*machine, identities({program, tree.pid()}));
    ASSERT_TRUE(both) << both.error();
    ASSERT_EQ(both->size(), 1u);
    EXPECT_EQ(both->front().top.pid, tree.pid());
    EXPECT_EQ(both->front().processes.size(), 2u);
}

ProgramProcesses instance(Pid top, std::vector<std::string> command, std::vector<Pid> below = {}) {
    ProgramProcesses out{.top = {top, 1}, .processes = {{top, 1}}, .command = std::move(command)};
    for (const Pid pid : below) out.processes.push_back({pid, 1});
    return out;
}

std::vector<Pid> tops_of(const std::vector<ProgramProcesses>& instances) {
    std::vector<Pid> out;
    for (const ProgramProcesses& i : instances) out.push_back(i.top.pid);
    return out;
}

const std::vector<std::string> kEater{"python3", "/home/u/tools/eater.py"};
const std::vector<std::string> kServer{"python3", "-m", "http.server"};
const std::vector<std::string> kPytest{"/usr/bin/python3", "-m", "pytest"};

// The program shown is the named process's: the instances whose top runs its words, wherever
// they run; where it has ended, nothing stands in for it.
TEST(ProgramShownTest, TheNamedProcessPicksTheInstancesShown) {
    struct Case {
        const char* name;
        std::vector<ProgramProcesses> instances;
        Pid named;
        std::optional<std::vector<Pid>> shown;  // none: no program is shown
        std::size_t lead_at;
        std::vector<Pid> others;
    };
    const std::vector<Case> cases{
        {"two copies beside a server", {instance(10, kEater), instance(20, kServer), instance(30, kEater)}, 30,
         std::vector<Pid>{10, 30}, 1, {20}},
        {"a process below its top", {instance(10, kEater, {11, 12}), instance(20, kServer)}, 12, std::vector<Pid>{10}, 0,
         {20}},
        {"a process that has gone: nothing, not the other program", {instance(10, kEater), instance(20, kServer)}, 99,
         std::nullopt, 0, {}},
        {"a process that has gone: nothing, not a copy", {instance(10, kEater), instance(30, kEater)}, 99, std::nullopt,
         0, {}},
        {"a top whose words could not be read is its own", {instance(10, {}), instance(20, {})}, 20, std::vector<Pid>{20},
         0, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = program_shown(c.instances, ProcessIdentity{c.named, 1});
        ASSERT_EQ(shown.has_value(), c.shown.has_value());
        if (!shown) continue;
        EXPECT_EQ(tops_of(shown->shown), *c.shown);
        EXPECT_EQ(shown->lead, c.lead_at);
        EXPECT_EQ(tops_of(shown->others), c.others);
    }
}

// A question's confirmation ends only the instances it listed; a copy started since runs on, and
// a question whose own instance is not among them ends nothing.
TEST(ProgramShownTest, AQuestionsListKeepsLaterCopiesOut) {
    struct Case {
        const char* name;
        Pid named;
        std::vector<Pid> listed;
        bool kept;
        std::vector<Pid> shown;
        std::size_t lead_at;
        std::vector<Pid> others;
    };
    const std::vector<Case> cases{
        {"both listed", 30, {10, 30}, true, {10, 30}, 1, {20}},
        {"a copy started after the question", 30, {30}, true, {30}, 0, {10, 20}},
        {"the named instance not listed", 10, {30}, false, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = program_shown({instance(10, kEater), instance(20, kServer), instance(30, kEater)},
                                   ProcessIdentity{c.named, 1});
        ASSERT_TRUE(shown);
        std::vector<ProcessIdentity> tops;
        for (const Pid pid : c.listed) tops.push_back({pid, 1});
        ASSERT_EQ(keep_listed(*shown, tops), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(tops_of(shown->shown), c.shown);
        EXPECT_EQ(shown->lead, c.lead_at);
        EXPECT_EQ(tops_of(shown->others), c.others);
    }
}

// What a question and an outcome say an action ends and leaves running.
TEST(ProgramShownTest, TheScopeNamesWhatEndsAndWhatKeepsRunning) {
    struct Case {
        const char* name;
        std::vector<ProgramProcesses> instances;
        Pid lead;
        Ending ending;
        std::string ends;
        std::vector<std::string> kept;
        bool telling;
    };
    const std::string long_arg(80, 'a');
    const std::vector<Case> cases{
        {"one instance alone", {instance(10, kEater)}, 10, Ending::Shown, "ends eater.py (pid 10)", {}, false},
        {"two copies, all", {instance(10, kEater), instance(30, kEater)}, 30, Ending::Shown,
         "ends 2 instances of eater.py (pids 10 and 30)", {}, true},
        {"two copies, the lead's", {instance(10, kEater), instance(30, kEater)}, 30, Ending::LeadAlone,
         "ends one of 2 instances of eater.py (pid 30)", {"the other keeps running"}, true},
        {"three copies, the lead's", {instance(10, kEater), instance(20, kEater), instance(30, kEater)}, 10,
         Ending::LeadAlone, "ends one of 3 instances of eater.py (pid 10)", {"the other 2 keep running"}, true},
        {"a leaker beside a server", {instance(10, {"python3", "-m", "leakmod"}), instance(20, kServer)}, 10,
         Ending::Shown, "ends python3 -m leakmod (pid 10)", {"python3 -m http.server (pid 20) keeps running"}, true},
        {"beside two servers and a test run",
         {instance(10, {"/usr/bin/python3", "-m", "leakmod"}), instance(20, kServer), instance(21, kServer),
          instance(22, kPytest)},
         10, Ending::Shown, "ends python3 -m leakmod (pid 10)",
         {"2 instances of python3 -m http.server (pids 20 and 21) and python3 -m pytest (pid 22) keep running"}, true},
        {"what a command line gives besides its program stays unsaid",
         {instance(10, {"python3", "-m", "leakmod", "--password", "hunter2"}),
          instance(20, {"/usr/bin/mysql", "-u", "root", "-phunter2"}),
          instance(21, {"python3", "/srv/tool.py", "--token=s3cr3t"})},
         10, Ending::Shown, "ends python3 -m leakmod (pid 10)",
         {"mysql (pid 20) and python3 tool.py (pid 21) keep running"}, true},
        {"a long command is cut", {instance(10, {"python3", long_arg}), instance(20, kServer)}, 10, Ending::Shown,
         "ends python3 " + long_arg.substr(0, 52) + "\u2026 (pid 10)", {"python3 -m http.server (pid 20) keeps running"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = program_shown(c.instances, ProcessIdentity{c.lead, 1});
        ASSERT_TRUE(shown);
        const ScopeText text = scope_text(*shown, c.ending, "eater.py", "ends");
        EXPECT_EQ(text.ends, c.ends);
        EXPECT_EQ(text.kept, c.kept);
        EXPECT_EQ(text.telling, c.telling);
    }
    // Workers the group does not list are named with what ends; a long list of them is counted.
    ProgramProcesses served = instance(10, kEater, {11});
    served.workers = {{11, 1}};
    ProgramProcesses many = instance(30, kEater);
    for (Pid pid = 31; pid <= 39; ++pid) {
        many.processes.push_back({pid, 1});
        many.workers.push_back({pid, 1});
    }
    const struct {
        const char* name;
        std::vector<ProgramProcesses> instances;
        Pid lead;
        Ending ending;
        std::string ends;
    } with_workers[] = {
        {"one worker", {served}, 10, Ending::Shown, "ends eater.py (pid 10) with 1 worker (pid 11)"},
        {"nine workers of the lead's copy", {served, many}, 30, Ending::LeadAlone,
         "ends one of 2 instances of eater.py (pid 30) with 9 workers (pids 31, 32, 33, 34, 35, 36 and 3 more)"},
        {"the workers of both copies", {served, many}, 30, Ending::Shown,
         "ends 2 instances of eater.py (pids 10 and 30) with 10 workers (pids 11, 31, 32, 33, 34, 35 and 4 more)"},
    };
    for (const auto& c : with_workers) {
        SCOPED_TRACE(c.name);
        const auto shown = program_shown(c.instances, ProcessIdentity{c.lead, 1});
        ASSERT_TRUE(shown);
        const ScopeText text = scope_text(*shown, c.ending, "eater.py", "ends");
        EXPECT_EQ(text.ends, c.ends);
        EXPECT_TRUE(text.telling);
    }

    const auto two = program_shown({instance(10, kEater), instance(30, kEater)}, ProcessIdentity{30, 1});
    ASSERT_TRUE(two);
    EXPECT_EQ(joined(scope_text(*two, Ending::LeadAlone, "eater.py", "ended")),
              "ended one of 2 instances of eater.py (pid 30); the other keeps running");
}

}  // namespace
}  // namespace tembrix::actions
