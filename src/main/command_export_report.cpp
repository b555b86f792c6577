#include "main/commands.hpp"

namespace tembrix {

Status run_export_report() { return std::unexpected(not_implemented("export-report")); }

}  // namespace tembrix
