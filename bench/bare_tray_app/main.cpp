// The yardstick of the app's own cost: the least a Qt Quick tray app on the same Qt can be, a
// tray icon and one small QML window. Shows its window at start when started with --open.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

constexpr char kWindow[] = R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 448; height: 560
    flags: Qt.FramelessWindowHint
    title: "Bare"
    color: "#f4f4f6"
    Column {
        anchors.fill: parent; anchors.margins: 16; spacing: 12
        Label { text: "All clear"; font.pixelSize: 20; font.bold: true }
        Label { text: "Watching for sustained memory growth."; color: "#555" }
        Rectangle { width: parent.width; height: 1; color: "#ccc" }
        Repeater {
            model: 5
            Label { text: "Row " + (index + 1) }
        }
        Button { text: "Quit"; onClicked: Qt.quit() }
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setBrush(QColor("#3a7"));
        painter.drawEllipse(3, 3, 16, 16);
    }
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QQmlApplicationEngine engine;
    engine.loadData(kWindow);
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QWindow*>(engine.rootObjects().front());
    QObject::connect(&tray, &QSystemTrayIcon::activated, window, [window] { window->setVisible(!window->isVisible()); });
    if (app.arguments().contains(QStringLiteral("--open"))) window->show();
    return app.exec();
}
