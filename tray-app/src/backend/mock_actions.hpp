// What the in-memory backend does to its fixture for each request: plain functions from the
// current snapshot to the next one, so that the backend itself only queues and publishes.
// Every change copies the snapshot and replaces the members named; rows, incident, relief plan,
// recent findings, tone and summary are never touched, since the demo has no engine to move them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/protocol.hpp"
#include "models/detail.hpp"
#include "models/popover_snapshot.hpp"

namespace tembrix::app_ui::mock {

// The next snapshot after the action, or nothing for an id the demo does not simulate
// (matched exactly, letter case included): such an id publishes nothing.
[[nodiscard]] std::optional<PopoverSnapshot> simulate_action(const PopoverSnapshot& current,
                                                             std::string_view action_id,
                                                             std::string_view target_key);

// The next snapshot after the command, or nothing for the commands that only leave a line on
// standard output (`command_log_line`).
[[nodiscard]] std::optional<PopoverSnapshot> simulate_command(const PopoverSnapshot& current, ShellCommand command);

// "[MockTembrixBackend] command=<raw value>" without the line feed, for the commands that the
// demo cannot carry out; nothing for the report export, which answers with feedback instead.
[[nodiscard]] std::optional<std::string> command_log_line(ShellCommand command);

// The confirmation shown before a force quit: it names the open detail's title when a detail
// is open, else the target key; both of its actions carry the target key as passed.
[[nodiscard]] DestructiveConfirmationSnapshot force_quit_confirmation(const std::optional<DetailSnapshot>& selected_detail,
                                                                      std::string_view target_key);

// The refresh interval in milliseconds that a request for `seconds` sets: 500 up to half a
// second, at most 10000, rounded half away from zero. Nothing for a value that is not finite;
// the stdio client sends no request for one either, so both backends ignore it.
[[nodiscard]] std::optional<std::uint64_t> refresh_interval_ms(double seconds);

}  // namespace tembrix::app_ui::mock
