#include "main/commands.hpp"

namespace tembrix {

Status run_wrap_command(const WrapArgs&) { return std::unexpected(not_implemented("wrap")); }

}  // namespace tembrix
