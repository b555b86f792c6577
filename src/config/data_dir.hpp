// Where the engine keeps its files, in the places the XDG base directories name: the data under
// $XDG_DATA_HOME/tembrix (~/.local/share/tembrix by default) and config.json under
// $XDG_CONFIG_HOME/tembrix (~/.config/tembrix by default).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tembrix {

// The user's home: $HOME when it is set and not empty, else the one the password database gives;
// empty without either.
[[nodiscard]] std::string home_dir();
// The data directory; never fails and creates nothing. An XDG variable counts only when it
// holds an absolute path; otherwise its default under the home directory applies. Without any
// home either, "./tembrix_data". A run whose move of an earlier build's directory failed uses
// that directory instead.
[[nodiscard]] std::filesystem::path data_dir();
// The directory that holds config.json, by the same rules; "./tembrix_data" without any home.
// A run that uses an earlier build's directory in place reads the config.json it holds.
[[nodiscard]] std::filesystem::path config_dir();
// Where earlier builds kept everything: <home>/Library/Application Support/Tembrix; nothing
// without a home.
[[nodiscard]] std::optional<std::filesystem::path> legacy_data_dir();
// How the move takes the old tree across: a rename where both lie on one file system, else a
// copy; CopyOnly copies on one file system too (the tests' way to reach the copy).
enum class LegacyMoveMethod { RenameWhereAllowed, CopyOnly };
// Moves a data directory left by an earlier build to the data directory, and its config.json to
// config_dir(), once: only when the old directory is there and the new one is not. Logs one line
// when it moves something, and one naming both when both exist. A failed move leaves every file
// where it was, logs the path and the error, and the run then uses the old directory in place;
// a copy left by a run killed midway is removed and the move tried again, and a run killed after
// its copy took its place (the new directory holds exactly what the old one does) is finished.
void move_legacy_data_dir(LegacyMoveMethod method = LegacyMoveMethod::RenameWhereAllowed);
// Creates the data directory and its "logs", "artifacts" and "reports" subdirectories, after
// moving an earlier build's directory into place.
[[nodiscard]] Status ensure_data_dirs();
// Creates `path` with its missing parents, each private to the user (0700); existing
// directories are fine.
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& path);

}  // namespace tembrix
