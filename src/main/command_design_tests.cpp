#include "main/commands.hpp"

namespace tembrix {

Status run_generate_design_tests(const std::string& /*output*/) {
    return std::unexpected(not_implemented("generate-design-tests"));
}

}  // namespace tembrix
