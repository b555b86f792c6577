// The role of a process inside its group (a browser's renderer, an extension host, a dev
// tool and its workload), how telling that role is, and the one-line label a group shows.
// Pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "process_meta/records.hpp"
#include "store/enums.hpp"

namespace tembrix::process_meta {

// How telling a process's role is; larger is better. Compared field by field in declaration
// order; the role itself does not take part in the comparison.
struct RoleRank {
    std::uint8_t attribution_rank = 0;
    bool has_detail = false;
    bool has_helper = false;
    std::uint8_t evidence_rank = 0;
    std::uint64_t footprint_bytes = 0;
    ProcessRole role;

    [[nodiscard]] std::strong_ordering operator<=>(const RoleRank& other) const;
    [[nodiscard]] bool operator==(const RoleRank& other) const { return (*this <=> other) == 0; }
};

// The role of one process: for Browser and ElectronShell processes the owning app, the helper
// role and the extension or web origin it serves; for BuildTool, ContainerRuntime and
// WrappedDevTarget processes the tool's label and its workload; nothing known for the rest.
[[nodiscard]] ProcessRole classify_helper_role(Archetype archetype, std::string_view name,
                                               std::string_view executable_path,
                                               const std::optional<std::string>& bundle_id,
                                               std::span<const std::string> args);

// The rank of a tracked process under the archetype of its group's registry entry.
[[nodiscard]] RoleRank classify_process_role(Archetype archetype, const ProcessSample& sample);

// "owner → kind: detail", "owner → helper: role", the owner, or the fallback when there is no
// owner.
[[nodiscard]] std::string process_role_label(const ProcessRole& role, std::string_view fallback_name);

// The display label of a developer tool ("Cargo", "uv", "TypeScript server").
[[nodiscard]] std::string dev_tool_label(std::string_view tool, Archetype archetype);

// The value of the first "--type=" argument (possibly empty).
[[nodiscard]] std::optional<std::string> process_type_arg(std::span<const std::string> args);
// The extension id that the arguments name.
[[nodiscard]] std::optional<std::string> extension_id_from_args(std::span<const std::string> args);
// The web origin ("https://host") that the arguments name; http and https only.
[[nodiscard]] std::optional<std::string> origin_from_args(std::span<const std::string> args);

struct RoleDetail {
    std::optional<std::string> kind;
    std::optional<std::string> detail;
};
// A renderer's tab detail: kind "tab" with the origin, or nothing when there is no origin.
[[nodiscard]] RoleDetail tab_detail(const std::optional<std::string>& origin);

}  // namespace tembrix::process_meta
