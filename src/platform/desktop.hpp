// The desktop facilities the service hands the user: opening a file or folder in its default
// application, showing a file in the file manager, and the clipboard.
//
// Every child started here gets /dev/null (or a pipe of ours) for its standard streams: the
// service's standard output carries the protocol, and a line written there by an opener or a
// clipboard tool would corrupt the reply stream.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tembrix::platform {

// Opens `path` with the desktop's default application through `xdg-open`, in a session of its
// own. Waits a few seconds for the opener's verdict: an opener that exits with a failure, or none
// on PATH (kNoOpenerMessage), is an error whose message says why; one still running then has
// started the application and may stay as long as it runs, so it is left to run. The path is
// made absolute first, so that it can never be taken for an option of the opener.
[[nodiscard]] Status open_path(const std::filesystem::path& path);

inline constexpr std::string_view kNoOpenerMessage = "xdg-open was not found: install xdg-utils";

// Shows `path` in the file manager: opens the folder that holds it (for a folder, its parent).
[[nodiscard]] Status reveal_path(const std::filesystem::path& path);

// Puts `text` on the clipboard: through `wl-copy` when it is on PATH, else through
// `xclip -selection clipboard`, else fails with `missing_clipboard_tool_message()`. The text
// goes to the tool's standard input; the tool is waited for, and any exit but 0 is an error:
// "spawn <tool>", "write to <tool>", "wait for <tool>" or "<tool> failed with status <status>".
[[nodiscard]] Status copy_to_clipboard(std::string_view text);

// The kind of graphical session the engine runs in, as its environment tells.
enum class DisplaySession { Wayland, X11, Unknown };
[[nodiscard]] DisplaySession current_display_session();

// Why nothing could be copied, naming the tool this session needs and its Debian package:
// wl-copy (wl-clipboard) under Wayland, xclip under X11, both when the session is not known.
[[nodiscard]] std::string missing_clipboard_tool_message(DisplaySession session);
[[nodiscard]] std::string missing_clipboard_tool_message();

// The first executable regular file called `name` in the directories of `search_path` (a value
// of the PATH form; the engine's own PATH when none is given; empty entries skipped); none when
// there is no such file.
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path(
    std::string_view name, std::optional<std::string_view> search_path = std::nullopt);

// This engine's own executable, as an absolute path; none when the system cannot tell.
[[nodiscard]] std::optional<std::filesystem::path> own_executable_path();

}  // namespace tembrix::platform
