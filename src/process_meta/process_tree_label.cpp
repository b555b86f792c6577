/*
 * Describes a group's process tree in one phrase, built from its size, roots, depth and outside
 * parent, such as "4 processes across 2 roots, depth 3 from zsh".
 */
#include "process_meta/process_tree_label.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace tembrix::process_meta {

std::string process_tree_label(const AppGroup& group) {
    const std::size_t processes = group.pids.size();
    const std::size_t roots = group.process_tree.root_pids.size();
    std::string label;
    // An empty group also reads as a single process.
    if (processes <= 1) {
        label = "single process";
    } else if (roots <= 1) {
        // Also covers a group with no recorded root.
        label = fmt::format("{}-process tree", processes);
    } else {
        label = fmt::format("{} processes across {} roots", processes, roots);
    }
    // A lone process has no depth worth naming, whatever the tree recorded.
    if (processes >= 2 && group.process_tree.max_depth >= 2) {
        label += fmt::format(", depth {}", group.process_tree.max_depth);
    }
    const auto& parent = group.process_tree.external_parent_name;
    // A blank parent name is dropped, so the label never ends in a bare "from".
    if (parent && !text::trim_unicode(*parent).empty()) {
        label += " from ";
        label += *parent;
    }
    return label;
}

}  // namespace tembrix::process_meta
