#include "reports/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/text.hpp"
#include "config/data_dir.hpp"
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

std::size_t run_of_key_chars(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && is_key_char(chars[pos])) ++pos;
    return pos;
}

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

// Key characters are ASCII, so a run of them converts one to one.
std::string ascii_text(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (const char32_t c : chars) out.push_back(static_cast<char>(c));
    return out;
}

std::size_t skip_whitespace(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && is_space(chars[pos])) ++pos;
    return pos;
}

// How far a setting's value reaches.
enum class ValueReach {
    SchemeWord,  // an authorization scheme word ("Bearer", "Basic", "Token" …) and the credential
                 // after it, or else one word: up to the first terminator
    Line,        // to the end of the line: a header whose whole value is the secret, whatever
                 // its scheme ("Digest a=…, b=…") or its pieces ("a=1; b=2")
    Parameter,   // a URL's query parameter: up to the next terminator, "&" or "#"
};

// Authorization schemes that are followed by their credential.
constexpr std::array<std::u32string_view, 6> kAuthSchemes{U"bearer", U"basic", U"digest", U"token", U"negotiate",
                                                          U"ntlm"};

// The end of the authorization scheme word at `pos` when a credential follows it on the line.
std::size_t scheme_end(std::u32string_view in, std::size_t pos) {
    std::size_t end = pos;
    while (end < in.size() && is_ascii_alnum(in[end])) ++end;
    std::u32string word;
    for (std::size_t k = pos; k < end; ++k) word.push_back(ascii_lower(in[k]));
    if (std::ranges::find(kAuthSchemes, std::u32string_view(word)) == kAuthSchemes.end()) return pos;
    std::size_t credential = end;
    while (credential < in.size() && (in[credential] == U' ' || in[credential] == U'\t')) ++credential;
    if (credential == end || credential >= in.size() || is_terminator(in[credential])) return pos;
    return credential;
}

// Where the value that starts at `pos` ends (exclusive).
std::size_t value_end(std::u32string_view in, std::size_t pos, ValueReach reach) {
    const char32_t first = in[pos];
    if (first == U'"' || first == U'\'') {
        const std::size_t close = in.find(first, pos + 1);
        return close == std::u32string_view::npos ? in.size() : close + 1;
    }
    if (reach == ValueReach::Line && !is_terminator(first)) {
        std::size_t end = line_end(in, pos);
        while (end > pos && is_space(in[end - 1])) --end;
        return end;
    }
    if (reach == ValueReach::SchemeWord) return next_terminator(in, scheme_end(in, pos));
    if (reach == ValueReach::Parameter) {
        std::size_t end = pos;
        while (end < in.size() && !is_terminator(in[end]) && in[end] != U'&' && in[end] != U'#') ++end;
        return end;
    }
    return next_terminator(in, pos);
}

// Names whose values are credentials wherever they occur in the normalized key: accessTokens,
// token2, auth_tokens and client_secret, but also token_count or secretary. A count masked costs
// a reader little; a secret let out cannot be taken back.
constexpr std::array<std::string_view, 5> kSensitiveParts{"token", "secret", "password", "apikey", "authorization"};

// Names that also name a credential, though only where they close the word they end in, or are
// followed there by "key" or a number (passwd2), or by a plural "s" at the end of the key: words
// that merely begin with one (cookies_enabled) name no credential.
constexpr std::array<std::string_view, 9> kClosedSecretParts{
    "passwd",     "passphrase",      "cookie", "privatekey", "accountkey", "sharedaccesskey",
    "appkey",  // Datadog's DD_APP_KEY beside its DD_API_KEY, Laravel's APP_KEY
    "applicationkey",
    "clientkeydata"};  // a kubeconfig's private key, base64 of its PEM

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The words of a key, lower-cased: split at every character that is not an ASCII letter or digit
// and where a lower-case letter meets an upper-case one ("AccountKey" is account, key).
std::vector<std::string> key_words(std::string_view key) {
    std::vector<std::string> words(1);
    char previous = 0;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (!is_ascii_alnum(byte)) {
            if (!words.back().empty()) words.emplace_back();
        } else {
            const bool camel_hump = c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z';
            if (camel_hump && !words.back().empty()) words.emplace_back();
            words.back().push_back(static_cast<char>(ascii_lower(byte)));
        }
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

// Whether a key names a credential: its normalized form holds one of the sensitive parts or ends
// with "email"; or it names one of the closed parts; or "pwd" is a word of its own (ODBC's Pwd=,
// DB_PWD; not OLDPWD); or it is a long option whose last word is "pass" (--pass, --db-pass); or it
// is a variable in capitals that names a key, a token or a password by its ending.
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
    if (std::ranges::find(words, "pwd") != words.end()) return true;
    return key.starts_with("--") && words.back() == "pass";
}

// An Authorization, Cookie or Set-Cookie header ("Name: value") holds its secret to the end of
// the line. Any other credential's value is one word, or a scheme word and the credential after
// it ("X-Auth-Token: Token 9944…", "token=Bearer …"): masking the scheme alone would leave the
// credential.
ValueReach reach_of(std::string_view key, char32_t separator) {
    const std::string normalized = normalize_key(key);
    const bool authorization = normalized.find("authorization") != std::string::npos;
    const bool cookie = normalized == "cookie" || normalized == "setcookie";
    if ((authorization || cookie) && separator == U':') return ValueReach::Line;
    return ValueReach::SchemeWord;
}

// A key whose value may follow it after a space alone, as command lines write it: a long option
// ("--password hunter2") or a name written as an identifier ("aws configure set
// aws_secret_access_key wJalr…"), never a plain word of prose ("password reset"). Where that
// value starts, or npos: horizontal white space, then a value that is no other option.
std::size_t option_value_start(std::u32string_view in, std::size_t key_start, std::size_t run_end) {
    const std::u32string_view key = in.substr(key_start, run_end - key_start);
    const bool option = key.size() >= 3 && key.starts_with(U"--");
    const bool identifier = key.find(U'_') != std::u32string_view::npos && key.front() != U'_' && key.back() != U'_';
    if (!option && !identifier) return std::u32string_view::npos;
    std::size_t value = run_end;
    while (value < in.size() && (in[value] == U' ' || in[value] == U'\t')) ++value;
    if (value == run_end || value >= in.size() || in[value] == U'-' ||
        (is_terminator(in[value]) && in[value] != U'"' && in[value] != U'\'')) {
        return std::u32string_view::npos;
    }
    return value;
}

// Names a URL's query parameter holds a secret under, though elsewhere they name none: an API
// key (?key=…), an Azure shared access signature (&sig=…) and the signature of an S3 presigned
// URL, which lets anyone holding it fetch the object until it expires.
constexpr std::array<std::string_view, 3> kSecretParameters{"key", "sig", "x-amz-signature"};

bool is_base64_char(char32_t c) { return is_ascii_alnum(c) || c == U'+' || c == U'/' || c == U'='; }

// Whether a text is padded base64 with more than lower-case letters in it: the "auth" of a
// container registry's config is base64 of "user:password", while "required" or "none" are words.
bool is_base64_credential(std::u32string_view text) {
    const auto lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
    return text.size() >= 4 && text.size() % 4 == 0 && std::ranges::all_of(text, is_base64_char) &&
           !std::ranges::all_of(text, lower);
}

// Whether the value that starts `value` is a registry's "auth" as its config writes it: in double
// quotes. Only the quoted form is judged, which keeps the pass linear: a value's closing quote is
// the first quote after it, so no two values are read over the same text.
bool is_quoted_base64_credential(std::u32string_view value) {
    if (value.empty() || value.front() != U'"') return false;
    const std::size_t close = value.find(U'"', 1);
    return close != std::u32string_view::npos && is_base64_credential(value.substr(1, close - 1));
}

// Whether the value that starts `value` is a secret under `key`. PWD followed by an absolute path
// is the shell's working directory, not a password: the path rules judge that path.
bool names_secret(const std::string& key, bool parameter, std::u32string_view value) {
    if (parameter && std::ranges::find(kSecretParameters, text::to_lower_ascii(key)) != kSecretParameters.end()) {
        return true;
    }
    if (normalize_key(key) == "auth") return is_quoted_base64_credential(value);
    if (!names_credential(key)) return false;
    return !(normalize_key(key) == "pwd" && value.starts_with(U"/"));
}

// Whether a setting whose key names a credential ("Authorization: …", "token=…") starts at `pos`.
bool starts_secret_setting(std::u32string_view in, std::size_t pos) {
    const std::size_t run_end = run_of_key_chars(in, pos);
    const std::size_t separator = skip_whitespace(in, run_end);
    return run_end > pos && separator < in.size() && (in[separator] == U':' || in[separator] == U'=') &&
           names_credential(ascii_text(in.substr(pos, run_end - pos)));
}

// Judges each whole run of key characters once, which keeps the pass linear: the key is the whole
// run, never a tail of it (OLDPWD names no password, --pass does).
void redact_settings(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        // A key in quotes, as dumps of maps write it ('KEY': 'value', "key": "value").
        const bool quoted = (in[i] == U'"' || in[i] == U'\'') && i + 1 < in.size() && is_key_char(in[i + 1]);
        if (!quoted && !is_key_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        const std::size_t key_start = quoted ? i + 1 : i;
        std::size_t run_end = key_start;
        while (run_end < in.size() && is_key_char(in[run_end])) ++run_end;
        std::size_t key_end = run_end;
        if (quoted) {
            if (run_end >= in.size() || in[run_end] != in[i]) {
                out.push_back(in[i++]);
                continue;
            }
            key_end = run_end + 1;  // the closing quote
        }
        const std::size_t separator = skip_whitespace(in, key_end);
        const std::string key = ascii_text(in.substr(key_start, run_end - key_start));
        const bool setting = separator < in.size() && (in[separator] == U'=' || in[separator] == U':');
        // A URL's query parameter ("?key=…", "&access_token=…", "&sig=…"): its value ends where
        // the next parameter starts.
        const bool parameter = !quoted && key_start > 0 && (in[key_start - 1] == U'?' || in[key_start - 1] == U'&') &&
                               separator == run_end && separator < in.size() && in[separator] == U'=';
        std::size_t option_value =
            quoted || setting ? std::u32string_view::npos : option_value_start(in, key_start, run_end);
        // A word after the key that is itself a credential's key ("password_reset Authorization:
        // Basic …") is no value of the first: it is judged on its own, with what follows it.
        if (option_value != std::u32string_view::npos && starts_secret_setting(in, option_value)) {
            option_value = std::u32string_view::npos;
        }
        const bool has_value = setting || option_value != std::u32string_view::npos;
        const std::size_t value = setting ? skip_whitespace(in, separator + 1) : option_value;
        if (!has_value || !names_secret(key, parameter, in.substr(value))) {
            if (quoted) {
                out.push_back(in[i++]);  // the key itself is looked at again, unquoted
            } else {
                out.append(in.substr(i, run_end - i));
                i = run_end;
            }
            continue;
        }
        out.append(in.substr(i, value - i));  // key, white space, separator, white space
        if (value == in.size()) break;
        const std::size_t end = value_end(in, value, parameter ? ValueReach::Parameter
                                                               : reach_of(key, setting ? in[separator] : U' '));
        // A value that starts at a terminator is empty: nothing to hide, and the terminator is
        // copied like any other character.
        if (end > value) append(out, kRedacted);
        i = end;
    }
}

// A container registry's "auth" member: base64 of "user:password".
template <typename Json>
bool is_registry_auth(const std::string& name, const Json& value) {
    return normalize_key(name) == "auth" && value.is_string() &&
           is_base64_credential(decode(value.template get_ref<const std::string&>()));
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
        for (auto& element : value) {
            if (path_key) {
                all_strings(element, depth + 1);
            } else {
                config_value(element, key, bundle, depth + 1);
            }
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& name = it.key();
            if (is_sensitive_key(name) || is_registry_auth(name, it.value())) {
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

std::string redact_text(std::string_view text, std::span<const std::string> private_paths) {
    std::vector<std::u32string> paths;
    for (const std::string& path : private_paths) {
        std::u32string chars = decode(path);
        while (chars.size() > 1 && chars.back() == U'/') chars.pop_back();
        paths.push_back(std::move(chars));
    }
    // Two buffers, each pass writing from one into the other: a long text costs two allocations,
    // not one per pass (fresh pages, each faulted in, cost more than the passes themselves).
    std::u32string chars = decode(text);
    std::u32string next;
    detail::redact_private_key_blocks(chars, KeyBlockStart::Outside, next);
    detail::redact_private_paths(next, paths, chars);
    detail::redact_local_paths(chars, next);
    detail::redact_url_user_info(next, chars);
    detail::redact_password_flags(chars, next);
    redact_settings(next, chars);
    detail::redact_tokens(chars, next);
    detail::redact_random_tokens(next, chars);
    detail::redact_addresses(chars, next);
    return encode(next);
}

std::string redact_private_key_blocks(std::string_view text, KeyBlockStart start) {
    std::u32string out;
    detail::redact_private_key_blocks(decode(text), start, out);
    return encode(out);
}

}  // namespace tembrix::reports
