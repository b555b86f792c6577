// One rule decides whether and how a program is started again: the card's offer, the executor's
// wrapped relaunch and the suggested command's explanation agree, and the suggested line, pasted
// into a shell in a fresh home, starts the same program with the same script. What the popover
// shows of such a line masks secrets; the line itself stays runnable.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actions/next_commands.hpp"
#include "actions/program_top.hpp"
#include "app/group_actions.hpp"
#include "app/rescan.hpp"
#include "engine/app/group_actions_fixture.hpp"
#include "engine/app/service_state_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "service/service_actions.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::service {
namespace relaunch_rule_test {

namespace fs = std::filesystem;
using app::testing::FixedRamMachine;
using app::testing::ServiceHome;

constexpr std::string_view kUserStarted =
    "Relaunches this user-started process under Tembrix wrap mode for stronger evidence.";
constexpr const char* kPython = "/usr/bin/python3";

TEST(RelaunchRule, TheCardTheExecutorAndTheSuggestionAgree) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    const app::BackendContext context = home.context({}, machine);
    const fs::path project = home.root() / "projA";
    fs::create_directories(project);
    tembrix::testing::write_text(project / "worker.py", "import time\ntime.sleep(600)\n");
    for (const char* sub : {"Foo.app/Contents/MacOS", "tracer", "engine"}) fs::create_directories(home.root() / sub);
    const fs::path bundle_program =
        tembrix::testing::write_script(home.root() / "Foo.app" / "Contents" / "MacOS", "foo", "exit 0");
    const fs::path tracer = tembrix::testing::write_script(home.root() / "tracer", "heaptrack", "exit 0");
    // Stands in for the engine: records what it was asked to run and where, then leaves the
    // program running and ends, as a launcher that hands over does (its pid in "copy").
    const fs::path engine = tembrix::testing::write_script(
        home.root() / "engine", "tembrix",
        "pwd > \"$(dirname \"$0\")/cwd\"\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
        "shift 2\n\"$@\" > /dev/null 2>&1 &\necho $! > \"$(dirname \"$0\")/copy\"");
    // "python3" as the relaunch names it: the name on PATH when that is the executable that ran.
    const std::string executable = fs::canonical(kPython).string();
    std::string python = executable;
    if (const auto found = platform::find_program_on_path("python3")) {
        if (fs::equivalent(*found, executable)) python = found->string();
    }

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> start_directory;
        std::optional<std::string> executable_path;
        std::string key;
        bool relaunchable;
        std::string refusal;                    // the executor's reason when it is not
        std::vector<std::string> started;       // the engine's arguments when it is
        std::string started_in;
    };
    const std::vector<Case> cases{
        {"a terminal-started interpreter script", {"python3", "worker.py"}, project.string(), executable,
         "script:python:" + (project / "worker.py").string(), true, "",
         {"wrap", "--", python, (project / "worker.py").string()}, project.string()},
        {"a program started by absolute path", {"/bin/sleep", "600"}, std::nullopt, "/usr/bin/sleep", "sleep.group",
         true, "", {"wrap", "--", "/bin/sleep", "600"}, "/"},
        {"an executable inside an application bundle", {bundle_program.string()}, std::nullopt,
         bundle_program.string(), "foo.group", false,
         "wrap launch skipped: OS-managed target requires manual wrap command", {}, ""},
        {"a bare name found nowhere", {"no-such-program-here", "x.py"}, std::nullopt, std::nullopt, "none.group", false,
         "wrap launch failed: target executable is not a file: no-such-program-here", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(engine.parent_path() / "args");
        AppGroup group;
        group.key = c.key;
        group.display_name = c.name;
        // The program the wrap ends, whose environment it is started again with.
        auto running = platform::spawn({.program = "/bin/sleep", .args = {"600"}});
        ASSERT_TRUE(running) << running.error().to_string();
        struct Ended {
            platform::Child& child;
            ~Ended() {
                (void)child.kill(SIGKILL);
                (void)child.wait();
            }
        } ended{*running};
        group.lead_pid = running->pid();
        group.pids = {*group.lead_pid};
        group.executable_path = c.executable_path;
        group.launch_command = LaunchCommand{.executable = c.args.front(), .args = c.args, .env_flags = {},
                                             .working_directory = "/", .start_directory = c.start_directory};

        const bool card = ui::can_relaunch_under_wrap(&group, tracer.parent_path().string());
        const auto suggestions = actions::next_diagnostic_commands(group);
        ASSERT_FALSE(suggestions.empty());
        ASSERT_EQ(suggestions.back().tool, "wrap");
        const bool suggested = suggestions.back().explanation == kUserStarted;
        const auto record = app::execute_group_action(std::vector{group}, context.store, context.config, group.key,
                                                      "wrap",
                                                      {.platform = *machine, .engine_exe = engine,
                                                       .tracer_search_path = tracer.parent_path().string()});
        ASSERT_TRUE(record);
        EXPECT_EQ(card, c.relaunchable);
        EXPECT_EQ(suggested, c.relaunchable) << suggestions.back().explanation;
        EXPECT_EQ(record->success, c.relaunchable) << record->reason;
        if (c.relaunchable) {
            platform::Pid copy = 0;
            std::ifstream(engine.parent_path() / "copy") >> copy;
            if (copy > 0) (void)::kill(copy, SIGKILL);
            std::ifstream in(engine.parent_path() / "args");
            std::vector<std::string> started;
            for (std::string line; std::getline(in, line);) started.push_back(line);
            EXPECT_EQ(started, c.started);
            EXPECT_EQ(tembrix::testing::read_text(engine.parent_path() / "cwd"), c.started_in + "\n");
        } else {
            EXPECT_EQ(record->reason, c.refusal);
        }
    }
}

// Writes what it runs as to MARK, then, until RELEASE exists, moves to "/" and stays.
std::string recording_script(const fs::path& mark, const fs::path& release) {
    return fmt::format(R"py(import os, sys, time
line = "|".join([os.path.realpath(sys.executable), os.path.realpath(__file__)] + sys.argv[1:])
with open({}, "a") as out:
    out.write(line + "\n")
if not os.path.exists({}):
    os.chdir("/")
    while True:
        time.sleep(1)
)py",
                       "'" + mark.string() + "'", "'" + release.string() + "'");
}

std::vector<std::string> marked_lines(const fs::path& mark) {
    std::ifstream in(mark);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RelaunchRule, ThePastedWrapCommandStartsTheSameProgramAndScript) {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    const ServiceHome home;
    auto machine = std::make_shared<FixedRamMachine>();
    TembrixConfig config;
    config.footprint_floor_mb = 0;
    const app::BackendContext context = home.context(config, machine);

    struct Case {
        std::string name;
        fs::path folder;
        std::string script;               // its file name in the folder
        std::vector<std::string> command;  // as typed in the folder
        std::optional<std::string> link;   // a name in the folder linked to the interpreter
    };
    const fs::path work = home.root() / "work";
    const fs::path odd = home.root() / "odd dir" / "My App (beta) \u00fcn\u00ef";
    const std::vector<Case> cases{
        {"./devleak devleak.py in ~/work", work, "devleak.py", {"./devleak", "devleak.py"}, "devleak"},
        {"a relative path from a folder with blanks, brackets and accents", odd, "tool.py",
         {kPython, "./tool.py", "--size", "it's 4"}, std::nullopt},
        {"a bare script name", odd, "bare.py", {"python3", "bare.py"}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        const fs::path mark = home.root() / fmt::format("mark-{}", i);
        const fs::path release = home.root() / fmt::format("release-{}", i);
        tembrix::testing::write_text(c.folder / c.script, recording_script(mark, release));
        if (c.link) fs::create_symlink(kPython, c.folder / *c.link);

        platform::SpawnOptions options;
        // As a shell starts it: a relative program from the folder, a bare name from PATH.
        options.program = c.command.front();
        options.args.assign(c.command.begin() + 1, c.command.end());
        options.working_dir = c.folder;
        options.extra_env = {{"PWD", c.folder.string()}};
        options.output.mode = platform::OutputMode::Null;
        options.error.mode = platform::OutputMode::Null;
        auto started = platform::spawn(options);
        ASSERT_TRUE(started) << started.error().to_string();
        app::testing::MarkedReaper reaper("PWD=" + c.folder.string());
        const platform::Pid pid = started->pid();
        ASSERT_TRUE(app::testing::wait_until([&] {
            std::error_code ec;
            return marked_lines(mark).size() == 1 && fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec) == "/";
        }));

        const app::MonitorState state = app::rescan_monitor_state(context);
        const auto group = std::ranges::find_if(state.groups, [&](const AppGroup& g) {
            return std::ranges::find(g.pids, pid) != g.pids.end();
        });
        ASSERT_NE(group, state.groups.end());
        // The command of this case's program, whatever other Python program of another test leads
        // the group it shares.
        const std::optional<platform::ProcessIdentity> top = platform::current_identity(*machine, pid);
        ASSERT_TRUE(top);
        const std::optional<AppGroup> program = actions::with_top_command(*machine, *group, *top);
        ASSERT_TRUE(program);
        const std::string search = "/usr/bin:/bin";
        const auto line = actions::build_wrap_command(*program, {.engine_path = TEMBRIX_ENGINE_BIN, .search_path = search});
        ASSERT_TRUE(line);

        tembrix::testing::write_text(release, "");
        const fs::path fresh = home.root() / fmt::format("fresh-home-{}", i);
        fs::create_directories(fresh);
        const platform::RunResult ran = platform::run(
            {.program = "/bin/sh",
             .args = {"-c", *line},
             .extra_env = {{"PATH", search}, {"HOME", fresh.string()}, {"TEMBRIX_HEAPTRACK", ""},
                           {"PWD", fresh.string()}},
             .working_dir = fresh},
            std::chrono::seconds(120));
        EXPECT_TRUE(ran.success()) << *line << "\n" << ran.stderr_data;
        const auto lines = marked_lines(mark);
        ASSERT_EQ(lines.size(), 2u) << *line << "\n" << ran.stderr_data;
        EXPECT_EQ(lines[1], lines[0]) << *line;
        (void)started->kill(SIGKILL);
        (void)started->wait();
    }
}

// A command whose arguments hold control characters is copied as one line of printable
// characters that bash runs with the very same arguments.
TEST(RelaunchRule, ControlCharactersAreQuotedSoTheLineStaysOneLine) {
    const tembrix::testing::TempDir dir;
    fs::create_directories(dir.path() / "bundle");
    fs::create_directories(dir.path() / "bin");
    // Stands in for the engine: runs what follows "wrap --".
    const fs::path engine = tembrix::testing::write_script(dir.path() / "bundle", "tembrix",
                                                           "[ \"$1\" = wrap ] && [ \"$2\" = -- ] || exit 9\nshift 2\n"
                                                           "exec \"$@\"");
    const fs::path recorder = tembrix::testing::write_script(dir.path() / "bin", "record",
                                                             "printf '%s\\0' \"$@\" > \"$TEMBRIX_MARK\"");
    const fs::path mark = dir.path() / "args";
    const std::vector<std::string> arguments{
        "\x1b[31mred\x1b[0m", "two\nlines", "\x1b[201~ends a paste", "tab\there\r", "csi \xc2\x9b" "2J",
        "del\x7f", "it's a \\ $'quote'", "pl\u00e4in", "txt\u202eexe.sh", "\u2067isolated\u2069\u200f", "--password", "hunter2SECRETPW", "Authorization: Bearer abc.def.ghi"};
    std::vector<std::string> args{recorder.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    AppGroup group;
    group.key = "control.group";
    group.lead_pid = 1;
    group.pids = {1};
    group.launch_command = LaunchCommand{.executable = recorder.string(), .args = args,
                                         .env_flags = {"TEMBRIX_MARK=" + mark.string()}};
    const auto line = actions::build_wrap_command(group, {.engine_path = engine.string(), .search_path = ""});
    ASSERT_TRUE(line);
    for (const char c : *line) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a control byte in " << *line;
    }
    EXPECT_EQ(line->find("\xc2\x9b"), std::string::npos) << "a C1 control in " << *line;
    EXPECT_EQ(line->find("\u202e"), std::string::npos) << "a bidirectional override in " << *line;

    const platform::RunResult ran =
        platform::run({.program = "/bin/bash", .args = {"-c", *line}, .working_dir = dir.path()}, std::chrono::seconds(60));
    ASSERT_TRUE(ran.success()) << *line << "\n" << ran.stderr_data;
    std::string expected;
    for (const std::string& a : arguments) expected += a + '\0';
    EXPECT_EQ(tembrix::testing::read_text(mark), expected) << *line;

    // What the popover shows masks the secrets and keeps the rest; the copied line is untouched.
    const std::string shown = shown_command_line(*line);
    EXPECT_EQ(shown.find("hunter2SECRETPW"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("abc.def.ghi"), std::string::npos) << shown;
    EXPECT_NE(shown.find(recorder.string()), std::string::npos) << shown;
    EXPECT_NE(shown.find("'--password'"), std::string::npos) << shown;
    EXPECT_NE(line->find("hunter2SECRETPW"), std::string::npos);
}

TEST(RelaunchRule, TheShownLineMasksSecretValuesOnly) {
    struct Case {
        std::string line;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"tembrix wrap -- '/usr/bin/app' '--password' 'hunter2SECRETPW' '--port' '8080'",
         "tembrix wrap -- '/usr/bin/app' '--password' '[REDACTED]' '--port' '8080'"},
        {"tembrix wrap -- '/usr/bin/curl' '-H' 'Authorization: Bearer abc.def' 'https://example.com/x'",
         "tembrix wrap -- '/usr/bin/curl' '-H' 'Authorization: [REDACTED]' 'https://example.com/x'"},
        {"tembrix wrap -- '/home/u/app' '--token=ghp_abcdefghijklmnopqrstuvwxyz0123456789'",
         "tembrix wrap -- '/home/u/app' '--token=[REDACTED]'"},
        {"cd '/home/u/odd dir' && tembrix wrap -- '/usr/bin/python3' '/home/u/odd dir/job.py' 'plain'",
         "cd '/home/u/odd dir' && tembrix wrap -- '/usr/bin/python3' '/home/u/odd dir/job.py' 'plain'"},
        {"tembrix wrap -- '/usr/bin/openssl' 'enc' '-pass' 'pass:hunter2SECRETPW' '-in' 'a'",
         "tembrix wrap -- '/usr/bin/openssl' 'enc' '-pass' 'pass:[REDACTED]' '-in' 'a'"},
        {"tembrix wrap -- '/usr/bin/smbclient' '//h/s' '-U' 'alice%hunter2SECRETPW'",
         "tembrix wrap -- '/usr/bin/smbclient' '//h/s' '-U' 'alice%[REDACTED]'"},
        {"pmap -x 42", "pmap -x 42"},
        {"grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/42/smaps_rollup",
         "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/42/smaps_rollup"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_command_line(c.line), c.shown) << c.line;
}

}  // namespace relaunch_rule_test
}  // namespace tembrix::service
