// The tray icon's words and the colour side it takes for its panel.
#include <QtTest/QTest>

#include <limits>

#include "app/popover_view_model.hpp"
#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "shell/tray_shell.hpp"
#include "shell/tray_status.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using tembrix::theme::Appearance;

namespace {

PopoverSnapshot with_rows(double used, std::vector<std::pair<std::string, FindingSeverity>> rows) {
    PopoverSnapshot snapshot = ScenarioLibrary::suspect();
    snapshot.system_state.used_memory_fraction = used;
    const FindingSnapshot model = snapshot.rows.front();
    snapshot.rows.clear();
    for (auto& [title, severity] : rows) {
        FindingSnapshot row = model;
        row.key = "key:" + title;
        row.title = title;
        row.severity = severity;
        snapshot.rows.push_back(row);
    }
    return snapshot;
}

}  // namespace

class TrayStatusTest : public QObject {
    Q_OBJECT

private slots:
    void the_tooltip_says_the_state() {
        using S = FindingSeverity;
        struct Case {
            const char* label;
            PopoverSnapshot snapshot;
            std::string text;
        };
        const Case cases[] = {
            {"nothing to see", with_rows(0.384, {}), "Tembrix — 38 % memory in use · all clear"},
            {"rows that are all clear", with_rows(0.5, {{"quiet", S::AllClear}}), "Tembrix — 50 % memory in use · all clear"},
            {"one suspect", with_rows(0.38, {{"leaker", S::Suspect}}), "Tembrix — 38 % memory in use · 1 suspect: leaker"},
            {"a watch finding shows", with_rows(0.2, {{"python3", S::Watch}}), "Tembrix — 20 % memory in use · 1 to watch: python3"},
            {"most urgent first, names cut after three",
             with_rows(0.999, {{"a", S::Watch}, {"b", S::Suspect}, {"c", S::Critical}, {"d", S::Suspect},
                               {"e", S::Suspect}, {"f", S::Suspect}}),
             "Tembrix — 100 % memory in use · 1 critical: c · 4 suspects: b, d, e, … · 1 to watch: a"},
            {"a fraction beyond the range is clamped", with_rows(1.7, {}), "Tembrix — 100 % memory in use · all clear"},
            {"no reading, no percentage", with_rows(std::numeric_limits<double>::quiet_NaN(), {}), "Tembrix · all clear"},
        };
        for (const auto& c : cases) QVERIFY2(tray_tooltip(c.snapshot) == c.text, (std::string(c.label) + ": " + tray_tooltip(c.snapshot)).c_str());
    }

    // Snapshots as they come: a watch finding shows on the icon, a cleared one goes.
    void the_icon_follows_every_snapshot() {
        using S = FindingSeverity;
        auto backend = std::make_shared<MockTembrixBackend>(with_rows(0.3, {}));
        PopoverViewModel view_model(backend, VerdictTooltipCatalog{}, std::make_shared<MemoryVerdictTooltipDismissalStore>(),
                                    std::chrono::seconds(10), std::chrono::seconds(4));
        TrayShell shell(TrayShellConfig{QUrl::fromLocalFile(TEMBRIX_STAND_IN_ROOT), {}, {}, false});
        follow_snapshots(shell, view_model);
        const auto publish = [&](PopoverSnapshot snapshot, SnapshotTone tone) {
            snapshot.global_tone = tone;
            emit backend->snapshot_published(snapshot);
        };
        struct Step {
            const char* label;
            PopoverSnapshot snapshot;
            SnapshotTone tone;
            MenuBarLabelState label_state;
            QString tooltip;
        };
        const Step steps[] = {
            {"watch finding appears", with_rows(0.31, {{"python3", S::Watch}}), SnapshotTone::Watch,
             {SnapshotTone::Watch, 0.28, 0}, "Tembrix — 31 % memory in use · 1 to watch: python3"},
            {"it turns suspect", with_rows(0.33, {{"python3", S::Suspect}}), SnapshotTone::Suspect,
             {SnapshotTone::Suspect, 0.68, 1}, "Tembrix — 33 % memory in use · 1 suspect: python3"},
            {"it clears", with_rows(0.3, {}), SnapshotTone::AllClear, {SnapshotTone::AllClear, 0, 0},
             "Tembrix — 30 % memory in use · all clear"},
        };
        for (const auto& step : steps) {
            publish(step.snapshot, step.tone);
            QTRY_VERIFY2(shell.tooltip() == step.tooltip, qPrintable(shell.tooltip()));
            QVERIFY2(shell.label_state() == step.label_state, step.label);
        }
    }

    void the_panel_decides_the_side() {
        struct Case {
            const char* label;
            std::optional<QColor> foreground;
            std::optional<QColor> background;
            Appearance desktop;
            Appearance side;
        };
        const Case cases[] = {
            {"light panel under a dark desktop", std::nullopt, QColor("#ececec"), Appearance::Dark, Appearance::Light},
            {"dark panel under a light desktop", std::nullopt, QColor("#202124"), Appearance::Light, Appearance::Dark},
            {"the tray's light ink means a dark panel", QColor("#f0f0f0"), QColor("#ececec"), Appearance::Light,
             Appearance::Dark},
            {"the tray's dark ink means a light panel", QColor("#101010"), std::nullopt, Appearance::Dark,
             Appearance::Light},
            {"nothing known: the desktop's palette", std::nullopt, std::nullopt, Appearance::Dark, Appearance::Dark},
        };
        for (const auto& c : cases) QVERIFY2(panel_appearance(c.foreground, c.background, c.desktop) == c.side, c.label);
    }
};

TEMBRIX_QTEST_MAIN(TrayStatusTest)
#include "tray_status_test.moc"
