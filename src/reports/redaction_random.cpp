// The free-text pass that finds tokens by their look alone: providers keep inventing prefixes, so
// a credential whose prefix no rule knows still goes when it looks drawn at random.
#include <array>
#include <cmath>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

// Shorter runs are words, names and ids that carry nothing secret; keys are longer.
constexpr std::size_t kMinRandomRun = 24;
// Bits per character of the run's own distribution of characters: a run that repeats a few
// characters ("aA1aA1…") is a pattern, however it mixes its classes. 24 characters drawn from the
// 62 letters and digits reach 4 bits and more; 3.5 leaves room below that.
constexpr double kMinBitsPerChar = 3.5;

enum CharClass { kLower, kUpper, kDigit };

CharClass class_of(char32_t c) {
    if (c >= U'a' && c <= U'z') return kLower;
    if (c >= U'A' && c <= U'Z') return kUpper;
    return kDigit;
}

bool is_vowel(char32_t c) {
    switch (ascii_lower(c)) {
        case U'a': case U'e': case U'i': case U'o': case U'u': return true;
        default: return false;
    }
}

double bits_per_char(std::u32string_view run) {
    std::array<std::size_t, 128> counts{};
    for (const char32_t c : run) ++counts[c];
    double bits = 0;
    const auto total = static_cast<double>(run.size());
    for (const std::size_t count : counts) {
        if (count == 0) continue;
        const double share = static_cast<double>(count) / total;
        bits -= share * std::log2(share);
    }
    return bits;
}

// Whether a run of ASCII letters and digits looks drawn at random: long enough, letters of both
// cases and digits, a spread of characters, and more changes of class between neighbours (a
// capital that starts a word is no change) than vowels among its letters. Names made of words
// (AbstractSingletonProxyFactoryBean, Win32ApiHelperForX86Platform64Bit) change class once a word
// and carry a word's vowels; drawn characters change class at about every second step and hold
// vowels at their share of the alphabet, 10 of 52 letters. Hex digits (hashes, UUIDs) have one
// case of letters only.
bool drawn_at_random(std::u32string_view run) {
    if (run.size() < kMinRandomRun) return false;
    std::size_t lower = 0;
    std::size_t upper = 0;
    std::size_t digits = 0;
    std::size_t vowels = 0;
    std::size_t changes = 0;
    for (std::size_t k = 0; k < run.size(); ++k) {
        const CharClass to = class_of(run[k]);
        lower += to == kLower ? 1 : 0;
        upper += to == kUpper ? 1 : 0;
        digits += to == kDigit ? 1 : 0;
        vowels += is_vowel(run[k]) ? 1 : 0;
        if (k == 0) continue;
        const CharClass from = class_of(run[k - 1]);
        if (from != to && !(from == kUpper && to == kLower)) ++changes;
    }
    if (lower < 2 || upper < 2 || digits == 0) return false;
    // vowels / letters < changes / steps, without division.
    const std::size_t letters = lower + upper;
    if (vowels * (run.size() - 1) >= changes * letters) return false;
    return bits_per_char(run) >= kMinBitsPerChar;
}

// What goes with a random run: the whole word around it, a provider's prefix ("acme_live_…") and
// base64's "+" and padding included, so no part of the credential stays.
bool is_word_char(char32_t c) { return is_ascii_alnum(c) || c == U'_' || c == U'-' || c == U'+'; }

}  // namespace

void redact_random_tokens(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (!is_word_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        // Each word is read twice at most: once for its runs, once to copy it.
        const std::size_t end = run_of(in, i, is_word_char);
        bool random = false;
        for (std::size_t run = i; run < end && !random;) {
            const std::size_t run_end = run_of(in, run, is_ascii_alnum);
            random = drawn_at_random(in.substr(run, run_end - run));
            run = run_end + 1;
        }
        if (!random) {
            out.append(in.substr(i, end - i));
            i = end;
            continue;
        }
        append(out, kRedacted);
        i = run_of(in, end, [](char32_t c) { return c == U'='; });
    }
}

}  // namespace tembrix::reports::detail
