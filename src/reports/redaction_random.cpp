// The free-text pass that finds tokens by their look alone: providers keep inventing prefixes, so
// a credential whose prefix no rule knows still goes when it looks drawn at random.
#include <algorithm>
#include <array>
#include <cmath>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

// Shorter words are names and ids that carry nothing secret; keys are longer. Base64's padding
// counts: 16 bytes encode to 22 characters and "==".
constexpr std::size_t kMinRandomLength = 24;
// Bits per character of the word's own distribution of characters: a word that repeats a few
// characters ("aA1aA1…") is a pattern, however it mixes its classes. 24 characters drawn from the
// 62 letters and digits reach 4 bits and more; 3.5 leaves room below that.
constexpr double kMinBitsPerChar = 3.5;

// A word that shows base64's own marks (its padding, "+", or "/" inside a word that is no path)
// is no name: names hold none of them. There the test of its classes gives a tenth more room, and
// a word without digits may go (one in five drawn 16-byte keys has none).
constexpr std::size_t kBase64MarginTenths = 1;

enum CharClass { kLower, kUpper, kDigit, kSign };

CharClass class_of(char32_t c) {
    if (c >= U'a' && c <= U'z') return kLower;
    if (c >= U'A' && c <= U'Z') return kUpper;
    if (c >= U'0' && c <= U'9') return kDigit;
    return kSign;
}

bool is_vowel(char32_t c) {
    switch (ascii_lower(c)) {
        case U'a': case U'e': case U'i': case U'o': case U'u': return true;
        default: return false;
    }
}

// The signs of the base64 and base64url alphabets that may stand inside a token; "=" only pads
// its end.
bool is_token_sign(char32_t c) { return c == U'+' || c == U'/' || c == U'-' || c == U'_'; }
bool is_word_char(char32_t c) { return is_ascii_alnum(c) || is_token_sign(c); }

double bits_per_char(std::u32string_view text) {
    std::array<std::size_t, 128> counts{};
    for (const char32_t c : text) ++counts[c];
    double bits = 0;
    const auto total = static_cast<double>(text.size());
    for (const std::size_t count : counts) {
        if (count == 0) continue;
        const double share = static_cast<double>(count) / total;
        bits -= share * std::log2(share);
    }
    return bits;
}

// Letters in the pieces of mixed case (between signs) that the case test needs, and the least
// share of capitals among them, in fifths: 2 of 5.
constexpr std::size_t kMinMixedCaseLetters = 16;
constexpr std::size_t kMinCapitalFifths = 2;
// The longest mean run of lower-case letters there, in halves: 5 of 2.
constexpr std::size_t kMaxLowerRunHalves = 5;

// Whether the pieces of `text` that hold both cases mix them as drawn characters do: capitals
// two letters in five or more, and runs of lower-case letters of two and a half on average or
// less. A word with few digits changes class seldom, so the vowel test alone lets one in fifty
// drawn keys through (j4ljIwgckxOepcinLZSARIjOnHWUEDQZ). Names written in CamelCase
// (Http2ConnectionManagerFactoryImpl) open each word with one capital and run on in lower case
// for five letters and more; pieces in one case (PKCS8_PRIV_KEY_INFO_bio) are words, not mixed.
bool cases_drawn_at_random(std::u32string_view text) {
    std::size_t letters = 0;
    std::size_t capitals = 0;
    std::size_t lower = 0;
    std::size_t lower_runs = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        std::array<std::size_t, 4> count{};
        std::size_t runs = 0;
        for (; end < text.size() && class_of(text[end]) != kSign; ++end) {
            const CharClass c = class_of(text[end]);
            ++count[c];
            if (c == kLower && (end == start || class_of(text[end - 1]) != kLower)) ++runs;
        }
        if (count[kLower] > 0 && count[kUpper] > 0) {
            letters += count[kLower] + count[kUpper];
            capitals += count[kUpper];
            lower += count[kLower];
            lower_runs += runs;
        }
        start = end + 1;
    }
    return letters >= kMinMixedCaseLetters && 5 * capitals >= kMinCapitalFifths * letters &&
           2 * lower <= kMaxLowerRunHalves * lower_runs;
}

// Whether a text of letters, digits and the token signs looks drawn at random: long enough with
// its `padding`, letters of both cases and digits, a spread of characters, and more changes of
// class between neighbours than vowels among its letters. A capital after a lower-case letter or
// a digit is a change; one that opens a word, or follows a sign, is none, and no change is counted
// across a sign. Names made of words (AbstractSingletonProxyFactoryBean, test_Case1_Foo2_Bar3)
// change class about once a word and carry a word's vowels; drawn characters change class at
// about every second step and hold vowels at their share of the alphabet, 10 of 52 letters. Hex
// digits (hashes, UUIDs) have one case of letters only. A word that fails the vowel test by
// chance still goes when its cases are mixed as drawn ones are (cases_drawn_at_random).
bool drawn_at_random(std::u32string_view text, std::size_t padding, bool base64) {
    if (text.size() + padding < kMinRandomLength) return false;
    std::array<std::size_t, 4> count{};
    std::size_t vowels = 0;
    std::size_t changes = 0;
    std::size_t steps = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const CharClass to = class_of(text[k]);
        ++count[to];
        vowels += is_vowel(text[k]) ? 1 : 0;
        if (k == 0 || to == kSign) continue;
        const CharClass from = class_of(text[k - 1]);
        if (from == kSign) continue;
        ++steps;
        if (from != to && !(from == kUpper && to == kLower)) ++changes;
    }
    if (count[kLower] < 2 || count[kUpper] < 2 || (count[kDigit] == 0 && !base64)) return false;
    // vowels / letters < changes / steps + margin, in tenths, without division.
    const std::size_t letters = count[kLower] + count[kUpper];
    const std::size_t margin = base64 ? kBase64MarginTenths : 0;
    const bool few_vowels = 10 * vowels * steps < (10 * changes + margin * steps) * letters;
    if (!few_vowels && !cases_drawn_at_random(text)) return false;
    return bits_per_char(text) >= kMinBitsPerChar;
}

// Whether a run of letters and digits inside `text` looks drawn at random on its own: a key that
// follows a prefix of words ("acme_live_…") goes even where the words' vowels outweigh it.
bool holds_random_run(std::u32string_view text) {
    for (std::size_t run = 0; run < text.size();) {
        const std::size_t run_end = run_of(text, run, is_ascii_alnum);
        if (drawn_at_random(text.substr(run, run_end - run), 0, false)) return true;
        run = run_end + 1;
    }
    return false;
}

// Public values that look drawn at random but carry nothing secret, each a whole word: a digest
// named by its algorithm (sha512-<base64>, as package locks and <script> tags write them; older
// locks' sha1- and md5-), an SSH public key's base64, whose first bytes name its type, and an IPFS
// content id (CIDv0: "Qm" and base58).
struct IntegrityDigest {
    std::u32string_view prefix;
    std::size_t length;  // of the base64 after the prefix, without its padding
};
constexpr auto kIntegrityDigests = std::to_array<IntegrityDigest>({
    {U"md5-", 22}, {U"sha1-", 27}, {U"sha256-", 43}, {U"sha384-", 64}, {U"sha512-", 86}});
// go.sum's hashes: "h1:" and the base64 of a SHA-256, before the word.
constexpr std::u32string_view kGoSumHash = U"h1:";
constexpr std::size_t kGoSumHashLength = 43;
constexpr auto kSshPublicKeyStarts = std::to_array<std::u32string_view>({
    U"AAAAB3NzaC1yc2E",                     // ssh-rsa
    U"AAAAB3NzaC1kc3M",                     // ssh-dss
    U"AAAAC3NzaC1lZDI1NTE5",                // ssh-ed25519
    U"AAAACXNzaC1lZDQ0OA",                  // ssh-ed448
    U"AAAAE2VjZHNhLXNoYTItbmlzdHA",         // ecdsa-sha2-nistp…
    U"AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2gu",  // sk-ssh-ed25519@openssh.com
    U"AAAAInNrLWVjZHNhLXNoYTItbmlzdHA",     // sk-ecdsa-sha2-nistp…@openssh.com
});
constexpr std::size_t kCidV0Length = 46;

bool is_base58(char32_t c) { return is_ascii_alnum(c) && c != U'0' && c != U'O' && c != U'I' && c != U'l'; }

// Whether the word [start, end) is the hash of a go.sum line ("h1:<base64>").
bool is_go_sum_hash(std::u32string_view in, std::size_t start, std::size_t end) {
    if (end - start != kGoSumHashLength || start < kGoSumHash.size()) return false;
    const std::size_t named = start - kGoSumHash.size();
    return in.substr(named, kGoSumHash.size()) == kGoSumHash && (named == 0 || !is_word_char(in[named - 1]));
}

bool is_public_value(std::u32string_view word) {
    for (const IntegrityDigest& digest : kIntegrityDigests) {
        if (word.starts_with(digest.prefix) && word.size() == digest.prefix.size() + digest.length) return true;
    }
    if (std::ranges::any_of(kSshPublicKeyStarts, [&](std::u32string_view start) { return word.starts_with(start); })) {
        return true;
    }
    return word.size() == kCidV0Length && word.starts_with(U"Qm") && std::ranges::all_of(word, is_base58);
}

// Whether a component of a path stands for a name a person gave it ("include", "Documents",
// "edit"): letters in lower case, the first perhaps a capital, four or more with a vowel among
// them.
bool is_named_component(std::u32string_view piece) {
    if (piece.size() < 4 || !std::ranges::any_of(piece, is_vowel)) return false;
    const auto lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
    return (lower(piece.front()) || (piece.front() >= U'A' && piece.front() <= U'Z')) &&
           std::ranges::all_of(piece.substr(1), lower);
}

bool is_lower_alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

// Whether a word with slashes in it is a path rather than one base64 token: it is part of a URL
// (`in_url`, where base64's "/" would have been escaped), starts at the root with a folder's name
// (/usr/…, /opt/…; `rooted`), holds "-" or "_" (base64url's signs, where "/" is base64's: no
// token holds both) or has components a person named for half of its components or more. A
// named piece alone proves nothing: the longer a base64 blob, the likelier it holds one by chance
// ("…/edit/…" in 100 kB of base64), and a blob read as a path would leave its other pieces.
bool is_path(std::u32string_view word, bool rooted, bool in_url) {
    if (word.find(U'/') == std::u32string_view::npos) return false;
    if (in_url || word.find_first_of(U"-_") != std::u32string_view::npos) return true;
    const std::size_t first_end = word.find(U'/');
    if (rooted && first_end >= 2 && word.front() >= U'a' && word.front() <= U'z' &&
        std::ranges::all_of(word.substr(0, first_end), is_lower_alnum)) {
        return true;
    }
    std::size_t pieces = 0;
    std::size_t named = 0;
    for (std::size_t start = 0; start <= word.size();) {
        const std::size_t end = std::min(word.find(U'/', start), word.size());
        if (end > start) {
            ++pieces;
            if (is_named_component(word.substr(start, end - start))) ++named;
        }
        start = end + 1;
    }
    return 2 * named >= pieces;
}

// Appends `word` with what looks drawn at random in it masked: the word whole, or each of a
// path's components on its own; a slash that begins or ends a component is no part of a token.
// `lead` slashes come before the word, `padding` "=" characters and slashes after it: they count
// toward the length of a token beside them. Returns whether the word's last part was masked.
bool append_word(std::u32string_view word, std::size_t lead, std::size_t padding, std::size_t padding_signs, bool in_url,
                 std::u32string& out) {
    const bool path = is_path(word, lead > 0, in_url);
    bool masked = false;
    for (std::size_t start = 0; start <= word.size();) {
        const std::size_t end = path ? std::min(word.find(U'/', start), word.size()) : word.size();
        const std::u32string_view part = word.substr(start, end - start);
        const std::size_t beside = (start == 0 ? lead : 0) + (end == word.size() ? padding : 0);
        const std::size_t padded = end == word.size() ? padding_signs : 0;
        const bool base64 = padded > 0 || part.find(U'+') != std::u32string_view::npos ||
                            (!path && part.find(U'/') != std::u32string_view::npos);
        masked = !part.empty() && (drawn_at_random(part, beside, base64) || holds_random_run(part));
        if (masked) {
            append(out, kRedacted);
        } else {
            out.append(part);
        }
        if (end < word.size()) out.push_back(U'/');
        start = end + 1;
    }
    return masked;
}

bool starts_scheme_end(std::u32string_view in, std::size_t pos) {
    return in.substr(pos).starts_with(U"://");
}

}  // namespace

void redact_random_tokens(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    // Inside a URL's host and path: from its "://" to the query, the fragment or the URL's end.
    bool in_url = false;
    std::size_t i = 0;
    while (i < in.size()) {
        if (!is_word_char(in[i])) {
            if (in[i] == U':' && starts_scheme_end(in, i)) {
                in_url = true;
            } else if (is_terminator(in[i]) || in[i] == U'?' || in[i] == U'#') {
                in_url = false;
            }
            out.push_back(in[i++]);
            continue;
        }
        // Each word is read a fixed number of times: for its parts, to judge each, to copy it.
        std::size_t end = run_of(in, i, is_word_char);
        // Padding closes a token; "=" with a word after it parts a setting from its value.
        std::size_t padding_end = run_of(in, end, [](char32_t c) { return c == U'='; });
        if (padding_end < in.size() && is_word_char(in[padding_end])) padding_end = end;
        if (is_public_value(in.substr(i, end - i)) || is_go_sum_hash(in, i, end)) {
            out.append(in.substr(i, end - i));
            i = end;
            continue;
        }
        // A slash that opens or closes the word begins or ends a path's component; it still
        // counts toward the length of a key it stands beside.
        const std::size_t start = i;
        while (i < end && in[i] == U'/') out.push_back(in[i++]);
        std::size_t trailing = end;
        while (trailing > i && in[trailing - 1] == U'/') --trailing;
        const std::u32string_view word = in.substr(i, trailing - i);
        const std::size_t signs = trailing == end ? std::min<std::size_t>(padding_end - end, 2) : 0;
        const std::size_t padding = signs + (end - trailing);
        const bool masked_last = !word.empty() && append_word(word, i - start, padding, signs, in_url, out);
        out.append(in.substr(trailing, end - trailing));
        // The padding of a masked token goes with it.
        i = masked_last ? padding_end : end;
    }
}

}  // namespace tembrix::reports::detail
