// The About window: the version the app shows is the release the engine writes into support
// bundles, and the window is as large as its text in both appearances.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>

#include <memory>

#include "qml_test_support.hpp"
#include "theme/appearance.hpp"
#include "updater/updater_environment.hpp"
#include "qt_test_main.hpp"

// The window is loaded from the resources at run time, so no C++ symbol refers to this statically
// linked plugin. The import keeps its registration in the executable.
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;

class AboutWindowTest : public QObject {
    Q_OBJECT

private slots:
    void the_version_is_the_release_of_the_support_bundles() {
        QFile manifest(QStringLiteral(TEMBRIX_RELEASE_MANIFEST));
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        // Broken JSON, a missing key and a value that is not a string all end up as an empty
        // string here without an error. The check that follows turns each of those into a failure
        // before the comparison.
        const QString release = QJsonDocument::fromJson(manifest.readAll()).object().value("version").toString();
        QVERIFY(!release.isEmpty());
        const auto summary = UpdaterVersionSummary::current();
        QCOMPARE(summary.short_version, release);
        QVERIFY2(summary.build_version != QStringLiteral("0"), qPrintable(summary.build_version));
    }

    void the_window_fits_its_text_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void the_window_fits_its_text() {
        QFETCH(bool, dark);
        // Set before the engine and the window exist, so that the window is built in the row's
        // appearance from the start.
        tembrix::theme::force_appearance(dark ? tembrix::theme::Appearance::Dark : tembrix::theme::Appearance::Light);
        // Declared ahead of the engine and the window, so it is destroyed after them and catches
        // warnings from creation on.
        tembrix::test::WarningRecorder warnings;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/tembrix/shell/AboutWindow.qml")));
        // A long version line must widen the window, not be cut.
        const QString line = QStringLiteral("Version 10.20.300-rc.4+build.20261215 (123456)");
        // The version line is set as part of creation, so the first layout already uses the long
        // text. The pointer is null if the component failed to load or its root is not a window,
        // and the error string then explains the failure.
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{"versionLine", line}})));
        QVERIFY2(window != nullptr, qPrintable(component.errorString()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->title(), QStringLiteral("About Tembrix"));
        // Minimum and maximum both equal to the current size mean that the user cannot resize the
        // window.
        QCOMPARE(window->minimumSize(), window->size());
        QCOMPARE(window->maximumSize(), window->size());
        const QRectF inside(0, 0, window->width(), window->height());
        for (const char* name : {"aboutTitle", "aboutVersion", "aboutPurpose"}) {
            auto* text = window->findChild<QQuickItem*>(QString::fromLatin1(name));
            QVERIFY2(text != nullptr, name);
            // Three ways of losing text are checked: elided text, an item narrower than its text
            // needs, and an item reaching beyond the window's edge. The last needs scene
            // coordinates, because an item's own position is relative to its parent.
            QVERIFY2(!text->property("truncated").toBool(), name);
            QVERIFY2(text->width() >= text->implicitWidth(), name);
            const QRectF box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
            QVERIFY2(inside.contains(box), name);
            // Readable on the window: text and background differ clearly in lightness.
            const QColor ink = text->property("color").value<QColor>();
            // Lightness runs from 0 to 1. On a white window (1.0) the text must be darker than
            // 0.7; the absolute difference lets the same check serve light text on a dark window.
            QVERIFY2(std::abs(ink.lightnessF() - window->color().lightnessF()) > 0.3, name);
        }
        QCOMPARE(window->findChild<QQuickItem*>("aboutVersion")->property("text").toString(), line);
        QCOMPARE(warnings.take(), QStringList());
        tembrix::theme::force_appearance(std::nullopt);
    }
};

TEMBRIX_QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
