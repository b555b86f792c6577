// Whether a wrapped command ran programs other than the one that was started: children of its
// own (a launcher script running its program), or another program in its place (a shim that
// execs). The allocation trace covers only the program that was started, since the tracer's
// library takes itself out of the environment of the programs it runs; a run whose command ran
// others says so.
//
// Read from what the kernel keeps: the command's children while it runs, its executable and
// name, and, once it has ended but before it is reaped, the page faults of the children it
// waited for (any program that ran leaves some) and the name it ended under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_identity.hpp"

namespace tembrix::session {

// The fields of /proc/<pid>/stat this needs: the name and the minor page faults of the children
// the process waited for. None when the text is not a stat line.
struct EndLook {
    std::string comm;
    std::uint64_t children_faults = 0;
};
[[nodiscard]] std::optional<EndLook> parse_end_look(std::string_view stat);

// The name the kernel gives a process started from `program`: its base name, cut at 15 bytes.
[[nodiscard]] std::string started_comm(std::string_view program);

class StartedPrograms {
public:
    // Right after the program `program` (as it was asked for) started as `root`.
    StartedPrograms(platform::Pid root, std::string_view program);

    // A look while the root runs; `has_child` says whether a process of the last pass names it
    // as its parent.
    void look(bool has_child);
    // The last look, once the root has exited and before it is reaped.
    void look_at_end();
    // Records what an end look read (for tests and look_at_end).
    void note_end(const EndLook& end);

    [[nodiscard]] bool seen() const { return seen_; }

private:
    platform::Pid root_;
    std::optional<std::string> start_exe_;
    // The names the root had while it ran its first program: a program may rename itself.
    std::vector<std::string> own_names_;
    bool seen_ = false;
};

}  // namespace tembrix::session
