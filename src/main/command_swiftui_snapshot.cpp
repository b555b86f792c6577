/*
 * Builds the popover snapshot as an indented JSON document and prints it. The document function
 * makes the directories, loads the config, opens the store, forms the initial monitor state, and
 * then adds storage usage, artifacts and findings before serializing. The printing wrapper is
 * separate, so the text can be had without writing to standard output.
 */
#include <memory>
#include <string>
#include <vector>

#include "app/collector.hpp"
#include "app/service_state.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "main/commands.hpp"
#include "prune/storage_usage.hpp"
#include "service/initial_state.hpp"
#include "store/artifact_metadata.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "ui/contract/snapshot_writer.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace tembrix {

Result<std::string> export_swiftui_snapshot_document(const std::optional<std::string>& detail_key,
                                                     std::shared_ptr<const platform::ProcessPlatform> platform) {
    if (auto made = ensure_data_dirs(); !made) return std::unexpected(made.error());
    // The same handles the service shares, each behind its own lock, so the snapshot is made
    // exactly as the service would make its first one.
    auto config = std::make_shared<app::SharedConfig>();
    config->config = load_config();
    auto opened = open_store();
    if (!opened) return std::unexpected(opened.error());
    const SharedStore store(std::move(*opened));

    // The platform is moved away here and must not be used afterwards.
    app::MonitorState state = service::initial_monitor_state(config, store, std::move(platform));
    StorageUsageCache usage_cache;
    state.storage_usage = cached_storage_usage(usage_cache);

    std::vector<ArtifactMetadata> artifacts;
    {
        // The inner scope releases the store lock before the next one is taken; holding two guards
        // at once could deadlock.
        const auto guard = store.lock();
        artifacts = load_artifact_metadata(guard.store());
    }
    std::vector<RecentFinding> findings;
    {
        const auto guard = store.lock();
        findings = recent_findings(guard.store());
    }

    app::UiSessionState ui_state;
    // Without a key, no detail is selected.
    ui_state.selected_detail_key = detail_key;
    TembrixConfig config_copy;
    {
        // The config is copied under its mutex so that building the snapshot does not hold the
        // lock.
        const std::lock_guard lock(config->mutex);
        config_copy = config->config;
    }
    const ui::PopoverSnapshot snapshot =
        ui::build_popover_snapshot(state, ui_state, config_copy, artifacts, findings, std::nullopt);
    std::string document;
    ui::serialize_popover_snapshot_pretty(snapshot, document);
    return document;
}

Status run_export_swiftui_snapshot(const std::optional<std::string>& detail_key) {
    auto document = export_swiftui_snapshot_document(detail_key);
    if (!document) return std::unexpected(document.error());
    return print_stdout_line(*document);
}

}  // namespace tembrix
