// How a process id is read from text, by the engine's command line, the engine's smoke-target
// variables and the tray app's options alike: the app hands the pids it reads on to the engine,
// so both must take exactly the same texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tembrix::contract {

// One optional sign ("+" or "-"), then decimal digits only, within the signed 32-bit range;
// anything else (blanks, "0x", "1e3", "+-1", an empty text) is none. The sign is kept: whether a
// pid of 0 or below may be used is each caller's own rule.
[[nodiscard]] std::optional<std::int32_t> parse_pid(std::string_view text);

}  // namespace tembrix::contract
