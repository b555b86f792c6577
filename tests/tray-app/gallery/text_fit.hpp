// What the gallery checks of every text it draws: a one-line text is cut only where it truly does
// not fit, and never without an ellipsis.
#pragma once

#include <QString>
#include <QStringList>

class QQuickItem;

namespace tembrix::gallery {

// One line for every visible one-line text under `root` that
// - is elided although its whole text would fit in the room its line offers: the width of the
//   row it sits in less the natural widths of the items beside it on the same line (a text
//   inside a capsule, such as a chip's label, needs its capsule's insets too), or
// - is narrower than its text without eliding, so that the text runs out of its box or is cut
//   off by a clip with no ellipsis;
// and for every text that a person reads whole (the header's scope, the incident card's facts
// and next-step lines) that is cut at all, on one line or at a line limit.
// Each line names the text, its width and the width it needed.
[[nodiscard]] QStringList texts_cut_with_room(QQuickItem* root);

}  // namespace tembrix::gallery
