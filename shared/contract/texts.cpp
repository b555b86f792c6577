/*
 * Builds a settings sentence around the two limits it is given; a limit of zero is printed as "0"
 * like any other number.
 */
#include "contract/texts.hpp"

namespace tembrix::contract {

std::string capture_on_line(std::uint64_t per_session, std::uint64_t per_process_per_day) {
    return "Wrapped dev sessions and pre-Force-Quit pressure assist may auto-capture local evidence, capped at " +
           std::to_string(per_session) + " per session and " + std::to_string(per_process_per_day) +
           " per process/day.";
}

}  // namespace tembrix::contract
