/*
 * Tests of the text helpers behind group keys: slugify makes a key-friendly form of any text,
 * tab_or_extension_label uses such slugs to name one browser tab or extension, and two small
 * predicates search names. The slug rules matter to stored keys, since a changed dash gives a
 * different group.
 */
#include "process_meta/instance_label.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

using Strings = std::vector<std::string>;

TEST(Slugify, EachNonAlphanumericCharacterBecomesOneDash) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Dashes at both ends are dropped after the replacement, so "--Foo Bar_2--" gives foo-bar-2
    // and text without ASCII letters or digits gives an empty slug. The literals with \x escapes
    // are split before "b" because b is a hexadecimal digit and would be read as part of the
    // escape.
    const std::vector<Case> cases{
        {"--Foo Bar_2--", "foo-bar-2"},
        {"***", ""},
        {"a  b", "a--b"},                       // runs are not merged
        {"Caf\u00e9 Cr\u00e8me", "caf--cr-me"},  // one dash per character, not per byte
        {"\u00c5B", "b"},
        {"\u65e5\u672c\u8a9e", ""},
        {"\u212Aelvin", "elvin"},              // ASCII lower-casing only: KELVIN SIGN is no letter here
        {"a\xff\xfe" "b", "a--b"},              // each invalid byte stands for one character
        {"a\xe6\x97" "b", "a-b"},               // ...and so does a cut-off sequence
        {"/w/App", "w-app"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(slugify(c.input), c.expected);
    }
}

TEST(TabOrExtensionLabel, ExtensionFirstThenRendererOrigin) {
    struct Case {
        std::string what;
        Archetype archetype;
        Strings args;
        std::optional<std::string> expected;
    };
    // The origin keeps its port but loses its path, so /x is gone from tab-http-localhost-3000.
    // The IDE case has arguments that would name an extension in a browser, so the archetype alone
    // rules it out.
    const std::vector<Case> cases{
        {"extension id", Archetype::Browser, {"--type=renderer", "--extension-id=AbC_1"}, "extension-abc-1"},
        {"renderer origin with a port", Archetype::Browser, {"--type=renderer", "--app=http://localhost:3000/x"},
         "tab-http-localhost-3000"},
        {"electron renderer", Archetype::ElectronShell, {"--type=renderer", "https://Docs.Example.org"},
         "tab-https-docs-example-org"},
        {"id that slugs to nothing falls through to the tab", Archetype::Browser,
         {"--type=renderer", "--extension-id=***", "--app=https://a.io"}, "tab-https-a-io"},
        {"non-renderer with an origin", Archetype::Browser, {"--type=utility", "--app=https://a.io"}, std::nullopt},
        {"renderer without an origin", Archetype::Browser, {"--type=renderer"}, std::nullopt},
        {"not a browser", Archetype::IDE, {"--type=renderer", "--extension-id=abc"}, std::nullopt},
        {"no arguments", Archetype::Browser, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tab_or_extension_label(c.archetype, c.args), c.expected);
    }
}

// Names match as substrings, so "knowledge" contains "edge". Case counts, which leaves
// lower-casing to the caller, and a tab is no space.
TEST(ArchetypeTextHelpers, ContainsAnyNameAndSpace) {
    constexpr std::array<std::string_view, 2> names{"edge", "arc"};
    EXPECT_TRUE(contains_any_name("knowledge base", names));
    EXPECT_TRUE(contains_any_name("arc", names));
    EXPECT_FALSE(contains_any_name("Edge", names));
    EXPECT_FALSE(contains_any_name("", names));
    EXPECT_TRUE(has_space("arc browser"));
    EXPECT_FALSE(has_space("arc\tbrowser"));
}

}  // namespace
}  // namespace tembrix::process_meta
