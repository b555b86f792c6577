// The whole popover at one moment, as the engine sends it in every snapshot and ack reply.
// The root is lenient: apart from the four optional blocks every member has a default, so a
// snapshot that lacks members still reads as a complete value, while a present member that is
// malformed fails the whole snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/detail.hpp"
#include "models/enums.hpp"
#include "models/finding_rows.hpp"
#include "models/incident.hpp"
#include "models/settings.hpp"
#include "models/shared_records.hpp"
#include "models/system_blocks.hpp"

namespace tembrix::app_ui {

using contract::PopoverSnapshot;

// Throws DecodeFailure; for readers of a larger document (the reply envelope).
[[nodiscard]] PopoverSnapshot read_popover_snapshot(const Json& value, const Path& path);

[[nodiscard]] Decoded<PopoverSnapshot> decode_popover_snapshot(const Json& value, const Path& path = Path());
// Text goes through the parse_ entry point; a JSON string made from it would only fail later.
Decoded<PopoverSnapshot> decode_popover_snapshot(std::string_view, const Path& = Path()) = delete;
// Parses the text too: invalid JSON, invalid UTF-8 and repeated members fail like bad members.
[[nodiscard]] Decoded<PopoverSnapshot> parse_popover_snapshot(std::string_view json_text);

// Absent optional members are left out.

}  // namespace tembrix::app_ui
