#include "process_meta/workspace.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <iterator>

#include "common/clock.hpp"
#include "common/text.hpp"

namespace tembrix::process_meta {

namespace {

// The path with repeated separators and "." components removed ("/a//./b/" gives "/a/b"), so
// that equal paths compare and hash equal as texts. ".." is kept: resolving it would need the
// file system.
std::string clean_path(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::string out = absolute ? "/" : "";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view piece = path.substr(pos, slash - pos);
        if (!piece.empty() && piece != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += piece;
        }
        pos = slash + 1;
    }
    return out;
}

// The parent of a clean path; nothing for the root, an empty path or a lone relative name (whose
// parent would be the engine's own working directory, which is no part of the process's path).
std::optional<std::string> parent_of(const std::string& clean) {
    if (clean.empty() || clean == "/") return std::nullopt;
    const std::size_t slash = clean.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    if (slash == 0) return std::string("/");
    return clean.substr(0, slash);
}

// True when `root` (clean) equals `path` (clean) or is a component-wise prefix of it.
bool contains_path(const std::string& root, const std::string& path) {
    if (root.empty()) return false;  // an empty setting names no directory
    if (root == path) return true;
    if (root == "/") return path.starts_with('/');
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

bool marker_exists(const std::string& directory, std::string_view marker) {
    std::string probe = directory;
    if (probe.back() != '/') probe += '/';
    probe += marker;
    // Longer paths fail with ENAMETOOLONG anyway; skip the call.
    if (probe.size() >= PATH_MAX) return false;
    struct stat st {};
    return ::stat(probe.c_str(), &st) == 0;
}

std::optional<std::string> find_clean_project_root(std::string current, std::span<const std::string> clean_roots) {
    // A NUL byte would silently cut the path handed to the system.
    if (current.empty() || current.find('\0') != std::string::npos) return std::nullopt;
    while (true) {
        for (const auto marker : kProjectMarkers) {
            if (marker_exists(current, marker)) return current;
        }
        for (const auto& root : clean_roots) {
            if (!root.empty() && root == current) return std::nullopt;
        }
        auto parent = parent_of(current);
        if (!parent) return std::nullopt;
        current = std::move(*parent);
    }
}

// now − then, saturating instead of overflowing on clock values from far apart.
std::int64_t elapsed_ms(std::int64_t now, std::int64_t then) {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(now, then, &diff)) return now < then ? INT64_MIN : INT64_MAX;
    return diff;
}

std::vector<std::string> clean_all(std::span<const std::string> paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(clean_path(p));
    return out;
}

}  // namespace

std::optional<std::string> find_project_root(std::string_view directory, std::span<const std::string> configured_roots) {
    return find_clean_project_root(clean_path(directory), clean_all(configured_roots));
}

WorkspaceResolver::WorkspaceResolver(std::vector<std::string> configured_roots)
    : configured_roots_(std::move(configured_roots)) {}

WorkspaceMatch WorkspaceResolver::found(const std::string& project_root, std::uint8_t source) const {
    WorkspaceMatch match;
    match.project_root = text::repair_utf8(project_root);
    for (const auto& root : configured_roots_) {
        if (contains_path(clean_path(root), project_root)) {
            match.configured_root = text::repair_utf8(root);
            break;
        }
    }
    match.kind = WorkspaceMatch::kKindFound;
    match.source = source;
    return match;
}

WorkspaceMatch WorkspaceResolver::root_for_directory(std::string_view directory, std::uint8_t source) {
    const std::string key = clean_path(directory);
    if (key.empty()) return WorkspaceMatch::none();
    if (const auto hit = root_cache_.find(key); hit != root_cache_.end()) return found(hit->second, source);

    const std::int64_t now = clock::now_ms();
    if (const auto miss = miss_cache_.find(key); miss != miss_cache_.end()) {
        if (elapsed_ms(now, miss->second) < kMissReuseMs) return WorkspaceMatch::none();
        miss_cache_.erase(miss);
    }
    auto root = find_clean_project_root(key, clean_all(configured_roots_));
    if (!root) {
        miss_cache_[key] = now;
        return WorkspaceMatch::none();
    }
    const auto inserted = root_cache_.insert_or_assign(key, std::move(*root)).first;
    return found(inserted->second, source);
}

WorkspaceMatch WorkspaceResolver::root_for_path(std::string_view path) {
    const auto parent = parent_of(clean_path(path));
    if (!parent) return WorkspaceMatch::none();
    return root_for_directory(*parent, WorkspaceMatch::kSourceExecutablePath);
}

void WorkspaceResolver::trim_caches(std::int64_t now_ms) {
    if (root_cache_.size() > kCacheLimit) {
        auto it = root_cache_.begin();
        for (std::size_t n = root_cache_.size() / 2; n > 0; --n) it = root_cache_.erase(it);
    }
    std::erase_if(miss_cache_, [&](const auto& entry) { return elapsed_ms(now_ms, entry.second) > kMissKeepMs; });
}

WorkspaceMatch workspace_root_for_cwd(WorkspaceResolver& resolver, std::string_view directory, std::uint8_t source) {
    return resolver.root_for_directory(directory, source);
}

WorkspaceMatch workspace_root_for_path(WorkspaceResolver& resolver, std::string_view path) {
    return resolver.root_for_path(path);
}

}  // namespace tembrix::process_meta
