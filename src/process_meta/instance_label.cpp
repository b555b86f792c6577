/*
 * Derives a group label from a process's arguments, trying the extension id first and a renderer's
 * origin second, and passes either through the same slug rule before prefixing it; nothing is kept
 * between calls.
 */
#include "process_meta/instance_label.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "process_meta/name_text.hpp"
#include "process_meta/process_role.hpp"

namespace tembrix::process_meta {

std::string slugify(std::string_view text) { return detail::dash_non_alnum(text::to_lower_ascii(text)); }

std::optional<std::string> tab_or_extension_label(Archetype archetype, std::span<const std::string> args) {
    if (archetype != Archetype::Browser && archetype != Archetype::ElectronShell) return std::nullopt;
    // An id whose slug is empty falls through to the origin check.
    if (const auto id = extension_id_from_args(args)) {
        if (const std::string slug = slugify(*id); !slug.empty()) return "extension-" + slug;
    }
    if (process_type_arg(args) != "renderer") return std::nullopt;
    const auto origin = origin_from_args(args);
    if (!origin) return std::nullopt;
    std::string scheme_and_host = *origin;
    if (const std::size_t sep = origin->find("://"); sep != std::string::npos) {
        scheme_and_host = origin->substr(0, sep) + "-" + origin->substr(sep + 3);
    }
    const std::string slug = slugify(scheme_and_host);
    // Without this, origins that slug to nothing would all share the bare label "tab-".
    if (slug.empty()) return std::nullopt;
    return "tab-" + slug;
}

bool contains_any_name(std::string_view text, std::span<const std::string_view> names) {
    // An empty list gives false.
    return std::ranges::any_of(names, [&](std::string_view name) { return text == name || text::contains(text, name); });
}

bool has_space(std::string_view text) { return text::contains(text, " "); }

}  // namespace tembrix::process_meta
