// Naming the calling thread for the operating system (ps, top, debuggers).
#pragma once

#include <string_view>

namespace tembrix::platform {

// The system keeps at most 15 bytes of a thread name, so a longer name is cut there (at a
// character boundary) for the system only; the engine's own texts keep the whole name.
// Failure is ignored: the name is only a help for people looking at the process.
void set_current_thread_name(std::string_view name);

}  // namespace tembrix::platform
