// How the engine starts a child program: fork, set the child up with system calls only, exec.
// Used by spawn.hpp, which owns the pipes, files and the child's handle; nothing else starts a
// child through this. `close_descriptors` also serves any other forked copy of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/process_identity.hpp"

namespace tembrix::platform {

// What the child does between fork and exec, prepared in full beforehand: after a fork in a
// threaded process the child may only make system calls (another thread may have held the
// allocator's lock at the fork).
struct StreamPlan {
    int source = -1;       // a descriptor of the engine to put in place
    int null_flags = 0;    // for /dev/null
    bool null = false;     // open /dev/null in its place
};

struct ChildPlan {
    std::array<StreamPlan, 3> streams{};
    const char* working_dir = nullptr;
    bool new_session = false;
    bool die_with_parent = false;  // SIGKILL once the thread that forked it ends
    Pid parent = 0;                // the engine's pid, to tell that it ended before the child was set up
    std::optional<std::uint64_t> open_file_limit;
    std::span<const char* const> candidates;  // the paths to try, in order
    char* const* argv = nullptr;
    char* const* envp = nullptr;
};

// The paths an exec of `program` tries, as a PATH search does: the name itself when it holds a
// '/', else each directory of PATH (the system's default path when PATH is unset; an empty entry
// is the working directory).
[[nodiscard]] std::vector<std::string> program_candidates(const std::string& program);

// Closes every descriptor from `low` to `high`, both included, with system calls only, so that
// a forked copy of the engine may call it: close_range where the kernel offers it, and one by one
// up to the open-file limit where it does not (kernels before 5.9, sandboxes that refuse it).
void close_descriptors(unsigned low, unsigned high);

// Forks and runs the child: a session of its own when asked, killed when its parent ends when
// asked, every signal handler of the engine's back at its default, SIGPIPE and SIGXFSZ as the
// engine was started with them, the standard streams put in place, the working
// directory, the open-file limit, every other descriptor closed, an empty signal mask, then the
// first candidate that execs. The child's pid once its program runs, or the error that kept it
// from starting (the child is reaped then).
[[nodiscard]] Result<Pid> start_child(const ChildPlan& plan);

}  // namespace tembrix::platform
