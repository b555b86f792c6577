// Saturating integer arithmetic and checked float-to-integer conversions. Casting a NaN or an
// out-of-range double to an integer is undefined behaviour, so every conversion goes through these.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tembrix {

[[nodiscard]] inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

[[nodiscard]] inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return out;
}

[[nodiscard]] inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return out;
}

// Truncates toward zero into an unsigned 64-bit value: NaN and negatives give 0, values past
// the range give the largest value.
[[nodiscard]] inline std::uint64_t truncate_to_u64(double v) {
    if (std::isnan(v) || v <= 0.0) {
        return 0;
    }
    if (v >= 18446744073709551616.0) {  // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(v);
}

// Rounds half away from zero into a signed 64-bit value, saturating at the limits; NaN gives 0.
[[nodiscard]] inline std::int64_t round_to_i64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    const double r = std::round(v);
    if (r >= 9223372036854775808.0) {  // 2^63
        return std::numeric_limits<std::int64_t>::max();
    }
    if (r < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

}  // namespace tembrix
