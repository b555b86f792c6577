#include "main/commands.hpp"

namespace tembrix {

Status run_support_bundle() { return std::unexpected(not_implemented("support-bundle")); }

}  // namespace tembrix
