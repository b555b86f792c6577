/*
 * Cuts process names, paths and arguments down to comparable text and looks that text up in fixed
 * tables. Tool detection compares a whole lower-case basename, while family detection looks for a
 * needle anywhere in the lower-case name or path. The display name is a chain of fallbacks: last
 * part of the bundle identifier, family, bundle folder, file name, process name. The family step
 * runs the same lookup that builds the family key, so label and key agree when there is no usable
 * bundle identifier.
 */
#include "process_meta/tool_names.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/name_text.hpp"

namespace tembrix::process_meta {

namespace {

// Needles must be lower case, because they are searched for in text that was lower-cased first.
struct FamilyNeedle {
    std::string_view needle;
    std::string_view display_name;
};

// First match wins: "chromium" must stand before "chrome".
constexpr std::array<FamilyNeedle, 15> kFamilyTable{{
    {"chromium", "Chromium"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"safari", "Safari"},
    {"webkit", "WebKit"},
    {"brave", "Brave"},
    {"arc", "Arc"},
    {"edge", "Edge"},
    {"opera", "Opera"},
    {"discord", "Discord"},
    {"slack", "Slack"},
    {"teams", "Teams"},
    {"code", "Code"},
    {"cursor", "Cursor"},
    {"electron", "Electron"},
}};

// Removed from a helper's process name, in this order, to find the app's own name.
constexpr std::array<std::string_view, 4> kHelperSuffixes{" Helper (Renderer)", " Helper (GPU)", " Helper (Plugin)",
                                                          " Helper"};

struct Suffix {
    // Compared without regard to ASCII case, so "NODE.EXE" loses its suffix too.
    std::string_view text;
    std::size_t min_length;
};
constexpr std::array<Suffix, 4> kScriptSuffixes{{{".exe", 4}, {".js", 3}, {".mjs", 4}, {".cjs", 4}}};

// The size test must come first: with a shorter `s` the subtraction would wrap around.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && detail::iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// `what` must not be empty: an empty match erases nothing and the loop would not end.
std::string remove_all(std::string s, std::string_view what) {
    std::size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
    return s;
}

// The part of a path before its first ".app", from after its last '/'; nothing when the path
// has no ".app".
std::optional<std::string_view> bundle_stem_piece(std::string_view path) {
    // The first ".app" is the outermost bundle: "/Applications/Foo.app/Contents/Foo Helper.app/x"
    // gives "Foo", so a nested helper is named after its app.
    const std::size_t app = path.find(".app");
    if (app == std::string_view::npos) return std::nullopt;
    const std::string_view before = path.substr(0, app);
    const std::size_t slash = before.rfind('/');
    return slash == std::string_view::npos ? before : before.substr(slash + 1);
}

}  // namespace

// A text that ends in a separator gives an empty name, and so does a bare ".js". One suffix at
// most goes: "a.js.exe" becomes "a.js".
std::string normalize_basename(std::string_view text) {
    const std::size_t sep = text.find_last_of("/\\");
    const std::string_view piece = detail::trim(sep == std::string_view::npos ? text : text.substr(sep + 1));
    for (const auto& suffix : kScriptSuffixes) {
        if (piece.size() >= suffix.min_length && ends_with_ascii_ci(piece, suffix.text)) {
            return std::string(piece.substr(0, piece.size() - suffix.text.size()));
        }
    }
    return std::string(piece);
}

std::optional<std::string> detect_dev_tool(std::string_view name, std::string_view executable_path,
                                           std::span<const std::string> args) {
    // Shared by all three sources, so an argument, a name and a path are matched by the same
    // rules; a miss lets the next candidate be tried.
    const auto recognise = [](std::string_view candidate) -> std::optional<std::string> {
        // A versioned interpreter ("python3.11", Debian's own python3) is that interpreter.
        const std::string base(without_version_suffix(text::to_lower_ascii(normalize_basename(candidate))));
        if (base.empty()) return std::nullopt;
        for (const auto& mapped : kDockerDesktopToolNames) {
            if (base == mapped.recognised) return std::string(mapped.tool);
        }
        if (std::ranges::find(kDetectableDevToolNames, base) != kDetectableDevToolNames.end()) return base;
        return std::nullopt;
    };
    // Arguments first, so a script run by an interpreter is known by the interpreter.
    const std::size_t arg_count = std::min<std::size_t>(args.size(), 4);
    // The earliest recognised argument wins: "node /x/vite.js" is "node", not "vite".
    for (std::size_t i = 0; i < arg_count; ++i) {
        if (auto tool = recognise(args[i])) return tool;
    }
    if (auto tool = recognise(name)) return tool;
    return recognise(executable_path);
}

std::optional<AppFamily> browser_family(Archetype archetype, std::string_view name, std::string_view executable_path) {
    if (archetype != Archetype::Browser && archetype != Archetype::ElectronShell) return std::nullopt;
    const std::string lower_name = text::to_lower_unicode(name);
    const std::string lower_path = text::to_lower_unicode(executable_path);

    std::string display;
    // Table order outranks where the match was found: a path that holds "chrome" beats a name that
    // holds "slack".
    for (const auto& entry : kFamilyTable) {
        if (text::contains(lower_name, entry.needle) || text::contains(lower_path, entry.needle)) {
            display = entry.display_name;
            break;
        }
    }
    if (display.empty()) {
        // An empty stem, as in "/x/.app/y", names nothing, so the process name is used instead.
        if (const auto piece = bundle_stem_piece(executable_path); piece && !piece->empty()) {
            display = *piece;
        } else {
            std::string stripped(name);
            // The bare " Helper" has to go last: removed first, it would turn "Foo Helper (GPU)"
            // into "Foo (GPU)", which no other suffix matches.
            for (const auto suffix : kHelperSuffixes) stripped = remove_all(std::move(stripped), suffix);
            display = detail::trim(stripped);
        }
    }
    if (display.empty()) return std::nullopt;

    // The slug comes from the display name, so a table match such as "Chrome" gives one key
    // whatever the process was called.
    const std::string slug = detail::dash_non_alnum(text::to_lower_unicode(display));
    // Without this check a key could end in a bare dot.
    if (slug.empty()) return std::nullopt;
    const std::string_view family_class = archetype == Archetype::Browser ? "browser" : "electron";
    return AppFamily{"canonical." + std::string(family_class) + "." + slug, std::move(display)};
}

std::string app_display_name(Archetype archetype, std::string_view name, const std::optional<std::string>& bundle_id,
                             std::string_view executable_path) {
    // "com.example.Editor" gives "Editor". An identifier that ends in a dot has an empty last part
    // and falls through to the steps below.
    if (bundle_id && !bundle_id->empty()) {
        const std::size_t dot = bundle_id->rfind('.');
        const std::string_view piece =
            dot == std::string::npos ? std::string_view(*bundle_id) : std::string_view(*bundle_id).substr(dot + 1);
        if (!piece.empty()) return std::string(piece);
    }
    if (auto family = browser_family(archetype, name, executable_path)) return std::move(family->display_name);
    if (!executable_path.empty()) {
        // Inside an app bundle the bundle's name stands, even when it is empty.
        if (const auto piece = bundle_stem_piece(executable_path)) return std::string(*piece);
        // A path without '/' or with nothing after its last one falls back to the process name.
        const std::size_t slash = executable_path.rfind('/');
        if (slash != std::string_view::npos && slash + 1 < executable_path.size()) {
            return std::string(executable_path.substr(slash + 1));
        }
    }
    return std::string(name);
}

// The ends are stripped independently and repeatedly, so the quotes need not pair up. The result
// is a view into the caller's text and must not outlive it.
std::string_view strip_quotes(std::string_view text) {
    const auto is_quote = [](char c) { return c == '\'' || c == '"'; };
    while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace tembrix::process_meta
