#include "actions/relaunch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::actions {
namespace relaunch_places_test {

namespace fs = std::filesystem;

// A project folder holding a script, a configuration file and a data folder, and a folder the
// program moved to afterwards.
struct Folders {
    testing::TempDir root;
    fs::path project = root.path() / "project";
    fs::path moved = root.path() / "moved";
    fs::path gone = root.path() / "gone";
    Folders() {
        fs::create_directories(project / "data");
        fs::create_directories(moved);
        testing::write_text(project / "conf.toml", "x = 1\n");
        testing::write_text(project / "leaky.pl", "sleep 100;\n");
        testing::write_text(moved / "other.toml", "x = 2\n");
    }
};

LaunchCommand command(std::vector<std::string> args, std::optional<fs::path> start, std::optional<fs::path> work) {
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
        std::optional<fs::path> expected;
    };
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
    fs::remove(deleted / "leaky.pl");

    struct Case {
        std::string name;
        AppGroup group;
        std::optional<std::string> missing;
    };
    const auto group = [](std::string key, std::optional<LaunchCommand> launch,
                          std::optional<std::string> executable = std::nullopt) {
        AppGroup g;
        g.key = std::move(key);
        g.launch_command = std::move(launch);
        g.executable_path = std::move(executable);
        return g;
    };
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
    const CommandPlaces places{.engine_path = std::nullopt, .search_path = "/usr/bin:/bin"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missing_for_relaunch(c.group, places), c.missing);
    }
}

}  // namespace relaunch_places_test
}  // namespace tembrix::actions
