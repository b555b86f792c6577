// What the tray icon says beyond its drawing: the tooltip with the state in words, and which side
// of the colour tokens suits the panel the icon sits on.
#pragma once

#include <optional>
#include <string>

#include <QColor>

#include "app/engine_supervisor.hpp"
#include "models/popover_snapshot.hpp"
#include "shell/menu_bar_label.hpp"
#include "theme/appearance.hpp"

class QObject;

namespace tembrix::app_ui {

// "Tembrix — 38 % memory in use · 1 suspect: leaker · 2 to watch: a, b", or "… · all clear" when
// no row needs attention; at most three names per severity, then "…".
[[nodiscard]] std::string tray_tooltip(const PopoverSnapshot& snapshot);

// The words and the label for the snapshot shown while an engine watches (engine_watches): the
// popover then keeps the last state it had, marked as stopped, and the icon must not go on
// accusing (or reassuring) from that state. Else
// "Tembrix — engine quit: memory is not being watched" (or "engine stopped" when it ended by
// itself) and an empty, faded label without a badge.
[[nodiscard]] std::string tray_tooltip(const PopoverSnapshot& snapshot, EngineState engine);
[[nodiscard]] MenuBarLabelState tray_label_state(const PopoverSnapshot& snapshot, EngineState engine);

// The tokens' side that reads on the panel: a foreground colour the tray asks for decides
// first (light ink means a dark panel), then the panel's own colour, then the desktop's palette.
[[nodiscard]] theme::Appearance panel_appearance(const std::optional<QColor>& tray_foreground,
                                                 const std::optional<QColor>& panel_background,
                                                 theme::Appearance desktop);

class PopoverViewModel;
class TrayShell;

// Shows the view model's displayed snapshot on the tray icon now and at every later snapshot or
// change of the engine's state: the label (fill, colour, badge) and the tooltip, so icon and
// popover never disagree.
void follow_snapshots(TrayShell& shell, PopoverViewModel& view_model);

}  // namespace tembrix::app_ui
