// How long the app waits for each kind of engine reply, and how much of a reply it holds.
//
// A snapshot, a settings change or a look at the history is answered in well under a second by a
// working engine, so a few seconds without that answer already mean the figures on screen are no
// longer current, and some more seconds mean the engine is stuck (stopped by a signal, dead-locked)
// and is replaced. Actions that act on programs or run tools (evidence capture, recovery with its
// waits for a program to quit, opening a folder, exporting a report) take longer by design and
// are bounded by the longest of them: the manual evidence capture.
#pragma once

#include <chrono>
#include <cstddef>

#include "backend/protocol.hpp"

namespace tembrix::app_ui {

enum class ReplyWait {
    Poll,   // the timer's snapshot request
    Quick,  // settings, history, detail selection, the quit command
    Long,   // every other action or command: it may run tools or wait on other programs
};

[[nodiscard]] ReplyWait reply_wait(const RequestEnvelope& request);

// The manual evidence capture runs two tools (memory map, leak check) for each of up to three
// processes, one after the other, each under a 30 s limit.
inline constexpr int capture_tool_runs = 3 * 2;
inline constexpr std::chrono::seconds capture_tool_limit{30};
// Twice the longest capture, and a minute for the remediation waits and the rescan after it: a
// loaded machine stretches every step, and a bound only has to end a wedged engine.
inline constexpr std::chrono::milliseconds capture_reply_bound =
    2 * capture_tool_runs * capture_tool_limit + std::chrono::minutes(1);

// The engine's largest replies are snapshots and histories of a few hundred kilobytes with
// hundreds of groups; no reply comes near this.
inline constexpr std::size_t max_reply_line_bytes = std::size_t{32} << 20;

}  // namespace tembrix::app_ui
