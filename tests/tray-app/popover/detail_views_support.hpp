// What the footer, timeline and detail view tests share: the fixture scenarios by name, a shown
// window to load views into (with every QML warning recorded), and a click on an item.
#pragma once

#include "qml_test_support.hpp"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QtTest/QTest>

#include <functional>
#include <utility>
#include <vector>

#include "backend/scenario_library.hpp"
#include "models/popover_snapshot.hpp"

namespace tembrix::test {

struct NamedScenario {
    const char* name;
    const app_ui::PopoverSnapshot& snapshot;
};

inline std::vector<NamedScenario> every_scenario() {
    using app_ui::ScenarioLibrary;
    return {{"all clear", ScenarioLibrary::all_clear()},
            {"suspect", ScenarioLibrary::suspect()},
            {"multi-row suspect", ScenarioLibrary::multi_row_suspect()},
            {"detail opened", ScenarioLibrary::detail_opened()}};
}

// The detail a scenario shows: its selected one, else the detail of its first row (the all-clear
// scenario has none, so a built detail stands in).
inline app_ui::DetailSnapshot detail_of(const app_ui::PopoverSnapshot& snapshot) {
    if (snapshot.selected_detail) return *snapshot.selected_detail;
    if (!snapshot.rows.empty()) return app_ui::ScenarioLibrary::detail(snapshot.rows.front().key, snapshot.rows.front().severity);
    return app_ui::ScenarioLibrary::detail("com.example.quiet", app_ui::FindingSeverity::Watch);
}

// An engine with our modules and a shown window 448 wide, as wide as the popover.
class ViewHarness {
public:
    ViewHarness() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window.resize(448, 4000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Loads `type` of Tembrix.Popover with `properties`, width `width`, laid out and polished.
    std::unique_ptr<QObject> load(const QString& type, const QVariantMap& properties, qreal width = 416) {
        auto object = create_component(engine, QStringLiteral("Tembrix.Popover"), type, properties, &window);
        if (auto* item = qobject_cast<QQuickItem*>(object.get())) {
            item->setWidth(width);
            settle();
        }
        return object;
    }

    void settle() {
        QCoreApplication::processEvents();
        if (!QTest::qWaitForWindowExposed(&window)) return;
        window.contentItem()->polish();
        QCoreApplication::processEvents();
    }

    // A left click in the middle of `item`.
    void click(QQuickItem* item) {
        QVERIFY(item != nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }

    WarningRecorder warnings;
    QQmlEngine engine;
    QQuickWindow window;
};


// Whether `item` and all its ancestors are visible.
inline bool shown(const QQuickItem* item) { return item != nullptr && item->isVisible(); }

// The right edge of every visible item under `root`, in `root`'s coordinates, stays within it.
inline void verify_within(QQuickItem* root, QQuickItem* item) {
    if (item == nullptr || !item->isVisible()) return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
        const QRectF box = item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
        QVERIFY2(box.right() <= root->width() + 0.5,
                 qPrintable(QStringLiteral("%1 overflows: right %2 > %3")
                                .arg(item->property("text").toString().left(40))
                                .arg(box.right())
                                .arg(root->width())));
        const qreal painted = item->property("paintedWidth").toReal();
        QVERIFY2(painted <= item->width() + 1,
                 qPrintable(QStringLiteral("%1 paints past its width").arg(item->property("text").toString().left(40))));
    }
    for (auto* child : item->childItems()) verify_within(root, child);
}

}  // namespace tembrix::test
