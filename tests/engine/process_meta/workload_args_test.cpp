/*
 * Checks, with tables of inputs and expected answers, how text from a command line is reduced to a
 * short label: a whole word, an option's value, the last parts of a path, a Swift workspace or a
 * package name. The inputs are plain strings, and none of the paths is created on disk here. Apart
 * from the yes-or-no word match, a function answers with an optional, where nullopt means that the
 * text yields no usable label.
 */
#include "process_meta/workload_args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

using Strings = std::vector<std::string>;
using Maybe = std::optional<std::string>;

// The needle must equal a whole word, so finding it inside a longer one is not enough: "vite-node"
// is a single word because the dash belongs to it, while '/', '@', '=' and ':' end a word. An
// empty text or an empty needle gives false.
TEST(HasToken, WordsAreRunsOfLettersDigitsUnderscoreAndDash) {
    struct Case {
        std::string text;
        std::string needle;
        bool expected;
    };
    const std::vector<Case> cases{
        {"npx vite", "vite", true},
        {"npx vite-node", "vite", false},
        {"npx vitest", "vite", false},
        {"/p/.bin/vite", "vite", true},
        {"@playwright/test", "playwright", true},
        {"a=vite:b", "vite", true},
        {"x\xc3\xa9vite\xc3\xa9y", "vite", true},  // non-ASCII separates words
        {"ipykernel_launcher", "ipykernel", false},
        {"", "vite", false},
        {"vite", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.needle);
        EXPECT_EQ(has_token(c.text, c.needle), c.expected);
    }
}

TEST(OptionValue, FirstMatchDecidesEvenWithoutAValue) {
    struct Case {
        Strings args;
        Maybe expected;
    };
    const std::vector<Case> cases{
        {{"x", "-scheme", "App"}, "App"},
        {{"x", " -scheme ", " App "}, "App"},
        {{"x", "-scheme=App"}, "App"},
        {{"x", "-scheme= ", "-scheme", "B"}, "B"},          // an empty "=" form is passed over
        {{"x", "-scheme", "-quiet", "-scheme", "B"}, std::nullopt},  // the bare name ends the search
        {{"x", "-scheme", ""}, std::nullopt},
        {{"x", "-scheme"}, std::nullopt},
        {{"x", "-schemer", "App"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(option_value(c.args, {"-scheme"}), c.expected);
    }
    // Several names: the first argument that matches any of them wins.
    const Strings args{"-project", "/p/B.xcodeproj", "-workspace", "/p/A.xcworkspace"};
    // The order of the arguments decides, not the order of the names: "-project" comes first in
    // args, so its value wins although "-workspace" is the first name asked for. The stem then
    // drops the folder and ".xcodeproj".
    EXPECT_EQ(option_file_stem(args, {"-workspace", "-project"}), "B");
}

// The number is an upper limit on the components kept, so a shorter path is returned whole.
TEST(PathTails, TrimUnquoteAndDropFileScheme) {
    EXPECT_EQ(path_tail(" 'file:///w/work/notebooks/' ", 2), "work/notebooks");
    EXPECT_EQ(path_tail("/a/./b//c/../d", 2), "c/d");  // "." and ".." are no names
    EXPECT_EQ(path_tail("solo", 2), std::nullopt);      // needs a '/'
    EXPECT_EQ(path_tail("/", 2), std::nullopt);
    EXPECT_EQ(path_tail_with_extension("test_api.py", "py", 3), "test_api.py");
    EXPECT_EQ(path_tail_with_extension("a/b/c/d/T.PY", "py", 3), "c/d/T.PY");
    EXPECT_EQ(path_tail_with_extension("a/.py", "py", 3), std::nullopt);  // a dot file has no extension
    EXPECT_EQ(path_tail_with_extension("a/x.py/..", "py", 3), std::nullopt);
    EXPECT_EQ(directory_tail("a/b/tests", 2), "b/tests");
    EXPECT_EQ(directory_tail("a/b/x.txt", 2), std::nullopt);
    EXPECT_EQ(directory_tail("tests", 2), std::nullopt);
    // The extension is compared without regard to case, but the name comes back as written.
    EXPECT_EQ(file_with_extension("/p/a.C", {"c"}), "a.C");
    EXPECT_EQ(file_with_extension(" /p/a.c ", {"c"}), std::nullopt);  // used untrimmed
    EXPECT_EQ(file_with_extension("/p/..", {"c"}), std::nullopt);
}

// The folder below DerivedData is a project name, a dash and a hash. The eight letters in
// "-abcdefgh" count as a hash, three do not, and neither does a tail holding '!'. Elsewhere the
// path is read from its end: for "/p/Shop/.build/debug" both "debug" and ".build" are skipped,
// which leaves "Shop".
TEST(SwiftWorkspaceFromPath, DerivedDataHashIsCutOtherwiseBuildFoldersAreSkipped) {
    struct Case {
        std::string path;
        Maybe expected;
    };
    const std::vector<Case> cases{
        {"/w/Library/Developer/Xcode/DerivedData/Shop-abcdefghijklmnop/Build", "Shop"},
        {"/w/DerivedData/My-App/Index.noindex", "My-App"},    // "App" is too short for a hash
        {"/w/DerivedData/My-App-abc!defghi/x", "My-App-abc!defghi"},
        {"/w/DerivedData/-abcdefgh/Build/Products", "-abcdefgh"},  // cut to nothing: the walk takes over
        {"/w/DerivedData", "DerivedData"},
        {"file:///p/Shop/.build/debug", "Shop"},
        {"/p/Shop/Build/Intermediates.noindex/GeneratedFiles", "Shop"},
        {"/build/release", std::nullopt},
        {"", std::nullopt},
        {"/p/\xff/build", "p"},                                   // a component that is not UTF-8 is left out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(swift_workspace_from_path(c.path), c.expected);
    }
}

// The last path component is the answer, except that an "@acme/" prefix stays with its package. A
// value that ends in '/' has an empty last component and so gives nullopt.
TEST(PackageScope, StripsQuotesFilterDotsAndLeadingDotSlash) {
    struct Case {
        std::string value;
        Maybe expected;
    };
    const std::vector<Case> cases{
        {"./packages/web...", "web"},
        {"...web", "web"},
        {"......web......", "web"},
        {"\"'@acme/web'\"", "@acme/web"},
        {"././apps/site", "site"},
        {" . ", std::nullopt},
        {"*", std::nullopt},
        {"apps/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(package_scope(c.value), c.expected);
    }
}

}  // namespace
}  // namespace tembrix::process_meta
