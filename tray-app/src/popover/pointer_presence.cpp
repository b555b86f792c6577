/*
 * Keeps one flag in step with the Enter, Leave, Hide and MouseMove events of the window that holds
 * the item. `follow_window` moves the event filter along when the item is replaced or changes
 * window, and `set_inside` signals only real changes.
 */
#include "pointer_presence.hpp"

#include <QEvent>
#include <QMouseEvent>

namespace tembrix::app_ui {

void PointerPresence::set_item(QQuickItem* item) {
    if (item == item_) return;
    QObject::disconnect(window_changes_);
    item_ = item;
    if (item_) window_changes_ = connect(item_, &QQuickItem::windowChanged, this, &PointerPresence::follow_window);
    follow_window();
    emit item_changed();
}

void PointerPresence::follow_window() {
    QQuickWindow* window = item_ ? item_->window() : nullptr;
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
    // Whatever was known concerned the previous window, so the flag starts at false until an event
    // of the new one says otherwise.
    set_inside(false);
}

bool PointerPresence::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Enter:
            set_inside(true);
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            set_inside(false);
            break;
        case QEvent::MouseMove: {
            // Outside the window only while a button holds the pointer to it.
            const auto* move = static_cast<const QMouseEvent*>(event);
            set_inside(QRectF(QPointF(0, 0), window_->size()).contains(move->position()));
            break;
        }
        default:
            break;
    }
    // The filter only observes; returning true would keep the event from the window.
    return false;
}

void PointerPresence::set_inside(bool inside) {
    if (inside == inside_) return;
    inside_ = inside;
    emit inside_changed();
}

}  // namespace tembrix::app_ui
