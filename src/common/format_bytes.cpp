
#include <fmt/format.h>

#include "common/format_bytes.hpp"

namespace tembrix {

std::string format_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    const double value = static_cast<double>(bytes);
    // Fixed-point formats round the exact double half to even ("{:.0f}" of 2.5 is "2").
    if (bytes < kib) return fmt::format("{} B", bytes);
    if (bytes < mib) return fmt::format("{:.0f} KB", value / static_cast<double>(kib));
    if (bytes < gib) return fmt::format("{:.1f} MB", value / static_cast<double>(mib));
    return fmt::format("{:.1f} GB", value / static_cast<double>(gib));
}

}  // namespace tembrix
