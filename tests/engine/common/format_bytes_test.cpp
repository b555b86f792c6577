#include <cstdint>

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

}  // namespace
}  // namespace tembrix
