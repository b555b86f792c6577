// The tray icon of one drawing of the label. The label is drawn anew whenever it changes (every
// step of the fill's animation, every new urgency), and a QIcon built straight from a pixmap
// stores each size it is painted at in the process-wide pixmap cache, keyed by that pixmap: every
// drawing ever shown would stay there until the cache's limit pushed it out, megabytes of stale
// icons that show as the app's memory growing all day. This icon hands out its one drawing and
// keeps no copies.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tembrix::app_ui {

[[nodiscard]] QIcon tray_icon_image(const QPixmap& drawing);

}  // namespace tembrix::app_ui
