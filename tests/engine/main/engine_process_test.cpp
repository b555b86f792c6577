// The built engine, run as a real process.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "run_engine.hpp"
#include "support/temp_dir.hpp"

namespace tembrix::testing {
namespace {

bool is_empty_dir(const std::string& path) { return std::filesystem::is_empty(path); }

// The data directory and config.json follow the XDG places; a relative or empty value is
// ignored for the default under HOME. Printing creates nothing.
TEST(EngineProcess, PrintsPathsInTheXdgPlacesAndCreatesNothing) {
    const TempDir home;
    const std::string h = home.path().string();
    struct Case {
        const char* label;
        std::map<std::string, std::optional<std::string>> env;
        std::string data;
        std::string config;
    };
    const Case cases[] = {
        {"HOME only", {{"HOME", h}}, h + "/.local/share/tembrix\n", h + "/.config/tembrix/config.json\n"},
        {"XDG places set",
         {{"HOME", h}, {"XDG_DATA_HOME", h + "/data"}, {"XDG_CONFIG_HOME", h + "/conf"}},
         h + "/data/tembrix\n",
         h + "/conf/tembrix/config.json\n"},
        {"relative XDG places",
         {{"HOME", h}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./conf"}},
         h + "/.local/share/tembrix\n",
         h + "/.config/tembrix/config.json\n"},
        {"empty XDG places",
         {{"HOME", h}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
         h + "/.local/share/tembrix\n",
         h + "/.config/tembrix/config.json\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const EngineRun data = run_engine({"print-data-dir"}, {.env = c.env});
        EXPECT_EQ(data.exit_status, 0) << data.err;
        EXPECT_EQ(data.out, c.data);
        EXPECT_EQ(data.err, "");

        const EngineRun config = run_engine({"print-config-path"}, {.env = c.env});
        EXPECT_EQ(config.exit_status, 0) << config.err;
        EXPECT_EQ(config.out, c.config);
        EXPECT_EQ(config.err, "");
    }
    EXPECT_TRUE(is_empty_dir(h));
}

TEST(EngineProcess, PathThatIsNotTextIsPrintedWithReplacementCharacters) {
    const TempDir tmp;
    const std::string home = tmp.path().string() + "/caf\xE9";
    const EngineRun run = run_engine({"print-data-dir"}, {.env = {{"HOME", home}}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, tmp.path().string() + "/caf\xEF\xBF\xBD/.local/share/tembrix\n");
}

TEST(EngineProcess, ExitStatusesAndStreams) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool has_out;
        std::string err_prefix;
    };
    const TempDir home;
    for (const Case& c : {
             Case{{"status-smoke"}, 1, false,
                  "Error: status-smoke moved to the tray app; run scripts/check_packaged_launch.sh instead\n"},
             Case{{"--help"}, 0, true, ""},
             Case{{"help", "inspect"}, 0, true, ""},
             Case{{"inspect", "-h"}, 0, true, ""},
             Case{{"--version"}, 2, false, "error: "},
             Case{{"wrap", "ls"}, 2, false, "error: "},
             Case{{"wrap"}, 2, false, "error: "},
             Case{{"inspect", "1234"}, 2, false, "error: "},
             Case{{"inspect", "--pid", "abc"}, 2, false, "error: "},
         }) {
        const EngineRun run = run_engine(c.args, {.env = {{"HOME", home.path().string()}}});
        const std::string shown = c.args.front();
        EXPECT_EQ(run.exit_status, c.status) << shown << "\n" << run.err;
        EXPECT_EQ(!run.out.empty(), c.has_out) << shown << "\n" << run.out;
        EXPECT_TRUE(run.err.starts_with(c.err_prefix)) << shown << "\n" << run.err;
        if (c.status == 1) {
            EXPECT_EQ(run.err, c.err_prefix);
        }
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
        }
    }
    // Neither help nor a usage error nor a failing command touched the data directory.
    EXPECT_TRUE(is_empty_dir(home.path().string()));
}

// The data directory cannot be made under a HOME that holds a file in the way: the command fails
// naming the folder it could not create, with the system's error under it.
TEST(EngineProcess, AFileInTheWayOfTheDataDirectoryIsNotADirectory) {
    const TempDir tmp;
    const std::string home_file = (tmp.path() / "home").string();
    { std::ofstream(home_file) << "not a directory"; }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", "--pid", "1"},
                                                 std::vector<std::string>{"wrap", "--", "true"}}) {
        const EngineRun run = run_engine(args, {.env = {{"HOME", home_file}, {"NO_COLOR", "1"}}});
        EXPECT_EQ(run.exit_status, 1) << args.front();
        EXPECT_TRUE(run.err.ends_with("Error: creating " + home_file + "/.local\n\nCaused by:\n    Not a directory (os error 20)\n"))
            << args.front() << "\n" << run.err;
        EXPECT_EQ(run.out, "") << args.front();
    }
}

// With SIGPIPE ignored, output to a pipe without a reader is a reported error, not a silent
// death by signal.
TEST(EngineProcess, ClosedStandardOutputIsAnErrorNotASignal) {
    const TempDir home;
    const EngineRun run =
        run_engine({"print-data-dir"}, {.env = {{"HOME", home.path().string()}}, .stdout_reader_closed = true});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.err.starts_with("Error: failed printing to stdout\n\nCaused by:\n    ")) << run.err;
    EXPECT_NE(run.err.find("(os error 32)"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tembrix::testing
