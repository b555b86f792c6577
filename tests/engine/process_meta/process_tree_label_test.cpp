#include "process_meta/process_tree_label.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tembrix::process_meta {
namespace {

AppGroup tree_group(std::size_t processes, std::size_t roots, std::uint32_t depth,
                    std::optional<std::string> parent) {
    AppGroup group;
    for (std::size_t i = 0; i < processes; ++i) group.pids.push_back(static_cast<std::int32_t>(100 + i));
    for (std::size_t i = 0; i < roots; ++i) group.process_tree.root_pids.push_back(static_cast<std::int32_t>(100 + i));
    group.process_tree.max_depth = depth;
    group.process_tree.external_parent_name = std::move(parent);
    return group;
}

TEST(ProcessTreeLabel, BasePhraseDepthAndParent) {
    struct Case {
        std::size_t processes;
        std::size_t roots;
        std::uint32_t depth;
        std::optional<std::string> parent;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0, 0, 0, std::nullopt, "single process"},
        {1, 1, 5, std::nullopt, "single process"},  // no depth part for a lone process
        {1, 1, 0, "zsh", "single process from zsh"},
        {2, 1, 1, std::nullopt, "2-process tree"},
        {2, 0, 1, std::nullopt, "2-process tree"},  // no recorded root counts as one tree
        {3, 1, 2, std::nullopt, "3-process tree, depth 2"},
        {7, 3, 4, "launchd", "7 processes across 3 roots, depth 4 from launchd"},
        {12, 2, 1, std::nullopt, "12 processes across 2 roots"},
        {1000, 1, 3, std::nullopt, "1000-process tree, depth 3"},  // no digit grouping
        {2, 1, 1, "   ", "2-process tree"},                        // a blank name adds nothing
        {2, 1, 1, "\u3000\u00a0", "2-process tree"},               // Unicode white space is blank too
        {2, 1, 1, "", "2-process tree"},
        {2, 1, 1, " zsh ", "2-process tree from  zsh "},          // kept as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(process_tree_label(tree_group(c.processes, c.roots, c.depth, c.parent)), c.expected);
    }
}

}  // namespace
}  // namespace tembrix::process_meta
