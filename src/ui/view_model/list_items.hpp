// The list items of the popover's sections: one per app group, and one per running wrapped
// probe session that the current filter tab lets through. Both kinds share one record.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "app/service_state.hpp"
#include "process_meta/records.hpp"
#include "ui/view_model/contexts.hpp"

namespace tembrix::ui {

// Filter tabs of the popover, in their order.
enum class FilterTab : std::uint8_t { All, Critical, Suspects, Watch, LiveCaptures, Ignored };
// Grouping modes of the popover, in their order.
enum class GroupingMode : std::uint8_t { ByApp, ByWorkspace, ByLiveCapture };

// The session state's filter tab; a value past the last tab reads as All.
[[nodiscard]] FilterTab filter_tab_of(const app::UiSessionState& ui_state);
// The session state's grouping mode; a value past the last mode reads as By App.
[[nodiscard]] GroupingMode grouping_mode_of(const app::UiSessionState& ui_state);

struct ProbeSessionItem {
    std::string key;
    std::string title;
    std::string status;
    std::string badge;
    std::string subtitle;
    std::string tone;
    bool live = false;
    bool selected = false;

    bool operator==(const ProbeSessionItem&) const = default;
};

// The item of one app group: badge and tone by verdict (or "Ignored"), footprint as status, and
// a subtitle of condition phrases, place and process count.
[[nodiscard]] ProbeSessionItem row_subtitle(const AppGroup& group, bool ignored,
                                            const std::optional<std::string>& selected_row_key);

// Walks the probe sessions; each step yields the next one that passes the filter tab.
struct ProbeSessionCursor {
    std::span<const SessionContext> entries;
    FilterTab filter = FilterTab::All;
    std::optional<std::string> selected_row_key;
    std::size_t next = 0;
};

[[nodiscard]] std::optional<ProbeSessionItem> next_probe_session_item(ProbeSessionCursor& cursor);

}  // namespace tembrix::ui
