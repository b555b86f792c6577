// The component gallery: renders QML components of the app's modules with fixture data, in the
// light and the dark appearance, to PNG files for a visual look. Each area registers its
// components in its own entries_<area>.cpp with TEMBRIX_GALLERY_ENTRY; the framework needs no
// change for a new area.
#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QVariantMap>

namespace tembrix::gallery {

struct GalleryVariant {
    QString name;  // part of the file name: <entry>-<variant>-<light|dark>.png
    // The component's initial properties; called after the application exists, once per appearance.
    std::function<QVariantMap()> properties;
    // Called with the created component before it is shown, to put it in a state no property
    // reaches (a window's other tab); may be empty.
    std::function<void(QObject*)> prepare = {};
    // The most height an item component is given (0: all it asks for). The popover on a small
    // screen gets what the screen leaves it and scrolls the rest.
    int max_height = 0;
};

struct GalleryEntry {
    QString name;       // the file name's first part, usually the component's name
    QString module;     // QML module URI, e.g. "Tembrix.Popover"
    QString component;  // the QML type in that module
    std::vector<GalleryVariant> variants;
    // Width given to an item component (the popover card's content width); a Window keeps its own size.
    int width = 388;
};

// Adds an entry; returns true so that it can initialise a namespace-scope constant.
bool register_entry(GalleryEntry entry);

// Every registered entry, in registration order of each file (files in link order).
[[nodiscard]] const std::vector<GalleryEntry>& entries();

}  // namespace tembrix::gallery

// Registers one entry from a file of entries: TEMBRIX_GALLERY_ENTRY(advanced_history_view, {...}).
#define TEMBRIX_GALLERY_ENTRY(id, ...) \
    [[maybe_unused]] static const bool tembrix_gallery_entry_##id = ::tembrix::gallery::register_entry(__VA_ARGS__)
