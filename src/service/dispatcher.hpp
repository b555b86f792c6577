// One decoded request line in, exactly one reply out: settings changes, the popover's actions and
// commands, and the snapshot or advanced history that answers them. A request never fails as a
// whole; what goes wrong inside it becomes the error banner of the ack's snapshot.
#pragma once

#include <string_view>

#include "app/service_state.hpp"
#include "ui/contract/protocol.hpp"

namespace tembrix::service {

// Banner titles of failed requests.
inline constexpr std::string_view kRefreshIntervalFailedTitle = "Refresh interval not updated";
inline constexpr std::string_view kStorageModeFailedTitle = "Storage mode not updated";
inline constexpr std::string_view kEvidenceCaptureFailedTitle = "Evidence capture setting not updated";
inline constexpr std::string_view kCommandFailedTitle = "Command did not complete";
inline constexpr std::string_view kActionFailedTitle = "Action did not complete";

inline constexpr std::string_view kQuitCommand = "quit";

// The collector interval a refresh request stores: 1 second for a value that is not finite,
// else the value clamped to 0.5..10 seconds.
[[nodiscard]] double clamp_refresh_interval(double seconds);

[[nodiscard]] ui::BackendEnvelope handle_backend_request(const app::BackendContext& context,
                                                         const ui::BackendRequest& request);

}  // namespace tembrix::service
