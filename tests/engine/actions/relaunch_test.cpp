/*
 * Checks where a command would be started again and what would stop it, by running
 * launch_directory and missing_for_relaunch over tables of named cases. The cases use real files,
 * folders and modes made in temporary directories, so the answers depend on what is on disk while
 * a table runs. The later tables go through mismatches, which gathers differences as text; that
 * text can be handed back out of a body run as another user and compared with an empty string.
 * Tests that need an ordinary user or a mount skip themselves when the machine refuses one.
 */
#include "actions/relaunch.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/ordinary_user.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::actions {
namespace relaunch_places_test {

namespace fs = std::filesystem;

// A project folder holding a script, a configuration file and a data folder, and a folder the
// program moved to afterwards.
struct Folders {
    // Must stay the first member: the paths below are initialised from root.path(), and members
    // are initialised in the order they are declared.
    testing::TempDir root;
    fs::path project = root.path() / "project";
    fs::path moved = root.path() / "moved";
    // Never created, so it stands for a folder that has been removed.
    fs::path gone = root.path() / "gone";
    Folders() {
        // Creating the nested folder creates project as well. The folder named data lets an
        // option's value such as --out=data match something that is not a file.
        fs::create_directories(project / "data");
        fs::create_directories(moved);
        testing::write_text(project / "conf.toml", "x = 1\n");
        testing::write_text(project / "leaky.pl", "sleep 100;\n");
        // conf.toml exists only under project and other.toml only under moved, so the name a case
        // passes decides which of the two folders can match it.
        testing::write_text(moved / "other.toml", "x = 2\n");
    }
};

// Builds a command from its arguments; args must not be empty, since the first one becomes the
// executable. A start or work of nullopt leaves that field unset, which the cases use for "not
// known".
LaunchCommand command(std::vector<std::string> args, std::optional<fs::path> start, std::optional<fs::path> work) {
    // Braced initialisers are evaluated left to right, so args.front() is copied before args is
    // moved from. Swapping the two fields would read an emptied vector.
    LaunchCommand c{.executable = args.front(), .args = std::move(args), .env_flags = {}};
    if (start) c.start_directory = start->string();
    if (work) c.working_directory = work->string();
    return c;
}

// Where a command starts again: its PWD where the files it names relative to where it runs are,
// whatever they are (not only a program or a script); else where it was first seen working.
TEST(LaunchDirectory, ThePwdWhereTheRelativeArgumentsAre) {
    const Folders f;
    struct Case {
        std::string name;
        LaunchCommand command;
        // With nullopt, the case expects no folder at all.
        std::optional<fs::path> expected;
    };
    // The start folder wins only when an argument is found under it. With conf.toml, start project
    // and work "/", the answer is project; with other.toml, start project and work moved, nothing
    // matches under project, so the answer is moved. The working directory is returned even when
    // it no longer exists, as the case with both folders gone shows.
    const std::vector<Case> cases{
        {"a plain argument found in PWD, the program now in /",
         command({"/bin/cat", "conf.toml"}, f.project, "/"), f.project},
        {"an option's value found in PWD", command({"/bin/tool", "--out=data"}, f.project, "/"), f.project},
        {"no relative argument: nothing tells an inherited PWD apart", command({"/bin/sleep", "100"}, f.project, f.moved),
         f.moved},
        {"a relative script", command({"/usr/bin/perl", "./leaky.pl"}, f.project, "/"), f.project},
        {"a PWD the program did not start in: its files are where it works",
         command({"/bin/cat", "other.toml"}, f.project, f.moved), f.moved},
        {"a file in neither folder", command({"/bin/cat", "nowhere.toml"}, f.project, f.moved), f.moved},
        {"a PWD that is gone", command({"/bin/cat", "conf.toml"}, f.gone, f.moved), f.moved},
        {"a PWD and a working directory that are gone", command({"/bin/cat", "conf.toml"}, f.gone, f.gone), f.gone},
        {"a PWD that is gone, the files where it works",
         command({"/bin/cat", "other.toml"}, f.gone, f.moved), f.moved},
        {"no PWD: the working directory", command({"/bin/cat", "conf.toml"}, std::nullopt, f.moved), f.moved},
        {"a relative PWD is no start folder", command({"/bin/cat", "conf.toml"}, fs::path("rel"), f.moved), f.moved},
        {"neither known", command({"/bin/cat", "conf.toml"}, std::nullopt, std::nullopt), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto directory = launch_directory(c.command);
        // The two outcomes are compared apart because an empty expected value cannot be
        // dereferenced. If directory is empty where a folder is wanted, the comparison simply
        // fails, as an empty optional equals no string.
        if (c.expected) {
            EXPECT_EQ(directory, c.expected->string());
        } else {
            EXPECT_EQ(directory, std::nullopt);
        }
    }
}

// What a relaunch needs and no longer finds is named before anything is ended; nothing when it
// is all there.
TEST(MissingForRelaunch, NamesTheProgramTheScriptAndTheStartFolder) {
    const Folders f;
    const fs::path deleted = f.root.path() / "deleted";
    fs::create_directories(deleted);
    testing::write_text(deleted / "leaky.pl", "sleep 100;\n");
    const std::string kept_script = (f.project / "leaky.pl").string();
    const std::string lost_script = (deleted / "leaky.pl").string();
    // The script goes but its folder stays, so the expected message names the script alone. The
    // case built on f.gone lacks both and expects them joined in one sentence.
    fs::remove(deleted / "leaky.pl");

    struct Case {
        std::string name;
        AppGroup group;
        std::optional<std::string> missing;
    };
    // Cases without a third argument leave executable_path unset, so the program is then judged by
    // the command alone.
    const auto group = [](std::string key, std::optional<LaunchCommand> launch,
                          std::optional<std::string> executable = std::nullopt) {
        AppGroup g;
        g.key = std::move(key);
        g.launch_command = std::move(launch);
        g.executable_path = std::move(executable);
        return g;
    };
    // An existing executable_path outweighs a missing command: /opt/gone/app with /bin/sleep as
    // executable expects nothing missing, while the same program with no executable is reported as
    // gone. Script messages give the full path although the command says ./leaky.pl.
    const std::vector<Case> cases{
        {"a script that is still there", group("script:perl:" + kept_script,
                                               command({"/usr/bin/perl", "./leaky.pl"}, f.project, "/"), "/usr/bin/perl"),
         std::nullopt},
        {"a script deleted after the start",
         group("script:perl:" + lost_script, command({"/usr/bin/perl", "./leaky.pl"}, deleted, "/"), "/usr/bin/perl"),
         "the script " + lost_script + " no longer exists"},
        {"a script and its folder removed together",
         group("script:perl:" + (f.gone / "leaky.pl").string(), command({"/usr/bin/perl", "./leaky.pl"}, f.gone, f.gone),
               "/usr/bin/perl"),
         "the script " + (f.gone / "leaky.pl").string() + " and the start folder " + f.gone.string() +
             " no longer exist"},
        {"a program that is gone", group("g", command({"/opt/gone/app", "conf.toml"}, f.project, "/")),
         "the program /opt/gone/app no longer exists"},
        {"a program that is gone while its executable is there: that starts",
         group("g", command({"/opt/gone/app"}, f.project, "/"), "/bin/sleep"), std::nullopt},
        {"a start folder that is gone", group("g", command({"/bin/sleep", "100"}, f.gone, std::nullopt)),
         "the start folder " + f.gone.string() + " no longer exists"},
        {"no command, an executable that is gone", group("g", std::nullopt, "/opt/gone/app"),
         "the program /opt/gone/app no longer exists"},
        {"no command, an executable that is there", group("g", std::nullopt, "/bin/sleep"), std::nullopt},
        {"nothing known", group("g", std::nullopt), std::string(kRelaunchUnknown)},
    };
    // A fixed search path keeps the results independent of the PATH the test itself was started
    // with.
    const CommandPlaces places{.engine_path = std::nullopt, .search_path = "/usr/bin:/bin"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missing_for_relaunch(c.group, places), c.missing);
    }
}

// The uid the cases that need an ordinary user run as when the test runs as root: root reads
// and enters whatever it likes.
constexpr uid_t kOrdinaryUser = 65534;

// The body returns its findings as a string instead of asserting, and the caller asserts on the
// result. An error means the body could not be run as that user, which callers treat as a reason
// to skip.
std::expected<std::string, std::string> as_ordinary_user(const std::function<std::string()>& body) {
    return tembrix::test::as_ordinary_user(kOrdinaryUser, body);
}

// A table of what a relaunch would run and cannot, checked where it is made; the mismatches, one
// per line.
struct UnusableCase {
    std::string name;
    AppGroup group;
    std::optional<std::string> expected;
    // Unset and empty differ: unset means the environment is not known and the check is called
    // without one, while an empty list is a known environment that has no PATH.
    std::optional<std::vector<std::string>> environment = std::nullopt;  // the program's own
};

// Returns an empty string when every case agrees. Otherwise each differing case adds a line, so
// one failure shows them all rather than just the first.
std::string mismatches(const std::vector<UnusableCase>& cases) {
    // The temporary tool folders are not on this search path, so a tool placed there is found only
    // when a case supplies an environment naming its folder.
    const CommandPlaces places{.engine_path = std::nullopt, .search_path = "/usr/bin:/bin"};
    std::string out;
    for (const UnusableCase& c : cases) {
        const auto got = c.environment ? missing_for_relaunch(c.group, places, *c.environment)
                                       : missing_for_relaunch(c.group, places);
        if (got != c.expected) {
            out += c.name + ": got \"" + got.value_or("nothing") + "\", wanted \"" + c.expected.value_or("nothing") +
                   "\"\n";
        }
    }
    return out;
}

// The folder is given as the start directory and no working directory is set, so there is no
// second folder to fall back on when it is gone or cannot be entered.
AppGroup run_as(std::vector<std::string> args, const std::optional<fs::path>& folder,
                std::optional<std::string> executable = std::nullopt) {
    AppGroup g;
    g.key = "g";
    g.launch_command = command(std::move(args), folder, std::nullopt);
    g.executable_path = std::move(executable);
    return g;
}

// Replaces the whole mode instead of adding bits, so a file ends with exactly the permissions
// listed, whatever it was created or copied with.
void make_mode(const fs::path& path, fs::perms mode) { fs::permissions(path, mode, fs::perm_options::replace); }

// What the relaunch runs cannot be run, whoever asks: a file without its execute bits, an
// interpreter that cannot be run or is gone, one `env` does not find on the program's own PATH.
// Nothing is said of what can run: a script through `env` found on the program's PATH, or on the
// system's default where it has none.
TEST(MissingForRelaunch, NamesWhatCannotBeRunWhoeverAsks) {
    const testing::TempDir root;
    const fs::path bin = root.path() / "bin";
    const fs::path tools = root.path() / "tools";
    fs::create_directories(bin);
    fs::create_directories(tools);
    const fs::path perm = bin / "perm";
    fs::copy_file("/bin/true", perm);
    // Mode 0644 has no execute bit for anyone. That makes even root's exec fail, so the case holds
    // whichever user runs the test.
    make_mode(perm, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const fs::path lame = testing::write_script(tools, "lame-interp", "exit 0");
    make_mode(lame, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path mytool = testing::write_script(tools, "mytool", "exit 0");
    // Writes an executable file whose "#!" line is the given text and returns its path. The owner
    // has every right to it, so whatever a case reports must come from the interpreter named on
    // that line.
    const auto hashbang = [&](const std::string& name, const std::string& line) {
        const fs::path path = bin / name;
        testing::write_text(path, "#!" + line + "\nexit 0\n");
        make_mode(path, fs::perms::owner_all);
        return path.string();
    };
    const std::string lame_user = hashbang("lame-user", lame.string());
    const std::string gone_interp = hashbang("gone-interp", (tools / "gone").string());
    const std::string via_env = hashbang("via-env", "/usr/bin/env mytool");
    // Linux passes everything after the interpreter's path as one argument, here "-S mytool -x
    // --flag". The check has to split it as env does to learn that mytool is the program sought.
    const std::string via_env_split = hashbang("via-env-split", "/usr/bin/env -S mytool -x --flag");
    const std::string via_env_sh = hashbang("via-env-sh", "/usr/bin/env sh");
    const std::string via_env_long = hashbang("via-env-long", "/usr/bin/env --split-string=mytool -x");
    // A chain of two: nested names lame_user, which names lame. The message expected for it blames
    // the link that fails, so it speaks of lame as the interpreter of lame_user and leaves nested
    // out.
    const std::string nested = hashbang("nested", lame_user);
    // The name holds a real line break, while the expected message holds a backslash and an n,
    // which keeps the message on one line. The copy made from perm takes over its mode, so this
    // file lacks execute bits too.
    const std::string odd = (bin / "line\nbreak").string();
    fs::copy_file(perm, odd);
    // A whole environment entry, "PATH=" included, since it is put into the cases' environment
    // lists as it stands.
    const std::string tool_path = "PATH=" + tools.string() + ":/usr/bin:/bin";

    // Things that are gone share one sentence, joined by "and"; something gone and something that
    // cannot be run become two parts joined by "; ", the gone one first. With two PATH entries the
    // first decides: tool_path ahead of "PATH=/usr/bin:/bin" finds mytool.
    const std::vector<UnusableCase> cases{
        {"a file without its execute bits", run_as({perm.string(), "30"}, root.path()),
         "the program " + perm.string() + " cannot be run: permission denied"},
        {"without them, where the executable alone is the fallback",
         run_as({(bin / "gone").string()}, root.path(), perm.string()),
         "the program " + perm.string() + " cannot be run: permission denied"},
        {"no command, an executable without them", [&] {
             // run_as always builds a command and needs at least one argument, so a placeholder is
             // passed and the command is then cleared, leaving the executable path as the only
             // thing known.
             AppGroup g = run_as({"x"}, std::nullopt, perm.string());
             g.launch_command.reset();
             return g;
         }(),
         "the program " + perm.string() + " cannot be run: permission denied"},
        {"a path shown escaped", run_as({odd}, root.path()),
         "the program " + (bin / "line\\nbreak").string() + " cannot be run: permission denied"},
        {"an interpreter that cannot be run", run_as({lame_user}, root.path()),
         "the interpreter " + lame.string() + " of the program " + lame_user + " cannot be run: permission denied"},
        {"an interpreter that is gone", run_as({gone_interp}, root.path()),
         "the interpreter " + (tools / "gone").string() + " of the program " + gone_interp + " no longer exists"},
        {"an interpreter's own interpreter", run_as({nested}, root.path()),
         "the interpreter " + lame.string() + " of the program " + lame_user + " cannot be run: permission denied"},
        {"env on the engine's PATH, without the tool", run_as({via_env}, root.path()),
         "the interpreter mytool of the program " + via_env + " is not found on its PATH"},
        {"env on the program's PATH, which has the tool", run_as({via_env}, root.path()), std::nullopt,
         std::vector<std::string>{"HOME=/h", tool_path}},
        {"env -S on the program's PATH", run_as({via_env_split}, root.path()), std::nullopt,
         std::vector<std::string>{tool_path}},
        {"env --split-string= on the engine's PATH, without the tool", run_as({via_env_long}, root.path()),
         "the interpreter mytool of the program " + via_env_long + " is not found on its PATH"},
        {"env --split-string= on the program's PATH", run_as({via_env_long}, root.path()), std::nullopt,
         std::vector<std::string>{tool_path}},
        {"the first of two PATHs counts, as for env", run_as({via_env}, root.path()), std::nullopt,
         std::vector<std::string>{tool_path, "PATH=/usr/bin:/bin"}},
        {"env on the program's PATH, which lacks the tool", run_as({via_env}, root.path()),
         "the interpreter mytool of the program " + via_env + " is not found on its PATH",
         std::vector<std::string>{"PATH=/usr/bin:/bin"}},
        {"env without a PATH searches the system's default", run_as({via_env_sh}, root.path()), std::nullopt,
         std::vector<std::string>{}},
        {"a gone script and its gone folder, named together",
         run_as({"/bin/sh", (bin / "gone.sh").string()}, root.path() / "gone"),
         "the script " + (bin / "gone.sh").string() + " and the start folder " + (root.path() / "gone").string() +
             " no longer exist"},
        {"a gone folder beside a program that cannot be run", run_as({perm.string()}, root.path() / "gone"),
         "the start folder " + (root.path() / "gone").string() + " no longer exists; the program " + perm.string() +
             " cannot be run: permission denied"},
        {"all of it usable", run_as({mytool.string(), "--go"}, root.path()), std::nullopt},
    };
    EXPECT_EQ(mismatches(cases), "");
}

// What only an ordinary user is kept from: a file that cannot be read (a script its interpreter
// reads, a "#!" file), a folder that cannot be entered or reached. The running program's own
// executable needs no reading.
TEST(MissingForRelaunch, NamesWhatAnOrdinaryUserCannotReadOrEnter) {
    const auto run = as_ordinary_user([] {
        // Created inside the body, so the files belong to the user the body runs as and the owner
        // bits set below are the ones that apply.
        const testing::TempDir root;
        const fs::path bin = root.path() / "bin";
        fs::create_directories(bin);
        const fs::path script = testing::write_script(bin, "job.sh", "exit 0");
        // Write permission only. An interpreter opens its script for reading, so the missing read
        // bit is what the message names, and the missing execute bit goes unmentioned.
        make_mode(script, fs::perms::owner_write);
        const fs::path unread = testing::write_script(bin, "unread", "exit 0");
        // Executable but unreadable: the kernel may start a "#!" file like this, but the
        // interpreter then has to open it by path and cannot.
        make_mode(unread, fs::perms::owner_write | fs::perms::owner_exec);
        const fs::path binary = bin / "binary";
        fs::copy_file("/bin/true", binary);
        // A compiled program can be executed without read permission, so this one expects no
        // complaint when it is also the running executable.
        make_mode(binary, fs::perms::owner_exec);
        const fs::path shut = root.path() / "shut";
        fs::create_directories(shut);
        // On a folder the execute bit is the right to enter it; read and write alone do not give
        // that.
        make_mode(shut, fs::perms::owner_read | fs::perms::owner_write);
        const fs::path sealed = root.path() / "sealed";
        fs::create_directories(sealed / "inner");
        fs::copy_file("/bin/true", sealed / "prog");
        // Sealed last, because nothing could be created inside once every permission is gone. What
        // lies within still exists, so its cases expect "permission denied" and not "no longer
        // exists".
        make_mode(sealed, fs::perms::none);

        const std::vector<UnusableCase> cases{
            {"an interpreter's script that cannot be read", run_as({"/bin/sh", script.string()}, root.path()),
             "the script " + script.string() + " cannot be read: permission denied"},
            {"a #! file that cannot be read", run_as({unread.string()}, root.path()),
             "the program " + unread.string() + " cannot be read: permission denied"},
            {"an unreadable file that is the running executable",
             run_as({binary.string()}, root.path(), binary.string()), std::nullopt},
            {"a start folder that cannot be entered", run_as({"/bin/true"}, shut),
             "the start folder " + shut.string() + " cannot be entered: permission denied"},
            {"a start folder that cannot be reached", run_as({"/bin/true"}, sealed / "inner"),
             "the start folder " + (sealed / "inner").string() + " cannot be entered: permission denied"},
            {"a program that cannot be reached", run_as({(sealed / "prog").string()}, root.path()),
             "the program " + (sealed / "prog").string() + " cannot be run: permission denied"},
        };
        // Has to run before the mode is restored, or the sealed cases would find nothing wrong.
        std::string out = mismatches(cases);
        make_mode(sealed, fs::perms::owner_all);  // so that it can be removed
        return out;
    });
    // GTEST_SKIP returns from the test, so run is dereferenced below only when it holds a value.
    if (!run) GTEST_SKIP() << "needs an ordinary user, and this root test " << run.error();
    EXPECT_EQ(*run, "");
}

// A file system mounted without the right to run programs, for as long as it lives.
class NoExecMount {
public:
    // A failed mount is not thrown but kept in error_, so the test can skip with the reason.
    // Mounting usually needs root's privileges. An empty error_ also serves as the sign that the
    // mount is in place.
    explicit NoExecMount(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=4m") != 0) {
            error_ = std::strerror(errno);
        }
    }
    ~NoExecMount() {
        // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at
        // once even if something still uses it, and the result is dropped because a destructor has
        // no one to report it to.
        if (error_.empty()) (void)::umount2(dir_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time when it was destroyed.
    NoExecMount(const NoExecMount&) = delete;
    NoExecMount& operator=(const NoExecMount&) = delete;
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    fs::path dir_;
    std::string error_;
};

// A program with every execute bit on a file system that runs no programs: exec refuses it, and
// so does the check, saying why.
TEST(MissingForRelaunch, NamesAFileSystemThatRunsNoPrograms) {
    const testing::TempDir root;
    // Declared after root so that it is destroyed first: the file system is unmounted before the
    // temporary folder holding it goes away, also when the test skips.
    const NoExecMount mounted(root.path() / "noexec");
    if (!mounted.error().empty()) GTEST_SKIP() << "cannot mount a file system without exec here: " << mounted.error();
    const fs::path program = root.path() / "noexec" / "prog";
    fs::copy_file("/bin/true", program);
    // Everyone may execute the file, so the mount's MS_NOEXEC is the one thing left to refuse it,
    // and the message must name the file system instead of a denied permission.
    make_mode(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::vector<UnusableCase> cases{
        {"a program on it", run_as({program.string()}, root.path()),
         "the program " + program.string() + " cannot be run: its file system does not allow programs to run"},
    };
    EXPECT_EQ(mismatches(cases), "");
}

}  // namespace relaunch_places_test
}  // namespace tembrix::actions
