// The QML modules the popover loads, linked statically: imported once for the whole program.
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)
