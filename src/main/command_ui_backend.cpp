/*
 * Hands the ui-backend command straight to the service and returns its status.
 */
#include "main/commands.hpp"
#include "service/backend_service.hpp"

namespace tembrix {

Status run_ui_backend_command() { return service::run_ui_backend(); }

}  // namespace tembrix
