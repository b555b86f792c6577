// Whether a command's program can be traced: the allocation tracer follows the program it starts
// and none of the programs that one runs, so a shell script traced shows the shell alone, and a
// shell under the tracer's preload can hang on the lock of the tracer's output file in its
// subshells. A wrapped run and Wrap & capture ask here before they trace anything.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tembrix::session {

// Why the command `words` runs untraced, as a sentence for the person: its program is a shell
// script (the command's file, found on `search_path` when it has no '/', else relative to
// `directory`, is a shell or its "#!" line leads to one), a trace would cover the shell alone,
// and wrapping the program the script starts traces it. None when the program may be traced.
[[nodiscard]] std::optional<std::string> untraced_shell_reason(std::span<const std::string> words,
                                                               std::string_view search_path,
                                                               const std::optional<std::string>& directory);

}  // namespace tembrix::session
