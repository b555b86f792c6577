#include "process_meta/shell_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

// A cluster holding a letter that takes a word ("-ovi") is read one way by bash and dash and another
// by zsh and fish. Each row was checked by running that shell with these words.
TEST(ShellWords, EachShellReadsAClusterOfOptionsItsOwnWay) {
    struct Case {
        std::vector<std::string> args;
        ShellCommand expected;
    };
    const auto script = [](std::size_t at) { return ShellCommand{.source = ShellSource::Script, .script = at}; };
    const ShellCommand input{.source = ShellSource::StandardInput};
    const ShellCommand command_line{.source = ShellSource::CommandLine};
    const std::vector<Case> cases{
        // bash: every letter is an option, and each letter that takes a word takes the next one.
        {{"bash", "-ovi", "vi", "x.sh"}, script(3)},  // "-o vi", "-v", "-i"
        {{"bash", "-ovi", "x.sh"}, input},            // x.sh taken for an option name: bash refuses it
        {{"bash", "-ovi", "vi"}, input},
        {{"bash", "-oc", "vi", "echo hi"}, command_line},
        {{"bash", "-oO", "vi", "extglob", "x.sh"}, script(4)},
        {{"/usr/bin/bash", "-Oo", "extglob", "vi", "x.sh"}, script(4)},
        {{"-bash", "-io", "vi", "x.sh"}, script(3)},
        {{"bash", "+ovx", "vi", "x.sh"}, script(3)},
        {{"bash", "-os", "vi", "a", "b"}, input},  // "a" and "b" are the arguments of standard input's script
        // dash (sh here) reads a cluster as bash does; it has no "-O".
        {{"dash", "-ovi", "vi", "x.sh"}, script(3)},
        {{"dash", "-ovi", "x.sh"}, input},  // dash refuses x.sh as an option name
        {{"sh", "-oe", "errexit", "x.sh"}, script(3)},
        {{"/bin/sh", "-oxo", "vi", "noglob", "x.sh"}, script(4)},
        {{"sh", "-oc", "vi", "echo hi"}, command_line},
        {{"dash", "-ovs", "vi", "a", "b"}, input},
        {{"dash", "-io", "vi", "x.sh"}, script(3)},
        // zsh and fish: a letter that takes a word takes the rest of its cluster, else the next word.
        {{"zsh", "-ovi", "x.zsh"}, script(2)},
        {{"zsh", "-ovi", "vi", "x.zsh"}, script(2)},  // "vi" is the script zsh runs
        {{"zsh", "-oc", "echo hi"}, script(2)},       // "-o c", which zsh refuses: no command line
        {{"zsh", "-io", "vi", "x.zsh"}, script(3)},
        {{"-zsh", "-ovi", "-i"}, input},
        {{"fish", "-Cecho hi", "x.fish"}, script(2)},
        {{"fish", "-iCtrue", "x.fish"}, script(2)},
        {{"fish", "-C", "true", "x.fish"}, script(3)},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const auto read = shell_command(c.args);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->source, c.expected.source);
        EXPECT_EQ(read->script, c.expected.script);
    }
}

}  // namespace
}  // namespace tembrix::process_meta
