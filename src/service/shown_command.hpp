// A suggested command line as the popover shows it: the values of secrets (a password option's
// value, an Authorization header, a token) masked with the redaction's shapes, the rest as it is
// written. What is copied is the line itself, built again from the held state, so it stays
// runnable.
#pragma once

#include <string>
#include <string_view>

namespace tembrix::service {

[[nodiscard]] std::string shown_command_line(std::string_view line);

}  // namespace tembrix::service
