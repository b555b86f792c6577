// The verdict help window with the bundled explanations; a Window, so the gallery grabs its own
// content at the window's size.
#include "gallery.hpp"

TEMBRIX_GALLERY_ENTRY(verdict_help_window, {.name = QStringLiteral("VerdictHelpWindow"),
                                            .module = QStringLiteral("Tembrix.Popover"),
                                            .component = QStringLiteral("VerdictHelpWindow"),
                                            .variants = {{QStringLiteral("bundled"), {}}}});
