// Every button of the popover is an ActionDescriptor: the id the app sends back in a
// dispatchAction request, the button text, its style and the app group it applies to. The ids
// and labels of the view model's suggested actions come from here, and only from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/enums.hpp"
#include "contract/snapshot.hpp"

namespace tembrix::ui {

using contract::ActionStyle;

// The JSON word of a style: "primary", "warning", "destructive", "secondary".
[[nodiscard]] constexpr std::string_view action_style_word(ActionStyle style) { return contract::to_string(style); }

using contract::ActionDescriptor;
using contract::ActionInstance;

// The per-row and per-detail action values of the view model; None stands for no action.
enum class SuggestedAction : std::uint8_t {
    CaptureStrongerEvidence = 0,
    Recover = 1,
    Restart = 2,
    RequestForceQuit = 3,
    SelectDetail = 4,
    Ignore = 5,
    None = 6,
};

[[nodiscard]] ActionDescriptor action_descriptor(std::string_view id, std::string_view label, ActionStyle style,
                                                 std::string_view target_key);

// A capture of stronger evidence that ends the program and starts it again under the allocation
// tracer says so on its chip, and asks first, as the force quit does: the chip requests the
// confirmation, whose buttons confirm (the capture runs) or cancel it.
inline constexpr std::string_view kRequestWrapCaptureAction = "request_wrap_capture";
inline constexpr std::string_view kConfirmWrapCaptureAction = "confirm_wrap_capture";
inline constexpr std::string_view kCancelWrapCaptureAction = "cancel_wrap_capture";
inline constexpr std::string_view kWrapCaptureLabel = "Wrap & capture";
[[nodiscard]] ActionDescriptor wrap_capture_descriptor(std::string_view target_key);
// The force quit's confirming button, on the question the detail's Force Quit asks.
inline constexpr std::string_view kConfirmForceQuitAction = "confirm_force_quit";

// The button of a suggested action for the given group. None has no button: it gives the
// "select_detail" button, the harmless default, so a caller that forgot to check still shows
// nothing destructive.
[[nodiscard]] ActionDescriptor action_descriptor_for(SuggestedAction action, std::string_view target_key);

}  // namespace tembrix::ui
