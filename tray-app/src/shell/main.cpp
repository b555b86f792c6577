// Entry point of TembrixUIApp. For now it only brings up the Qt application; the tray icon,
// the popover and the backend client will hang off this event loop.
#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TembrixUIApp"));
    return QApplication::exec();
}
