#include "contract/pid.hpp"

#include <charconv>
#include <system_error>

namespace tembrix::contract {

std::optional<std::int32_t> parse_pid(std::string_view text) {
    // from_chars takes a leading "-" but no "+": the "+" is taken here, and must not hide a
    // second sign behind it.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace tembrix::contract
