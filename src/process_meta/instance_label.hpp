// Labels that split one browser or Electron app into a group per extension or per web origin,
// the slug rule used in such labels and in group keys, and small text tests of the sampler's
// archetype rules.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/enums.hpp"

namespace tembrix::process_meta {

// ASCII lower-cased; every other character (ASCII or not) becomes one '-', runs not merged;
// leading and trailing '-' removed. "--Foo Bar_2--" gives "foo-bar-2".
[[nodiscard]] std::string slugify(std::string_view text);

// "extension-<slug>" for an extension process, "tab-<scheme>-<host slug>" for a renderer that
// serves a web origin; nothing otherwise, and nothing for archetypes other than Browser and
// ElectronShell.
[[nodiscard]] std::optional<std::string> tab_or_extension_label(Archetype archetype, std::span<const std::string> args);

// True when the text equals or contains one of the names.
[[nodiscard]] bool contains_any_name(std::string_view text, std::span<const std::string_view> names);
// True when the text holds a space (U+0020).
[[nodiscard]] bool has_space(std::string_view text);

}  // namespace tembrix::process_meta
