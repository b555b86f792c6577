/*
 * Serves the inspect command by handing its pid to run_inspection.
 */
#include "main/commands.hpp"
#include "main/inspect.hpp"

namespace tembrix {

Status inspect_process(std::int32_t pid) { return run_inspection(pid); }

}  // namespace tembrix
