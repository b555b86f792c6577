// `TembrixIcon` in QML: one of our own SVG icons (icons/<name>.svg in this module), drawn in a
// single colour. The desktop's icon theme is never consulted.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tembrix::theme {

// The resource path of an icon by name.
[[nodiscard]] QString icon_path(const QString& name);

// Whether an icon of that name is compiled into the module.
[[nodiscard]] bool icon_exists(const QString& name);

class TembrixIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE set_name NOTIFY name_changed)
    Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY color_changed)

public:
    explicit TembrixIcon(QQuickItem* parent = nullptr);

    [[nodiscard]] QString name() const { return name_; }
    void set_name(const QString& name);
    [[nodiscard]] QColor color() const { return color_; }
    void set_color(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void name_changed();
    void color_changed();

private:
    QString name_;
    QColor color_{Qt::black};
};

}  // namespace tembrix::theme
