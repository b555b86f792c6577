// The /proc status and stat files of the processes a sampling pass reads, kept open from one pass
// to the next. Opening and closing a /proc file costs the kernel twice what rendering it does
// (the path walk, the permission check, the buffer it allocates for every open), and a pass every
// second reads the same files again and again.
//
// A kept descriptor stays bound to the process it was opened for: once that process has been
// reaped its reads fail, even when its pid has gone to a newer process, so a failed read drops
// the process's files and opens them afresh by path. The files of a pid the listing no longer
// shows are closed at the next listing. At most `budget` descriptors are kept; past it, files are
// read and closed as before. The engine keeps one such set for the whole process (the Linux
// platform shares it between all its instances), so that one budget bounds what it holds. Each kept file holds a page of kernel memory (the buffer it renders
// into): about 8 KiB per process, some 3 MiB at 400 processes, for half the CPU of a pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/process_identity.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

// "/proc/<pid>/<leaf>" without a heap allocation: these paths are built for every process on
// every pass.
class ProcFile {
public:
    ProcFile(Pid pid, std::string_view leaf) {
        const auto end = fmt::format_to_n(path_, sizeof path_ - 1, "/proc/{}/{}", pid, leaf);
        *end.out = '\0';
    }
    [[nodiscard]] const char* c_str() const { return path_; }

private:
    char path_[64];
};

enum class ProcLeaf { Status, Stat };

class OpenProcFiles {
public:
    explicit OpenProcFiles(std::size_t budget) : budget_(budget) {}

    // The whole text of /proc/<pid>/<leaf>, read into `storage` (which only ever grows); nothing
    // when the process is gone or the file cannot be read.
    [[nodiscard]] std::optional<std::string_view> read(Pid pid, ProcLeaf leaf, std::string& storage);

    // Closes the files of every pid not in `listed`: processes that have gone.
    void keep_only(std::span<const Pid> listed);

    // From now on keeps files open only for the pids of `chosen` (closing those of any other);
    // the files of every other process are read and closed. For an engine that watches a few
    // processes among a machine's many.
    void keep_only_for(std::span<const Pid> chosen);

    [[nodiscard]] std::size_t open_count() const { return open_; }
    // The errno of the open that failed in the last `read` that gave nothing, 0 when that read
    // failed otherwise (or when the last read gave the text).
    [[nodiscard]] int last_open_error() const { return last_open_error_; }

private:
    using Files = std::array<UniqueFd, 2>;  // by ProcLeaf
    void forget(Pid pid);

    std::size_t budget_;
    std::size_t open_ = 0;
    int last_open_error_ = 0;
    std::unordered_map<Pid, Files> files_;
    std::optional<std::vector<Pid>> chosen_;  // sorted; none: every process
};

// Half the soft limit on open files: the rest stays for the store, pipes, children and artifacts.
[[nodiscard]] std::size_t proc_file_budget();

// Raises the soft limit on open files to the hard limit (at most 65,536), so that the kept /proc
// files of a busy machine fit. Called once at the engine's start; failing leaves the limit as it
// was. The limit the engine was started with is remembered for its children.
void raise_open_file_limit();

// The soft limit on open files the engine was started with, when `raise_open_file_limit` changed
// it; nothing otherwise. Every child starts with this limit again: many programs still use
// select(), which breaks on descriptors above 1023, and rely on the usual limit to stay below.
[[nodiscard]] std::optional<std::uint64_t> started_open_file_limit();

}  // namespace tembrix::platform
