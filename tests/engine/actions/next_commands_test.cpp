/*
 * Checks the shell commands that the engine suggests for a group of processes, and that the
 * relaunch line it builds can be pasted into a shell. Small builders make an AppGroup, a table
 * pairs groups with expected suggestions, and the tests compare those with the results of
 * next_diagnostic_commands and build_wrap_command. Results depend on the CommandPlaces argument
 * and, for the relaunch entry, on the TEMBRIX_HEAPTRACK variable, so the two tests that turn on
 * that entry set the variable first. The last test goes beyond comparing text: it runs a built
 * line with /bin/sh and reads what the started script wrote.
 */
#include "actions/next_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::actions {
namespace {

// Expected where the first launch argument is an existing file and nothing marks the group as
// OS-managed.
constexpr std::string_view kUserStarted =
    "Relaunches this user-started process under Tembrix wrap mode for stronger evidence.";
constexpr std::string_view kOsManaged =
    "OS-managed apps cannot be attached in place; run this command yourself to start a wrapped copy.";

// One suggestion, matched to the result by its position in the list.
struct Expected {
    std::string tool;
    std::string command;
    std::string explanation;  // checked for the wrap entry only
};

// The order of the entries is part of the expectation, and a wrap entry, where there is one, comes
// last.
struct Case {
    std::string name;
    AppGroup group;
    std::vector<Expected> entries;
};

// Without a lead, the commands name the group's pid from the list: {900} gives "lsof -p 900".
AppGroup group(Archetype archetype, std::vector<std::int32_t> pids, std::optional<std::int32_t> lead = std::nullopt) {
    AppGroup g;
    g.key = "test.group";
    g.archetype = archetype;
    g.pids = std::move(pids);
    g.lead_pid = lead;
    return g;
}

// The args include the program itself as their first word, as in argv. The executable is a
// separate value, and the table shows it on the line only when args is empty.
AppGroup with_launch(AppGroup g, std::string executable, std::vector<std::string> args,
                     std::vector<std::string> env = {}) {
    // Replaces the whole launch command, so a working directory has to be set after this call, not
    // before.
    g.launch_command = LaunchCommand{.executable = std::move(executable), .args = std::move(args), .env_flags = std::move(env)};
    return g;
}

std::vector<Case> cases() {
    std::vector<Case> out;

    // Pid 1 comes first in the list but 4242 is the lead, so a command naming 1 would show that
    // the lead was ignored.
    out.push_back({"terminal without relaunch: memory summary, memory map, lsof against the lead pid",
                   group(Archetype::Terminal, {1, 4242}, 4242),
                   {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/4242/smaps_rollup", ""},
                    {"pmap", "pmap -x 4242", ""},
                    {"lsof", "lsof -p 4242", ""}}});

    // This archetype already starts with lsof. With no relaunch to offer, lsof would take the last
    // place, but it would then appear twice, so the list stays at two entries.
    out.push_back({"database without relaunch: lsof is not repeated",
                   group(Archetype::Database, {900}),
                   {{"lsof", "lsof -p 900", ""}, {"pmap", "pmap -x 900", ""}}});

    // /bin/sh is used because it exists on the machine, which the user-started explanation needs.
    // Each argument is quoted on its own, so "sleep 1" stays a single word after -c.
    out.push_back({"IDE with a launch command from a real file: memory summary, strace, user-started wrap",
                   with_launch(group(Archetype::IDE, {55}, 55), "/bin/sh", {"/bin/sh", "-c", "sleep 1"}),
                   {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/55/smaps_rollup", ""},
                    {"strace", "strace -f -e trace=%file -p 55", ""},
                    {"wrap", "tembrix wrap -- '/bin/sh' '-c' 'sleep 1'", std::string(kUserStarted)}}});

    // The launch command is a real file here too, so it is the archetype that changes the
    // explanation.
    out.push_back({"browser with a launch command is OS-managed",
                   with_launch(group(Archetype::Browser, {7}), "/bin/sh", {"/bin/sh"}),
                   {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/7/smaps_rollup", ""},
                    {"pmap", "pmap -x 7", ""},
                    {"wrap", "tembrix wrap -- '/bin/sh'", std::string(kOsManaged)}}});

    out.push_back({"electron shell with a launch command is OS-managed",
                   with_launch(group(Archetype::ElectronShell, {7}), "/bin/sh", {"/bin/sh"}),
                   {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/7/smaps_rollup", ""},
                    {"pmap", "pmap -x 7", ""},
                    {"wrap", "tembrix wrap -- '/bin/sh'", std::string(kOsManaged)}}});

    {
        // Of these six assignments only TEMBRIX_MODE is expected on the line. Only its value is
        // quoted: a shell does not read a word as an assignment when the name is quoted.
        auto g = with_launch(group(Archetype::GenericApp, {77}), "/usr/bin/python3", {"/usr/bin/python3", "it's.py"},
                             {"MallocStackLogging=1", "MallocStackLoggingNoCompact=1", "TEMBRIX_SESSION_ID=x",
                              "TEMBRIX_WRAP_LOG_LIMIT=1048576", "TEMBRIX_OWN_PROCESS=1", "TEMBRIX_MODE=a b"});
        // The quote in it's.py is written by closing the quoted text, adding an escaped quote and
        // opening it again. The explanation is left unchecked because it depends on whether the
        // first argument exists, and python3 need not be installed at that path.
        out.push_back({"quotes words and keeps only the assignments that belong on the line", g,
                       {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/77/smaps_rollup", ""},
                        {"pmap", "pmap -x 77", ""},
                        {"wrap", "TEMBRIX_MODE='a b' tembrix wrap -- '/usr/bin/python3' 'it'\\''s.py'", ""}}});
    }
    {
        // A bare flag in front of "tembrix" would turn into the command the shell runs.
        auto g = with_launch(group(Archetype::GenericApp, {8}), "/bin/sh", {"/bin/sh"},
                             {"rm", "1BAD=x", "=empty", "BAD-NAME=x", "_ok1=it's", "EMPTY="});
        // Four flags are dropped: "rm" has no '=', "1BAD" starts with a digit, "=empty" has no
        // name and "BAD-NAME" holds a hyphen. "EMPTY=" is kept, since an empty value is still a
        // valid assignment.
        out.push_back({"skips flags without '=' and names the shell would not take", g,
                       {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/8/smaps_rollup", ""},
                        {"pmap", "pmap -x 8", ""},
                        {"wrap", "_ok1='it'\\''s' EMPTY='' tembrix wrap -- '/bin/sh'", std::string(kUserStarted)}}});
    }
    {
        // The space in the path makes the quotes necessary: without them the shell would see two
        // words. The assignment still goes in front although there are no arguments.
        auto g = with_launch(group(Archetype::GenericApp, {9}), "/opt/my tool/run", {}, {"TEMBRIX_A=1"});
        out.push_back({"an empty argument list quotes the executable alone", g,
                       {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/9/smaps_rollup", ""},
                        {"pmap", "pmap -x 9", ""},
                        {"wrap", "TEMBRIX_A='1' tembrix wrap -- '/opt/my tool/run'", std::string(kOsManaged)}}});
    }
    {
        // There is no launch command at all here, so the line can carry neither arguments nor
        // assignments.
        auto g = group(Archetype::GenericApp, {10});
        g.executable_path = "/Applications/Foo.app/Contents/MacOS/Foo";
        out.push_back({"the executable path alone when nothing was captured", g,
                       {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/10/smaps_rollup", ""},
                        {"pmap", "pmap -x 10", ""},
                        {"wrap", "tembrix wrap -- '/Applications/Foo.app/Contents/MacOS/Foo'", std::string(kOsManaged)}}});
    }
    {
        // Differs from a plain /bin/sh launch by the bundle identifier, which alone is enough for
        // the OS-managed explanation.
        auto g = with_launch(group(Archetype::BuildTool, {11}), "/bin/sh", {"/bin/sh"});
        g.bundle_id = "com.example.tool";
        out.push_back({"a bundle identifier makes it OS-managed", g,
                       {{"lsof", "lsof -p 11", ""},
                        {"pmap", "pmap -x 11", ""},
                        {"wrap", "tembrix wrap -- '/bin/sh'", std::string(kOsManaged)}}});
    }
    {
        // The line is still offered, since the user can run it by hand; only the explanation
        // changes compared with a first argument that exists.
        auto g = with_launch(group(Archetype::Editor, {12}), "/no/such/program", {"/no/such/program"});
        out.push_back({"a first argument that is not a file is not relaunched in place", g,
                       {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/12/smaps_rollup", ""},
                        {"strace", "strace -f -e trace=%file -p 12", ""},
                        {"wrap", "tembrix wrap -- '/no/such/program'", std::string(kOsManaged)}}});
    }
    {
        // The two paths have different roles: the launch command gives the text of the line, while
        // the executable path decides the explanation.
        auto g = with_launch(group(Archetype::GenericApp, {13}), "/bin/sh", {"/bin/sh"});
        g.executable_path = "/x/Foo.app/Contents/MacOS/Foo";
        out.push_back({"an executable inside an app bundle is OS-managed", g,
                       {{"smaps_rollup", "grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/13/smaps_rollup", ""},
                        {"pmap", "pmap -x 13", ""},
                        {"wrap", "tembrix wrap -- '/bin/sh'", std::string(kOsManaged)}}});
    }
    // Even the wrap line, which names no pid, is withheld from the list when the group has no
    // process.
    out.push_back({"no pid: nothing to suggest", with_launch(group(Archetype::IDE, {}), "/bin/sh", {"/bin/sh"}), {}});
    return out;
}

// No engine path and an empty search path: the engine is "tembrix" and bare names stay as given.
const CommandPlaces kBarePlaces{.engine_path = std::nullopt, .search_path = ""};

TEST(NextDiagnosticCommands, TableOfGroups) {
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the loop runs.
    const testing::ScopedEnv tracer("TEMBRIX_HEAPTRACK", "/bin/sh");  // the relaunch needs one
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto list = next_diagnostic_commands(c.group, kBarePlaces);
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists and a longer result would read past the end of the expected entries.
        ASSERT_EQ(list.size(), c.entries.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The action carries the position in the list, so the first suggestion is
            // copy_next_command_0.
            EXPECT_EQ(list[i].action, "copy_next_command_" + std::to_string(i));
            EXPECT_EQ(list[i].tool, c.entries[i].tool);
            EXPECT_EQ(list[i].command, c.entries[i].command);
            // An empty explanation in the table means that the row does not check it.
            if (!c.entries[i].explanation.empty()) {
                EXPECT_EQ(list[i].explanation, c.entries[i].explanation);
            }
        }
        // The list and the direct call must agree: the same line when the list ends in wrap, and
        // no value when it does not. The row without pids takes neither branch, so it says nothing
        // about the direct call.
        const auto wrap = build_wrap_command(c.group, kBarePlaces);
        if (!c.entries.empty() && c.entries.back().tool == "wrap") {
            EXPECT_EQ(wrap, c.entries.back().command);
        } else if (!c.entries.empty()) {
            EXPECT_EQ(wrap, std::nullopt);
        }
    }
}

// Without the tracer no suggestion relaunches the program: the wrap line gives way to lsof where
// lsof is not listed yet. No suggestion ever attaches a tracer to the running program.
TEST(NextDiagnosticCommands, WithoutTheTracerNothingRelaunchesOrAttachesToTheProgram) {
    const testing::ScopedEnv no_tracer("TEMBRIX_HEAPTRACK", "");
    const CommandPlaces places{.engine_path = std::nullopt, .search_path = "/usr/bin:/bin"};
    struct Row {
        std::string name;
        AppGroup group;
        std::vector<std::string> tools;
    };
    // The editor and the browser get lsof in third place, where the wrap line would be. The build
    // tool has lsof in first place and so ends with two entries.
    const std::vector<Row> rows{
        {"an editor started by the user", with_launch(group(Archetype::Editor, {31}), "/bin/sh", {"/bin/sh"}),
         {"smaps_rollup", "strace", "lsof"}},
        {"a build tool, which lists lsof already", with_launch(group(Archetype::BuildTool, {32}), "/bin/sh", {"/bin/sh"}),
         {"lsof", "pmap"}},
        {"an OS-managed browser", with_launch(group(Archetype::Browser, {33}), "/bin/sh", {"/bin/sh"}),
         {"smaps_rollup", "pmap", "lsof"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> tools;
        for (const NextCommand& entry : next_diagnostic_commands(row.group, places)) {
            tools.push_back(entry.tool);
            // The spaces on both sides match wrap as a separate word of the command, not as part
            // of a path or a name.
            EXPECT_EQ(entry.command.find(" wrap "), std::string::npos) << entry.command;
            EXPECT_FALSE(entry.command.starts_with("heaptrack")) << entry.command;
        }
        // Comparing whole vectors checks the order and the count as well as the names.
        EXPECT_EQ(tools, row.tools);
    }
}

// The programs of Debian 12 that the suggestions may name, with the package that installs them
// and whether a desktop install can lack it (then the explanation must name the package).
struct DebianProgram {
    std::string_view program;
    std::string_view package;
    bool optional;
};
// A program newly used by a suggestion needs a row here, or the test below fails on the lookup.
// The package can differ from the program, as with pmap from procps.
constexpr DebianProgram kDebianPrograms[] = {
    {"pmap", "procps", false},
    {"grep", "grep", false},
    {"lsof", "lsof", true},
    {"strace", "strace", true},
};

TEST(NextDiagnosticCommands, EverySuggestionRunsADebianProgramAndNamesItsPackage) {
    // The loop relies on the enumerators being consecutive, with Browser first and
    // WrappedDevTarget last; one outside that range would not be tested. These groups carry no
    // launch command or executable path, so a wrap line has nothing to start.
    for (int a = static_cast<int>(Archetype::Browser); a <= static_cast<int>(Archetype::WrappedDevTarget); ++a) {
        SCOPED_TRACE(a);
        for (const NextCommand& entry :
             next_diagnostic_commands(group(static_cast<Archetype>(a), {321}), kBarePlaces)) {
            SCOPED_TRACE(entry.command);
            // The program is the text before the first space. For a command without a space, find
            // returns npos and substr yields the whole text.
            const std::string program = entry.command.substr(0, entry.command.find(' '));
            const auto* known = std::ranges::find(kDebianPrograms, program, &DebianProgram::program);
            // Has to end the test when the lookup fails, because the found row is dereferenced
            // below.
            ASSERT_NE(known, std::end(kDebianPrograms)) << program << " is not a Debian program";
            EXPECT_NE(entry.command.find("321"), std::string::npos);
            const bool names_package =
                entry.explanation.find("package " + std::string(known->package)) != std::string::npos;
            // Equality tests both directions: an optional program must have its package named, and
            // one that is always installed must not.
            EXPECT_EQ(names_package, known->optional) << entry.explanation;
        }
    }
}

// A suggested wrap command must run as pasted into a shell in the user's home: it names this
// engine where "tembrix" would not find it, and every file it starts by an absolute path.
TEST(BuildWrapCommand, NamesTheEngineAndEveryFileSoTheLineRunsAnywhere) {
    const testing::TempDir dir;
    for (const char* sub : {"bundle", "on-path", "other", "interpreters"}) {
        std::filesystem::create_directories(dir.path() / sub);
    }
    const auto engine = testing::write_script(dir.path() / "bundle", "tembrix", "exit 0");
    const auto on_path = dir.path() / "on-path";
    // The link and the engine have different paths but are the same file, so the engine is
    // recognised on PATH only if links are resolved.
    std::filesystem::create_symlink(engine, on_path / "tembrix");
    // A separate file with the same name and the same content as the engine, so neither of those
    // can prove that it is this engine.
    const auto other = dir.path() / "other";
    (void)testing::write_script(other, "tembrix", "exit 0");
    const auto interpreters = dir.path() / "interpreters";
    (void)testing::write_script(interpreters, "python3", "exit 0");
    const std::string quoted_engine = "'" + engine.string() + "'";
    const std::string python = (interpreters / "python3").string();

    struct Case {
        std::string name;
        CommandPlaces places;
        std::string key = "test.group";
        std::vector<std::string> args;
        std::optional<std::string> working_directory;
        std::string expected;  // after "<engine> wrap -- "
        std::string engine_word;
    };
    // The python3 written above is the one on this search path, so the expected interpreter path
    // does not depend on what the machine has installed.
    const CommandPlaces bundle_only{.engine_path = engine.string(), .search_path = interpreters.string()};
    // Only words that name a file to start are rewritten. "-u" takes no value, so leaker.py after
    // it is the script; "-W" takes one, so the first leaker.py stays and the second becomes
    // /w/leaker.py. "./tools/../leaker.py" is normalised to /home/u/proj/leaker.py. A script path
    // in the key wins over the working directory only when its file name matches. "data/x" is left
    // alone because it is an argument of the program.
    const std::vector<Case> cases{
        {"the engine not on PATH is named by its path", bundle_only, "test.group", {"/bin/sleep", "9"}, std::nullopt,
         "'/bin/sleep' '9'", quoted_engine},
        {"the engine found on PATH is named tembrix",
         {.engine_path = engine.string(), .search_path = on_path.string()}, "test.group", {"/bin/sleep"}, std::nullopt,
         "'/bin/sleep'", "tembrix"},
        {"another tembrix on PATH is not this engine",
         {.engine_path = engine.string(), .search_path = other.string()}, "test.group", {"/bin/sleep"}, std::nullopt,
         "'/bin/sleep'", quoted_engine},
        {"an engine path with a quote is quoted whole",
         {.engine_path = "/opt/it's/tembrix", .search_path = ""}, "test.group", {"/bin/sleep"}, std::nullopt,
         "'/bin/sleep'", "'/opt/it'\\''s/tembrix'"},
        {"a script is given by its path in the working directory", bundle_only, "test.group",
         {"python3", "-u", "leaker.py", "--size", "4"}, "/home/u/proj",
         "'" + python + "' '-u' '/home/u/proj/leaker.py' '--size' '4'", quoted_engine},
        {"the family key names where the script really is", bundle_only, "script:python:/home/u/src/leaker.py",
         {"python3", "leaker.py"}, "/", "'" + python + "' '/home/u/src/leaker.py'", quoted_engine},
        {"a key naming another script is not taken", bundle_only, "script:python:/home/u/src/other.py",
         {"python3", "./tools/../leaker.py"}, "/home/u/proj", "'" + python + "' '/home/u/proj/leaker.py'",
         quoted_engine},
        {"an option's value spelled like the script stays", bundle_only, "test.group",
         {"python3", "-W", "leaker.py", "leaker.py"}, "/w", "'" + python + "' '-W' 'leaker.py' '/w/leaker.py'",
         quoted_engine},
        {"a program given by a relative path", bundle_only, "test.group", {"./bin/sawtooth", "data/x"}, "/home/u/p",
         "'/home/u/p/bin/sawtooth' 'data/x'", quoted_engine},
        {"inline code names no script", bundle_only, "test.group", {"python3", "-c", "print(1)"}, "/w",
         "'" + python + "' '-c' 'print(1)'", quoted_engine},
        {"nothing to resolve against leaves the words", bundle_only, "test.group", {"nowhere3", "leaker.py"},
         std::nullopt, "'nowhere3' 'leaker.py'", quoted_engine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppGroup g = with_launch(group(Archetype::GenericApp, {5}), c.args.front(), c.args);
        g.key = c.key;
        // Dereferences the launch command, which with_launch has just set.
        g.launch_command->working_directory = c.working_directory;
        EXPECT_EQ(engine_command_word(c.places), c.engine_word);
        // Comparing the optional with a string makes a missing command a plain test failure, with
        // no dereference of an empty value.
        EXPECT_EQ(build_wrap_command(g, c.places), c.engine_word + " wrap -- " + c.expected);
    }
}

// A word that would break or reorder the line a person reads is written as escapes; the shell
// reads the same bytes back.
TEST(ShellQuote, CharactersThatBreakOrReorderTheLineAreEscaped) {
    struct Case {
        std::string word;
        std::string quoted;
    };
    // U+2028 is e2 80 a8 in UTF-8, and since plain single quotes cannot hold escapes, the word
    // takes the $'...' form. The dash U+2013 is e2 80 93: it shares the first two bytes, so the
    // third has to be looked at before escaping. In the U+202E row the e after \xae is a hex digit
    // too, but the escape ends after two digits.
    const std::vector<Case> cases{
        {"plain word", "'plain word'"},
        {"line\u2028next", "$'line\\xe2\\x80\\xa8next'"},
        {"para\u2029next", "$'para\\xe2\\x80\\xa9next'"},
        {"txt\u202eexe", "$'txt\\xe2\\x80\\xaeexe'"},
        {"dash\u2013ok", "'dash\u2013ok'"},  // a character beside them stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(shell_quote(c.word), c.quoted);
        // Splitting the quoted text again must give one word with the original bytes.
        const auto words = split_shell_words(c.quoted);
        ASSERT_TRUE(words);
        ASSERT_EQ(words->size(), 1u);
        EXPECT_EQ(words->front().value, c.word);
    }
}

TEST(BuildWrapCommand, ThePastedLineRunsFromTheUsersHome) {
    const testing::TempDir dir;
    const auto home = dir.path() / "home";
    const auto project = dir.path() / "project";
    for (const auto& sub : {home, project, dir.path() / "bundle"}) std::filesystem::create_directories(sub);
    // A stand-in for the engine in an app bundle, not on PATH: it runs what follows "wrap --".
    const auto engine = testing::write_script(dir.path() / "bundle", "tembrix",
                                              "[ \"$1\" = wrap ] && [ \"$2\" = -- ] || exit 9\nshift 2\nexec \"$@\"");
    (void)testing::write_script(project, "job.sh", "exit 0");
    // Overwrites the script's first body. The new one writes its directory and then its first
    // argument to the mark file, which shows where the line ran and how its words were split.
    testing::write_text(project / "job.sh", "pwd > \"$TEMBRIX_MARK\"\necho \"$1\" >> \"$TEMBRIX_MARK\"\n");
    // The quote and the space test the quoting of an assignment's value: a badly quoted path would
    // send the output elsewhere or break the line.
    const auto mark = dir.path() / "it's marked";

    // Both "sh" and "job.sh" are given without a directory. From the home directory, job.sh could
    // not be found unless the line names it by its full path.
    AppGroup g = with_launch(group(Archetype::GenericApp, {5}), "sh", {"sh", "job.sh", "an arg"},
                             {"TEMBRIX_MARK=" + mark.string()});
    g.launch_command->working_directory = project.string();
    // The same search path is used to build the line and to run it. The engine's directory is not
    // on it, so the line has to name the engine by its path.
    const std::string search = "/usr/bin:/bin";
    const auto command = build_wrap_command(g, {.engine_path = engine.string(), .search_path = search});
    ASSERT_TRUE(command);

    const platform::RunResult ran = platform::run(
        {.program = "/bin/sh",
         .args = {"-c", *command},
         .extra_env = {{"PATH", search}, {"HOME", home.string()}},
         .working_dir = home},
        std::chrono::seconds(60));
    // Stops here on failure, since the mark file may not exist then; the message shows the command
    // and what it wrote to stderr.
    ASSERT_TRUE(ran.success()) << *command << "\n" << ran.stderr_data;
    // The script reports the home directory, not the project, because the line names files by path
    // and does not change directory. "an arg" arriving whole shows that the quoting held.
    EXPECT_EQ(testing::read_text(mark), home.string() + "\nan arg\n") << *command;
}

}  // namespace
}  // namespace tembrix::actions
