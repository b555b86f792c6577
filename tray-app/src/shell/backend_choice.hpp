// Which engine client the app runs on: the in-memory mock seeded with a fixture in the demo
// modes, the engine child otherwise.
#pragma once

#include <memory>

#include "backend/tembrix_backend.hpp"
#include "shell/menu_bar_label.hpp"
#include "shell/runtime_options.hpp"

namespace tembrix::app_ui {

enum class BackendKind { MockArtifactBoundary, MockDetailRouting, Stdio };

// The first rule that holds: artifact boundary demo, detail routing demo, the engine.
[[nodiscard]] BackendKind backend_kind(const RuntimeOptions& options);

// Creates the client; the stdio client starts the engine child at once.
[[nodiscard]] std::unique_ptr<TembrixBackend> make_backend(const RuntimeOptions& options);

// The tray label's values of a snapshot.
[[nodiscard]] MenuBarLabelState menu_bar_label_state(const PopoverSnapshot& snapshot);

}  // namespace tembrix::app_ui
