#include <charconv>
#include <cstddef>
#include <string_view>

#include "common/format_bytes.hpp"

namespace tembrix {

namespace {

// Every popover snapshot writes a few figures per group, so the texts are made with integer
// arithmetic rather than through a float formatter. The figures are exactly what "{:.0f}" and
// "{:.1f}" make of bytes / 1024^n as a double: the count becomes a double first (so above 2^53 it
// is rounded as the double rounds it), dividing by a power of two is exact, and a fixed-point
// format rounds that exact value half to even ("{:.0f}" of 2.5 is "2").
using Wide = unsigned __int128;

// `value` / 2^shift, rounded half to even to a whole number.
Wide rounded_shift(Wide value, unsigned shift) {
    const Wide whole = value >> shift;
    const Wide rest = value & ((Wide{1} << shift) - 1);
    const Wide half = Wide{1} << (shift - 1);
    const bool up = rest > half || (rest == half && (whole & 1) != 0);
    return up ? whole + 1 : whole;
}

// The decimal digits of `value`.
char* put_digits(char* at, char* end, Wide value) {
    // Up to 2^64 * 10 / 2^30 here: well within 64 bits.
    return std::to_chars(at, end, static_cast<std::uint64_t>(value)).ptr;
}

std::string text_of(const char* begin, const char* end, std::string_view unit) {
    std::string text;
    text.reserve(static_cast<std::size_t>(end - begin) + unit.size());
    text.append(begin, end);
    text += unit;
    return text;
}

// `value` / 2^shift to one decimal place, then the unit.
std::string tenths(Wide value, unsigned shift, std::string_view unit) {
    const Wide rounded = rounded_shift(value * 10, shift);
    char digits[48];
    char* at = put_digits(digits, digits + sizeof digits, rounded / 10);
    *at++ = '.';
    *at++ = static_cast<char>('0' + static_cast<int>(rounded % 10));
    return text_of(digits, at, unit);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    char digits[48];
    if (bytes < kib) return text_of(digits, put_digits(digits, digits + sizeof digits, bytes), " B");
    if (bytes < mib) {
        return text_of(digits, put_digits(digits, digits + sizeof digits, rounded_shift(bytes, 10)), " KB");
    }
    if (bytes < gib) return tenths(bytes, 20, " MB");
    // The count as the double it was always formatted from: 2^64 - 1 is 2^64 then.
    return tenths(static_cast<Wide>(static_cast<double>(bytes)), 30, " GB");
}

}  // namespace tembrix
