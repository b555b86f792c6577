// Whether the app has a desktop to show on. Qt's platform plugin aborts the process when it
// cannot reach one, with advice about reinstalling that does not fit; the app checks first and
// ends with one line that says what is missing and how to use the engine alone.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/runtime_options.hpp"

namespace tembrix::app_ui {

// The status the app ends with when there is no desktop.
inline constexpr int no_graphical_session_status = 1;

// How the check reaches the display servers; the tests give their own answers.
struct DisplayProbes {
    // An X server at this display name accepts a client (it may refuse for want of authority).
    std::function<bool(const std::string& display)> x_server_accepts;
    // A Wayland compositor listens on this socket path.
    std::function<bool(const std::string& socket_path)> wayland_socket_accepts;
};

[[nodiscard]] DisplayProbes system_display_probes();

// The line to print before ending, starting "TembrixUIApp: "; none when a session answers, or
// when the Qt platform asked for (QT_QPA_PLATFORM or -platform) needs no desktop, as the
// offscreen platform of the tests does. `arguments` starts with the executable path.
[[nodiscard]] std::optional<std::string> missing_graphical_session(std::span<const std::string> arguments,
                                                                   const EnvironmentLookup& environment,
                                                                   const DisplayProbes& probes);

// Prints the line and ends the process with `no_graphical_session_status` when there is no
// desktop; returns otherwise.
void exit_if_no_graphical_session(int argc, const char* const* argv);

}  // namespace tembrix::app_ui
