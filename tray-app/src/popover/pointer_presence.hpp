// Whether the pointer is over a window, as the window system tells it: it enters (or moves
// within the window) until it leaves. The popover holds what is on screen while the pointer is
// over it, so this must not waver while the pointer lies still. An item's hover does: Qt Quick
// hands hover to the topmost item that takes it, and a HoverHandler further down loses its hover
// for a while when a control that takes hover turns on or comes under a pointer lying still.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// `PointerPresence` in QML: `item` names any item of the window; `inside` follows the pointer.
class PointerPresence : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE set_item NOTIFY item_changed)
    Q_PROPERTY(bool inside READ inside NOTIFY inside_changed)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem* item() const { return item_; }
    void set_item(QQuickItem* item);
    [[nodiscard]] bool inside() const { return inside_; }

signals:
    void item_changed();
    void inside_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Watches the window `item_` is in now, if any.
    void follow_window();
    void set_inside(bool inside);

    QPointer<QQuickItem> item_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection window_changes_;
    bool inside_ = false;
};

}  // namespace tembrix::app_ui
