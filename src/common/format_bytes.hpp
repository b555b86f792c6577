// How byte counts are written in every text Tembrix shows or stores.
#pragma once

#include <cstdint>
#include <string>

namespace tembrix {

// "512 B", "2 KB", "1.5 MB", "1.0 GB": powers of 1024, rounded half to even.
[[nodiscard]] std::string format_bytes(std::uint64_t bytes);

}  // namespace tembrix
