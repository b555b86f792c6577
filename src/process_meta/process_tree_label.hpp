// The short phrase that describes an app group's process tree ("12-process tree, depth 3 from
// zsh"), shared by the state report and the popover's rows, incident card and detail panel.
#pragma once

#include <string>

#include "process_meta/records.hpp"

namespace tembrix::process_meta {

// "single process" for at most one process, "<n>-process tree" for one root or none, "<n>
// processes across <r> roots" otherwise; then ", depth <d>" when a tree of several processes is
// at least two levels deep; then " from <name>" when the group records an outside parent whose
// name is not blank (the name as stored, untrimmed). Never empty.
[[nodiscard]] std::string process_tree_label(const AppGroup& group);

}  // namespace tembrix::process_meta
