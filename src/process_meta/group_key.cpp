#include "process_meta/group_key.hpp"

#include "common/text.hpp"
#include "process_meta/dev_workload.hpp"
#include "process_meta/instance_label.hpp"
#include "process_meta/name_text.hpp"
#include "process_meta/process_role.hpp"
#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {

namespace {

constexpr std::string_view kWorkspacePrefix = "workspace:";

bool is_present(const WorkspaceMatch& w) { return w.kind != WorkspaceMatch::kKindNone; }

// The workspace root named in a key: the project root, else the configured root.
std::optional<std::string> root_text(const WorkspaceMatch& w) {
    if (w.project_root) return w.project_root;
    return w.configured_root;
}

bool blank(const std::optional<std::string>& s) { return !s || detail::trim(*s).empty(); }

std::string identity_of(const GroupKeyInput& in) {
    if (in.bundle_id && !in.bundle_id->empty()) return *in.bundle_id;
    if (in.script) return script_group_key(*in.script);
    if (auto family = browser_family(in.archetype, in.name, in.executable_path)) return std::move(family->key);
    if (!in.executable_path.empty()) return std::string(in.executable_path);
    return std::string(in.name);
}

// The slug of the process's family display name, else of its identity's program name.
std::string family_part(Archetype archetype, const GroupKeyInput& in, const std::string& identity) {
    if (const auto family = browser_family(archetype, in.name, in.executable_path)) {
        if (std::string slug = slugify(family->display_name); !slug.empty()) return slug;
    }
    return slugify(normalize_basename(identity));
}

// A script inside a workspace: the tool, then the script's path from the workspace root (whole,
// not slugged, so that "a-b.py" and "a_b.py" stay apart).
std::string script_tool_part(const GroupKeyInput& in, const std::string& root) {
    const InterpreterScript& script = *in.script;
    const std::string tool = slugify(detect_dev_tool(in.name, in.executable_path, in.args).value_or(script.interpreter));
    std::string_view path = script.script;
    if (script.is_path && path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
        path.remove_prefix(root.size() + 1);
    }
    return tool + ":" + std::string(path);
}

std::string tool_part(const GroupKeyInput& in, const std::string& identity) {
    if (in.archetype == Archetype::ElectronShell) {
        if (const auto label = tab_or_extension_label(in.archetype, in.args)) {
            return family_part(Archetype::ElectronShell, in, identity) + "-" + *label;
        }
    }
    if (const auto tool = detect_dev_tool(in.name, in.executable_path, in.args)) {
        const std::string s = slugify(*tool);
        const auto workload = classify_dev_workload(in.name, in.executable_path, in.args);
        if (!workload) return s;
        const std::string p = slugify(workload->label);
        if (p.empty() || p == s) return s;
        if (p.starts_with(s + "-")) return p;
        return s + "-" + p;
    }
    return family_part(in.archetype, in, identity);
}

// The key of the process's own facts, before any joining of its parent's group.
std::string own_key(const GroupKeyInput& in) {
    std::string identity = identity_of(in);
    if (is_developer_archetype(in.archetype) && is_present(in.workspace)) {
        const auto root = root_text(in.workspace);
        if (root && !root->empty()) {
            return workspace_group_key(*root, in.script ? script_tool_part(in, *root) : tool_part(in, identity));
        }
        return identity;
    }
    if (in.script) return identity;
    if (const auto label = tab_or_extension_label(in.archetype, in.args)) return identity + "::" + *label;
    return identity;
}

bool may_join_parent(Archetype archetype) {
    switch (archetype) {
        case Archetype::ElectronShell:
        case Archetype::IDE:
        case Archetype::Editor:
        case Archetype::BuildTool:
        case Archetype::ContainerRuntime: return true;
        default: return false;
    }
}

// A child that tells nothing of its own (no helper role, no detail) joins the workspace group
// of its parent when the parent's group is of the same archetype and the workspaces agree.
void join_parent_workspace_group(const GroupKeyInput& in, const ProcessTable& processes, const GroupRegistry& registry,
                                 GroupKey& out) {
    if (!may_join_parent(in.archetype)) return;
    if (!blank(in.role.helper) || !blank(in.role.detail_kind) || !blank(in.role.detail)) return;
    const auto parent = processes.find(in.parent_pid);
    if (parent == processes.end()) return;
    const ProcessSample& p = parent->second;
    // A child that runs a script of its own is its own family, unless it is another copy of the
    // parent's script: joining would merge two different programs.
    if (in.script && p.script != script_group_key(*in.script)) return;
    const auto entry = registry.find(p.app_group_key);
    if (entry == registry.end() || entry->second.archetype != in.archetype) return;
    if (p.app_group_key.size() < kWorkspacePrefix.size() || !p.app_group_key.starts_with(kWorkspacePrefix)) return;
    const WorkspaceMatch& pw = p.workspace;
    if (!is_present(pw) || (!pw.project_root && !pw.configured_root)) return;

    const WorkspaceMatch& own = in.workspace;
    if (!is_present(own)) {
        out.workspace = pw;
        out.workspace.kind = WorkspaceMatch::kKindInherited;
        out.workspace.source = WorkspaceMatch::kSourceParent;
        out.app_group_key = p.app_group_key;
    } else if (!own.project_root) {
        if (!pw.project_root && own.configured_root && pw.configured_root && *own.configured_root == *pw.configured_root) {
            out.app_group_key = p.app_group_key;
        }
    } else if (pw.project_root && *pw.project_root == *own.project_root) {
        out.app_group_key = p.app_group_key;
    }
}

}  // namespace

bool is_developer_archetype(Archetype archetype) {
    return may_join_parent(archetype) || archetype == Archetype::WrappedDevTarget;
}

std::string workspace_group_key(std::string_view root, std::string_view tool_part) {
    std::string key(kWorkspacePrefix);
    key += root;
    key += "::";
    key += tool_part;
    return key;
}

GroupKey process_group_key(const GroupKeyInput& input, const ProcessTable& processes, const GroupRegistry& registry) {
    GroupKey out{own_key(input), {}, input.workspace};
    join_parent_workspace_group(input, processes, registry, out);
    out.registry_label = process_role_label(
        input.role, app_display_name(input.archetype, input.name, input.bundle_id, input.executable_path));
    return out;
}

}  // namespace tembrix::process_meta
