// The `app_group_key` of a sampled process: the identity that baselines, findings, ignore
// rules, actions and evidence are stored under, built from what the process is (bundle id,
// family, executable, workspace, tool and workload, tab or extension), never from its pid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "process_meta/interpreter_script.hpp"
#include "process_meta/records.hpp"
#include "store/enums.hpp"

namespace tembrix::process_meta {

// What the sampler knows of one admitted process when it keys it.
struct GroupKeyInput {
    Archetype archetype = Archetype::GenericApp;
    std::string_view name;
    std::string_view executable_path;
    std::optional<std::string> bundle_id;
    std::span<const std::string> args;
    WorkspaceMatch workspace;
    ProcessRole role;
    std::int32_t parent_pid = 0;
    // The script the process runs (`keyed_script`), which keys it in place of its interpreter.
    std::optional<InterpreterScript> script = std::nullopt;
};

struct GroupKey {
    std::string app_group_key;
    // The label of a registry entry that this process would create.
    std::string registry_label;
    // The process's workspace, replaced by an inherited copy when it joins its parent's group.
    WorkspaceMatch workspace;
};

// Keys one process. Reads the parent's record and the registry as they stand at this moment
// of the pass; changes nothing.
[[nodiscard]] GroupKey process_group_key(const GroupKeyInput& input, const ProcessTable& processes,
                                         const GroupRegistry& registry);

// "workspace:<root>::<tool part>"
[[nodiscard]] std::string workspace_group_key(std::string_view root, std::string_view tool_part);

// True for the archetypes of developer work (ElectronShell, IDE, Editor, BuildTool,
// ContainerRuntime, WrappedDevTarget), the only ones keyed by workspace.
[[nodiscard]] bool is_developer_archetype(Archetype archetype);

}  // namespace tembrix::process_meta
