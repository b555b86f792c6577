#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/format_bytes.hpp"


namespace tembrix {
namespace {

TEST(FormatBytes, ScalesAndRoundsHalfToEven) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    for (const Case& c : {
             Case{0, "0 B"},
             Case{1023, "1023 B"},
             Case{1024, "1 KB"},
             Case{1536, "2 KB"},            // 1.5 → 2
             Case{2560, "2 KB"},            // 2.5 → 2
             Case{3584, "4 KB"},            // 3.5 → 4
             Case{1048575, "1024 KB"},      // stays in KB below one MiB
             Case{1048576, "1.0 MB"},
             Case{2359296, "2.2 MB"},       // exactly 2.25 → 2.2
             Case{2883584, "2.8 MB"},       // exactly 2.75 → 2.8
             Case{1073741823, "1024.0 MB"},
             Case{1073741824, "1.0 GB"},
             Case{1610612736, "1.5 GB"},
             Case{UINT64_MAX, "17179869184.0 GB"},
         }) {
        EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
    }
}

// The texts are made with integer arithmetic; they must be, digit for digit, what a fixed-point
// float format makes of the same count as a double, on the halves where rounding decides and
// where the double itself rounds the count (above 2^53).
TEST(FormatBytes, AgreesWithFixedPointFormattingOfTheCountAsADouble) {
    const auto reference = [](std::uint64_t bytes) {
        const double value = static_cast<double>(bytes);
        if (bytes < 1024) return fmt::format("{} B", bytes);
        if (bytes < 1048576) return fmt::format("{:.0f} KB", value / 1024.0);
        if (bytes < 1073741824) return fmt::format("{:.1f} MB", value / 1048576.0);
        return fmt::format("{:.1f} GB", value / 1073741824.0);
    };
    std::vector<std::uint64_t> counts;
    const auto around = [&](std::uint64_t center) {
        for (std::uint64_t d = 0; d <= 2; ++d) {
            counts.push_back(center - d);
            counts.push_back(center + d);
        }
    };
    // Every half step of each unit (2.5 KB, 0.05 MB, 0.05 GB ...) and its neighbours, across
    // each unit's whole range.
    for (std::uint64_t k = 1; k < 2048; k += 2) around(k * 512);
    for (std::uint64_t k = 1; k < 20480; ++k) around(k * 1048576 / 20);
    for (std::uint64_t k = 1; k < 20480; ++k) around(k * 1073741824 / 20);
    for (std::uint64_t k = 1; k < 64; ++k) around(std::uint64_t{1} << k);
    // Where the double is coarser than one byte: counts just short of a half step of 0.1 GB, which
    // the double rounds onto the half step, and the very top.
    for (std::uint64_t odd = (std::uint64_t{1} << 30) + 1; odd < (std::uint64_t{1} << 30) + 64; odd += 2) {
        around(odd << 28);
    }
    for (const std::uint64_t big : {(std::uint64_t{1} << 53) + 1, (std::uint64_t{1} << 53) + 3,
                                    (std::uint64_t{1} << 63) + 1024, UINT64_MAX - 1024, UINT64_MAX - 2}) {
        around(big);
    }
    counts.push_back(UINT64_MAX);
    // And a spread of ordinary counts.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        counts.push_back(x >> (i % 60));
    }
    for (const std::uint64_t bytes : counts) ASSERT_EQ(format_bytes(bytes), reference(bytes)) << bytes;
}

}  // namespace
}  // namespace tembrix
