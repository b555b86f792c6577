#include "reports/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "reports/redaction_escaped.hpp"
#include "reports/redaction_passes.hpp"

namespace tembrix::reports {

namespace {

using detail::append;
using detail::ascii_lower;
using detail::is_ascii_alnum;
using detail::is_space;
using detail::is_terminator;
using detail::line_end;
using detail::next_terminator;

constexpr std::string_view kSensitiveSuffix = "email";
constexpr std::array<std::string_view, 4> kPathKeySuffixes{"_path", "_dir", "_root", "_roots"};

bool is_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

std::u32string decode(std::string_view text) {
    const std::string valid = text::repair_utf8(text);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        char32_t c = 0;
        pos += text::decode_utf8(valid, pos, c);
        out.push_back(c);
    }
    return out;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (const char32_t c : chars) text::append_utf8(out, c);
    return out;
}

// Names whose values are credentials wherever they occur in the normalized key: accessTokens,
// token2, auth_tokens and client_secret, but also token_count or secretary. A count masked costs
// a reader little; a secret let out cannot be taken back.
constexpr std::array<std::string_view, 5> kSensitiveParts{"token", "secret", "password", "apikey", "authorization"};

// Names that also name a credential, though only where they close the word they end in, or are
// followed there by "key" or a number (passwd2), or by a plural "s" at the end of the key: words
// that merely begin with one (cookies_enabled) name no credential.
constexpr std::array<std::string_view, 11> kClosedSecretParts{
    "passwd",     "passphrase",      "cookie", "privatekey", "accountkey", "sharedaccesskey",
    "appkey",  // Datadog's DD_APP_KEY beside its DD_API_KEY, Laravel's APP_KEY
    "applicationkey",
    "clientkeydata",  // a kubeconfig's private key, base64 of its PEM
    "storepass", "keypass"};  // a Java key store's passwords, as keytool and Ant name them

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The words of a key, lower-cased: split at every character that is not an ASCII letter or digit,
// where a lower-case letter meets an upper-case one ("AccountKey" is account, key) and before the
// last capital of a run that a lower-case letter follows ("DBPwd" is db, pwd).
std::vector<std::string> key_words(std::string_view key) {
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::vector<std::string> words(1);
    char previous = 0;
    char before_previous = 0;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (!is_ascii_alnum(byte)) {
            if (!words.back().empty()) words.emplace_back();
        } else {
            const bool camel_hump = upper(c) && lower(previous);
            if (camel_hump && !words.back().empty()) words.emplace_back();
            if (lower(c) && upper(previous) && upper(before_previous) && words.back().size() >= 2) {
                const char last = words.back().back();
                words.back().pop_back();
                words.emplace_back(1, last);
            }
            words.back().push_back(static_cast<char>(ascii_lower(byte)));
        }
        before_previous = previous;
        previous = c;
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

// Whether `part` occurs in the joined words so that what follows it inside its last word is
// nothing, "key" or digits, or a plural "s" that ends the key (cookies, but not cookies_enabled).
bool names_closed_part(const std::string& joined, const std::vector<std::size_t>& word_end, std::string_view part) {
    for (std::size_t at = joined.find(part); at != std::string::npos; at = joined.find(part, at + 1)) {
        const std::size_t after = at + part.size();
        const std::string_view rest = std::string_view(joined).substr(after, word_end[after - 1] - after);
        if (rest.empty() || rest == "key" || std::ranges::all_of(rest, is_ascii_digit)) return true;
        if (rest == "s" && word_end[after - 1] == joined.size()) return true;
    }
    return false;
}

// Endings of an environment variable's name that mark its value a secret: a master, signing or
// admin key (RAILS_MASTER_KEY, JWT_SIGNING_KEY), a personal access token (GH_PAT), a password
// (DB_PASS). Only in a name written in capitals, as environments write them: "sort_key" and
// "primaryKey" in code name a column.
constexpr std::array<std::string_view, 3> kSecretVariableEndings{"_KEY", "_PAT", "_PASS"};

bool names_secret_variable(std::string_view key) {
    const auto capital = [](char c) { return (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_'; };
    if (key.empty() || !std::ranges::all_of(key, capital)) return false;
    if (key == "SSHPASS") return true;
    return std::ranges::any_of(kSecretVariableEndings, [&](std::string_view ending) {
        return key.size() > ending.size() && key.ends_with(ending);
    });
}

// Words that make a general "key" a secret one when they stand right before it as whole words of
// the name (master_key, signingKey, ENCRYPTION_KEY, private-keys): "sort_key" or "primaryKey" name
// a column.
constexpr std::array<std::string_view, 4> kSecretKeyKinds{"master", "signing", "encryption", "private"};

bool names_secret_key_kind(const std::vector<std::string>& words) {
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        const bool kind = std::ranges::find(kSecretKeyKinds, words[k]) != kSecretKeyKinds.end();
        if (kind && (words[k + 1] == "key" || words[k + 1] == "keys")) return true;
    }
    return false;
}

// The usual short forms of a credential's name, which name one only as whole words of a key
// (ansible_become_pass, dbPwd, wifi-sec.psk): inside a word they are other words (bypass, compass,
// passthrough, OLDPWD). "psk" is a pre-shared key, as Wi-Fi and VPN settings write it.
constexpr std::array<std::string_view, 3> kShortCredentialWords{"pass", "pwd", "psk"};

// Whether a key names a credential: its normalized form holds one of the sensitive parts or ends
// with "email"; or it names one of the closed parts; or one of its words is a short form of a
// credential's name; or it is a variable in capitals that names a key, a token or a password by
// its ending.
bool names_credential(std::string_view key) {
    if (names_secret_variable(key)) return true;
    const std::vector<std::string> words = key_words(key);
    if (words.empty()) return false;
    std::string joined;
    std::vector<std::size_t> word_end;
    for (const std::string& word : words) {
        joined += word;
        word_end.resize(joined.size(), joined.size());
    }
    const auto holds = [&](std::string_view part) { return joined.find(part) != std::string::npos; };
    if (std::ranges::any_of(kSensitiveParts, holds) || joined.ends_with(kSensitiveSuffix)) return true;
    const auto names_closed = [&](std::string_view part) { return names_closed_part(joined, word_end, part); };
    if (std::ranges::any_of(kClosedSecretParts, names_closed)) return true;
    if (names_secret_key_kind(words)) return true;
    return std::ranges::any_of(words, [](const std::string& word) {
        return std::ranges::find(kShortCredentialWords, word) != kShortCredentialWords.end();
    });
}

// A container registry's "auth" member: base64 of "user:password".
template <typename Json>
bool is_registry_auth(const std::string& name, const Json& value) {
    return normalize_key(name) == "auth" && value.is_string() &&
           detail::is_base64_credential(decode(value.template get_ref<const std::string&>()));
}

// Nothing the engine writes nests this deep; a container below it is replaced whole, so the walk
// (and the writer after it) stays within a small, fixed stack whatever a file holds.
constexpr std::size_t kMaxRedactDepth = 64;

template <typename Json>
bool replaced_when_too_deep(Json& value, std::size_t depth) {
    if (depth < kMaxRedactDepth || !(value.is_array() || value.is_object())) return false;
    value = std::string(kRedacted);
    return true;
}

template <typename Json>
void all_strings(Json& value, std::size_t depth) {
    if (replaced_when_too_deep(value, depth)) return;
    if (value.is_array() || value.is_object()) {
        for (auto& element : value) all_strings(element, depth + 1);
    } else if (value.is_string()) {
        if (!value.template get_ref<const std::string&>().empty()) value = std::string(kRedactedLocalPath);
    } else {
        value = std::string(kRedactedLocalPath);
    }
}

// A command kept as a list of its arguments (["mysql", "-pX"]) shows a password only beside its
// program, which no element holds alone: the list is read as one line first, as logs print it.
// Only a list that opens with one word, as a program does: in a list of sentences a flag of one
// would be read as another's ("curl -u …", "sort -u …").
template <typename Json>
void redact_argument_list(Json& array) {
    if (array.size() < 2 || !std::ranges::all_of(array, [](const Json& e) { return e.is_string(); })) return;
    const auto& program = array.front().template get_ref<const std::string&>();
    const auto space = [](char c) { return is_space(static_cast<unsigned char>(c)); };
    if (program.empty() || std::ranges::any_of(program, space)) return;
    const std::string line = array.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::u32string redacted;
    detail::redact_password_flags(decode(line), redacted);
    const std::string text = encode(redacted);
    if (text == line) return;
    const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array() || parsed.size() != array.size()) return;
    for (std::size_t k = 0; k < array.size(); ++k) {
        if (parsed[k].is_string()) array[k] = parsed[k];
    }
}

// A credential's flag or name and its value as neighbours in a list (["--password", "X"]): each
// element alone shows nothing, so the value is judged beside its key. Another option or a file's
// location is no such value.
template <typename Json>
void redact_listed_values(Json& array) {
    for (std::size_t k = 0; k + 1 < array.size(); ++k) {
        if (!array[k].is_string() || !array[k + 1].is_string()) continue;
        const auto& key = array[k].template get_ref<const std::string&>();
        const auto& value = array[k + 1].template get_ref<const std::string&>();
        const auto key_char = [](char c) { return is_key_char(static_cast<unsigned char>(c)); };
        if (key.empty() || !std::ranges::all_of(key, key_char) || !is_sensitive_key(key)) continue;
        // A secret that names its kind ("AGE-SECRET-KEY-1…") is no key of the element after it.
        if (redact_text(key, {}) != key) continue;
        if (value.empty() || value.front() == '-' || detail::names_location(key, decode(value))) continue;
        array[k + 1] = std::string(kRedacted);
        ++k;
    }
}

// An object that pairs a name with its value ({"name": "API_TOKEN", "value": "X"}, as a container's
// environment lists them; "ParameterKey" and "ParameterValue"): its value member is a secret when
// its name member names a credential in one word of key characters, or is a path whose last part
// does ("/prod/db/password"). These are the name members that do.
template <typename Json>
std::vector<detail::PairMember<char>> credential_names(const Json& object) {
    std::vector<detail::PairMember<char>> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto member = detail::pair_member(std::string_view(it.key()));
        if (member.role != detail::PairRole::Name || !it->is_string()) continue;
        const std::string_view name = detail::pair_name_key(std::string_view(it->template get_ref<const std::string&>()));
        const auto key_char = [](char c) { return is_key_char(static_cast<unsigned char>(c)); };
        if (!name.empty() && std::ranges::all_of(name, key_char) && is_sensitive_key(name)) names.push_back(member);
    }
    return names;
}

template <typename Json>
void config_value(Json& value, const std::optional<std::string>& key, bool bundle, std::size_t depth) {
    if (replaced_when_too_deep(value, depth)) return;
    const bool path_key = key && is_path_key(*key);
    if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        if (path_key || looks_like_local_path(text)) {
            value = std::string(kRedactedLocalPath);
        } else if (bundle) {
            value = redact_text(text);
        }
    } else if (value.is_array()) {
        if (bundle && !path_key) redact_argument_list(value);
        if (!path_key) redact_listed_values(value);
        for (auto& element : value) {
            if (path_key) {
                all_strings(element, depth + 1);
            } else {
                config_value(element, key, bundle, depth + 1);
            }
        }
    } else if (value.is_object()) {
        const auto names = credential_names(value);
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& name = it.key();
            const auto member = detail::pair_member(std::string_view(name));
            const bool paired_value = std::ranges::any_of(names, [&](const auto& n) { return member.holds_value_of(n); });
            if (paired_value || is_sensitive_key(name) || is_registry_auth(name, it.value())) {
                it.value() = std::string(kRedacted);
            } else if (is_path_key(name)) {
                all_strings(it.value(), depth + 1);
            } else {
                config_value(it.value(), std::optional<std::string>(name), bundle, depth + 1);
            }
        }
    }
}

}  // namespace

namespace detail {

// Whether a key whose last word is "file", "path" or "dir" (--token-file, TOKEN_PATH, secretsDir)
// is given a location: a value, perhaps quoted, that starts with "/", "./" or "~/".
bool names_location(std::string_view key, std::u32string_view value) {
    std::size_t word_end = key.size();
    while (word_end > 0 && !is_ascii_alnum(static_cast<unsigned char>(key[word_end - 1]))) --word_end;
    std::size_t word_start = word_end;
    while (word_start > 0 && is_ascii_alnum(static_cast<unsigned char>(key[word_start - 1]))) {
        const char c = key[word_start - 1];
        --word_start;
        const bool hump = c >= 'A' && c <= 'Z' && word_start > 0 && key[word_start - 1] >= 'a' && key[word_start - 1] <= 'z';
        if (hump) break;
    }
    const std::string word = text::to_lower_ascii(key.substr(word_start, word_end - word_start));
    if (word != "file" && word != "path" && word != "dir") return false;
    if (!value.empty() && (value.front() == U'"' || value.front() == U'\'')) value.remove_prefix(1);
    return value.starts_with(U"/") || value.starts_with(U"./") || value.starts_with(U"~/");
}

bool is_base64_credential(std::u32string_view text) {
    const auto lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
    const auto base64 = [](char32_t c) { return is_ascii_alnum(c) || c == U'+' || c == U'/' || c == U'='; };
    return text.size() >= 4 && text.size() % 4 == 0 && std::ranges::all_of(text, base64) &&
           !std::ranges::all_of(text, lower);
}

}  // namespace detail

std::string normalize_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_ascii_alnum(byte)) out.push_back(static_cast<char>(ascii_lower(byte)));
    }
    return out;
}

bool is_sensitive_key(std::string_view key) { return names_credential(key); }

bool is_path_key(std::string_view key) {
    const std::string lowered = text::to_lower_ascii(text::trim_unicode(key));
    for (const std::string_view suffix : kPathKeySuffixes) {
        if (lowered.ends_with(suffix)) return true;
    }
    return false;
}

bool looks_like_local_path(std::string_view text) {
    const std::u32string chars = decode(text::trim_unicode(text));
    return detail::local_path_at(chars, 0);
}

void redact_all_strings(json::Sorted& value) { all_strings(value, 0); }
void redact_all_strings(json::Ordered& value) { all_strings(value, 0); }

void redact_config_value(json::Sorted& value, const std::optional<std::string>& key) {
    config_value(value, key, false, 0);
}
void redact_config_value(json::Ordered& value, const std::optional<std::string>& key) {
    config_value(value, key, false, 0);
}

void redact_bundle_value(json::Sorted& value, const std::optional<std::string>& key) {
    config_value(value, key, true, 0);
}
void redact_bundle_value(json::Ordered& value, const std::optional<std::string>& key) {
    config_value(value, key, true, 0);
}

json::Sorted redacted_copy(const json::Sorted& value) {
    json::Sorted copy = value;
    redact_bundle_value(copy);
    return copy;
}

json::Ordered redacted_copy(const json::Ordered& value) {
    json::Ordered copy = value;
    redact_bundle_value(copy);
    return copy;
}

std::string redact_text(std::string_view text) {
    const std::filesystem::path data = data_dir();
    // Only an absolute path is the user's own; "./tembrix_data" names nothing private.
    if (!data.is_absolute()) return redact_text(text, {});
    return redact_text(text, std::vector<std::string>{data.string()});
}

namespace {

// The passes over a text.
std::u32string redact_chars(std::u32string chars, std::span<const std::u32string> paths) {
    // Two buffers, each pass writing from one into the other: a long text costs two allocations,
    // not one per pass (fresh pages, each faulted in, cost more than the passes themselves).
    std::u32string next;
    detail::redact_private_key_blocks(chars, KeyBlockStart::Outside, next);
    detail::redact_block_scalars(next, chars);
    detail::redact_named_entries(chars, next);
    detail::redact_named_values(next, chars);
    detail::redact_private_paths(chars, paths, next);
    detail::redact_local_paths(next, chars);
    detail::redact_url_user_info(chars, next);
    detail::redact_password_flags(next, chars);
    detail::redact_statement_passwords(chars, next);
    detail::redact_markup(next, chars);
    detail::redact_settings(chars, next);
    detail::redact_tokens(next, chars);
    detail::redact_random_tokens(chars, next);
    detail::redact_addresses(next, chars);
    return chars;
}

}  // namespace

std::string redact_text(std::string_view text, std::span<const std::string> private_paths) {
    std::vector<std::u32string> paths;
    for (const std::string& path : private_paths) {
        std::u32string chars = decode(path);
        while (chars.size() > 1 && chars.back() == U'/') chars.pop_back();
        paths.push_back(std::move(chars));
    }
    std::u32string chars = decode(text);
    // What the passes mask in a line's unescaped readings is masked first in the line as written;
    // the passes then judge the line as it stands.
    detail::mask_escaped_readings(chars, [&](std::u32string_view unescaped) {
        return redact_chars(std::u32string(unescaped), paths);
    });
    return encode(redact_chars(std::move(chars), paths));
}

std::string redact_private_key_blocks(std::string_view text, KeyBlockStart start) {
    std::u32string out;
    detail::redact_private_key_blocks(decode(text), start, out);
    return encode(out);
}

std::string redact_block_scalars(std::string_view text) {
    std::u32string chars = decode(text);
    std::u32string out;
    detail::redact_block_scalars(chars, out);
    detail::redact_named_entries(out, chars);
    detail::redact_named_values(chars, out);
    return encode(out);
}

}  // namespace tembrix::reports
