/*
 * Derives the tooltip and the label state from a snapshot and the engine's state, and picks the
 * colour side that suits the panel. When no engine is watching, the snapshot is ignored in favour
 * of a fixed text and an unwatched label. `follow_snapshots` connects this to the tray: it reads
 * the view model afresh each time and pushes label and tooltip together.
 */
#include "shell/tray_status.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <string>

#include "app/popover_view_model.hpp"
#include "shell/backend_choice.hpp"
#include "shell/tray_shell.hpp"

namespace tembrix::app_ui {
namespace {

constexpr std::size_t names_shown = 3;

// "1 suspect: leaker", "2 suspects: a, b", "4 to watch: a, b, c, …".
std::string severity_part(const std::vector<const FindingSnapshot*>& rows, const char* one, const char* many) {
    // Callers skip empty groups, so the count is at least 1 here; it covers all rows, even those
    // whose names are cut off below.
    std::string part = std::to_string(rows.size()) + " " + (rows.size() == 1 ? one : many) + ": ";
    for (std::size_t i = 0; i < rows.size() && i < names_shown; ++i) {
        if (i > 0) part += ", ";
        part += rows[i]->title;
    }
    if (rows.size() > names_shown) part += ", …";
    return part;
}

}  // namespace

std::string tray_tooltip(const PopoverSnapshot& snapshot) {
    std::string text = "Tembrix";
    const double used = snapshot.system_state.used_memory_fraction;
    // A fraction that is NaN or infinite drops the memory part altogether. Others are limited to 0
    // through 1 before rounding: 0.376 reads as 38 %, 1.2 as 100 %.
    if (std::isfinite(used)) {
        const long percent = std::lround(std::clamp(used, 0.0, 1.0) * 100);
        text += " — " + std::to_string(percent) + " % memory in use";
    }
    // The groups point into `snapshot.rows`, which outlives them, and keep its order; the names
    // shown are thus the first three of each severity in the snapshot.
    std::vector<const FindingSnapshot*> critical;
    std::vector<const FindingSnapshot*> suspect;
    std::vector<const FindingSnapshot*> watch;
    for (const auto& row : snapshot.rows) {
        switch (row.severity) {
            case FindingSeverity::Critical: critical.push_back(&row); break;
            case FindingSeverity::Suspect: suspect.push_back(&row); break;
            case FindingSeverity::Watch: watch.push_back(&row); break;
            // These rows are not counted, so a snapshot holding nothing else still reads "all
            // clear".
            case FindingSeverity::AllClear: break;
        }
    }
    if (critical.empty() && suspect.empty() && watch.empty()) return text + " · all clear";
    if (!critical.empty()) text += " · " + severity_part(critical, "critical", "critical");
    if (!suspect.empty()) text += " · " + severity_part(suspect, "suspect", "suspects");
    if (!watch.empty()) text += " · " + severity_part(watch, "to watch", "to watch");
    return text;
}

std::string tray_tooltip(const PopoverSnapshot& snapshot, EngineState engine) {
    if (engine_watches(engine)) return tray_tooltip(snapshot);
    // Any unwatched state other than `Quit` reads as "engine stopped".
    return std::string("Tembrix — ") + (engine == EngineState::Quit ? "engine quit" : "engine stopped") +
           ": memory is not being watched";
}

MenuBarLabelState tray_label_state(const PopoverSnapshot& snapshot, EngineState engine) {
    return engine_watches(engine) ? menu_bar_label_state(snapshot) : unwatched_label_state();
}

theme::Appearance panel_appearance(const std::optional<QColor>& tray_foreground,
                                   const std::optional<QColor>& panel_background, theme::Appearance desktop) {
    if (tray_foreground && tray_foreground->isValid()) {
        // The comparison runs opposite to the one for the background, because ink contrasts with
        // its panel: ink of lightness 0.9 and a panel of lightness 0.2 both give `Dark`. Exactly
        // 0.5 gives `Light` in either case.
        return tray_foreground->lightnessF() > 0.5 ? theme::Appearance::Dark : theme::Appearance::Light;
    }
    if (panel_background && panel_background->isValid()) {
        return panel_background->lightnessF() < 0.5 ? theme::Appearance::Dark : theme::Appearance::Light;
    }
    return desktop;
}

void follow_snapshots(TrayShell& shell, PopoverViewModel& view_model) {
    const auto show = [&shell, &view_model] {
        const EngineState engine = view_model.engine_status().state;
        shell.set_label_state(tray_label_state(view_model.snapshot(), engine));
        shell.set_tooltip(QString::fromStdString(tray_tooltip(view_model.snapshot(), engine)));
    };
    // The signals report only later changes, so the current state has to be shown once by hand.
    show();
    // With the shell as context object, Qt drops both connections when the shell is destroyed, and
    // the captured reference is not used after that.
    QObject::connect(&view_model, &PopoverViewModel::snapshot_changed, &shell, show);
    QObject::connect(&view_model, &PopoverViewModel::engine_status_changed, &shell, show);
}

}  // namespace tembrix::app_ui
