// Readers of a developer tool's argument list: options and their values, file names, path
// tails, subcommands and the labels built from them. Pure; no system calls.
//
// Shared terms: an argument's base name is `normalize_basename` of it; an "element" is the
// first argument whose base name equals one of some names (ASCII case ignored); a non-option
// argument is one that, trimmed, is not empty and does not begin with '-', and its value is
// that trimmed text.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tembrix::process_meta {

using Args = std::span<const std::string>;
using Names = std::initializer_list<std::string_view>;

// True when a word of the text (a maximal run of ASCII letters, digits, '_' and '-') equals the
// needle.
[[nodiscard]] bool has_token(std::string_view text, std::string_view needle);

// Index of the first argument whose base name equals one of the names, ASCII case ignored.
[[nodiscard]] std::optional<std::size_t> find_element(Args args, Names names);
// The first non-option argument after `index`: its index and its trimmed value.
struct ArgValue {
    std::size_t index = 0;
    std::string value;
};
[[nodiscard]] std::optional<ArgValue> first_non_option_after(Args args, std::size_t index);

// The value of the first option found: "NAME VALUE" or "NAME=VALUE". A bare NAME whose next
// argument is missing, empty or an option ends the search with nothing.
[[nodiscard]] std::optional<std::string> option_value(Args args, Names names);
// The file stem of the option's value ("App" for ".../App.xcworkspace").
[[nodiscard]] std::optional<std::string> option_file_stem(Args args, Names names);
// The path's file name when its extension (ASCII case ignored) is one of `extensions`.
[[nodiscard]] std::optional<std::string> file_with_extension(std::string_view path, Names extensions);

// Path tails: the text is trimmed, unquoted and freed of a leading "file://"; components are
// the ordinary names of the path (root, "." and ".." dropped); the last `count` are joined.
[[nodiscard]] std::optional<std::string> path_tail(std::string_view text, std::size_t count);
[[nodiscard]] std::optional<std::string> path_tail_with_extension(std::string_view text, std::string_view extension,
                                                                  std::size_t count);
[[nodiscard]] std::optional<std::string> directory_tail(std::string_view text, std::size_t count);

// The Swift workspace named by a build or index path ("Shop" for
// ".../DerivedData/Shop-abcdefghijklmnop/Build" and for "/p/Shop/.build/debug").
[[nodiscard]] std::optional<std::string> swift_workspace_from_path(std::string_view text);

// The first non-option argument after the element of the given tool names.
[[nodiscard]] std::optional<std::string> subcommand_after(Args args, Names tool_names);

[[nodiscard]] std::optional<std::string> playwright_label(Args args);
[[nodiscard]] std::optional<std::string> turbo_label(Args args);
[[nodiscard]] std::optional<std::string> package_script_label(Args args);
[[nodiscard]] std::optional<std::string> crate_name(Args args);
[[nodiscard]] std::optional<std::string> compile_source_file(Args args);
[[nodiscard]] std::optional<std::string> app_server_target(Args args);

// The package a package manager's filter or workspace value names ("web" for
// "./packages/web...", "@acme/web" for a scoped name).
[[nodiscard]] std::optional<std::string> package_scope(std::string_view value);
// "scope script", or the script alone when there is no scope or it equals the script.
[[nodiscard]] std::string scoped_script_label(const std::optional<std::string>& scope, std::string_view script);

}  // namespace tembrix::process_meta
