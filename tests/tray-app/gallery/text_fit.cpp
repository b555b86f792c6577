#include "text_fit.hpp"

#include <QQuickItem>
#include <QRectF>
#include <QVariant>

#include <algorithm>

namespace tembrix::gallery {

namespace {

// Half a pixel of tolerance: layouts place items on fractional positions.
constexpr double slack = 0.5;

// Text.NoWrap and Text.ElideNone, as QQuickText numbers them.
constexpr int no_wrap = 0;
constexpr int elide_none = 3;

bool shown(const QQuickItem* item) {
    for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0.0) return false;
    }
    return true;
}

bool is_text(const QQuickItem* item) {
    const QString type = QString::fromUtf8(item->metaObject()->className());
    return type.startsWith(QStringLiteral("QQuickText")) && !type.startsWith(QStringLiteral("QQuickTextEdit")) &&
           !type.startsWith(QStringLiteral("QQuickTextInput"));
}

bool one_line(const QQuickItem* text) {
    return text->property("wrapMode").toInt() == no_wrap || text->property("maximumLineCount").toInt() == 1;
}

// The vertical extent of `item` in the coordinates of `container`.
QRectF in_container(const QQuickItem* item, const QQuickItem* container) {
    return item->mapRectToItem(container, QRectF(0, 0, item->width(), item->height()));
}

// Whether `sibling` lies over or under `child` rather than beside it: a background, a frame or
// a click area that fills the same place takes no room from the line.
bool overlaps(const QRectF& child, const QRectF& sibling) {
    const QRectF common = child.intersected(sibling);
    return common.width() > slack && common.height() > slack;
}

struct Room {
    double width = 0.0;   // what the line offers
    double padding = 0.0;  // what the wrappers around the text take of it (a chip's insets)
};

// The room a text's line offers: climbs out of wrappers (items whose other shown children only
// lie over or under the way down, such as a chip's capsule and click area), then takes the
// container's width less the natural widths of the shown items beside the text on its line, and
// less the container's spacing between them.
Room room_for(const QQuickItem* text) {
    const QQuickItem* child = text;
    const QQuickItem* container = text->parentItem();
    const auto beside = [](const QQuickItem* sibling, const QQuickItem* way_down, const QQuickItem* parent) {
        if (sibling == way_down || !shown(sibling) || sibling->width() <= 0) return false;
        return !overlaps(in_container(way_down, parent), in_container(sibling, parent));
    };
    while (container != nullptr && container->parentItem() != nullptr) {
        int others = 0;
        for (const QQuickItem* sibling : container->childItems()) {
            if (beside(sibling, child, container)) ++others;
        }
        if (others > 0) break;
        child = container;
        container = container->parentItem();
    }
    if (container == nullptr) return {text->width(), 0.0};
    const QRectF line = in_container(child, container);
    const double spacing = container->property("spacing").isValid() ? container->property("spacing").toDouble() : 0.0;
    double room = container->width();
    for (const QQuickItem* sibling : container->childItems()) {
        if (!beside(sibling, child, container)) continue;
        const QRectF place = in_container(sibling, container);
        if (place.bottom() <= line.top() || place.top() >= line.bottom()) continue;  // another line
        room -= std::min(sibling->implicitWidth() > 0 ? sibling->implicitWidth() : sibling->width(), sibling->width()) +
                spacing;
    }
    return {room, std::max(0.0, child->width() - text->width())};
}

// The lines a person reads to decide what to do: the header's scope, the incident card's facts,
// the reason beside its button, the status line in its place and the values of its confidence
// steps, the relief plan's headline and detail, why a finding is still worth watching, and the
// label of a detail's action chip (Recover and Restart must not both read "Re…"), and in History
// a program's name, when it was last seen, the labels of its tags, and the footer's storage
// strip. Each wraps to the lines it needs (the popover scrolls), so any cut of one is a fault,
// whatever room its line has.
bool read_whole(const QQuickItem* text) {
    static const QStringList names{QStringLiteral("scopeLabel"),     QStringLiteral("factText"),
                                   QStringLiteral("actionLine"),     QStringLiteral("statusLine"),
                                   QStringLiteral("stepValue"),      QStringLiteral("reliefHeadline"),
                                   QStringLiteral("reliefDetail"),   QStringLiteral("recentExplanation"),
                                   QStringLiteral("chipLabel"),      QStringLiteral("offenderTitle"),
                                   QStringLiteral("offenderLastSeen"), QStringLiteral("detailLastSeen"),
                                   QStringLiteral("tagLabel"),       QStringLiteral("telemetryValue")};
    return names.contains(text->objectName());
}

void visit(QQuickItem* item, QStringList& out) {
    if (!shown(item)) return;
    if (is_text(item) && read_whole(item) && item->property("truncated").toBool()) {
        out.push_back(QStringLiteral("\"%1\" is cut, yet it is read whole: %2 px wide, %3 lines")
                          .arg(item->property("text").toString())
                          .arg(item->width(), 0, 'f', 1)
                          .arg(item->property("lineCount").toInt()));
    }
    if (is_text(item) && one_line(item)) {
        const double natural = item->implicitWidth();
        const double width = item->width();
        const QString text = item->property("text").toString();
        const bool elided = item->property("truncated").toBool();
        const bool eliding = item->property("elide").toInt() != elide_none;
        if (!text.isEmpty() && width + slack < natural) {
            if (!eliding) {
                out.push_back(QStringLiteral("\"%1\" is cut without an ellipsis: %2 px wide, needs %3 px")
                                  .arg(text)
                                  .arg(width, 0, 'f', 1)
                                  .arg(natural, 0, 'f', 1));
            } else if (elided) {
                const auto [room, padding] = room_for(item);
                if (natural + padding <= room + slack) {
                    out.push_back(QStringLiteral("\"%1\" is elided with room to spare: %2 px wide, needs %3 px, "
                                                 "its line has %4 px")
                                      .arg(text)
                                      .arg(width, 0, 'f', 1)
                                      .arg(natural + padding, 0, 'f', 1)
                                      .arg(room, 0, 'f', 1));
                }
            }
        }
    }
    for (QQuickItem* child : item->childItems()) visit(child, out);
}

}  // namespace

QStringList texts_cut_with_room(QQuickItem* root) {
    QStringList out;
    if (root != nullptr) visit(root, out);
    return out;
}

}  // namespace tembrix::gallery
