// The yardstick of the app's own cost: the least a Qt Quick tray app on the same Qt can be, a
// tray icon and one small QML window. Shows its window at start when started with --open, and
// whenever a line "open" comes on its standard input ("close" hides it), so that a bench can
// open it at the same moment as the app it is set against.
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QSocketNotifier>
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
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, window, [&input, &pending, window] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At the end of the input (or a failed read) there is nothing more to wait for.
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "open") window->show();
            if (line == "close") window->hide();
        }
    });
    return app.exec();
}
