/*
 * Answers questions about the desktop over the xcb connection that Qt already holds, which stays
 * Qt's and is not closed here. Both queries intern the name of a per-screen selection and ask
 * which window owns it; the tray query then reads a property from that window. Every request waits
 * for its reply, and a missing reply becomes a "none" value that ends in false or no colour.
 */
#include "shell/desktop_queries.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace tembrix::app_ui {
namespace {

// xcb replies are malloc memory that the caller must release with free, so unique_ptr's default
// delete would not match.
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* x_connection() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("xcb"))) return nullptr;
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    // The 0 is only_if_exists: an unknown name is created rather than reported as missing, so
    // XCB_ATOM_NONE here means that the request failed.
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply == nullptr ? XCB_ATOM_NONE : reply->atom;
}

xcb_window_t selection_owner(xcb_connection_t* connection, const std::string& selection) {
    const xcb_atom_t name = atom(connection, selection);
    if (name == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    const Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, name), nullptr));
    return reply == nullptr ? XCB_WINDOW_NONE : reply->owner;
}

int current_screen() { return x_screen_number(qgetenv("DISPLAY").toStdString()); }

}  // namespace

// For "host:1.2" the last colon is at 4, the dot after it at 6, and the rest, "2", is the screen.
// Searching from the colon keeps dots in a host name out of it: "a.b:1" gives 0.
int x_screen_number(std::string_view display) {
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos) return 0;
    const auto dot = display.find('.', colon);
    if (dot == std::string_view::npos) return 0;
    int screen = 0;
    const auto digits = display.substr(dot + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), screen);
    // The whole remainder must be a number: ":0." and ":0.1x" both fall back to screen 0.
    return error == std::errc() && end == digits.data() + digits.size() && screen >= 0 ? screen : 0;
}

bool has_compositing_manager() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    xcb_connection_t* connection = x_connection();
    if (connection == nullptr) return false;
    return selection_owner(connection, "_NET_WM_CM_S" + std::to_string(current_screen())) != XCB_WINDOW_NONE;
}

std::optional<QColor> tray_foreground_color() {
    xcb_connection_t* connection = x_connection();
    if (connection == nullptr) return std::nullopt;
    const xcb_window_t manager = selection_owner(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(current_screen()));
    if (manager == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t colors = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (colors == XCB_ATOM_NONE) return std::nullopt;
    // Twelve CARDINALs: foreground, error, warning and success, each as 16-bit red, green, blue.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, manager, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    // A property that is not set comes back with format 0. The length is in bytes, so 12 covers
    // the three 32-bit foreground values; the other colours may be absent.
    if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 3 * 4) {
        return std::nullopt;
    }
    // The pointer leads into the reply's own memory, so it must be read while reply is alive. Each
    // channel is the low 16 bits of its 32-bit item.
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

}  // namespace tembrix::app_ui
