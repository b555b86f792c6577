#include "main/commands.hpp"

namespace tembrix {

Status launch_menu_bar_app() { return std::unexpected(not_implemented("menu bar app launch")); }

}  // namespace tembrix
