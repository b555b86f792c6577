/*
 * Extracts short labels from a command line: subcommands, package scripts, source files, server
 * targets and path tails. Tool-specific readers locate their tool by basename or by word, then
 * take the words after it or the value of a named option. Path readers split text at '/', drop the
 * pieces that name nothing and join the last few again. An empty result means that no label was
 * found. Argument order matters throughout, since a search usually stops at its first match.
 */
#include "process_meta/workload_args.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.hpp"
#include "process_meta/name_text.hpp"
#include "process_meta/tool_names.hpp"

namespace tembrix::process_meta {

namespace {

using detail::trim;

// '-' and '_' join a word, so "vite-node" is one token and does not count as "vite"; '.' and '/'
// end one.
bool is_word_byte(char c) { return detail::is_ascii_alnum(c) || c == '_' || c == '-'; }

bool in_names(std::string_view s, Names names) { return std::ranges::find(names, s) != names.end(); }

// A lone "-" is refused like an option. The copy returned is trimmed.
std::optional<std::string> non_option_value(std::string_view arg) {
    const std::string_view value = trim(arg);
    if (value.empty() || value.front() == '-') return std::nullopt;
    return std::string(value);
}

// The pieces of a path between '/' separators, without empty and "." pieces.
std::vector<std::string_view> path_pieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    // The bound includes the end so that the last piece is handled like the others. `min` turns
    // "no more slashes" into the path's size, and `pos` then moves past the end, which stops the
    // loop. The pieces are views into `path`.
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view piece = path.substr(pos, slash - pos);
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
        pos = slash + 1;
    }
    return pieces;
}

// The ordinary names of a path: its pieces without "..".
std::vector<std::string_view> ordinary_components(std::string_view path) {
    auto pieces = path_pieces(path);
    // ".." is dropped, not resolved: "a/../b" gives "a" and "b".
    std::erase(pieces, std::string_view(".."));
    return pieces;
}

// The path's last component when it is an ordinary name ("/" and ".../.." have none).
std::optional<std::string_view> file_name(std::string_view path) {
    const auto pieces = path_pieces(path);
    if (pieces.empty() || pieces.back() == "..") return std::nullopt;
    return pieces.back();
}

// The text after a name's last '.', unless that '.' is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // A name that ends in a dot has an empty extension, which still counts as having one.
    return name.substr(dot + 1);
}

std::string join_last(const std::vector<std::string_view>& components, std::size_t count) {
    // With fewer components than `count` the whole list is joined; the test also keeps the
    // subtraction from wrapping. "a", "b", "c" with a count of 2 give "b/c".
    const std::size_t first = components.size() > count ? components.size() - count : 0;
    std::string out;
    for (std::size_t i = first; i < components.size(); ++i) {
        if (i > first) out += '/';
        out += components[i];
    }
    return out;
}

constexpr std::string_view kFileScheme = "file://";

// Trimmed, unquoted, without a leading "file://".
std::string_view prepare_path_text(std::string_view text) {
    std::string_view p = strip_quotes(trim(text));
    if (p.starts_with(kFileScheme)) p.remove_prefix(kFileScheme.size());
    return p;
}

std::optional<std::string> tail_of_prepared(std::string_view p, std::size_t count) {
    // A bare word without '/' is not taken for a path.
    if (p.find('/') == std::string_view::npos) return std::nullopt;
    const auto components = ordinary_components(p);
    if (components.empty()) return std::nullopt;
    return join_last(components, count);
}

std::string_view strip_char_both_ends(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

}  // namespace

// Compares whole words, with case: "playwright" is found in "@playwright/test" but not in
// "playwright-core". A needle with a byte outside the word set can't match.
bool has_token(std::string_view text, std::string_view needle) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_word_byte(text[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && is_word_byte(text[end])) ++end;
        if (text.substr(pos, end - pos) == needle) return true;
        pos = end;
    }
    return false;
}

// Argument position decides, not the order of `names`. Basenames are compared, so "/usr/bin/GCC"
// matches "gcc".
std::optional<std::size_t> find_element(Args args, Names names) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string base = normalize_basename(args[i]);
        for (const auto name : names) {
            if (detail::iequals_ascii(base, name)) return i;
        }
    }
    return std::nullopt;
}

// The position is returned with the value so that a caller can go on from there, as turbo_label
// does after "run". A value that stands as its own word after an option counts as a non-option
// here.
std::optional<ArgValue> first_non_option_after(Args args, std::size_t index) {
    for (std::size_t i = index + 1; i < args.size(); ++i) {
        if (auto value = non_option_value(args[i])) return ArgValue{i, std::move(*value)};
    }
    return std::nullopt;
}

// Reads both "--name value" and "--name=value". A separate value may not start with '-', but one
// after '=' may. An empty "--name=" is passed over and the search goes on.
std::optional<std::string> option_value(Args args, Names names) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = trim(args[i]);
        for (const auto name : names) {
            if (arg == name) {
                // The first bare occurrence decides, even without a usable value.
                if (i + 1 >= args.size()) return std::nullopt;
                return non_option_value(args[i + 1]);
            }
            // The '=' must follow the name directly, so a longer option that merely begins with it
            // does not match. The size test keeps that index in range.
            if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
                const std::string_view rest = trim(arg.substr(name.size() + 1));
                if (!rest.empty()) return std::string(rest);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> option_file_stem(Args args, Names names) {
    const auto value = option_value(args, names);
    if (!value) return std::nullopt;
    const auto name = file_name(*value);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    // Only the last extension goes: "conf/app.config.js" gives "app.config", and ".env" stays
    // whole.
    const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? *name : name->substr(0, dot);
    if (stem.empty() || !text::is_valid_utf8(stem)) return std::nullopt;
    return std::string(stem);
}

std::optional<std::string> file_with_extension(std::string_view path, Names extensions) {
    const auto name = file_name(path);
    if (!name) return std::nullopt;
    const auto ext = extension_of(*name);
    // The extension is lower-cased before the lookup, so `extensions` must hold lower-case entries
    // without a dot. The name returned keeps its case: "src/Main.CPP" gives "Main.CPP".
    if (!ext || !in_names(text::to_lower_ascii(*ext), extensions)) return std::nullopt;
    if (trim(*name).empty()) return std::nullopt;
    return std::string(*name);
}

// "/home/u/app/src" with a count of 2 gives "app/src".
std::optional<std::string> path_tail(std::string_view text, std::size_t count) {
    return tail_of_prepared(prepare_path_text(text), count);
}

std::optional<std::string> path_tail_with_extension(std::string_view text, std::string_view extension,
                                                    std::size_t count) {
    // Unlike path_tail, this accepts a bare file name, since the extension already marks it as a
    // file: "main.py" gives "main.py" and "/srv/api/main.py" with a count of 2 gives
    // "api/main.py".
    const std::string_view p = prepare_path_text(text);
    const auto name = file_name(p);
    if (!name) return std::nullopt;
    const auto ext = extension_of(*name);
    if (!ext || text::to_lower_ascii(*ext) != extension) return std::nullopt;
    return join_last(ordinary_components(p), count);
}

std::optional<std::string> directory_tail(std::string_view text, std::size_t count) {
    const std::string_view p = prepare_path_text(text);
    if (p.find('/') == std::string_view::npos) return std::nullopt;
    // A last name with an extension is taken for a file, so "/w/app/main.c" gives nothing. ".git"
    // passes, because its dot comes first.
    if (const auto name = file_name(p); name && extension_of(*name)) return std::nullopt;
    return tail_of_prepared(p, count);
}

std::optional<std::string> swift_workspace_from_path(std::string_view text) {
    std::vector<std::string_view> components = ordinary_components(prepare_path_text(text));
    // Done before either search, so whatever name is returned is valid UTF-8.
    std::erase_if(components, [](std::string_view c) { return !text::is_valid_utf8(c); });

    const auto derived = std::ranges::find(components, std::string_view("DerivedData"));
    if (derived != components.end() && derived + 1 != components.end()) {
        std::string_view name = *(derived + 1);
        // Xcode appends "-<hash>" to the workspace name of a derived-data folder.
        if (const std::size_t dash = name.rfind('-'); dash != std::string_view::npos) {
            const std::string_view hash = name.substr(dash + 1);
            // "Shop-abcdefgh" becomes "Shop", while "My-App" stays whole because "App" has fewer
            // than 8 characters.
            if (hash.size() >= 8 && std::ranges::all_of(hash, detail::is_ascii_alnum)) name = name.substr(0, dash);
        }
        // If cutting the hash leaves nothing, the search below takes over.
        if (!name.empty()) return std::string(name);
    }

    // Entries are lower case because each component is lower-cased before it is compared.
    static constexpr std::array<std::string_view, 11> kBuildFolders{
        "build",          "debug",           "release",        "products",         "generated",
        "sourcekit-lsp",  "index.noindex",   "derivedsources", "generatedfiles",   "sourcekitservice",
        "intermediates.noindex"};
    // Walks from the deepest folder upwards, past hidden and build folders: "/w/Shop/.build/debug"
    // skips "debug" and ".build" and gives "Shop".
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (it->starts_with('.')) continue;
        if (std::ranges::find(kBuildFolders, text::to_lower_ascii(*it)) != kBuildFolders.end()) continue;
        return std::string(*it);
    }
    return std::nullopt;
}

std::optional<std::string> subcommand_after(Args args, Names tool_names) {
    const auto element = find_element(args, tool_names);
    if (!element) return std::nullopt;
    // Options between the tool and its subcommand are skipped: "cargo -q test" gives "test" when
    // `tool_names` holds "cargo".
    auto found = first_non_option_after(args, *element);
    if (!found) return std::nullopt;
    return std::move(found->value);
}

std::optional<std::string> playwright_label(Args args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Matches a token anywhere in the argument, not its basename, so "node
        // node_modules/playwright/cli.js test" gives "playwright test" although the script is
        // called "cli". The first argument with the token decides, even when nothing usable
        // follows it.
        if (!has_token(text::to_lower_ascii(args[i]), "playwright")) continue;
        const auto found = first_non_option_after(args, i);
        if (!found) return std::nullopt;
        return "playwright " + found->value;
    }
    return std::nullopt;
}

std::optional<std::string> turbo_label(Args args) {
    const auto element = find_element(args, {"turbo"});
    if (!element) return std::nullopt;
    auto found = first_non_option_after(args, *element);
    // "turbo run build" and "turbo build" both give "turbo build"; "turbo run" alone gives
    // nothing.
    if (found && found->value == "run") found = first_non_option_after(args, found->index);
    if (!found) return std::nullopt;
    return "turbo " + found->value;
}

// Reduces a filter to a package name: "./apps/web..." loses its dots and its "./", then gives
// "web". Quotes come off first so that the prefix and suffix tests see the filter itself.
std::optional<std::string> package_scope(std::string_view value) {
    std::string_view s = trim(value);
    s = strip_char_both_ends(s, '"');
    s = strip_char_both_ends(s, '\'');
    // pnpm's filter forms "...web" and "web..." select dependents and dependencies.
    while (s.starts_with("...")) s.remove_prefix(3);
    while (s.ends_with("...")) s.remove_suffix(3);
    while (s.starts_with("./")) s.remove_prefix(2);
    s = trim(s);
    // "." and "*" name no particular package.
    if (s.empty() || s == "." || s == "*") return std::nullopt;
    // A scoped name keeps its slash: "@acme/web" is returned whole.
    if (s.front() == '@') return std::string(s);
    const std::size_t slash = s.rfind('/');
    const std::string_view piece = trim(slash == std::string_view::npos ? s : s.substr(slash + 1));
    if (piece.empty()) return std::nullopt;
    return std::string(piece);
}

std::string scoped_script_label(const std::optional<std::string>& scope, std::string_view script) {
    // A scope equal to the script is not repeated: "web" and "dev" give "web dev", but "test" and
    // "test" give "test".
    if (!scope || *scope == script) return std::string(script);
    return *scope + " " + std::string(script);
}

std::optional<std::string> package_script_label(Args args) {
    const auto element = find_element(args, {"pnpm", "yarn", "npm", "bun"});
    if (!element) return std::nullopt;

    // The last usable scope wins; a filter that yields none leaves the earlier one in place.
    std::optional<std::string> scope;
    std::vector<std::string_view> words;
    for (std::size_t i = *element + 1; i < args.size(); ++i) {
        const std::string_view arg = trim(args[i]);
        if (arg.empty()) continue;
        bool took_value = false;
        for (const std::string_view prefix : {"--filter=", "-F=", "--workspace=", "-w="}) {
            if (arg.starts_with(prefix)) {
                if (auto found = package_scope(arg.substr(prefix.size()))) scope = std::move(found);
                took_value = true;
                break;
            }
        }
        if (took_value) continue;
        if (arg == "-F" || arg == "-w" || arg == "--filter" || arg == "--workspace") {
            if (i + 1 < args.size()) {
                if (auto found = package_scope(args[i + 1])) scope = std::move(found);
                // The option's value is consumed even when it gives no scope, or it would be read
                // as the script. "pnpm --filter web dev" gives "web dev".
                ++i;
            }
            continue;
        }
        if (arg.front() == '-') continue;
        words.push_back(arg);
    }

    // A view over `words`, which must not grow from here on.
    std::span<const std::string_view> script_words(words);
    if (!words.empty() && words.front() == "workspace") {
        // yarn workspace <package> <script>
        if (words.size() < 2) return std::nullopt;
        // A package named this way replaces a scope taken from an option.
        if (auto found = package_scope(words[1])) scope = std::move(found);
        script_words = script_words.subspan(2);
    }
    if (script_words.empty()) return std::nullopt;
    std::string_view script = script_words.front();
    if (script == "run" || script == "run-script") {
        if (script_words.size() < 2) return std::nullopt;
        script = script_words[1];
    }
    static constexpr std::array<std::string_view, 8> kScripts{"dev",   "test",  "lint",    "start",
                                                              "build", "check", "preview", "typecheck"};
    // Other words, such as "install", give no label at all, even when a scope was found.
    if (std::ranges::find(kScripts, script) == kScripts.end()) return std::nullopt;
    return scoped_script_label(scope, script);
}

std::optional<std::string> crate_name(Args args) {
    const auto value = option_value(args, {"--crate-name"});
    if (!value) return std::nullopt;
    std::string_view name = trim(*value);
    name = strip_char_both_ends(name, '"');
    name = strip_char_both_ends(name, '\'');
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> compile_source_file(Args args) {
    static const Names kCFamily = {"c", "cc", "cpp", "cxx", "m", "mm", "s"};
    const auto element = find_element(args, {"gcc", "g++", "clang", "clang++"});
    if (!element) return std::nullopt;
    // The word after "-c" is tried first. When it is an option or no source file, as in "gcc -c
    // -O2 x.c", the scan below finds "x.c".
    if (const auto value = option_value(args, {"-c"})) {
        if (auto file = file_with_extension(*value, kCFamily)) return file;
    }
    for (std::size_t i = *element + 1; i < args.size(); ++i) {
        const std::string_view trimmed = trim(args[i]);
        if (!trimmed.empty() && trimmed.front() == '-') continue;
        if (auto file = file_with_extension(args[i], kCFamily)) return file;
    }
    return std::nullopt;
}

std::optional<std::string> app_server_target(Args args) {
    const auto element = find_element(args, {"gunicorn", "uvicorn", "fastapi"});
    if (!element) return std::nullopt;
    // Tested on the basename again because find_element tells where it matched, not which name.
    const bool is_fastapi = detail::iequals_ascii(normalize_basename(args[*element]), "fastapi");
    for (std::size_t i = *element + 1; i < args.size(); ++i) {
        auto value = non_option_value(args[i]);
        if (!value) continue;
        // A value with a colon, such as "main:app", is returned whole. For fastapi a Python file
        // counts too: "fastapi dev src/api/main.py" passes over "dev" and gives "api/main.py".
        if (text::contains(*value, ":")) return value;
        if (is_fastapi) {
            if (auto tail = path_tail_with_extension(*value, "py", 2)) return tail;
        }
    }
    return std::nullopt;
}

}  // namespace tembrix::process_meta
