// The project workspace of a developer process: the nearest directory at or above a starting
// directory that holds a project marker, never looking above a configured workspace root.
// Answers and failures are cached so the file system is probed rarely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "process_meta/records.hpp"

namespace tembrix::process_meta {

// Files or folders whose presence makes a directory a project root, probed in this order.
inline constexpr std::array<std::string_view, 8> kProjectMarkers{
    ".git", "Cargo.toml", "package.json", "pyproject.toml", "go.mod", "pom.xml", "Makefile", "justfile"};

// The nearest directory, from `directory` upwards, that holds a project marker (any kind of
// entry, symbolic links followed). The walk stops at a configured root (whose own markers still
// count) or at the file-system root. Only the marker paths are queried, by status.
[[nodiscard]] std::optional<std::string> find_project_root(std::string_view directory,
                                                           std::span<const std::string> configured_roots);

// The workspace lookups of one sampler, with their caches. Paths are compared component by
// component: repeated separators and "." components make no difference. Not thread-safe: it
// belongs to the thread that runs its sampler.
class WorkspaceResolver {
public:
    static constexpr std::size_t kCacheLimit = 1024;
    // A miss is trusted for this long before the directory is probed again...
    static constexpr std::int64_t kMissReuseMs = 300000;
    // ...and forgotten by the end-of-pass trim once it is older than this.
    static constexpr std::int64_t kMissKeepMs = 599999;

    explicit WorkspaceResolver(std::vector<std::string> configured_roots = {});

    // The workspace of a directory (a working directory or an argument's directory, as `source`
    // says). Reads the wall clock for the miss cache.
    [[nodiscard]] WorkspaceMatch root_for_directory(std::string_view directory, std::uint8_t source);
    // The workspace of a file (normally the executable), searched from its parent directory.
    [[nodiscard]] WorkspaceMatch root_for_path(std::string_view path);

    // End-of-pass upkeep: halves the root cache once it holds more than the limit (first half
    // of its keys in iteration order) and forgets misses older than `kMissKeepMs` at `now_ms`.
    void trim_caches(std::int64_t now_ms);

    [[nodiscard]] const std::vector<std::string>& configured_roots() const { return configured_roots_; }
    [[nodiscard]] std::size_t root_cache_size() const { return root_cache_.size(); }
    [[nodiscard]] std::size_t miss_cache_size() const { return miss_cache_.size(); }

private:
    [[nodiscard]] WorkspaceMatch found(const std::string& project_root, std::uint8_t source) const;

    std::vector<std::string> configured_roots_;
    std::unordered_map<std::string, std::string> root_cache_;  // clean directory -> project root
    std::unordered_map<std::string, std::int64_t> miss_cache_;  // clean directory -> probe time
};

// The forms the sampler calls.
[[nodiscard]] WorkspaceMatch workspace_root_for_cwd(WorkspaceResolver& resolver, std::string_view directory,
                                                    std::uint8_t source);
[[nodiscard]] WorkspaceMatch workspace_root_for_path(WorkspaceResolver& resolver, std::string_view path);

}  // namespace tembrix::process_meta
