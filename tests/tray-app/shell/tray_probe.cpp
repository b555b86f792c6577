// Exits 0 once the X server's tray host has taken the system tray selection, by the same test
// the app's tray icons make; the interactive smoke script polls it before starting the app.
#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char* argv[]) {
    const QApplication app(argc, argv);
    return QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1;
}
