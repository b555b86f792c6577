// Tokens that makers build as a short prefix and a body of hex digits or of lower-case letters and
// digits ("glptt-…", "squ_…", "rubygems_…", "lsv2_pt_…"). Makers keep inventing prefixes, so one
// rule covers the class rather than a shape per maker; the random rule cannot, since a body in one
// case reads to it as a hash.
#include <algorithm>
#include <array>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

// A body shorter than 128 bits of hex is an id, not a key.
constexpr std::size_t kMinPrefixedBody = 32;
// Makers' prefixes are short marks ("squ", "lsv2_pt", "rubygems", "shippo_live"); a longer run
// of words before hex is a name someone gave a file or a build.
constexpr std::size_t kMaxTokenPrefix = 12;

bool is_body_char(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }
bool is_body_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_body_letter(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_tail_hex(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f'); }
bool is_prefix_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_word_joiner(char32_t c) { return c == U'_' || c == U'-'; }
bool continues_word(char32_t c) { return is_ascii_alnum(c) || is_word_joiner(c); }

// Whether [start, end) is a body: 32 or more lower-case letters and digits, a digit and a letter
// among them. Letters alone are a word or a name (Chrome's extension ids, "a" to "p"); digits
// alone a number.
bool is_prefixed_body(std::u32string_view in, std::size_t start, std::size_t end) {
    const auto body = in.substr(start, end - start);
    return body.size() >= kMinPrefixedBody && std::ranges::all_of(body, is_body_char) &&
           std::ranges::any_of(body, is_body_digit) && std::ranges::any_of(body, is_body_letter);
}

// Prefixes that say the hex after them is a hash, which no maker's token is: an algorithm
// ("sha1-…", "md5-…", an image tagged "app:sha-…") or the kind of thing hashed (a commit, a
// build, a cache key).
constexpr auto kHashNames = std::to_array<std::u32string_view>({
    U"sha",      U"sha1",   U"sha224",  U"sha256",   U"sha384", U"sha512", U"sha3",  U"md4",      U"md5",
    U"blake2b",  U"blake2s", U"blake3", U"crc32",    U"xxh3",   U"xxh64",  U"xxh128", U"ripemd160",
    U"hash",     U"digest", U"checksum", U"commit",  U"rev",    U"revision", U"build", U"cache", U"etag",
});

bool names_hash(std::u32string_view prefix) {
    return std::ranges::any_of(kHashNames, [&](std::u32string_view name) {
        return std::ranges::equal(prefix, name, [](char32_t a, char32_t b) { return ascii_lower(a) == b; });
    });
}

// Whether the word that ends at `end` goes on, or is the stem of a name: a dot and a letter after
// it make it a file's, a host's or a systemd unit's name ("run-r<hex>.service", "main-<hex>.js"),
// which carries no secret.
bool word_goes_on(std::u32string_view in, std::size_t end) {
    if (end < in.size() && continues_word(in[end])) return true;
    return end + 1 < in.size() && in[end] == U'.' && is_prefix_letter(in[end + 1]);
}

// The end of a "_<hex>" tail after a body at `end` ("lsv2_pt_<body>_<hex>"), or `end`.
std::size_t tail_end(std::u32string_view in, std::size_t end) {
    while (end + 1 < in.size() && in[end] == U'_') {
        const std::size_t tail = run_of(in, end + 1, is_tail_hex);
        if (tail == end + 1 || (tail < in.size() && is_ascii_alnum(in[tail]))) break;
        end = tail;
    }
    return end;
}

// NuGet's API keys: "oy2" and the body with no joiner.
std::size_t nuget_key_end(std::u32string_view in, std::size_t pos) {
    constexpr std::u32string_view kPrefix = U"oy2";
    if (!in.substr(pos).starts_with(kPrefix)) return pos;
    const std::size_t end = run_of(in, pos + kPrefix.size(), is_body_char);
    if (!is_prefixed_body(in, pos + kPrefix.size(), end) || word_goes_on(in, end)) return pos;
    return end;
}

// A prefix that holds a dot and digits, "v1.0-", before hex parts joined by "-": an origin
// certificate's key ("v1.0-<hex>-<hex>"). A version before one hash ("v1.2-<commit>") or before
// parts that are no hex ("v1.0-12-g3f2a…", as git describes a commit) is none.
std::size_t versioned_key_end(std::u32string_view in, std::size_t pos) {
    if (in[pos] != U'v') return pos;
    std::size_t k = run_of(in, pos + 1, is_body_digit);
    if (k == pos + 1) return pos;
    bool dotted = false;
    while (k + 1 < in.size() && in[k] == U'.' && is_body_digit(in[k + 1])) {
        k = run_of(in, k + 1, is_body_digit);
        dotted = true;
    }
    if (!dotted) return pos;
    std::size_t parts = 0;
    std::size_t hex = 0;
    bool body = false;
    while (k + 1 < in.size() && in[k] == U'-' && is_tail_hex(in[k + 1])) {
        const std::size_t end = run_of(in, k + 1, is_tail_hex);
        body = body || is_prefixed_body(in, k + 1, end);
        hex += end - k - 1;
        ++parts;
        k = end;
    }
    if (parts < 2 || hex < kMinPrefixedBody || !body || word_goes_on(in, k)) return pos;
    return k;
}

}  // namespace

// The whole word at `pos` must be the token: a prefix that starts with a letter and holds letters,
// digits and "_" (the maker's mark, "lsv2_pt"), "_" or "-", the body, perhaps "_<hex>" tails, and
// nothing more of a word. What the rule leaves, by principle:
// - a bare hash of any length, a UUID, a trace id ("00-<hex>-<hex>-01"): no prefix that starts with
//   a letter before a body of 32;
// - a prefix of words joined by "-" ("Linux-npm-<hex>", "node-cache-<hex>"): a CI cache key or a
//   package's name; makers join the words of their mark by "_" and only the body by "-";
// - a prefix that names a hash (kHashNames);
// - the stem of a name ("run-r<hex>.service");
// - a body without a digit or without a letter (Chrome's extension ids), or with capitals;
// - a prefix longer than a mark.
std::size_t prefixed_token_end(std::u32string_view in, std::size_t pos) {
    if (pos >= in.size()) return pos;
    if (const std::size_t end = nuget_key_end(in, pos); end > pos) return end;
    if (const std::size_t end = versioned_key_end(in, pos); end > pos) return end;
    if (!is_prefix_letter(in[pos])) return pos;
    // Each part of the prefix in turn; the first part after a joiner that is a body ends it.
    for (std::size_t part = pos;;) {
        const std::size_t part_end = run_of(in, part, is_ascii_alnum);
        if (part > pos && is_prefixed_body(in, part, part_end)) {
            const std::u32string_view prefix = in.substr(pos, part - 1 - pos);
            const std::size_t end = tail_end(in, part_end);
            if (prefix.size() > kMaxTokenPrefix || names_hash(prefix) || word_goes_on(in, end)) return pos;
            return end;
        }
        // The prefix may go on only after "_", and only while it is short; a "-" must lead to the body.
        if (part_end >= in.size() || !is_word_joiner(in[part_end]) || part_end - pos > kMaxTokenPrefix) return pos;
        if (in[part_end] == U'-') {
            const std::size_t next = part_end + 1;
            if (!is_prefixed_body(in, next, run_of(in, next, is_ascii_alnum))) return pos;
        }
        part = part_end + 1;
    }
}

}  // namespace tembrix::reports::detail
