#include "main/commands.hpp"

namespace tembrix {

Status run_export_swiftui_snapshot(const std::optional<std::string>& /*detail_key*/) {
    return std::unexpected(not_implemented("export-swiftui-snapshot"));
}

}  // namespace tembrix
