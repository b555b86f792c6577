#include "main/commands.hpp"

namespace tembrix {

Error status_smoke_retired_error() {
    return Error("status-smoke moved to the tray app; run TembrixUIApp --smoke-test instead");
}

}  // namespace tembrix
