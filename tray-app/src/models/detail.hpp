// The selected finding's drill-down and the pending force-quit confirmation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/incident.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

using contract::VerdictBlock;
using contract::WhyBlock;
using contract::NextCommandDescriptor;
using contract::ActBlock;
using contract::DiagnosticsBlock;
using contract::ArtifactBoundaryBlock;
using contract::DetailSnapshot;
using contract::DestructiveConfirmationSnapshot;

[[nodiscard]] inline std::string list_identity(const NextCommandDescriptor& command) { return command.action.id; }

// Strict blocks.
[[nodiscard]] VerdictBlock read_verdict_block(const Json& value, const Path& path);
[[nodiscard]] WhyBlock read_why_block(const Json& value, const Path& path);
[[nodiscard]] NextCommandDescriptor read_next_command(const Json& value, const Path& path);
[[nodiscard]] DiagnosticsBlock read_diagnostics_block(const Json& value, const Path& path);
[[nodiscard]] ArtifactBoundaryBlock read_artifact_boundary(const Json& value, const Path& path);
[[nodiscard]] DestructiveConfirmationSnapshot read_destructive_confirmation(const Json& value, const Path& path);
// Lenient: a missing or null member takes its default.
[[nodiscard]] ActBlock read_act_block(const Json& value, const Path& path);
// Lenient but for the process an action started and the one it replaced, which come both or
// neither: one alone fails, since a held button would then follow a process no one tied to it.
[[nodiscard]] DetailSnapshot read_detail(const Json& value, const Path& path);

}  // namespace tembrix::app_ui
