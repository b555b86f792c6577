#include "session/traced_program.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/script_interpreter.hpp"

namespace tembrix::session {

std::optional<std::string> untraced_shell_reason(std::span<const std::string> words, std::string_view search_path,
                                                 const std::optional<std::string>& directory) {
    if (words.empty()) return std::nullopt;
    const auto shell = platform::shell_running(words, search_path, directory);
    if (!shell) return std::nullopt;
    // A shell started by name runs a script of its own (`sh -c '...'`, `bash rows.sh`); any other
    // program is the script.
    const std::string what = platform::is_shell_name(words.front())
                                 ? fmt::format("{} runs a shell script", text::escape_for_display(words.front()))
                                 : fmt::format("{} is a shell script run by {}", text::escape_for_display(words.front()),
                                               text::escape_for_display(*shell));
    return what +
           ", so it runs untraced: a trace would cover the shell alone; wrapping the program the script starts "
           "traces it";
}

}  // namespace tembrix::session
