/*
 * Supplies the fixed error that sends status-smoke users to a script.
 */
#include "main/commands.hpp"

namespace tembrix {

Error status_smoke_retired_error() {
    return Error("status-smoke moved to the tray app; run scripts/check_packaged_launch.sh instead");
}

}  // namespace tembrix
