// The tray icon's words and the colour side it takes for its panel.
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <limits>

#include "app/popover_view_model.hpp"
#include "backend/mock_backend.hpp"
#include "backend/stdio_backend.hpp"
#include "backend/scenario_library.hpp"
#include "shell/tray_shell.hpp"
#include "shell/tray_status.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using tembrix::theme::Appearance;

namespace {

// Checks what the tray says and shows for a given memory state, engine state and panel. The
// simpler tests call the functions for tooltip, label state and panel side directly. Two others
// run a TrayShell: snapshots go from a backend to the view model, follow_snapshots carries them on
// to the shell, and the shell's tooltip and label state are read back. One of these uses the mock
// backend, the other a real engine process. with_rows supplies the snapshots, starting from the
// suspect scenario and replacing its memory use and its rows.
PopoverSnapshot with_rows(double used, std::vector<std::pair<std::string, FindingSeverity>> rows) {
    PopoverSnapshot snapshot = ScenarioLibrary::suspect();
    snapshot.system_state.used_memory_fraction = used;
    // Taken by value before the rows are cleared, as a reference would dangle afterwards. front()
    // needs the scenario to have at least one row.
    const FindingSnapshot model = snapshot.rows.front();
    snapshot.rows.clear();
    for (auto& [title, severity] : rows) {
        FindingSnapshot row = model;
        // The key is derived from the title, so rows with different titles stay distinct: title a
        // gives key:a. All other fields come from the model row.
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
        // The percentage is rounded, so 0.384 reads 38 % and 0.999 reads 100 %. Groups go from
        // critical over suspect to watch, and rows keep their given order within a group: of the
        // four suspects b, d, e and f, three are named and f becomes the ellipsis, while the count
        // still says 4. A use of 1.7 is held at 100 %, and a NaN drops the percentage altogether.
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
        // with_rows leaves the scenario's own global tone in place, so each step sets the tone
        // that fits its rows. Emitting the backend's signal then brings the snapshot in the way a
        // backend would publish it.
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
        // Each step has its own percentage, 31, 33 and 30, so its tooltip cannot be mistaken for
        // the one before. In the expected label state the last number stays 0 for a watch finding
        // and becomes 1 for a suspect.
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
            // Waits for the tooltip, which may need the event loop. The label state is then
            // compared without a wait, so both must change together.
            QTRY_VERIFY2(shell.tooltip() == step.tooltip, qPrintable(shell.tooltip()));
            QVERIFY2(shell.label_state() == step.label_state, step.label);
        }
    }

    // While no engine watches, the icon stands for no state the popover kept from before: no
    // suspect named or counted, no all clear either.
    void without_an_engine_the_icon_watches_nothing() {
        using S = FindingSeverity;
        // The suspect is put before the critical row on purpose: the tooltip has to name leaky.pl
        // first all the same.
        const auto suspects = with_rows(0.15, {{"worker.py", S::Suspect}, {"leaky.pl", S::Critical}});
        struct Case {
            EngineState engine;
            std::string tooltip;
            bool watched;
        };
        // An engine that is waiting or not responding still counts as watching and keeps its
        // findings on show. Quit, Restarting and GaveUp drop them, along with the percentage, and
        // only Quit is worded as a quit.
        const Case cases[] = {
            {EngineState::Running, "Tembrix — 15 % memory in use · 1 critical: leaky.pl · 1 suspect: worker.py", true},
            {EngineState::NotResponding, "Tembrix — 15 % memory in use · 1 critical: leaky.pl · 1 suspect: worker.py", true},
            {EngineState::Waiting, "Tembrix — 15 % memory in use · 1 critical: leaky.pl · 1 suspect: worker.py", true},
            {EngineState::Quit, "Tembrix — engine quit: memory is not being watched", false},
            {EngineState::Restarting, "Tembrix — engine stopped: memory is not being watched", false},
            {EngineState::GaveUp, "Tembrix — engine stopped: memory is not being watched", false},
        };
        for (const auto& c : cases) {
            QCOMPARE(tray_tooltip(suspects, c.engine), c.tooltip);
            const MenuBarLabelState label = tray_label_state(suspects, c.engine);
            QCOMPARE(label.watched, c.watched);
            // Critical and suspect rows both count, which makes 2 here; without a watching engine
            // the count is 0 although the snapshot still holds both rows.
            QCOMPARE(label.leak_count, c.watched ? 2 : 0);
        }
        // Drawn, the unwatched label has no colour and no badge.
        const QImage unwatched = render_menu_bar_label(tray_label_state(suspects, EngineState::Quit), 0.9,
                                                       LabelShape::Square, QSize(22, 22), 1.0, Appearance::Light)
                                     .toImage();
        for (int y = 0; y < unwatched.height(); ++y) {
            for (int x = 0; x < unwatched.width(); ++x) {
                const QColor pixel = unwatched.pixelColor(x, y);
                // An HSL saturation of 0 means equal red, green and blue, that is a grey. Fully
                // transparent pixels are let through, as their colour is not seen.
                QVERIFY2(pixel.alpha() == 0 || pixel.hslSaturation() == 0, qPrintable(pixel.name(QColor::HexArgb)));
            }
        }
    }

    // The footer's Quit stops the real engine, which was showing a suspect: from then on the
    // tooltip names the stopped engine and no suspect, and the icon carries no badge, while the
    // popover keeps what it showed, marked as stopped. Starting the engine again brings the state
    // back to the icon.
    void after_the_footers_quit_the_tray_names_the_stopped_engine() {
        // The engine gets its home, data and config folders in here, so the run neither reads nor
        // changes those of the user.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess leaker;
        // A living process whose pid the engine can report. Its 600 seconds outlast the three
        // engine waits below, at most 120 seconds each and 360 together.
        leaker.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(leaker.waitForStarted());
        // Runs on a failed check too, since the QVERIFY macros return from the function. Being
        // declared before the backend, the view model and the shell, it acts after they are
        // destroyed; unsetting the variable keeps the real engine out of later tests.
        const auto stop_leaker = qScopeGuard([&] {
            leaker.kill();
            leaker.waitForFinished();
            qunsetenv("TEMBRIX_BACKEND_BIN");
        });
        // Set in this process's own environment, unlike the variables below, which go only into
        // the engine's launch environment.
        qputenv("TEMBRIX_BACKEND_BIN", QByteArray(TEMBRIX_REAL_ENGINE));
        StdioBackendOptions options;
        options.launch_environment[QStringLiteral("HOME")] = home.path();
        options.launch_environment[QStringLiteral("XDG_DATA_HOME")] = home.filePath(".local/share");
        options.launch_environment[QStringLiteral("XDG_CONFIG_HOME")] = home.filePath(".config");
        // The engine's stand-in finding: this program, reported as a probable leak.
        options.launch_environment[QStringLiteral("TEMBRIX_UI_RECOVERY_SMOKE_PID")] = QString::number(leaker.processId());
        options.launch_environment[QStringLiteral("TEMBRIX_UI_RECOVERY_SMOKE_NAME")] = QStringLiteral("leaker");
        auto backend = std::make_shared<StdioTembrixBackend>(std::move(options));
        PopoverViewModel view_model(backend, VerdictTooltipCatalog{}, std::make_shared<MemoryVerdictTooltipDismissalStore>(),
                                    std::chrono::seconds(10), std::chrono::seconds(4));
        TrayShell shell(TrayShellConfig{QUrl::fromLocalFile(TEMBRIX_STAND_IN_ROOT), {}, {}, false});
        follow_snapshots(shell, view_model);
        // An upper limit for a real process to start, answer or stop; each wait ends as soon as
        // its condition holds.
        constexpr int engine_wait_ms = 120'000;
        QTRY_VERIFY_WITH_TIMEOUT(shell.tooltip().contains(QStringLiteral("leaker")), engine_wait_ms);
        QVERIFY(shell.label_state().leak_count >= 1);

        view_model.send_command(ShellCommand::Quit);
        // Quitting takes a while, so the state is polled. The checks after it do not wait: once
        // the view model says Quit, the shell must already show it.
        QTRY_COMPARE_WITH_TIMEOUT(view_model.engine_status().state, EngineState::Quit, engine_wait_ms);
        QCOMPARE(shell.tooltip(), QStringLiteral("Tembrix — engine quit: memory is not being watched"));
        QCOMPARE(shell.label_state(), unwatched_label_state());
        // The rows stay in the view model, so the plain tooltip comes from the engine state and
        // not from an emptied snapshot.
        QVERIFY(!view_model.snapshot().rows.empty());

        // The leaker is still running and the launch options are the same, so the restarted engine
        // can report it again under the same name.
        view_model.retry_engine();
        QTRY_VERIFY_WITH_TIMEOUT(shell.tooltip().contains(QStringLiteral("leaker")), engine_wait_ms);
        QVERIFY(shell.label_state().watched);
    }

    void the_panel_decides_the_side() {
        // An empty foreground or background means that the tray gave no such colour.
        struct Case {
            const char* label;
            std::optional<QColor> foreground;
            std::optional<QColor> background;
            Appearance desktop;
            Appearance side;
        };
        // The tray's ink is asked first, then the panel's background, then the desktop. With ink
        // #f0f0f0 on background #ececec both are light; the ink wins, and light ink means a dark
        // panel. Without ink, the background #ececec gives the light side even under a dark
        // desktop.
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
