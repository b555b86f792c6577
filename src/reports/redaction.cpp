#include "reports/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/text.hpp"
#include "config/data_dir.hpp"

namespace tembrix::reports {

namespace {

// Compared case-sensitively. macOS keeps homes under /Users and temporary files under /private,
// /var and /tmp; Linux keeps homes under /home and /root and per-user runtime files (sockets,
// keyrings) under /run/user.
constexpr std::array<std::u32string_view, 8> kLocalPathPrefixes{
    U"/Users/", U"/private/", U"/var/", U"/tmp/", U"~/", U"/home/", U"/root/", U"/run/user/"};

constexpr std::string_view kSensitiveSuffix = "email";
constexpr std::array<std::string_view, 4> kPathKeySuffixes{"_path", "_dir", "_root", "_roots"};

constexpr std::size_t kMaxAddressLength = 254;

bool is_ascii_alnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Every pass tests nearly every character for white space, and most text is ASCII.
bool is_space(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return text::is_unicode_whitespace(c);
}

bool is_terminator(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U'(': case U')': case U',': case U';':
        case U'<': case U'>': case U'[': case U']': case U'{': case U'}':
            return true;
        default: return is_space(c);
    }
}

bool is_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

bool is_address_char(char32_t c) {
    return is_ascii_alnum(c) || c == U'%' || c == U'+' || c == U'-' || c == U'.' || c == U'@' || c == U'_';
}

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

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

void append(std::u32string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

bool local_path_at(std::u32string_view chars, std::size_t pos) {
    const std::u32string_view rest = chars.substr(pos);
    for (const std::u32string_view prefix : kLocalPathPrefixes) {
        if (rest.starts_with(prefix)) return true;
    }
    return false;
}

std::size_t next_terminator(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && !is_terminator(chars[pos])) ++pos;
    return pos;
}

std::size_t skip_whitespace(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && is_space(chars[pos])) ++pos;
    return pos;
}

void redact_local_paths(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        if (local_path_at(in, i)) {
            append(out, kRedactedLocalPath);
            i = next_terminator(in, i);  // the terminator itself is kept
        } else {
            out.push_back(in[i++]);
        }
    }
}

// The authorization scheme whose credential follows it after white space.
constexpr std::u32string_view kBearer = U"bearer";

bool starts_with_bearer(std::u32string_view chars, std::size_t pos) {
    if (chars.size() - pos < kBearer.size()) return false;
    for (std::size_t k = 0; k < kBearer.size(); ++k) {
        if (ascii_lower(chars[pos + k]) != kBearer[k]) return false;
    }
    return true;
}

std::size_t line_end(std::u32string_view in, std::size_t pos) {
    while (pos < in.size() && in[pos] != U'\n' && in[pos] != U'\r') ++pos;
    return pos;
}

// How far a setting's value reaches.
enum class ValueReach {
    Word,        // up to the first terminator
    SchemeWord,  // an authorization's scheme word ("Bearer", "Basic", "token" …) and the
                 // credential after it, or else one word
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

// ---- the data directory ----------------------------------------------------------------------

// The data directory's path may hold spaces, which end an ordinary path: it is matched whole,
// and whatever follows it up to the next terminator (a file inside it) goes with it.
void redact_private_paths(std::u32string_view in, std::span<const std::u32string> paths, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto match = std::ranges::find_if(paths, [&](const std::u32string& p) {
            return !p.empty() && in.substr(i).starts_with(p);
        });
        if (match == paths.end()) {
            out.push_back(in[i++]);
            continue;
        }
        append(out, kRedactedLocalPath);
        i = next_terminator(in, i + match->size());
    }
}

// ---- private key blocks -------------------------------------------------------------------------

constexpr std::u32string_view kBeginMarker = U"-----BEGIN ";
constexpr std::u32string_view kEndMarker = U"-----END ";
constexpr std::u32string_view kMarkerClose = U"-----";
// A label ("RSA PRIVATE KEY", "PGP PRIVATE KEY BLOCK") is short and on the marker's own line;
// looking no further keeps the scan linear whatever the text holds.
constexpr std::size_t kMaxLabelLength = 64;

// The end of the marker that starts at `pos` (`kind` is its "-----BEGIN " or "-----END "
// part) when its label names a private key, else npos.
std::size_t private_marker_end(std::u32string_view in, std::size_t pos, std::u32string_view kind) {
    const std::size_t label = pos + kind.size();
    const std::size_t limit = std::min(in.size(), label + kMaxLabelLength + kMarkerClose.size());
    std::size_t close = label;
    while (close < limit && in[close] != U'\n' && !in.substr(close).starts_with(kMarkerClose)) ++close;
    if (close >= limit || in[close] == U'\n') return std::u32string_view::npos;
    const std::u32string_view name = in.substr(label, close - label);
    if (!name.ends_with(U"PRIVATE KEY") && !name.ends_with(U"PRIVATE KEY BLOCK")) return std::u32string_view::npos;
    return close + kMarkerClose.size();
}

// The first private key END marker at or after `from`: its end, or npos.
std::size_t next_private_end(std::u32string_view in, std::size_t from) {
    for (std::size_t at = in.find(kEndMarker, from); at != std::u32string_view::npos;
         at = in.find(kEndMarker, at + 1)) {
        if (const std::size_t end = private_marker_end(in, at, kEndMarker); end != std::u32string_view::npos) {
            return end;
        }
    }
    return std::u32string_view::npos;
}

// The first private key marker of one kind at or after a position, found with a cursor that only
// moves forward: callers ask with ever later positions, so all their questions together cost one
// pass over the text.
class MarkerFinder {
public:
    MarkerFinder(std::u32string_view in, std::u32string_view kind) : in_(in), kind_(kind) {}
    std::size_t next(std::size_t from) {
        if (searched_ && (found_ == std::u32string_view::npos || found_ >= from)) return found_;
        searched_ = true;
        found_ = in_.find(kind_, from);
        while (found_ != std::u32string_view::npos &&
               private_marker_end(in_, found_, kind_) == std::u32string_view::npos) {
            found_ = in_.find(kind_, found_ + 1);
        }
        return found_;
    }

private:
    std::u32string_view in_;
    std::u32string_view kind_;
    bool searched_ = false;
    std::size_t found_ = std::u32string_view::npos;
};

// Header lines that may open a key's body ("Proc-Type: 4,ENCRYPTED", "Version: GnuPG v2").
constexpr std::array<std::u32string_view, 6> kKeyHeaders{U"Proc-Type:", U"DEK-Info:", U"Version:",
                                                         U"Comment:",    U"Hash:",     U"Charset:"};

bool is_base64_char(char32_t c) { return is_ascii_alnum(c) || c == U'+' || c == U'/' || c == U'='; }

// Where the body of a key whose END line is missing ends: the rest of the BEGIN line, then, when
// that is blank, its header lines, then lines of base64 of one width, a shorter last one and an
// armour checksum ("=Ab3x"), blank lines between them allowed. The first other line is no longer
// the key's.
std::size_t unterminated_body_end(std::u32string_view in, std::size_t marker_end) {
    std::size_t last = line_end(in, marker_end);
    // A key flattened onto its BEGIN line ("…KEY-----\nMIIE…") ends with that line.
    const std::u32string_view rest_of_line = in.substr(marker_end, last - marker_end);
    if (std::ranges::any_of(rest_of_line, [](char32_t c) { return !is_space(c); })) {
        return last;
    }
    std::size_t width = 0;
    bool short_line_seen = false;
    bool checksum_seen = false;
    for (std::size_t pos = last; pos < in.size();) {
        pos += in[pos] == U'\r' && pos + 1 < in.size() && in[pos + 1] == U'\n' ? 2 : 1;  // the line break
        const std::size_t end = line_end(in, pos);
        std::size_t a = pos;
        std::size_t z = end;
        while (a < z && (in[a] == U' ' || in[a] == U'\t')) ++a;
        while (z > a && (in[z - 1] == U' ' || in[z - 1] == U'\t')) --z;
        const std::u32string_view line = in.substr(a, z - a);
        if (line.empty()) {
            pos = end;
            continue;
        }
        const bool header = width == 0 && std::ranges::any_of(kKeyHeaders, [&](std::u32string_view name) {
            return line.starts_with(name);
        });
        if (!header) {
            if (!std::ranges::all_of(line, is_base64_char)) break;
            if (short_line_seen) {
                if (checksum_seen || line.size() != 5 || line.front() != U'=') break;
                checksum_seen = true;
            } else if (width == 0) {
                width = line.size();
            } else if (line.size() > width) {
                break;
            } else if (line.size() < width) {
                short_line_seen = true;
            }
        }
        last = end;
        pos = end;
    }
    return last;
}

// From a private key's BEGIN marker through its END marker when one follows before the next
// BEGIN, else through the end of its body. With `start` MayBeInside, the text may begin inside a
// block whose BEGIN was cut off: an END before any BEGIN takes everything before it along.
void redact_private_key_blocks(std::u32string_view in, KeyBlockStart start, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    MarkerFinder begins(in, kBeginMarker);
    MarkerFinder ends(in, kEndMarker);
    std::size_t i = 0;
    if (start == KeyBlockStart::MayBeInside) {
        const std::size_t first_begin = begins.next(0);
        const std::size_t orphan_end = next_private_end(in, 0);
        if (orphan_end != std::u32string_view::npos &&
            (first_begin == std::u32string_view::npos || orphan_end <= first_begin)) {
            append(out, kRedacted);
            i = orphan_end;
        }
    }
    for (std::size_t begin = begins.next(i); begin != std::u32string_view::npos; begin = begins.next(i)) {
        const std::size_t marker_end = private_marker_end(in, begin, kBeginMarker);
        out.append(in.substr(i, begin - i));
        append(out, kRedacted);
        const std::size_t end = ends.next(marker_end);
        i = end < begins.next(marker_end) ? private_marker_end(in, end, kEndMarker)
                                          : unterminated_body_end(in, marker_end);
    }
    out.append(in.substr(std::min(i, in.size())));
}

// ---- URL user info --------------------------------------------------------------------------

// The next position at or after `from` whose character `accepts`, found with a cursor that only
// moves forward: callers ask with ever later `from`, so all their questions together cost one
// pass over the text.
class ForwardFinder {
public:
    ForwardFinder(std::u32string_view in, bool (*accepts)(char32_t)) : in_(in), accepts_(accepts) {}
    std::size_t next(std::size_t from) {
        if (at_ < from || at_ == kUnset) {
            at_ = std::max(from, at_ == kUnset ? 0 : at_);
            while (at_ < in_.size() && !accepts_(in_[at_])) ++at_;
        }
        return at_;
    }

private:
    static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::u32string_view in_;
    bool (*accepts_)(char32_t);
    std::size_t at_ = kUnset;
};

bool is_at_sign(char32_t c) { return c == U'@'; }
bool is_path_start(char32_t c) { return c == U'/' || c == U'?' || c == U'#'; }

bool all_digits(std::u32string_view chars) {
    return !chars.empty() && std::ranges::all_of(chars, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// "scheme://user:password@host": the user and the whole password go, the host stays, also when
// the password holds "/" or "@". An "@" further down a path ("https://host/pkg@1.0") is no user
// info: past the first "/" only a password (a ":" before that "/" that is no port) makes it one.
void redact_url_user_info(std::u32string_view in, std::u32string& out) {
    constexpr std::u32string_view kSchemeEnd = U"://";
    out.clear();
    out.reserve(in.size());
    ForwardFinder terminators(in, is_terminator);
    ForwardFinder at_signs(in, is_at_sign);
    ForwardFinder path_starts(in, is_path_start);
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t scheme_end = in.find(kSchemeEnd, i);
        if (scheme_end == std::u32string_view::npos) break;
        const std::size_t start = scheme_end + kSchemeEnd.size();
        out.append(in.substr(i, start - i));
        i = start;
        const std::size_t word_end = terminators.next(start);
        const std::size_t first_at = at_signs.next(start);
        if (first_at >= word_end || first_at == start) continue;
        const std::size_t first_slash = path_starts.next(start);
        if (first_slash < first_at) {
            const std::size_t colon = in.substr(start, first_slash - start).find(U':');
            if (colon == std::u32string_view::npos ||
                all_digits(in.substr(start + colon + 1, first_slash - start - colon - 1))) {
                continue;
            }
        }
        // The user info ends at the last "@" before the first "/" that follows an "@".
        const std::size_t host_slash = path_starts.next(first_at);
        std::size_t last_at = first_at;
        for (std::size_t at = at_signs.next(first_at + 1); at < std::min(host_slash, word_end);
             at = at_signs.next(at + 1)) {
            last_at = at;
        }
        append(out, kRedacted);
        i = last_at;
    }
    out.append(in.substr(std::min(i, in.size())));
}

// ---- well-known token shapes ----------------------------------------------------------------

bool is_token_char(char32_t c) { return is_ascii_alnum(c) || c == U'_' || c == U'-'; }
bool is_upper_alnum(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

// What may follow a token's prefix.
enum class TokenRest {
    Word,        // letters, digits, "_" and "-"
    UpperAlnum,  // AWS key ids: [A-Z0-9] only
    Alnum,       // npm and Hugging Face tokens: letters and digits, so that names such as
                 // npm_config_cache or hf_hub_download are no tokens
};

struct TokenShape {
    std::u32string_view prefix;
    std::size_t min_rest;  // characters after the prefix
    TokenRest rest = TokenRest::Word;
};

// Provider prefixes whose tokens are secrets wherever they appear, whatever names them.
constexpr std::array<TokenShape, 23> kTokenShapes{{
    {U"sk-", 16},           {U"AKIA", 16, TokenRest::UpperAlnum}, {U"ASIA", 16, TokenRest::UpperAlnum},
    {U"ghp_", 16},          {U"gho_", 16},          {U"ghs_", 16},        {U"ghu_", 16},
    {U"ghr_", 16},          {U"github_pat_", 16},   {U"glpat-", 12},      {U"xoxa-", 8},
    {U"xoxb-", 8},          {U"xoxp-", 8},          {U"xoxr-", 8},        {U"xoxs-", 8},
    {U"xoxe-", 8},          {U"AIza", 30},          {U"sk_live_", 16},    {U"sk_test_", 16},
    {U"rk_live_", 16},      {U"rk_test_", 16},      {U"npm_", 30, TokenRest::Alnum},
    {U"hf_", 30, TokenRest::Alnum},
}};

// A Slack webhook's URL is its own credential: what follows these is the secret.
constexpr std::array<std::u32string_view, 3> kSlackWebhookPaths{
    U"hooks.slack.com/services/", U"hooks.slack.com/workflows/", U"hooks.slack.com/triggers/"};

std::size_t run_of(std::u32string_view in, std::size_t pos, bool (*accepts)(char32_t)) {
    while (pos < in.size() && accepts(in[pos])) ++pos;
    return pos;
}

// The end of a token that starts at `pos`, or `pos` when none does.
std::size_t token_end(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    for (const TokenShape& shape : kTokenShapes) {
        if (!rest.starts_with(shape.prefix)) continue;
        const std::size_t body = pos + shape.prefix.size();
        const auto accepts = shape.rest == TokenRest::UpperAlnum ? is_upper_alnum
                             : shape.rest == TokenRest::Alnum    ? is_ascii_alnum
                                                                 : is_token_char;
        const std::size_t end = run_of(in, body, accepts);
        if (end - body >= shape.min_rest) return run_of(in, end, is_token_char);
    }
    // A JSON Web Token: three base64url parts joined by dots, the first one an encoded "{".
    if (rest.starts_with(U"eyJ")) {
        const std::size_t header = run_of(in, pos, is_token_char);
        if (header < in.size() && in[header] == U'.') {
            const std::size_t payload = run_of(in, header + 1, is_token_char);
            if (payload > header + 1 && payload < in.size() && in[payload] == U'.') {
                return run_of(in, payload + 1, is_token_char);
            }
        }
    }
    return pos;
}

bool is_credential_char(char32_t c) {
    return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_' || c == U'~' || c == U'+' || c == U'/' || c == U'=';
}

// "Bearer <credential>" with no header before it: where the credential starts, or `pos` when
// the word "bearer" at `pos` is no scheme. A credential has at least 8 characters and a digit or
// a sign, so that prose ("the bearer instrument") is left alone.
std::size_t bearer_credential(std::u32string_view in, std::size_t pos) {
    if (!starts_with_bearer(in, pos)) return pos;
    std::size_t start = pos + kBearer.size();
    while (start < in.size() && (in[start] == U' ' || in[start] == U'\t')) ++start;
    if (start == pos + kBearer.size()) return pos;
    const std::size_t end = run_of(in, start, is_credential_char);
    const bool marked = std::any_of(in.begin() + static_cast<std::ptrdiff_t>(start),
                                    in.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char32_t c) { return !(is_ascii_alnum(c) && !(c >= U'0' && c <= U'9')); });
    return end - start >= 8 && marked ? start : pos;
}

// Where the secret part of a Slack webhook URL at `pos` starts, or `pos` when none is there.
std::size_t webhook_secret(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    for (const std::u32string_view path : kSlackWebhookPaths) {
        if (rest.starts_with(path) && rest.size() > path.size() && !is_terminator(rest[path.size()])) {
            return pos + path.size();
        }
    }
    return pos;
}

void redact_tokens(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const bool word_start = i == 0 || !is_token_char(in[i - 1]);
        if (const std::size_t credential = word_start ? bearer_credential(in, i) : i; credential > i) {
            out.append(in.substr(i, credential - i));  // the scheme word and its space stay
            append(out, kRedacted);
            i = run_of(in, credential, is_credential_char);
            continue;
        }
        if (const std::size_t secret = word_start ? webhook_secret(in, i) : i; secret > i) {
            out.append(in.substr(i, secret - i));  // the webhook's host and kind stay
            append(out, kRedacted);
            i = next_terminator(in, secret);
            continue;
        }
        if (const std::size_t end = word_start ? token_end(in, i) : i; end > i) {
            append(out, kRedacted);
            i = end;
        } else {
            out.push_back(in[i++]);
        }
    }
}

// Names whose values are credentials, matched in the normalized key. A name must close the word
// it ends in, or be followed there by "key" or a number (SECRETKEY, password2), or by a plural
// "s" at the end of the key: words that merely begin with one (secretary, passwordless,
// cookies_enabled) name no credential.
constexpr std::array<std::string_view, 9> kSecretParts{"secret",     "password",   "passwd",
                                                       "apikey",     "authorization", "cookie",
                                                       "privatekey", "accountkey", "sharedaccesskey"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The words of a key, lower-cased: split at every character that is not an ASCII letter or digit
// and where a lower-case letter meets an upper-case one ("maxTokens" is max, tokens).
std::vector<std::string> key_words(std::string_view key) {
    std::vector<std::string> words(1);
    char previous = 0;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (!is_ascii_alnum(byte)) {
            if (!words.back().empty()) words.emplace_back();
        } else {
            if (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z' && !words.back().empty()) words.emplace_back();
            words.back().push_back(static_cast<char>(ascii_lower(byte)));
        }
        previous = c;
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

// Whether `part` occurs in the joined words so that what follows it inside its last word is
// nothing, "key" or digits, or a plural "s" that ends the key (passwords, cookies, but not
// cookies_enabled).
bool names_secret_part(const std::string& joined, const std::vector<std::size_t>& word_end, std::string_view part) {
    for (std::size_t at = joined.find(part); at != std::string::npos; at = joined.find(part, at + 1)) {
        const std::size_t after = at + part.size();
        const std::string_view rest = std::string_view(joined).substr(after, word_end[after - 1] - after);
        if (rest.empty() || rest == "key" || std::ranges::all_of(rest, is_ascii_digit)) return true;
        if (rest == "s" && word_end[after - 1] == joined.size()) return true;
    }
    return false;
}

// Whether a key names a credential. Besides the names above: "pwd" as a word of its own (ODBC's
// Pwd=, DB_PWD); "token" ending the last word that holds no digit (token, GITHUB_TOKEN, authToken,
// mytoken.v2, but not token_count, max_tokens or tokens); "pass" as the last word of a long
// option (--pass, --db-pass); and a name ending in "email". Counts, flags and people's titles
// stay: what they hold is no secret.
bool names_credential(std::string_view key) {
    const std::vector<std::string> words = key_words(key);
    if (words.empty()) return false;
    std::string joined;
    std::vector<std::size_t> word_end;
    for (const std::string& word : words) {
        joined += word;
        word_end.resize(joined.size(), joined.size());
    }
    const auto names_part = [&](std::string_view part) { return names_secret_part(joined, word_end, part); };
    if (std::ranges::any_of(kSecretParts, names_part)) return true;
    if (joined.ends_with(kSensitiveSuffix)) return true;
    if (std::ranges::find(words, "pwd") != words.end()) return true;
    if (key.starts_with("--") && words.back() == "pass") return true;
    const auto plain = std::ranges::find_if(words.rbegin(), words.rend(), [](const std::string& word) {
        return std::ranges::none_of(word, is_ascii_digit);
    });
    return plain != words.rend() && plain->ends_with("token");
}

// An Authorization, Cookie or Set-Cookie header ("Name: value") holds its secret to the end of
// the line; an authorization written as a setting or an option holds a scheme and a credential.
ValueReach reach_of(std::string_view key, char32_t separator) {
    const std::string normalized = normalize_key(key);
    const bool authorization = normalized.find("authorization") != std::string::npos;
    const bool cookie = normalized == "cookie" || normalized == "setcookie";
    if ((authorization || cookie) && separator == U':') return ValueReach::Line;
    return authorization ? ValueReach::SchemeWord : ValueReach::Word;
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
        // A URL's query parameter ("?key=…", "&access_token=…"): "key" alone names an API key
        // there, and the value ends where the next parameter starts.
        const bool parameter = !quoted && key_start > 0 && (in[key_start - 1] == U'?' || in[key_start - 1] == U'&') &&
                               separator == run_end && separator < in.size() && in[separator] == U'=';
        const std::size_t option_value =
            quoted || setting ? std::u32string_view::npos : option_value_start(in, key_start, run_end);
        const bool secret = names_credential(key) || (parameter && text::to_lower_ascii(key) == "key");
        if ((!setting && option_value == std::u32string_view::npos) || !secret) {
            if (quoted) {
                out.push_back(in[i++]);  // the key itself is looked at again, unquoted
            } else {
                out.append(in.substr(i, run_end - i));
                i = run_end;
            }
            continue;
        }
        const std::size_t value = setting ? skip_whitespace(in, separator + 1) : option_value;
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

// ---- passwords after -p ------------------------------------------------------------------------

// Clients that take the password glued to -p ("mysql -u root -phunter2"). Elsewhere -p is a
// port, a path flag or a patch, so the rule holds only on a line that runs one of them.
constexpr std::array<std::u32string_view, 14> kPasswordFlagClients{
    U"mysql",         U"mysqldump",    U"mysqladmin",     U"mysqlimport",    U"mysqlcheck",
    U"mysqlshow",     U"mysqlpump",    U"mariadb",        U"mariadb-dump",   U"mariadb-admin",
    U"mariadb-import", U"mariadb-check", U"mariadb-show", U"mysqlbinlog"};

bool is_word_break(char32_t c) { return is_space(c) || c == U'\'' || c == U'"' || c == U'(' || c == U';'; }

// Where a line gives -p a password.
struct PasswordFlags {
    bool glued_anywhere = false;  // a MySQL or MariaDB client: "-pX" anywhere on the line
    // From here on "-p X" and "-pX" both: after "sshpass", or after "login" in a docker command.
    std::size_t from = std::u32string_view::npos;
};

PasswordFlags password_flags(std::u32string_view in, std::size_t begin, std::size_t end) {
    PasswordFlags flags;
    bool docker = false;
    std::size_t word = begin;
    while (word < end) {
        while (word < end && is_word_break(in[word])) ++word;
        std::size_t word_end = word;
        while (word_end < end && !is_word_break(in[word_end])) ++word_end;
        std::u32string_view name = in.substr(word, word_end - word);
        if (const std::size_t slash = name.rfind(U'/'); slash != std::u32string_view::npos) name.remove_prefix(slash + 1);
        if (std::ranges::find(kPasswordFlagClients, name) != kPasswordFlagClients.end()) flags.glued_anywhere = true;
        if (name == U"docker") docker = true;
        if ((name == U"sshpass" || (docker && name == U"login")) && flags.from == std::u32string_view::npos) {
            flags.from = word_end;
        }
        word = word_end;
    }
    return flags;
}

// The end of a password that starts at `k`: a quoted one runs to its closing quote, spaces and
// all, then on to the next white space.
std::size_t password_end(std::u32string_view in, std::size_t k, std::size_t end) {
    if (k < end && (in[k] == U'\'' || in[k] == U'"')) {
        const std::size_t close = in.substr(k + 1, end - k - 1).find(in[k]);
        k = close == std::u32string_view::npos ? end : k + 1 + close + 1;
    }
    while (k < end && !is_space(in[k])) ++k;
    return k;
}

void redact_password_flags(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t begin = 0;
    while (begin < in.size()) {
        std::size_t end = begin;
        while (end < in.size() && in[end] != U'\n') ++end;
        const PasswordFlags flags = password_flags(in, begin, end);
        for (std::size_t k = begin; k < end;) {
            const bool flag = in[k] == U'-' && k + 1 < end && in[k + 1] == U'p' && (k == begin || is_space(in[k - 1]));
            const bool glued = flag && k + 2 < end && !is_space(in[k + 2]);
            const bool after_client = flags.from != std::u32string_view::npos && k >= flags.from;
            if (glued && (flags.glued_anywhere || after_client)) {
                append(out, "-p");
                append(out, kRedacted);
                k = password_end(in, k + 2, end);
                continue;
            }
            if (flag && !glued && after_client) {
                // "-p X": the white space stays, the next word goes unless it is another option.
                const std::size_t value = [&] {
                    std::size_t v = k + 2;
                    while (v < end && is_space(in[v])) ++v;
                    return v;
                }();
                if (value < end && in[value] != U'-') {
                    out.append(in.substr(k, value - k));
                    append(out, kRedacted);
                    k = password_end(in, value, end);
                    continue;
                }
            }
            out.push_back(in[k++]);
        }
        if (end < in.size()) out.push_back(in[end]);
        begin = end + 1;
    }
}

bool is_address(std::u32string_view word) {
    if (word.size() > kMaxAddressLength) return false;
    const std::size_t at = word.find(U'@');
    if (at == std::u32string_view::npos || at == 0) return false;
    const std::u32string_view domain = word.substr(at + 1);
    if (domain.empty() || domain.find(U'@') != std::u32string_view::npos ||
        domain.find(U'.') == std::u32string_view::npos || domain.front() == U'.' || word.back() == U'.') {
        return false;
    }
    // A domain ends in a name ("com", "xn--p1ai"); a package version ("react@18.2.0",
    // "pkg@1.0.0-rc1") ends in a number.
    const char32_t top = domain[domain.rfind(U'.') + 1];
    return (top >= U'a' && top <= U'z') || (top >= U'A' && top <= U'Z');
}

void redact_addresses(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (!is_address_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && is_address_char(in[end])) ++end;
        const std::u32string_view word = in.substr(i, end - i);
        // "user@host:path" is a copy or clone source over SSH (git@github.com:org/repo.git), not
        // an address.
        const bool ssh_source = end + 1 < in.size() && in[end] == U':' && !is_space(in[end + 1]);
        if (!ssh_source && is_address(word)) {
            append(out, kRedacted);
        } else {
            out.append(word);
        }
        i = end;
    }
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
            if (is_sensitive_key(name)) {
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
    return local_path_at(chars, 0);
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
    redact_private_key_blocks(chars, KeyBlockStart::Outside, next);
    redact_private_paths(next, paths, chars);
    redact_local_paths(chars, next);
    redact_url_user_info(next, chars);
    redact_password_flags(chars, next);
    redact_settings(next, chars);
    redact_tokens(chars, next);
    redact_addresses(next, chars);
    return encode(chars);
}

std::string redact_private_key_blocks(std::string_view text, KeyBlockStart start) {
    std::u32string out;
    redact_private_key_blocks(decode(text), start, out);
    return encode(out);
}

}  // namespace tembrix::reports
