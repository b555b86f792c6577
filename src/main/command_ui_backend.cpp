#include "main/commands.hpp"

namespace tembrix {

Status run_ui_backend_command() { return std::unexpected(not_implemented("ui-backend")); }

}  // namespace tembrix
