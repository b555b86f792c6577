// How the sampler tells what kind of program a process is: its archetype rows (first match
// wins, substring needles) and the bundle identifier read from an app bundle's Info.plist.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "process_meta/archetype.hpp"
#include "support/temp_dir.hpp"
#include "support/case_names.hpp"

namespace tembrix::process_meta {
namespace {

struct ArchetypeCase {
    const char* what;
    std::string name;
    std::string path;
    std::optional<std::string> bundle_id;
    Archetype expected;
};

class SampledArchetype : public ::testing::TestWithParam<ArchetypeCase> {};

TEST_P(SampledArchetype, FirstMatchingRowDecides) {
    const ArchetypeCase& c = GetParam();
    EXPECT_EQ(classify_sampled_archetype(c.name, c.path, c.bundle_id), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SampledArchetype,
    ::testing::Values(
        ArchetypeCase{"docker beats every later row", "Docker Desktop Helper", "", std::nullopt,
                      Archetype::ContainerRuntime},
        ArchetypeCase{"utm is a VM", "utmctl", "/usr/bin/utmctl", std::nullopt, Archetype::VM},
        ArchetypeCase{"name lower-cased before matching", "PostgreSQL", "", std::nullopt, Archetype::Database},
        ArchetypeCase{"edge inside knowledge", "Knowledge Base", "", std::nullopt, Archetype::Browser},
        ArchetypeCase{"arc alone", "Arc", "", std::nullopt, Archetype::Browser},
        ArchetypeCase{"arc with a suffix word", "Arc Helper", "", std::nullopt, Archetype::Browser},
        ArchetypeCase{"arc only as a prefix of a word is not a browser", "archiver", "", std::nullopt,
                      Archetype::GenericApp},
        ArchetypeCase{"browser from the bundle identifier", "Foo", "", std::string("org.example.Browser"),
                      Archetype::Browser},
        ArchetypeCase{"code helper is an Electron shell", "Code Helper", "", std::nullopt, Archetype::ElectronShell},
        ArchetypeCase{"xcode with code helper skips the Electron row", "Xcode Code Helper", "", std::nullopt,
                      Archetype::GenericApp},
        ArchetypeCase{"xcode by name", "Xcode", "", std::nullopt, Archetype::IDE},
        ArchetypeCase{"IDE from a jetbrains bundle", "idea", "", std::string("com.jetbrains.intellij"),
                      Archetype::IDE},
        ArchetypeCase{"nvim is an editor", "nvim", "/usr/bin/nvim", std::nullopt, Archetype::Editor},
        ArchetypeCase{"tmux is a terminal", "tmux: server", "", std::nullopt, Archetype::Terminal},
        ArchetypeCase{"ld inside worldserver", "worldserver", "", std::nullopt, Archetype::BuildTool},
        ArchetypeCase{"a needle missing from the dev-tool list: make", "make", "", std::nullopt,
                      Archetype::BuildTool},
        ArchetypeCase{"go by name whatever the path", "go", "/opt/whatever", std::nullopt, Archetype::BuildTool},
        ArchetypeCase{"gopls by the executable's base name", "server", "/home/u/bin/GOPLS", std::nullopt,
                      Archetype::BuildTool},
        ArchetypeCase{"steam is a game", "steamwebhelper", "", std::nullopt, Archetype::Game},
        ArchetypeCase{"game from the bundle identifier", "foo", "", std::string("com.example.Game"),
                      Archetype::Game},
        ArchetypeCase{"daemon name under /usr/", "cfprefsd", "/usr/sbin/cfprefsd", std::nullopt,
                      Archetype::BackgroundDaemon},
        ArchetypeCase{"launchd outside /usr/", "launchd", "/sbin/launchd", std::nullopt,
                      Archetype::BackgroundDaemon},
        ArchetypeCase{"a name with a space is no daemon", "my d", "/usr/bin/x", std::nullopt, Archetype::GenericApp},
        ArchetypeCase{"two-byte names are no daemon", "xd", "/usr/bin/xd", std::nullopt, Archetype::GenericApp},
        ArchetypeCase{"agents directory", "helper-thing", "/opt/agents/helper-thing", std::nullopt,
                      Archetype::BackgroundDaemon},
        ArchetypeCase{"anything else", "Notes", "/opt/notes/notes", std::nullopt, Archetype::GenericApp},
        ArchetypeCase{"empty facts", "", "", std::nullopt, Archetype::GenericApp}),
    ::tembrix::testing::NameFromWhat{});

class BundleIdentifier : public ::testing::Test {
protected:
    // Creates <root>/<bundle>/Contents/Info.plist with the given bytes; returns the bundle dir.
    std::string make_bundle(const std::string& bundle, const std::string& plist) {
        const auto contents = root_ / bundle / "Contents";
        std::filesystem::create_directories(contents / "MacOS");
        std::ofstream(contents / "Info.plist", std::ios::binary) << plist;
        return (root_ / bundle).string();
    }

    const testing::TempDir tmp_;
    const std::filesystem::path root_ = tmp_.path();
};

TEST_F(BundleIdentifier, ReadsTheOuterBundlesPlist) {
    const std::string outer = make_bundle(
        "Visual Studio Code.app",
        "<plist><dict>\n<key>CFBundleIdentifier</key>\n  <string> com.microsoft.VSCode\n</string></dict></plist>");
    make_bundle("Visual Studio Code.app/Contents/Frameworks/Code Helper (Renderer).app",
                "<key>CFBundleIdentifier</key><string>com.microsoft.VSCode.helper.Renderer</string>");
    const std::string helper =
        outer + "/Contents/Frameworks/Code Helper (Renderer).app/Contents/MacOS/Code Helper (Renderer)";
    EXPECT_EQ(bundle_identifier_for_path(helper), "com.microsoft.VSCode");
}

TEST_F(BundleIdentifier, FallsBackToTheBundleName) {
    struct Case {
        const char* what;
        std::string bundle;
        std::string plist;
        std::string expected;
    };
    const Case cases[] = {
        {"binary property list", "Foo Bar.app", std::string("bplist00\xd1\x01\x02\xff", 12), "app.local.foo-bar"},
        {"key without a string", "One.app", "<key>CFBundleIdentifier</key><true/>", "app.local.one"},
        {"blank value", "Two.app", "<key>CFBundleIdentifier</key><string> \t</string>", "app.local.two"},
        {"no key", "Three.app", "<key>CFBundleName</key><string>x</string>", "app.local.three"},
        {"unicode name lower-cased fully", "\xc3\x84pfel Tool.app", "", "app.local.\xc3\xa4pfel-tool"},
    };
    for (const Case& c : cases) {
        const std::string dir = make_bundle(c.bundle, c.plist);
        EXPECT_EQ(bundle_identifier_for_path(dir + "/Contents/MacOS/x"), c.expected) << c.what;
    }
    EXPECT_EQ(bundle_identifier_for_path((root_ / "Missing.app/Contents/MacOS/missing").string()),
              "app.local.missing");
}

// A pass must never block on what sits where a plist belongs.
TEST_F(BundleIdentifier, OnlyRegularFilesAreRead) {
    const auto contents = root_ / "Piped.app" / "Contents";
    std::filesystem::create_directories(contents);
    ASSERT_EQ(::mkfifo((contents / "Info.plist").c_str(), 0600), 0);
    EXPECT_EQ(bundle_identifier_for_path((contents / "MacOS/piped").string()), "app.local.piped");

    const auto dir_plist = root_ / "Dir.app" / "Contents" / "Info.plist";
    std::filesystem::create_directories(dir_plist);
    EXPECT_EQ(bundle_identifier_for_path((root_ / "Dir.app/Contents/MacOS/d").string()), "app.local.dir");
}

TEST(BundleIdentifierText, PathsOutsideBundlesAndOddStems) {
    EXPECT_EQ(bundle_identifier_for_path("/usr/bin/foo"), std::nullopt);
    EXPECT_EQ(bundle_identifier_for_path("/opt/Foo.app/foo"), std::nullopt);  // no "/Contents/"
    EXPECT_EQ(local_bundle_identifier("/x/.app"), "app.local..app");
    EXPECT_EQ(local_bundle_identifier("/x/My.Tool.app"), "app.local.my.tool");
    EXPECT_EQ(plist_bundle_identifier("<string>early</string><key>CFBundleIdentifier</key><string>late</string>"),
              "late");
}

}  // namespace
}  // namespace tembrix::process_meta
