// The tray icon made from one drawing of the label: it shows the drawing as drawn and keeps no
// copy of it behind, however often it is painted.
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include "shell/tray_icon_image.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

QPixmap drawing(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(200, 80, 20));
    painter.drawEllipse(QRectF(2, 3, size.width() - 4, size.height() - 5));
    return pixmap;
}

QImage painted(const QIcon& icon, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size));
    return image;
}

}  // namespace

class TrayIconImageTest : public QObject {
    Q_OBJECT

private slots:
    void shows_the_drawing_as_drawn() {
        const QSize size(22, 22);
        const QPixmap source = drawing(size);
        const QIcon icon = tray_icon_image(source);
        QCOMPARE(painted(icon, size), source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(icon.pixmap(size).toImage(), source.toImage());
        // A tray that asks for another size gets the drawing scaled, not cut.
        QCOMPARE(icon.pixmap(QSize(44, 44)).size(), QSize(44, 44));
    }

    // The tray repaints its icon at every change; a plain icon of a pixmap leaves each drawing in
    // the process-wide pixmap cache, still shared with it after the icon is gone.
    void keeps_no_copy_of_the_drawing_once_replaced() {
        const QSize size(22, 22);
        QPixmap source = drawing(size);
        {
            const QIcon icon = tray_icon_image(source);
            for (int i = 0; i < 3; ++i) (void)painted(icon, size);
            (void)icon.pixmap(size);
        }
        QVERIFY(source.isDetached());
    }
};

TEMBRIX_QTEST_MAIN(TrayIconImageTest)
#include "tray_icon_image_test.moc"
