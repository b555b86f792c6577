/*
 * Sorts a request into a wait class by its kind, and actions and commands further by their id.
 */
#include "backend/reply_bounds.hpp"

#include <array>
#include <string_view>

namespace tembrix::app_ui {

namespace {

// The actions that only change what the engine shows; every other action may take long.
constexpr std::array<std::string_view, 7> display_actions{"select_detail",        "inspect",
                                                          "dismiss_detail",       "request_force_quit",
                                                          "cancel_force_quit",    "request_wrap_capture",
                                                          "cancel_wrap_capture"};

}  // namespace

ReplyWait reply_wait(const RequestEnvelope& request) {
    if (request.kind == "getSnapshot") return ReplyWait::Poll;
    if (request.kind == "dispatchAction") {
        for (const auto action : display_actions) {
            // An unset action_id equals none of the words and so ends up as Long.
            if (request.action_id == action) return ReplyWait::Quick;
        }
        // An action missing from the list gets the generous bound, so forgetting to add one delays
        // the timeout but cuts no work short.
        return ReplyWait::Long;
    }
    if (request.kind == "dispatchCommand") {
        return request.command_id == to_string(ShellCommand::Quit) ? ReplyWait::Quick : ReplyWait::Long;
    }
    // Settings and history requests arrive here.
    return ReplyWait::Quick;
}

}  // namespace tembrix::app_ui
