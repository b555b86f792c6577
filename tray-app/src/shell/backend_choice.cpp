/*
 * Picks and builds the engine client from the runtime options, and reduces a popover snapshot to
 * the tray label's values. make_backend switches on backend_kind, so the precedence between the
 * demo flags is decided in one place.
 */
#include "shell/backend_choice.hpp"

#include <vector>

#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "backend/stdio_backend.hpp"

namespace tembrix::app_ui {

BackendKind backend_kind(const RuntimeOptions& options) {
    if (options.demo_artifact_boundary) return BackendKind::MockArtifactBoundary;
    if (options.demo_detail_routing) return BackendKind::MockDetailRouting;
    return BackendKind::Stdio;
}

std::unique_ptr<TembrixBackend> make_backend(const RuntimeOptions& options) {
    switch (backend_kind(options)) {
        case BackendKind::MockArtifactBoundary: return std::make_unique<MockTembrixBackend>(ScenarioLibrary::detail_opened());
        case BackendKind::MockDetailRouting: return std::make_unique<MockTembrixBackend>(ScenarioLibrary::multi_row_suspect());
        case BackendKind::Stdio: break;
    }
    StdioBackendOptions stdio;
    // The environment must be complete before the client is constructed, since construction starts
    // the child.
    for (const auto& [name, value] : backend_environment(options)) {
        stdio.launch_environment[QString::fromStdString(name)] = QString::fromStdString(value);
    }
    return std::make_unique<StdioTembrixBackend>(std::move(stdio));
}

MenuBarLabelState menu_bar_label_state(const PopoverSnapshot& snapshot) {
    // Row order and repeated severities are kept; no rows gives an empty list. The final call goes
    // to the overload taking a tone and severities.
    std::vector<FindingSeverity> severities;
    severities.reserve(snapshot.rows.size());
    for (const auto& row : snapshot.rows) severities.push_back(row.severity);
    return menu_bar_label_state(snapshot.global_tone, severities);
}

}  // namespace tembrix::app_ui
