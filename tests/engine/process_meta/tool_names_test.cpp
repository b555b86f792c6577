#include "process_meta/tool_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

using Strings = std::vector<std::string>;

TEST(NormalizeBasename, ReducesPathsAndArgumentsToTheProgramName) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"/usr/local/bin/node", "node"},
        {"C:\\tools\\ESBuild.EXE", "ESBuild"},  // either separator; suffix case ignored, name case kept
        {"tool/", ""},                          // ends in a separator
        {".js", ""},
        {".exe", ""},
        {"cli.mjs", "cli"},
        {"x.cjs", "x"},
        {"vite.config.js", "vite.config"},
        {"app.mjs.js", "app.mjs"},              // at most one suffix
        {"ab.MJS", "ab"},
        {"js", "js"},
        {"  vite\u00A0", "vite"},               // Unicode white space trimmed
        {"/p/ \u3000esbuild.js", "esbuild"},
        {"", ""},
        {"\xff\xfe.js", "\xff\xfe"},            // invalid UTF-8 kept as bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_basename(c.input), c.expected);
    }
}

TEST(DetectDevTool, LooksAtFourArgumentsThenNameThenPath) {
    struct Case {
        std::string name;
        std::string path;
        Strings args;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        // The interpreter in the first argument wins over the script it runs.
        {"node", "", {"/usr/local/bin/node", "/p/node_modules/vite/bin/vite.js"}, "node"},
        {"", "", {"C:\\tools\\ESBuild.EXE"}, "esbuild"},
        // Only the first four arguments count.
        {"zsh", "/bin/zsh", {"a", "b", "c", "d", "cargo"}, std::nullopt},
        {"zsh", "/bin/zsh", {"a", "b", "c", "cargo"}, "cargo"},
        {"com.docker.backend", "", {}, "docker-desktop-backend"},
        {"com.docker.hyperkit", "", {}, "docker-desktop-hyperkit"},
        {"", "/x/com.docker.virtualization", {}, "docker-desktop-virtualization"},
        // A versioned interpreter is that interpreter (Debian's python3 is python3.11).
        {"python3.12", "/usr/bin/python3.12", {"python3.12"}, "python3"},
        {"", "/usr/bin/python3.11", {}, "python3"},
        {"python2.7", "", {}, "python"},
        {"python3.x", "", {}, std::nullopt},
        {"", "", {"tool/", "cargo"}, "cargo"},  // an empty base name is skipped
        {"Cargo", "", {}, "cargo"},
        {"node", "", {"bash", "-c"}, "node"},  // the name after the arguments
        {"", "/opt/go/bin/gopls", {}, "gopls"},
        {"make", "/usr/bin/make", {"make", "-j8"}, std::nullopt},  // an archetype needle, not a tool
        {"", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " | " + c.path + " | " + (c.args.empty() ? "" : c.args.front()));
        EXPECT_EQ(detect_dev_tool(c.name, c.path, c.args), c.expected);
    }
}

TEST(DetectDevTool, SurvivesHugeAndBrokenArguments) {
    const Strings args{std::string(1 << 20, 'x'), "\xff\xfe", "", "\"\"", "=", "file://"};
    EXPECT_EQ(detect_dev_tool(std::string(100000, '/'), "\xc3", args), std::nullopt);
}

TEST(BrowserFamily, FindsFamilyKeyAndDisplayName) {
    struct Case {
        Archetype archetype;
        std::string name;
        std::string path;
        std::optional<AppFamily> expected;
    };
    const std::vector<Case> cases{
        {Archetype::Browser, "Google Chrome Helper (Renderer)",
         "/Applications/Google Chrome.app/Contents/Frameworks/x", AppFamily{"canonical.browser.chrome", "Chrome"}},
        {Archetype::Browser, "Chromium", "", AppFamily{"canonical.browser.chromium", "Chromium"}},
        // "chromium" stands before "chrome", which the path also holds.
        {Archetype::Browser, "chromium-browser", "/usr/lib/chromium/chrome",
         AppFamily{"canonical.browser.chromium", "Chromium"}},
        {Archetype::Browser, "OPERA", "", AppFamily{"canonical.browser.opera", "Opera"}},
        // Needles match anywhere, also in the path.
        {Archetype::Browser, "research", "", AppFamily{"canonical.browser.arc", "Arc"}},
        {Archetype::ElectronShell, "Helper", "/opt/Slack/slack", AppFamily{"canonical.electron.slack", "Slack"}},
        // No needle: the bundle's name, then the name without its helper suffixes.
        {Archetype::Browser, "Zen", "/Applications/Zen Browser.app/Contents/MacOS/zen",
         AppFamily{"canonical.browser.zen-browser", "Zen Browser"}},
        {Archetype::ElectronShell, "Foo Helper (GPU)", "/opt/foo/foo", AppFamily{"canonical.electron.foo", "Foo"}},
        {Archetype::ElectronShell, "Foo Helper", "/x/.app/y", AppFamily{"canonical.electron.foo", "Foo"}},
        {Archetype::ElectronShell, "Foo  Bar", "", AppFamily{"canonical.electron.foo--bar", "Foo  Bar"}},
        // Full Unicode lower-casing before the slug: KELVIN SIGN lower-cases to ASCII 'k'.
        {Archetype::Browser, "\u212Aite", "", AppFamily{"canonical.browser.kite", "\u212Aite"}},
        {Archetype::Browser, "Caf\u00e9 Reader", "", AppFamily{"canonical.browser.caf--reader", "Caf\u00e9 Reader"}},
        // Nothing left to name it by.
        {Archetype::Browser, " Helper", "", std::nullopt},
        {Archetype::Browser, "\u65e5\u672c", "", std::nullopt},  // slug empty
        {Archetype::Browser, "\xff\xfe", "\xff", std::nullopt},
        // Only Browser and ElectronShell have families.
        {Archetype::GenericApp, "chrome", "/usr/bin/chrome", std::nullopt},
        {Archetype::IDE, "Code", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " | " + c.path);
        EXPECT_EQ(browser_family(c.archetype, c.name, c.path), c.expected);
    }
}

TEST(AppDisplayName, TakesTheFirstRuleThatApplies) {
    struct Case {
        Archetype archetype;
        std::string name;
        std::optional<std::string> bundle_id;
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases{
        {Archetype::GenericApp, "notes", "a.b.Notes", "/usr/bin/notes", "Notes"},
        {Archetype::GenericApp, "notes", "Notes", "", "Notes"},
        {Archetype::GenericApp, "notes", "a.b.", "/usr/bin/notesd", "notesd"},  // empty piece skipped
        {Archetype::GenericApp, "notes", "", "/usr/bin/notesd", "notesd"},
        {Archetype::Browser, "Google Chrome", std::nullopt, "/opt/google/chrome/chrome", "Chrome"},
        {Archetype::GenericApp, "foo", std::nullopt, "/Applications/Foo Bar.app/Contents/MacOS/foo", "Foo Bar"},
        {Archetype::GenericApp, "foo", std::nullopt, "Foo.app/Contents/MacOS/foo", "Foo"},
        {Archetype::GenericApp, "y", std::nullopt, "/x/.app/y", ""},  // the bundle rule stands even when empty
        {Archetype::GenericApp, "foo", std::nullopt, "/usr/bin/", "foo"},
        {Archetype::GenericApp, "foo", std::nullopt, "", "foo"},
        {Archetype::GenericApp, "", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " | " + c.path);
        EXPECT_EQ(app_display_name(c.archetype, c.name, c.bundle_id, c.path), c.expected);
    }
}

TEST(StripQuotes, RemovesOnlyTheSurroundingQuotes) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"'\"a'b\"'", "a'b"},
        {"\"x\"", "x"},
        {"'''", ""},
        {"", ""},
        {"a\"", "a"},
        {" 'a' ", " 'a' "},  // white space is not a quote
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_quotes(c.input), c.expected);
    }
}

}  // namespace
}  // namespace tembrix::process_meta
