/*
 * Builds the name in one pass over the description, then trims the end.
 */
#include "support/case_names.hpp"

namespace tembrix::testing {

std::string case_name(std::string_view description) {
    std::string name;
    if (description.starts_with('-')) {
        name = "minus";
    }
    for (const char c : description) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) {
            // A separator needs a kept character or "minus" before it: "-5 MB" gives "minus_5_MB",
            // " a" gives "a".
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (name.ends_with('_')) {
        name.pop_back();
    }
    return name.empty() ? std::string("unnamed") : name;
}

}  // namespace tembrix::testing
