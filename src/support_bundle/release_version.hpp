// The engine's release version, from the release manifest the build compiles in.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tembrix::support_bundle {

// The `version` member of a release manifest, exactly as written; an error when the manifest is
// not a JSON object with a string `version` that holds more than white space.
[[nodiscard]] Result<std::string> parse_release_version(std::string_view manifest);

// The version of the embedded manifest, parsed on the first call and kept for the process. An
// embedded manifest without a usable version is a broken build: the engine stops with the
// reason on standard error.
[[nodiscard]] const std::string& bundle_app_version();

}  // namespace tembrix::support_bundle
