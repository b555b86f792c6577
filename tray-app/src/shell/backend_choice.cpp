#include "shell/backend_choice.hpp"

#include <vector>

#include "backend/scenario_library.hpp"
#include "backend/stdio_backend.hpp"

namespace tembrix::app_ui {
namespace {

// INTEGRATION: replace with MockTembrixBackend(snapshot) from backend/ once it is on main. Until
// then the demo modes show their fixture and accept no actions, and, as the mock will, start
// no engine.
class FixtureBackend final : public TembrixBackend {
public:
    explicit FixtureBackend(PopoverSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return snapshot_; }
    void dispatch_action(std::string, std::string) override {}
    void dispatch_command(ShellCommand) override {}
    void fetch_advanced_history(std::optional<std::string>, AdvancedHistoryCompletion) override {}
    void update_refresh_interval(double) override {}
    void update_storage_mode(SettingsStorageMode) override {}
    void update_evidence_capture_enabled(bool) override {}

private:
    PopoverSnapshot snapshot_;
};

}  // namespace

BackendKind backend_kind(const RuntimeOptions& options) {
    if (options.demo_artifact_boundary) return BackendKind::MockArtifactBoundary;
    if (options.demo_detail_routing) return BackendKind::MockDetailRouting;
    return BackendKind::Stdio;
}

std::unique_ptr<TembrixBackend> make_backend(const RuntimeOptions& options) {
    switch (backend_kind(options)) {
        case BackendKind::MockArtifactBoundary: return std::make_unique<FixtureBackend>(ScenarioLibrary::detail_opened());
        case BackendKind::MockDetailRouting: return std::make_unique<FixtureBackend>(ScenarioLibrary::multi_row_suspect());
        case BackendKind::Stdio: break;
    }
    StdioBackendOptions stdio;
    for (const auto& [name, value] : backend_environment(options)) {
        stdio.launch_environment[QString::fromStdString(name)] = QString::fromStdString(value);
    }
    return std::make_unique<StdioTembrixBackend>(std::move(stdio));
}

MenuBarLabelState menu_bar_label_state(const PopoverSnapshot& snapshot) {
    std::vector<FindingSeverity> severities;
    severities.reserve(snapshot.rows.size());
    for (const auto& row : snapshot.rows) severities.push_back(row.severity);
    return menu_bar_label_state(snapshot.global_tone, severities);
}

}  // namespace tembrix::app_ui
