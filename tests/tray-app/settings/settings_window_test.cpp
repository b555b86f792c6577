// The settings window over the fixture scenarios: it loads without a QML warning and shows the
// snapshot's texts; the user's changes leave as request signals, the engine's values are never
// echoed, and the lifecycle tab shows and drives the login item and update managers.
#include "settings_fixture.hpp"

#include "app/qml_values.hpp"
#include "appearance.hpp"
#include "backend/scenario_library.hpp"
#include "contrast.hpp"
#include "settings_style.hpp"

#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <cmath>
#include <functional>
#include <optional>
#include "qt_test_main.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_SettingsPlugin)

using tembrix::app_ui::PopoverSnapshot;
using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::to_qml;
using namespace tembrix::test;

namespace {

QVariantMap properties_for(const PopoverSnapshot& snapshot, Managers& managers) {
    return {
        {"settings", to_qml(snapshot.settings)},
        {"trustAccess", to_qml(snapshot.trust_access)},
        {"refreshIntervalMs", static_cast<double>(snapshot.refresh_interval_ms)},
        {"launchAtLoginManager", QVariant::fromValue<QObject*>(managers.launch_at_login.get())},
        {"updaterController", QVariant::fromValue<QObject*>(managers.updater.get())},
        // Tall enough that every control of a tab lies inside the window.
        {"height", 2400},
    };
}

QQuickItem* named(QQuickWindow& window, const QString& name) {
    return find_named(window.contentItem(), name);
}

void open_tab(QQuickWindow& window, int index) {
    named(window, "tabs")->setProperty("currentIndex", index);
}

}  // namespace

Q_DECLARE_METATYPE(const PopoverSnapshot*)
Q_DECLARE_METATYPE(LaunchAtLoginStatus)

class SettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { warnings_.emplace(); }
    void cleanup() { warnings_.reset(); }

    void initTestCase() { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    void shows_every_scenario_data() {
        QTest::addColumn<const PopoverSnapshot*>("snapshot");
        QTest::newRow("all clear") << &ScenarioLibrary::all_clear();
        QTest::newRow("suspect") << &ScenarioLibrary::suspect();
        QTest::newRow("multi-row suspect") << &ScenarioLibrary::multi_row_suspect();
        QTest::newRow("detail opened") << &ScenarioLibrary::detail_opened();
    }

    void shows_every_scenario() {
        QFETCH(const PopoverSnapshot*, snapshot);
        Managers managers;
        auto window = show_window(engine_, *warnings_, "SettingsWindow", properties_for(*snapshot, managers));
        QVERIFY(window);
        QCOMPARE(window->width(), 500);

        named(*window, "advancedStorage")->setProperty("expanded", true);
        named(*window, "accessDetails")->setProperty("expanded", true);
        const QStringList monitor = visible_texts(window->contentItem());
        const auto& settings = snapshot->settings;
        for (const auto& text :
             {QString("Tembrix"), QString("Version 0.0.0 (0)"), QString("Triage"), QString("Sampling"),
              QString::fromStdString(settings.sampling_line), QString("Refresh cadence"),
              QString("Faster sampling raises overhead."), QString("Storage & Evidence"), QString("Storage preset"),
              QString::fromStdString(settings.evidence_capture_line), QString("Budget"),
              QString::fromStdString(settings.storage_budget_line), QString("Safety"),
              QString::fromStdString(settings.safety_line), QString("Retention"), QString("Privacy & Trust"),
              QString("Workspace scope"), QString::fromStdString(settings.workspace_scope_line),
              QString("Files written"), QString::fromStdString(snapshot->trust_access.file_write_scope)}) {
            QVERIFY2(monitor.contains(text), qPrintable(text));
        }
        for (const auto& line : settings.retention_lines) QVERIFY(monitor.contains(QString::fromStdString(line)));

        open_tab(*window, 1);
        const QStringList lifecycle = visible_texts(window->contentItem());
        for (const auto& text :
             {QString("Startup"), QString("Tembrix only opens when you launch it."), QString("Updates"),
              QString("Channel"), QString("Stable releases through your package manager"), QString("Update integrity"),
              QString("Not yet checked")}) {
            QVERIFY2(lifecycle.contains(text), qPrintable(text));
        }
        QVERIFY(!lifecycle.contains("Sampling"));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void long_texts_wrap_inside_the_window() {
        Managers managers;
        PopoverSnapshot snapshot = ScenarioLibrary::suspect();
        snapshot.settings.safety_line = std::string(40, 'x') + " " + std::string(400, 'y');
        snapshot.settings.workspace_scope_line = QString("word ").repeated(120).toStdString();
        auto window = show_window(engine_, *warnings_, "SettingsWindow", properties_for(snapshot, managers));
        QVERIFY(window);
        named(*window, "advancedStorage")->setProperty("expanded", true);
        // Texts whose right edge lies beyond the window, once the layouts have settled.
        const auto overflowing = [&] {
            QStringList found;
            const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
                if (!item->isVisible()) return;
                if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
                    if (item->mapToScene(QPointF(item->width(), 0)).x() > window->width())
                        found << item->property("text").toString().left(40);
                }
                for (auto* child : item->childItems()) visit(child);
            };
            visit(window->contentItem());
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(overflowing(), QStringList(), 5000);
        QCOMPARE(warnings_->take(), QStringList());
    }

    // The engine's note that it runs on its defaults comes first on the Monitor tab, wraps inside
    // the window, and goes with the next snapshot that lacks it.
    void names_an_unreadable_config_file_first() {
        Managers managers;
        PopoverSnapshot snapshot = ScenarioLibrary::all_clear();
        auto window = show_window(engine_, *warnings_, "SettingsWindow", properties_for(snapshot, managers));
        QVERIFY(window);
        QVERIFY(!find_visible_named(window->contentItem(), "configUnreadable"));

        const std::string line = "Defaults in use: /home/me/.config/tembrix/config.json could not be read "
                                 "(`suspect_threshold`: invalid type: string \"fifty\", expected u32). It is left "
                                 "as it is, and settings changes are refused until it is mended.";
        snapshot.trust_access.config_unreadable_line = line;
        window->setProperty("trustAccess", to_qml(snapshot.trust_access));
        auto* note = find_visible_named(window->contentItem(), "configUnreadable");
        QVERIFY(note);
        QCOMPARE(note->property("text").toString(), QString::fromStdString(line));
        const QStringList texts = visible_texts(window->contentItem());
        QVERIFY(texts.indexOf(QString::fromStdString(line)) < texts.indexOf(QString("Triage")));
        QTRY_VERIFY_WITH_TIMEOUT(note->mapToScene(QPointF(note->width(), 0)).x() <= window->width(), 5000);

        snapshot.trust_access.config_unreadable_line.reset();
        window->setProperty("trustAccess", to_qml(snapshot.trust_access));
        QVERIFY(!find_visible_named(window->contentItem(), "configUnreadable"));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void cadence_follows_the_snapshot_without_echo() {
        Managers managers;
        PopoverSnapshot snapshot = ScenarioLibrary::all_clear();
        snapshot.refresh_interval_ms = 2500;
        auto window = show_window(engine_, *warnings_, "SettingsWindow", properties_for(snapshot, managers));
        QVERIFY(window);
        QSignalSpy requests(window.get(), SIGNAL(refreshIntervalChangeRequested(double)));
        QCOMPARE(named(*window, "cadence")->property("text").toString(), QString("2.5 s"));
        QCOMPARE(named(*window, "refreshSlider")->property("value").toDouble(), 2.5);

        // An engine value off the slider's grid is shown as it is and never sent back.
        window->setProperty("refreshIntervalMs", 2300.0);
        QCOMPARE(named(*window, "cadence")->property("text").toString(), QString("2.3 s"));
        window->setProperty("refreshIntervalMs", 10000.0);
        QCOMPARE(named(*window, "cadence")->property("text").toString(), QString("10.0 s"));
        QVERIFY(!named(*window, "refreshStepUp")->isEnabled());
        QCOMPARE(requests.count(), 0);

        // The user's stepper and slider are sent at once.
        QVERIFY(click_named(*window, "refreshStepDown"));
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 5000);
        QCOMPARE(requests.at(0).at(0).toDouble(), 9.5);
        QCOMPARE(named(*window, "cadence")->property("text").toString(), QString("9.5 s"));
        auto* slider = named(*window, "refreshSlider");
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          slider->mapToScene(QPointF(slider->width() * 0.02, slider->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 2, 5000);
        QCOMPARE(requests.at(1).at(0).toDouble(), 0.5);
        QCOMPARE(warnings_->take(), QStringList());
    }

    void storage_evidence_and_data_folder_requests() {
        Managers managers;
        auto window =
            show_window(engine_, *warnings_, "SettingsWindow", properties_for(ScenarioLibrary::all_clear(), managers));
        QVERIFY(window);
        QSignalSpy modes(window.get(), SIGNAL(storageModeChangeRequested(QString)));
        QSignalSpy captures(window.get(), SIGNAL(evidenceCaptureChangeRequested(bool)));
        QSignalSpy commands(window.get(), SIGNAL(command(QString)));
        QCOMPARE(ScenarioLibrary::all_clear().settings.storage_mode, tembrix::app_ui::SettingsStorageMode::Balanced);
        QVERIFY(named(*window, "storage_balanced")->property("checked").toBool());
        QVERIFY(!named(*window, "storage_low")->property("checked").toBool());

        QVERIFY(click_named(*window, "storage_balanced"));
        QVERIFY(click_named(*window, "storage_deep_investigation"));
        QTRY_COMPARE_WITH_TIMEOUT(modes.count(), 1, 5000);
        QCOMPARE(modes.at(0).at(0).toString(), QString("deep_investigation"));
        // The picker shows the snapshot until a new one says otherwise.
        QVERIFY(named(*window, "storage_balanced")->property("checked").toBool());

        const bool enabled = ScenarioLibrary::all_clear().settings.evidence_capture_enabled;
        QVERIFY(click_named(*window, "evidenceCapture"));
        QTRY_COMPARE_WITH_TIMEOUT(captures.count(), 1, 5000);
        QCOMPARE(captures.at(0).at(0).toBool(), !enabled);
        QCOMPARE(named(*window, "evidenceCapture")->property("checked").toBool(), enabled);
        // A new snapshot with the chosen value shows it.
        QVariantMap settings = window->property("settings").toMap();
        settings["evidenceCaptureEnabled"] = !enabled;
        window->setProperty("settings", settings);
        QCOMPARE(named(*window, "evidenceCapture")->property("checked").toBool(), !enabled);

        named(*window, "accessDetails")->setProperty("expanded", true);
        QVERIFY(click_named(*window, "claimAction"));
        QVERIFY(click_named(*window, "claimAction"));
        QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 2, 5000);
        QCOMPARE(commands.at(0).at(0).toString(), QString("open_data_folder"));
        QCOMPARE(commands.at(1).at(0).toString(), QString("open_data_folder"));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void login_item_on_the_lifecycle_tab_data() {
        QTest::addColumn<LaunchAtLoginStatus>("status");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("not registered") << LaunchAtLoginStatus::NotRegistered << false << true
                                        << "Tembrix only opens when you launch it.";
        QTest::newRow("enabled") << LaunchAtLoginStatus::Enabled << true << true
                                 << "Tembrix will open automatically after you sign in.";
        QTest::newRow("requires approval")
            << LaunchAtLoginStatus::RequiresApproval << true << true
            << "Tembrix has a desktop autostart entry, but the desktop still needs approval.";
        QTest::newRow("not found") << LaunchAtLoginStatus::NotFound << false << false
                                   << "This install cannot register launch-at-login right now.";
    }

    void login_item_on_the_lifecycle_tab() {
        QFETCH(LaunchAtLoginStatus, status);
        Managers managers;
        auto window =
            show_window(engine_, *warnings_, "SettingsWindow", properties_for(ScenarioLibrary::all_clear(), managers));
        QVERIFY(window);
        // The status is read when the tab shows, not before.
        managers.login->status = status;
        QCOMPARE(managers.launch_at_login->status_text(),
                 QString("Launch Tembrix automatically when you sign in."));
        open_tab(*window, 1);
        QTRY_VERIFY_WITH_TIMEOUT(named(*window, "launchAtLogin")->isVisible(), 5000);
        auto* toggle = named(*window, "launchAtLogin");
        QTEST(toggle->property("checked").toBool(), "checked");
        QTEST(toggle->isEnabled(), "usable");
        QFETCH(QString, sentence);
        QVERIFY(visible_texts(window->contentItem()).contains(sentence));
        QVERIFY(!named(*window, "loginError")->isVisible());
        QCOMPARE(warnings_->take(), QStringList());
    }

    void login_switch_changes_the_login_item() {
        Managers managers;
        auto window =
            show_window(engine_, *warnings_, "SettingsWindow", properties_for(ScenarioLibrary::all_clear(), managers));
        QVERIFY(window);
        open_tab(*window, 1);
        QVERIFY(click_named(*window, "launchAtLogin"));
        QTRY_COMPARE_WITH_TIMEOUT(managers.login->status, LaunchAtLoginStatus::Enabled, 5000);
        QVERIFY(named(*window, "launchAtLogin")->property("checked").toBool());

        // A failed attempt leaves the switch as the system reports and shows the error in red.
        QVERIFY(click_named(*window, "launchAtLogin"));
        QTRY_COMPARE_WITH_TIMEOUT(managers.login->status, LaunchAtLoginStatus::NotRegistered, 5000);
        managers.login->register_error = "The operation couldn't be completed.";
        QVERIFY(click_named(*window, "launchAtLogin"));
        QTRY_VERIFY_WITH_TIMEOUT(named(*window, "loginError")->isVisible(), 5000);
        QCOMPARE(named(*window, "loginError")->property("text").toString(),
                 QString("The operation couldn't be completed."));
        QVERIFY(!named(*window, "launchAtLogin")->property("checked").toBool());
        QCOMPARE(warnings_->take(), QStringList());
    }

    void updates_without_an_updater() {
        Managers managers;
        auto window =
            show_window(engine_, *warnings_, "SettingsWindow", properties_for(ScenarioLibrary::all_clear(), managers));
        QVERIFY(window);
        open_tab(*window, 1);
        QTRY_VERIFY_WITH_TIMEOUT(named(*window, "automaticChecks")->isVisible(), 5000);
        // Switched-on preferences of an app that cannot update itself show off, and stay saved.
        managers.updater->save({.automatic_checks_enabled = true, .automatic_downloads_enabled = true});
        QVERIFY(managers.updater->automatic_checks_enabled() && managers.updater->automatic_downloads_enabled());
        for (const char* name : {"automaticChecks", "automaticDownloads"}) {
            QVERIFY2(!named(*window, name)->isEnabled(), name);
            QVERIFY2(!named(*window, name)->property("checked").toBool(), name);
        }
        QVERIFY(managers.updater->automatic_checks_enabled() && managers.updater->automatic_downloads_enabled());
        QVERIFY(!named(*window, "checkForUpdates")->isVisible());
        QVERIFY(named(*window, "updatesUnavailable")->isVisible());
        const QStringList texts = visible_texts(window->contentItem());
        QVERIFY(!texts.contains("Trusted update key"));

        // A verified feed without a date, as the controller reports it.
        managers.updater->handle_did_finish_loading(tembrix::app_ui::UpdateFeed{0}, std::nullopt);
        QVERIFY(visible_texts(window->contentItem()).contains(QString::fromUtf8("Verified • last checked never")));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void updates_with_a_running_updater() {
        Managers managers(true);
        QVERIFY(managers.updater->is_enabled());
        auto window =
            show_window(engine_, *warnings_, "SettingsWindow", properties_for(ScenarioLibrary::all_clear(), managers));
        QVERIFY(window);
        QVERIFY(visible_texts(window->contentItem()).contains("Version 1.4.2 (88)"));
        open_tab(*window, 1);
        QTRY_VERIFY_WITH_TIMEOUT(named(*window, "checkForUpdates")->isVisible(), 5000);
        QVERIFY(!named(*window, "updatesUnavailable")->isVisible());
        const QStringList texts = visible_texts(window->contentItem());
        QVERIFY(texts.contains("Trusted update key"));
        QVERIFY(texts.contains(QString("pVQn3ekH") + QChar(0x2026) + "TbLjxqA="));

        QVERIFY(click_named(*window, "checkForUpdates"));
        QTRY_COMPARE_WITH_TIMEOUT(managers.framework.user_checks, 1, 5000);

        // Checks off turns downloads off and locks the download switch.
        QVERIFY(named(*window, "automaticDownloads")->isEnabled());
        QVERIFY(click_named(*window, "automaticChecks"));
        QTRY_VERIFY_WITH_TIMEOUT(!managers.updater->automatic_checks_enabled(), 5000);
        QVERIFY(!managers.updater->automatic_downloads_enabled());
        QVERIFY(!named(*window, "automaticDownloads")->isEnabled());
        QVERIFY(!named(*window, "automaticDownloads")->property("checked").toBool());
        // Checks on again leaves downloads off until the user turns them on.
        QVERIFY(click_named(*window, "automaticChecks"));
        QTRY_VERIFY_WITH_TIMEOUT(managers.updater->automatic_checks_enabled(), 5000);
        QVERIFY(!managers.updater->automatic_downloads_enabled());
        QVERIFY(click_named(*window, "automaticDownloads"));
        QTRY_VERIFY_WITH_TIMEOUT(managers.updater->automatic_downloads_enabled(), 5000);

        const QDateTime checked(QDate(2026, 3, 14), QTime(9, 5));
        managers.updater->handle_did_finish_loading(tembrix::app_ui::UpdateFeed{2}, checked);
        QVERIFY(visible_texts(window->contentItem())
                    .contains(QString::fromUtf8("Validation failed • last checked ") +
                              QLocale().toString(checked, QLocale::ShortFormat)));
        QCOMPARE(warnings_->take(), QStringList());
    }

    // Every text of both windows, on both tabs, stands out from the window in light and dark
    // (the contrast a person needs for body text), no text of ours is smaller than the popover's
    // captions, and the scroll bar never lies over a group.
    void windows_read_well_in_light_and_dark_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char* side = dark ? "dark" : "light";
            QTest::addRow("settings, %s", side) << QStringLiteral("SettingsWindow") << dark;
            QTest::addRow("trust, %s", side) << QStringLiteral("TrustAccessWindow") << dark;
        }
    }
    void windows_read_well_in_light_and_dark() {
        QFETCH(QString, type);
        QFETCH(bool, dark);
        tembrix::theme::force_appearance(dark ? tembrix::theme::Appearance::Dark : tembrix::theme::Appearance::Light);
        Managers managers;
        const PopoverSnapshot& snapshot = ScenarioLibrary::suspect();
        QVariantMap properties = type == QStringLiteral("SettingsWindow")
                                     ? properties_for(snapshot, managers)
                                     : QVariantMap{{"trust", to_qml(snapshot.trust_access)}};
        properties.remove("height");  // the window's own height, so that its panes scroll
        auto window = show_window(engine_, *warnings_, type, properties);
        QVERIFY(window);
        const auto check_texts = [&] {
            // A text lies on the window, or on the opaque fill of the control it labels (a tab).
            const std::function<void(QQuickItem*, double, QColor)> visit = [&](QQuickItem* item, double opacity,
                                                                                QColor background) {
                if (!item->isVisible()) return;
                opacity *= item->opacity();
                if (auto* fill = item->property("background").value<QQuickItem*>();
                    fill != nullptr && fill->isVisible() && fill->inherits("QQuickRectangle")) {
                    const QColor color = fill->property("color").value<QColor>();
                    if (color.alphaF() >= 1.0F) background = color;
                }
                if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) &&
                    !item->property("text").toString().trimmed().isEmpty()) {
                    const QString text = item->property("text").toString().left(40);
                    QColor color = item->property("color").value<QColor>();
                    color.setAlphaF(float(color.alphaF() * opacity));
                    const double ratio = contrast(over(color, background), background);
                    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("\"%1\": contrast %2").arg(text).arg(ratio)));
                    const QFont font = item->property("font").value<QFont>();
                    QVERIFY2(font.pixelSize() < 0 || font.pixelSize() >= 12,
                             qPrintable(QStringLiteral("\"%1\": %2 px").arg(text).arg(font.pixelSize())));
                }
                for (auto* child : item->childItems()) visit(child, opacity, background);
            };
            visit(window->contentItem(), 1.0, window->color());
        };
        // The panes' groups and cards end before the vertical scroll bar.
        const auto check_scroll_bars = [&] {
            for (auto* item : all_named(window->contentItem(), {})) {
                if (!item->isVisible() || !item->inherits("QQuickScrollBar")) continue;
                if (item->property("orientation").toInt() != Qt::Vertical) continue;
                const qreal bar = item->mapToScene(QPointF(0, 0)).x();
                for (auto* box : all_named(window->contentItem(), {})) {
                    if (!box->isVisible() || !(box->inherits("QQuickGroupBox") || box->objectName() == "claimCard"))
                        continue;
                    QVERIFY2(box->mapToScene(QPointF(box->width(), 0)).x() <= bar + 0.5,
                             qPrintable(QStringLiteral("a group reaches under the scroll bar")));
                }
            }
        };
        check_texts();
        check_scroll_bars();
        if (type == QStringLiteral("SettingsWindow")) {
            open_tab(*window, 1);
            check_texts();
            check_scroll_bars();
        }
        tembrix::theme::force_appearance(std::nullopt);
        QCOMPARE(warnings_->take(), QStringList());
    }

    // What tells a control from the window and its checked look from its unchecked one keeps 3:1
    // on both sides: a check box's outline on the window and on its own fill, the chosen preset
    // against the window and against the presets not chosen, the text on a checked control.
    void controls_and_states_stand_out_data() {
        using Style = tembrix::app_ui::SettingsStyle;
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("front");
        QTest::addColumn<QColor>("back");
        QTest::addColumn<double>("least");
        for (const bool dark : {false, true}) {
            tembrix::theme::force_appearance(dark ? tembrix::theme::Appearance::Dark : tembrix::theme::Appearance::Light);
            const char* side = dark ? "dark" : "light";
            QTest::addRow("outline on the window, %s", side) << dark << Style::control_stroke() << Style::window_background() << 3.0;
            QTest::addRow("outline on a card, %s", side) << dark << Style::control_stroke() << Style::card_fill() << 3.0;
            QTest::addRow("outline on a control, %s", side) << dark << Style::control_stroke() << Style::control_fill() << 3.0;
            QTest::addRow("checked on the window, %s", side) << dark << Style::accent() << Style::window_background() << 3.0;
            QTest::addRow("checked beside unchecked, %s", side) << dark << Style::accent() << Style::control_fill() << 3.0;
            QTest::addRow("text on checked, %s", side) << dark << Style::accent_text() << Style::accent() << 4.5;
            QTest::addRow("check mark in its box, %s", side) << dark << Style::primary_text() << Style::card_fill() << 4.5;
        }
        tembrix::theme::force_appearance(std::nullopt);
    }
    void controls_and_states_stand_out() {
        QFETCH(QColor, front);
        QFETCH(QColor, back);
        QFETCH(double, least);
        const double ratio = tembrix::theme::contrast_ratio(front, back);
        QVERIFY2(ratio >= least, qPrintable(QStringLiteral("%1 on %2: %3").arg(front.name(), back.name()).arg(ratio)));
    }

private:
    // WCAG's contrast ratio of two opaque colours.
    static double contrast(const QColor& a, const QColor& b) {
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    // `top` drawn over the opaque `bottom`.
    static QColor over(const QColor& top, const QColor& bottom) {
        const double a = top.alphaF();
        return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                                float(top.greenF() * a + bottom.greenF() * (1 - a)),
                                float(top.blueF() * a + bottom.blueF() * (1 - a)));
    }

    // Made for each test function: Qt Test installs its own message handler when its run starts,
    // which would replace a recorder made with the test object.
    std::optional<WarningRecorder> warnings_;
    QQmlEngine engine_;
};

TEMBRIX_QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
