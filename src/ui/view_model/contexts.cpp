/*
 * Joins groups, running sessions and artifacts into borrowed records. Each builder first indexes
 * the artifacts by group key or session id and the sessions or groups by root pid, then walks its
 * own list once and looks the partners up, which avoids comparing every pair. Ties are settled
 * while indexing: the newest artifact and the first session or group in monitor order win. No
 * state outlives a call.
 */
#include "ui/view_model/contexts.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tembrix::ui {

namespace {

// Newer capture wins; an equal capture time goes to the later entry of the list.
bool newer_or_equal(const ArtifactMetadata& candidate, const ArtifactMetadata* current) {
    // A null current means nothing has been chosen yet. Capture times 100, 200, 200 end with the
    // third entry, because >= lets an equal time replace the one before.
    return current == nullptr || candidate.captured_at_ms >= current->captured_at_ms;
}

// Session root pid -> the first group (monitor order) that holds it. Only the roots are looked
// for: there are a few sessions at most, against every process of every group.
std::unordered_map<std::int32_t, const AppGroup*> first_group_by_root_pid(const app::MonitorState& state) {
    // The index is seeded with a null group for each root pid and filled in afterwards, so a pid
    // that no group holds stays in the map with null.
    std::unordered_map<std::int32_t, const AppGroup*> index;
    for (const auto& active : state.active_sessions) {
        if (active.session.root_pid) index.try_emplace(*active.session.root_pid, nullptr);
    }
    // Without a root pid to look for, the walk over every process is skipped.
    if (index.empty()) return index;
    for (const auto& group : state.groups) {
        for (const std::int32_t pid : group.pids) {
            // The null test keeps the first group found; a later group listing the same pid does
            // not replace it.
            if (const auto it = index.find(pid); it != index.end() && it->second == nullptr) it->second = &group;
        }
    }
    return index;
}

}  // namespace

// Groups with an own key are left out, so the result can be shorter than state.groups and its
// positions must not be used to index that list.
std::vector<GroupContext> build_group_contexts(const app::MonitorState& state,
                                               std::span<const ArtifactMetadata> artifacts) {
    std::unordered_map<std::string_view, const ArtifactMetadata*> latest;
    for (const auto& artifact : artifacts) {
        // Indexing creates a null slot for a key not seen before, which newer_or_equal accepts at
        // once.
        auto& slot = latest[artifact.app_group_key];
        if (newer_or_equal(artifact, slot)) slot = &artifact;
    }
    // Root pid -> position of the first session (monitor order) started with it.
    std::unordered_map<std::int32_t, std::size_t> session_by_root;
    for (std::size_t i = 0; i < state.active_sessions.size(); ++i) {
        // try_emplace leaves an existing entry alone, so the earliest session keeps a root pid
        // that occurs twice.
        if (const auto root = state.active_sessions[i].session.root_pid) session_by_root.try_emplace(*root, i);
    }
    // Both sets hold views of the state's own strings, so lookups copy no keys.
    const std::unordered_set<std::string_view> ignored(state.ignored_keys.begin(), state.ignored_keys.end());
    const std::unordered_set<std::string_view> own(state.own_keys.begin(), state.own_keys.end());

    std::vector<GroupContext> contexts;
    contexts.reserve(state.groups.size());
    for (const auto& group : state.groups) {
        // Tembrix's own processes are no finding: no row, list item, lead or detail is made of them.
        if (own.contains(group.key)) continue;
        GroupContext context{.group = &group};
        // The list's size stands for "no session". If the group's pids match sessions 2 and 0, min
        // settles on 0 whatever the order of the pids.
        std::size_t first = state.active_sessions.size();
        for (const std::int32_t pid : group.pids) {
            if (const auto it = session_by_root.find(pid); it != session_by_root.end()) first = std::min(first, it->second);
        }
        if (first < state.active_sessions.size()) context.session = &state.active_sessions[first].session;
        if (const auto it = latest.find(group.key); it != latest.end()) context.artifact = it->second;
        context.ignored = ignored.contains(group.key);
        contexts.push_back(context);
    }
    return contexts;
}

// Gives one context per active session, in the same order, even when neither a group nor an
// artifact is found.
std::vector<SessionContext> build_session_contexts(const app::MonitorState& state,
                                                   std::span<const ArtifactMetadata> artifacts) {
    std::map<Uuid, const ArtifactMetadata*> latest;
    for (const auto& artifact : artifacts) {
        // An artifact without a session id can belong to no session here; build_group_contexts
        // still finds it by its group key.
        if (!artifact.session_id) continue;
        auto& slot = latest[*artifact.session_id];
        if (newer_or_equal(artifact, slot)) slot = &artifact;
    }
    const auto group_by_pid = first_group_by_root_pid(state);

    std::vector<SessionContext> contexts;
    contexts.reserve(state.active_sessions.size());
    for (const auto& active : state.active_sessions) {
        SessionContext context{.session = &active.session};
        if (active.session.root_pid) {
            if (const auto it = group_by_pid.find(*active.session.root_pid); it != group_by_pid.end()) {
                // The stored pointer may itself be null, for a root pid no group holds, and then
                // simply means no group.
                context.group = it->second;
            }
        }
        if (const auto it = latest.find(active.session.id); it != latest.end()) context.artifact = it->second;
        contexts.push_back(context);
    }
    return contexts;
}

std::string session_item_key(const SessionRecord& session) { return "session:" + session.id.to_string(); }

// In the hyphenated form the first hyphen follows the eighth character, so this is the id's whole
// first block.
std::string session_short_id(const SessionRecord& session) { return session.id.to_string().substr(0, 8); }

}  // namespace tembrix::ui
