/*
 * Builds the values that describe a button. The two narrower builders go through
 * action_descriptor, which copies the id, label and target key into new strings, so the caller's
 * views need not outlive the call. The target key is passed on unchecked, even when empty.
 */
#include "ui/contract/action_descriptor.hpp"

namespace tembrix::ui {

ActionDescriptor action_descriptor(std::string_view id, std::string_view label, ActionStyle style,
                                   std::string_view target_key) {
    return ActionDescriptor{std::string(id), std::string(label), style, std::string(target_key)};
}

ActionDescriptor wrap_capture_descriptor(std::string_view target_key) {
    return action_descriptor(kRequestWrapCaptureAction, kWrapCaptureLabel, ActionStyle::Primary, target_key);
}

ActionDescriptor action_descriptor_for(SuggestedAction action, std::string_view target_key) {
    switch (action) {
        case SuggestedAction::CaptureStrongerEvidence:
            return action_descriptor("capture_stronger_evidence", "Capture stronger evidence", ActionStyle::Primary,
                                     target_key);
        case SuggestedAction::Recover: return action_descriptor("recover", "Recover", ActionStyle::Primary, target_key);
        case SuggestedAction::Restart: return action_descriptor("restart", "Restart", ActionStyle::Warning, target_key);
        case SuggestedAction::RequestForceQuit:
            return action_descriptor("request_force_quit", "Force Quit", ActionStyle::Destructive, target_key);
        case SuggestedAction::Ignore: return action_descriptor("ignore", "Ignore", ActionStyle::Secondary, target_key);
        case SuggestedAction::SelectDetail:
        case SuggestedAction::None: break;
    }
    // SelectDetail and None break out to here. The switch has no default, so a number outside the
    // enumeration, such as 7, also ends as the plain Inspect button instead of a restart or force
    // quit.
    return action_descriptor("select_detail", "Inspect", ActionStyle::Secondary, target_key);
}

}  // namespace tembrix::ui
