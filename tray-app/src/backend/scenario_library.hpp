// The app's fixed scenarios: complete snapshots for the popover's typical states, an advanced
// history, and builders of a finding's detail and an offender's history detail.
//
// `all_clear` is what the stdio client shows until the engine's first reply (its 1000 ms
// interval sets the first polling period); `multi_row_suspect` and `detail_opened` seed the
// mock in the two demo modes. Every text is shown to the user as it stands.
#pragma once

#include <string_view>

#include "models/advanced_history.hpp"
#include "models/detail.hpp"
#include "models/enums.hpp"
#include "models/popover_snapshot.hpp"

namespace tembrix::app_ui {

// A namespace of values, kept as a type so that the scenarios read as ScenarioLibrary::all_clear().
// Each static value is built once, on first use (thread-safe), and never changes afterwards.
struct ScenarioLibrary {
    ScenarioLibrary() = delete;

    [[nodiscard]] static const PopoverSnapshot& all_clear();
    [[nodiscard]] static const PopoverSnapshot& suspect();
    [[nodiscard]] static const PopoverSnapshot& multi_row_suspect();
    // `suspect` with the Chrome row's detail opened.
    [[nodiscard]] static const PopoverSnapshot& detail_opened();
    [[nodiscard]] static const AdvancedHistorySnapshot& advanced_history();

    // A complete detail for `key`: the critical variant for a critical severity, the probable
    // one for every other. Only the exact key "com.google.Chrome" is shown as "Chrome".
    [[nodiscard]] static DetailSnapshot detail(std::string_view key, FindingSeverity severity);
    // `advanced_history` with a selected detail under `key`: Chrome's for the exact Chrome key,
    // WindowServer's for any other key.
    [[nodiscard]] static AdvancedHistorySnapshot advanced_history_detail(std::string_view key);
};

}  // namespace tembrix::app_ui
