/*
 * Ends the process with one line on standard error when no usable display server can be reached.
 * exit_if_no_graphical_session passes the real environment and probes to
 * missing_graphical_session, which makes the decision and reaches both through its parameters, so
 * substitutes can drive it. The decision narrows to the requested platform, then to the display
 * variables that are set, and connects last. An empty result means go ahead; a string is the
 * message to print.
 */
#include "shell/graphical_session.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace tembrix::app_ui {
namespace {

constexpr const char* engine_alone = "the engine works without one: run `tembrix --help`";

// Treats a variable set to an empty string as unset, so that DISPLAY="" is reported as missing and
// not probed.
std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The platform Qt will load: "-platform name" on the command line wins over QT_QPA_PLATFORM; a
// list ("wayland;xcb") is tried in order, so its first entry decides what is needed.
std::optional<std::string> requested_platform(std::span<const std::string> arguments, const EnvironmentLookup& environment) {
    std::optional<std::string> platform;
    if (auto flag = value_for("-platform", arguments)) {
        platform = std::move(flag);
    } else if (auto variable = non_empty(environment, "QT_QPA_PLATFORM")) {
        platform = std::move(variable);
    }
    if (!platform) return std::nullopt;
    const auto end = platform->find_first_of(";:");
    // Cuts at the list separator or at the colon before plugin options: "wayland;xcb" gives
    // "wayland" and "xcb:name=value" gives "xcb". With neither present, end is npos and the whole
    // string is kept.
    return platform->substr(0, end);
}

// An absolute name is used as it is; otherwise "wayland-0" with XDG_RUNTIME_DIR=/run/user/1000
// becomes "/run/user/1000/wayland-0".
std::string wayland_socket_path(const std::string& name, const EnvironmentLookup& environment) {
    if (name.starts_with('/')) return name;
    return environment("XDG_RUNTIME_DIR").value_or(std::string()) + "/" + name;
}

}  // namespace

DisplayProbes system_display_probes() {
    return DisplayProbes{
        [](const std::string& display) {
            // xcb_connect does not return null on failure but a connection in an error state, so
            // the error check is what tells whether the server accepted.
            xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
            const bool accepted = xcb_connection_has_error(connection) == 0;
            xcb_disconnect(connection);  // also frees a connection in error
            return accepted;
        },
        [](const std::string& socket_path) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The copy below includes the terminating null, so a path as long as sun_path itself
            // no longer fits and counts as not accepted.
            if (socket_path.size() >= sizeof(address.sun_path)) return false;
            std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            // A socket file alone is not enough: connect fails when no process listens behind it.
            // No Wayland message is exchanged.
            const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            return accepted;
        },
    };
}

std::optional<std::string> missing_graphical_session(std::span<const std::string> arguments,
                                                     const EnvironmentLookup& environment,
                                                     const DisplayProbes& probes) {
    const auto platform = requested_platform(arguments, environment);
    // With no platform requested, either server will do, so both are considered.
    const bool wants_x = !platform || platform->starts_with("xcb");
    const bool wants_wayland = !platform || platform->starts_with("wayland");
    // Any other platform, such as "offscreen", is let through without a probe.
    if (!wants_x && !wants_wayland) return std::nullopt;

    const auto x_display = wants_x ? non_empty(environment, "DISPLAY") : std::nullopt;
    const auto wayland_display = wants_wayland ? non_empty(environment, "WAYLAND_DISPLAY") : std::nullopt;
    if (!x_display && !wayland_display) {
        const char* missing = wants_x && wants_wayland ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                              : wants_x                ? "DISPLAY is not set"
                                                       : "WAYLAND_DISPLAY is not set";
        return "TembrixUIApp: no graphical session (" + std::string(missing) + "); " + engine_alone;
    }
    // One accepting server is enough. Wayland is tried first, and the X server is contacted only
    // if that fails or is not set.
    if (wayland_display && probes.wayland_socket_accepts(wayland_socket_path(*wayland_display, environment))) {
        return std::nullopt;
    }
    if (x_display && probes.x_server_accepts(*x_display)) return std::nullopt;
    // At least one display is set at this point, so without an X display the Wayland one has a
    // value. If both refused, the message names the X display.
    const std::string refused = x_display ? "the X display " + *x_display : "the Wayland display " + *wayland_display;
    return "TembrixUIApp: " + refused + " refused the connection; " + engine_alone;
}

void exit_if_no_graphical_session(int argc, const char* const* argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto line = missing_graphical_session(
        arguments,
        [](std::string_view name) -> std::optional<std::string> {
            // getenv needs a null-terminated name, which a string_view does not promise, hence the
            // temporary string.
            const char* value = std::getenv(std::string(name).c_str());
            return value == nullptr ? std::nullopt : std::optional<std::string>(value);
        },
        system_display_probes());
    if (!line) return;
    std::fprintf(stderr, "%s\n", line->c_str());
    std::fflush(stderr);
    std::exit(no_graphical_session_status);
}

}  // namespace tembrix::app_ui
