// The joins every part of the popover's model works from: each app group with its running
// probe session, its latest artifact and whether it is ignored, and each probe session with
// its group and latest artifact. Built once per model, in monitor order. The groups of
// Tembrix's own processes (the state's own keys) get no context: nothing is built of them.
//
// The records point into the monitor state and artifact list they were built from, which must
// outlive them; a null pointer means "none".
#pragma once

#include <span>
#include <vector>

#include "app/monitor_state.hpp"
#include "process_meta/records.hpp"
#include "store/artifact_metadata.hpp"
#include "store/sessions.hpp"

namespace tembrix::ui {

struct GroupContext {
    const AppGroup* group = nullptr;  // never null
    // The first session (in monitor order) whose root process belongs to the group.
    const SessionRecord* session = nullptr;
    // The group's newest artifact; of equal capture times the later in the list.
    const ArtifactMetadata* artifact = nullptr;
    bool ignored = false;
};

struct SessionContext {
    const SessionRecord* session = nullptr;  // never null
    // The first group (in monitor order) holding the session's root process.
    const AppGroup* group = nullptr;
    // The session's newest artifact; of equal capture times the later in the list.
    const ArtifactMetadata* artifact = nullptr;
};

[[nodiscard]] std::vector<GroupContext> build_group_contexts(const app::MonitorState& state,
                                                             std::span<const ArtifactMetadata> artifacts);
[[nodiscard]] std::vector<SessionContext> build_session_contexts(const app::MonitorState& state,
                                                                 std::span<const ArtifactMetadata> artifacts);

// "session:<hyphenated lower-case id>": the key of a probe session's list item and detail.
[[nodiscard]] std::string session_item_key(const SessionRecord& session);
// The first 8 characters of the session's id, which also name its artifact directory.
[[nodiscard]] std::string session_short_id(const SessionRecord& session);

}  // namespace tembrix::ui
