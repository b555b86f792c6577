#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/entry.hpp"

namespace tembrix {
namespace {

// Builds an error from its chain, outermost message first.
Error chain(const std::vector<std::string>& messages) {
    Error error(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error = std::move(error).context(*it);
    return error;
}

TEST(RenderError, CausesFollowUnderCausedBy) {
    struct Case {
        std::vector<std::string> chain;
        std::string text;
    };
    const std::vector<Case> cases{
        {{"status-smoke moved"}, "Error: status-smoke moved\n"},
        {{"reading /x/config.json", "No such file or directory (os error 2)"},
         "Error: reading /x/config.json\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {{"top", "middle", "bottom"}, "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n"},
        // Further lines of a cause stay indented under its first line.
        {{"top", "line one\nline two"}, "Error: top\n\nCaused by:\n    line one\n    line two\n"},
        {{"top", "a1\na2", "b"}, "Error: top\n\nCaused by:\n    0: a1\n       a2\n    1: b\n"},
        // A multi-line top message is printed as it is.
        {{"first\nsecond"}, "Error: first\nsecond\n"},
        {{"t", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
         "Error: t\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n    5: c5\n    6: c6\n"
         "    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_error(chain(c.chain)), c.text);
}

}  // namespace
}  // namespace tembrix
