/*
 * Exercises opening, revealing and copying with shell scripts in place of xdg-open, wl-copy and
 * xclip, so no desktop session is needed. A FakeDesktop puts the scripts in a temporary directory
 * and makes that directory the whole of PATH; each recording script writes down the streams and
 * arguments it was given, and the test compares that record. An opener may still be running when
 * open_path returns, so those tests wait for the record, whereas a clipboard tool has finished by
 * the time copy_to_clipboard succeeds and its record is read at once. PATH belongs to the whole
 * process, so these tests cannot share it with threads that need the real one.
 */
#include "platform/desktop.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/files.hpp"
#include "support/scoped_home.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace tembrix::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::wait_until;
using testing::write_script;

// Sets PATH for one test, so that only the fake desktop tools of the test can be found.
class ScopedPath {
public:
    explicit ScopedPath(const fs::path& dir) {
        // Copied into a string, because setenv may invalidate what getenv returned.
        if (const char* old = std::getenv("PATH")) previous_ = old;
        ::setenv("PATH", dir.c_str(), 1);
    }
    // A PATH that was unset becomes unset again, which is not the same as an empty one.
    ~ScopedPath() {
        if (previous_) ::setenv("PATH", previous_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    // A copy would put PATH back a second time, possibly while another object still relies on its
    // own value.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    // Empty when PATH was not set at construction.
    std::optional<std::string> previous_;
};

// What a fake tool saw of its three standard streams, as the first line of its record.
constexpr std::string_view kRecordStreams =
    R"sh(streams="$(/bin/readlink /proc/$$/fd/0) $(/bin/readlink /proc/$$/fd/1) $(/bin/readlink /proc/$$/fd/2)")sh";
// What the record's stream line reads when standard input, output and error all lead to the null
// device.
constexpr std::string_view kNullStreams = "/dev/null /dev/null /dev/null";

// A directory of fake desktop tools, first (and only) on PATH. Each fake writes its record to
// <dir>/<tool>.record in one step (written aside, then renamed), so a test never reads half.
class FakeDesktop {
public:
    FakeDesktop() : path_(bin()) {}

    [[nodiscard]] fs::path bin() const { return dir_.path() / "bin"; }
    [[nodiscard]] fs::path record(std::string_view tool) const { return dir_.path() / (std::string(tool) + ".record"); }
    // Only the existence of this file counts. The opener polls for it and never reads it.
    [[nodiscard]] fs::path release() const { return dir_.path() / "release"; }

    // An opener that records its pid, streams and arguments, then stays until the test releases
    // it (or a minute has passed), like an opener that waits for the application it started.
    void add_opener() {
        const std::string out = record("xdg-open").string();
        // The record holds the pid, then the streams, then one line for each argument, and is in
        // place before the wait begins, so a test can examine an opener that is still running. The
        // wait is at most 1200 rounds of 0.05 seconds, which is 60 seconds. External commands are
        // called by full path, because PATH holds nothing but the fakes.
        write_script(bin(), "xdg-open",
                     std::string(kRecordStreams) + "\n" +
                         "printf '%s\\n' \"$$\" \"$streams\" \"$@\" > '" + out + ".tmp'\n"
                         "/bin/mv '" + out + ".tmp' '" + out + "'\n"
                         "i=0; while [ ! -e '" + release().string() + "' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done");
    }

    // A clipboard tool that records its streams and arguments, and its standard input in
    // <tool>.text; `after` runs once the input has been read.
    void add_clipboard_tool(std::string_view tool, std::string_view after = "exit 0") {
        const std::string out = record(tool).string();
        const std::string text = (dir_.path() / (std::string(tool) + ".text")).string();
        // The cat returns only at end of input, so the record appears after the sender has closed
        // the pipe. All arguments go on one line, which is blank when there are none. The `after`
        // text comes last and so decides how the tool ends.
        write_script(bin(), std::string(tool),
                     std::string(kRecordStreams) + "\n" +
                         "/bin/cat > '" + text + "'\n"
                         "printf '%s\\n' \"$streams\" \"$*\" > '" + out + ".tmp'\n"
                         "/bin/mv '" + out + ".tmp' '" + out + "'\n" + std::string(after));
    }

    [[nodiscard]] std::string text_of(std::string_view tool) const {
        return read_text(dir_.path() / (std::string(tool) + ".text"));
    }

private:
    // The order of these three members matters. The directory must exist before bin is made in it,
    // and bin before PATH points there; destruction runs backwards, so PATH is restored before the
    // directory goes.
    TempDir dir_;
    // A member rather than a statement in the constructor body, so that it runs between its two
    // neighbours.
    bool made_ = fs::create_directories(dir_.path() / "bin");
    ScopedPath path_;
};

// Tells a live process from one that has ended but is not yet reaped, which still has its pid and
// its /proc entry. In "42 (a) b) S 1" the state is the S two places after the last parenthesis;
// the search runs from the end because the process name may itself contain one.
bool still_running(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(OpenPath, HandsTheAbsolutePathToTheOpenerWithNullStreams) {
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* label;
        fs::path given;
        fs::path expected;
    };
    const Case cases[] = {
        {"absolute file", "/var/tmp/artifact dir/summary.json", "/var/tmp/artifact dir/summary.json"},
        {"relative path", "artifacts/x", cwd / "artifacts/x"},
        // Made absolute, a name that looks like an option can never be read as one.
        {"leading hyphen", "--help", cwd / "--help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory for each case, so a record left by the previous opener cannot end the
        // wait early.
        FakeDesktop desktop;
        desktop.add_opener();
        testing::write_text(desktop.release(), "");  // these openers end at once
        ASSERT_TRUE(open_path(c.given));
        ASSERT_TRUE(wait_until([&] { return fs::exists(desktop.record("xdg-open")); }));
        const std::string record = read_text(desktop.record("xdg-open"));
        // The pid differs on each run, so it is dropped and the rest compared whole. That also
        // proves there was a single argument: a path with a space that had been split would take
        // two lines.
        const std::string after_pid = record.substr(record.find('\n') + 1);
        EXPECT_EQ(after_pid, std::string(kNullStreams) + "\n" + c.expected.string() + "\n");
    }
}

TEST(OpenPath, ReturnsWhileTheOpenerStillRuns) {
    FakeDesktop desktop;
    desktop.add_opener();
    // No release file exists yet, so an open_path that waited for its opener to end would be held
    // here for the opener's full minute.
    ASSERT_TRUE(open_path("/tmp"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(desktop.record("xdg-open")); }));
    const std::string record = read_text(desktop.record("xdg-open"));
    const pid_t opener = std::stoi(record.substr(0, record.find('\n')));
    // Not fatal, so the opener is still released below when this fails.
    EXPECT_TRUE(still_running(opener)) << "the opener was waited for";
    testing::write_text(desktop.release(), "");
}

TEST(OpenPath, AnOpenerThatFailsOrIsMissingIsAnErrorWithItsReason) {
    struct Case {
        const char* name;
        const char* opener;
        // Empty when opening is expected to succeed.
        std::optional<std::string> message;
    };
    // These openers exit at once, so open_path has to notice an early failure even though it does
    // not wait for an opener that stays. Status 2 gets an explanation as well as its number;
    // status 7 has only the number.
    const Case cases[] = {
        {"opened", "exit 0", std::nullopt},
        {"no such path", "exit 2", "xdg-open could not open /tmp/x: the path does not exist (exit status: 2)"},
        {"code without a meaning", "exit 7", "xdg-open could not open /tmp/x (exit status: 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        write_script(desktop.bin(), "xdg-open", c.opener);
        const Status opened = open_path("/tmp/x");
        if (!c.message) {
            // The text after << is evaluated only when the check fails, so error() is not called
            // on a success.
            EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
        } else {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().to_string(), *c.message);
        }
    }
}

TEST(RevealPath, OpensTheContainingFolder) {
    struct Case {
        fs::path given;
        std::string opened;
    };
    // A trailing slash or "/." must not change the answer. The standard parent_path alone would
    // turn "/data/artifacts/snapshots/app_1/" into the same folder without the slash, not into the
    // one above it. The root has nothing above it and opens itself.
    const Case cases[] = {
        {"/data/artifacts/snapshots/app_1/summary.json", "/data/artifacts/snapshots/app_1"},
        {"/data/artifacts/snapshots/app_1", "/data/artifacts/snapshots"},
        {"/data/artifacts/snapshots/app_1/", "/data/artifacts/snapshots"},
        {"/data/artifacts/snapshots/app_1/.", "/data/artifacts/snapshots"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.string());
        FakeDesktop desktop;
        desktop.add_opener();
        testing::write_text(desktop.release(), "");
        ASSERT_TRUE(reveal_path(c.given));
        ASSERT_TRUE(wait_until([&] { return fs::exists(desktop.record("xdg-open")); }));
        const std::string record = read_text(desktop.record("xdg-open"));
        // The newline in front ties the match to a whole line, so a longer path with the same
        // ending would not pass.
        EXPECT_TRUE(record.ends_with("\n" + c.opened + "\n")) << record;
    }
}

TEST(OpenPath, FailsClearlyWithoutAnOpenerOrAPath) {
    FakeDesktop desktop;  // no tools at all
    const auto missing = open_path("/tmp");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), kNoOpenerMessage);  // says what to install
    const auto revealed = reveal_path("/tmp/x");
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error().message(), kNoOpenerMessage);
    // There is no opener here either, yet the error speaks of the path: an empty path is reported
    // ahead of a missing tool.
    const auto empty = open_path("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "cannot open an empty path");
}

TEST(Clipboard, TheTextArrivesWholeOnTheToolsStandardInput) {
    const std::string large(300000, 'x');  // several pipe buffers
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it. The empty text is a real case too: the tool must still run and see its input
    // end.
    const std::string cases[] = {"", "lsof -p 4242", "two\nlines\n", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93", large};
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        FakeDesktop desktop;
        desktop.add_clipboard_tool("wl-copy");
        ASSERT_TRUE(copy_to_clipboard(text));
        EXPECT_EQ(desktop.text_of("wl-copy"), text);
        // Standard input is our pipe; the output streams go nowhere near the service's.
        const std::string record = read_text(desktop.record("wl-copy"));
        // The link of a pipe reads "pipe:" and a number that varies, so only the beginning is
        // compared.
        EXPECT_TRUE(record.starts_with("pipe:")) << record;
        EXPECT_NE(record.find(" /dev/null /dev/null\n"), std::string::npos) << record;
        EXPECT_TRUE(record.ends_with("\n\n")) << "wl-copy takes no arguments: " << record;
    }
}

TEST(Clipboard, ChoosesWlCopyThenXclip) {
    struct Case {
        const char* label;
        bool wl_copy;
        bool xclip;
        // May be false only where wl_copy is true, since the permissions of a script that was
        // never written cannot be changed.
        bool wl_copy_executable;
        std::optional<std::string> used;  // none: no tool found
    };
    const Case cases[] = {
        {"both", true, true, true, "wl-copy"},
        {"xclip only", false, true, true, "xclip"},
        {"wl-copy not executable", true, true, false, "xclip"},
        {"neither", false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDesktop desktop;
        if (c.wl_copy) desktop.add_clipboard_tool("wl-copy");
        if (c.xclip) desktop.add_clipboard_tool("xclip");
        // Leaves the file in place without its execute bit, so a search that looked only for the
        // name would stop here and never reach xclip.
        if (!c.wl_copy_executable) fs::permissions(desktop.bin() / "wl-copy", fs::perms::owner_read | fs::perms::owner_write);
        const auto copied = copy_to_clipboard("vmmap 42 -summary");
        if (!c.used) {
            ASSERT_FALSE(copied);
            EXPECT_EQ(copied.error().to_string(), missing_clipboard_tool_message());
            continue;
        }
        ASSERT_TRUE(copied) << copied.error().to_string();
        EXPECT_EQ(desktop.text_of(*c.used), "vmmap 42 -summary");
        const std::string other = *c.used == "wl-copy" ? "xclip" : "wl-copy";
        // One copy must start one tool, not try both.
        EXPECT_FALSE(fs::exists(desktop.record(other))) << other << " ran as well";
        if (*c.used == "xclip") {
            // By default xclip fills the primary selection, so without this option the text would
            // not be in the clipboard that ordinary paste uses.
            EXPECT_TRUE(read_text(desktop.record("xclip")).ends_with("\n-selection clipboard\n"));
        }
    }
}

TEST(Clipboard, WithoutAToolTheFailureNamesTheToolAndPackageTheSessionNeeds) {
    struct Case {
        const char* label;
        std::optional<std::string> session_type;
        std::optional<std::string> wayland_display;
        std::optional<std::string> display;
        DisplaySession session;
        std::vector<std::string> named;  // tools and packages the message must name
    };
    // In the first case DISPLAY is set too, as it is when X programs run under Wayland, and the
    // session type decides. With no session type, either display variable is enough to tell the
    // session.
    const Case cases[] = {
        {"wayland by session type", "wayland", std::nullopt, ":0", DisplaySession::Wayland, {"wl-copy", "wl-clipboard"}},
        {"wayland by its display", std::nullopt, "wayland-0", std::nullopt, DisplaySession::Wayland,
         {"wl-copy", "wl-clipboard"}},
        {"x11 by session type", "x11", std::nullopt, std::nullopt, DisplaySession::X11, {"xclip"}},
        {"x11 by its display", std::nullopt, std::nullopt, ":99", DisplaySession::X11, {"xclip"}},
        {"no display at all", std::nullopt, std::nullopt, std::nullopt, DisplaySession::Unknown,
         {"xclip", "wl-clipboard", "X11", "Wayland"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All three variables are controlled in every round, so the session the tests are started
        // from cannot influence the result.
        const testing::ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
        const testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
        const testing::ScopedEnv display("DISPLAY", c.display);
        EXPECT_EQ(current_display_session(), c.session);
        FakeDesktop desktop;  // no clipboard tool on PATH
        const auto copied = copy_to_clipboard("lsof -p 4242");
        ASSERT_FALSE(copied);
        const std::string message = copied.error().to_string();
        EXPECT_EQ(message, missing_clipboard_tool_message(c.session));
        for (const auto& word : c.named) EXPECT_NE(message.find(word), std::string::npos) << word << " in " << message;
        // A known session gets advice for its own tool only. An unknown one must name both, so
        // neither of these two checks applies to it.
        if (c.session == DisplaySession::X11) EXPECT_EQ(message.find("wl-"), std::string::npos) << message;
        if (c.session == DisplaySession::Wayland) EXPECT_EQ(message.find("xclip"), std::string::npos) << message;
    }
}

TEST(Clipboard, AToolThatFailsIsAnError) {
    struct Case {
        const char* label;
        const char* after_reading;
        std::string text;
        std::string message;
        // The system's reason, kept apart from the message; when empty, the causes are not
        // checked.
        std::optional<std::string> cause;
    };
    // The last text is 1048576 bytes, far more than a pipe holds, so the write is still under way
    // when the tool exits and fails with EPIPE. A short text would fit in the pipe and the write
    // could succeed. The test also shows that the broken pipe comes back as an error rather than
    // ending the process by a signal.
    const Case cases[] = {
        {"exit code", "exit 3", "x", "wl-copy failed with status exit status: 3", std::nullopt},
        {"signal", "kill -KILL $$", "x", "wl-copy failed with status signal: 9 (SIGKILL)", std::nullopt},
        {"stops reading", "", std::string(1 << 20, 'y'), "write to wl-copy", os_error_text(EPIPE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDesktop desktop;
        // Chosen by its label, so the label here and in the table must stay the same. This script
        // never reads its input, whereas the recording tool would take in the whole text before
        // ending.
        if (std::string_view(c.label) == "stops reading") {
            write_script(desktop.bin(), "wl-copy", "exit 0");
        } else {
            desktop.add_clipboard_tool("wl-copy", c.after_reading);
        }
        const auto copied = copy_to_clipboard(c.text);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().message(), c.message);
        if (c.cause) {
            ASSERT_EQ(copied.error().causes().size(), 1U);
            EXPECT_EQ(copied.error().causes().front(), *c.cause);
        }
    }
}

}  // namespace
}  // namespace tembrix::platform
