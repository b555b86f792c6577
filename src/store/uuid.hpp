// A 128-bit UUID as the store keeps it: written as lower-case hyphenated text, read from the
// hyphenated, plain 32-digit, braced and URN forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tembrix {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) UUID.
    [[nodiscard]] static Uuid new_v4();
    // Accepts "67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8",
    // "{67e55044-10b1-426f-9247-bb680e5fe0c8}" and "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    // hex digits in either case.
    [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);

    // Lower-case hyphenated text, 36 characters.
    [[nodiscard]] std::string to_string() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace tembrix
