/*
 * Turns the record of an engine's end into a phrase with no subject or full stop, picking the
 * number or the detail text by cause.
 */
#include "backend/engine_exit.hpp"

#include <string.h>

namespace tembrix::app_ui {

std::string describe(const EngineExit& exit) {
    switch (exit.cause) {
        case EngineExit::Cause::Exited:
            return "exited with status " + std::to_string(exit.code);
        case EngineExit::Cause::Signalled: {
            // Signal 9 gives "was killed by signal 9 (SIGKILL)"; without a known name the text
            // ends after the number.
            std::string text = "was killed by signal " + std::to_string(exit.code);
            // The short name ("KILL") where the C library knows the number.
            if (const char* name = ::sigabbrev_np(exit.code)) text += std::string(" (SIG") + name + ")";
            return text;
        }
        case EngineExit::Cause::FailedToStart:
            return "could not be started: " + exit.detail;
        case EngineExit::Cause::Unresponsive:
            return "gave no reply within " + exit.detail + " and was stopped";
        case EngineExit::Cause::Unreadable:
            // The detail lands mid-sentence here, so it has to read as an object of "sent".
            return "sent " + exit.detail + " and was stopped";
    }
    // Reached only when the cause matches no case above, since each of those returns.
    return "ended";
}

}  // namespace tembrix::app_ui
