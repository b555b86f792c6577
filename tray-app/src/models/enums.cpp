#include "models/enums.hpp"

#include <unicode/utf8.h>

namespace tembrix::app_ui::detail {

void fail_unknown_word(const Path& path, std::string_view type, std::string_view word,
                       std::span<const std::string_view> words) {
    // A hostile word may be megabytes long; the message quotes its start only.
    constexpr std::size_t quoted_limit = 64;
    std::string quoted(word);
    if (word.size() > quoted_limit) {
        int32_t end = static_cast<int32_t>(quoted_limit);
        U8_SET_CP_START(reinterpret_cast<const uint8_t*>(word.data()), 0, end);  // do not cut a character in half
        quoted = std::string(word.substr(0, static_cast<std::size_t>(end))) + "…";
    }
    std::string listed;
    for (const auto candidate : words) {
        if (!listed.empty()) listed += ", ";
        listed += candidate;
    }
    path.fail("unknown " + std::string(type) + " \"" + quoted + "\" (expected one of: " + listed + ")");
}

}  // namespace tembrix::app_ui::detail
